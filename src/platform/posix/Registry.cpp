#include "platform/Registry.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Shared.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <string_view>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

// How long an operation waits for another process that holds the store,
// once on the lock beside it and once inside SQLite. A program that holds
// the store for longer makes the operation fail as busy: no other program,
// whoever runs it, can stall the wizard for ever.
constexpr int kBusyTimeoutMs = 5000;

// The modes of the machine's store: root's alone, so that no other user can
// take the store's lock or hold the store itself. Every user reads the
// machine's values from the published copy beside it instead (see Publish),
// which is why the folder may be entered by all.
constexpr mode_t kMachineFolderMode = 0755;
constexpr mode_t kMachineFileMode = 0600;
constexpr mode_t kPublishedFileMode = 0644;

// The published copy of the machine's store, beside it.
fs::path PublishedPath(const fs::path& store) {
    return store.parent_path() / "registry.sqlite.public";
}

// The URI that opens a file which never changes once it is there: the copy
// is replaced by renaming a new one over it, never written in place, so its
// readers take no lock and no writer ever waits for them.
std::string ImmutableUri(const fs::path& file) {
    std::string uri = "file:";
    for (const char c : file.string()) {
        if (c == '%' || c == '?' || c == '#') {
            static const char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[static_cast<unsigned char>(c) >> 4];
            uri += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

bool Denied(int error) {
    return error == EACCES || error == EPERM;
}

bool NoRoom(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// What an error code of SQLite (and the system's errno behind it) means for
// the caller. A write the disk has no room for is told apart, so that the
// user is told to free space rather than that the store is damaged.
RegistryFailure FailureOf(int rc, int systemError) {
    if ((rc & 0xFF) == SQLITE_FULL || ((rc & 0xFF) == SQLITE_IOERR && NoRoom(systemError)))
        return RegistryFailure::DiskFull;
    switch (rc & 0xFF) {
        case SQLITE_OK: return RegistryFailure::None;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return RegistryFailure::Busy;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return RegistryFailure::NotPermitted;
        case SQLITE_CANTOPEN: return Denied(systemError) ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
        case SQLITE_FULL: return RegistryFailure::DiskFull;
        case SQLITE_IOERR: return systemError == ENOSPC ? RegistryFailure::DiskFull : RegistryFailure::Unusable;
        default: return RegistryFailure::Unusable;
    }
}

// Takes the lock, shared or exclusive, within kBusyTimeoutMs. The kernel
// offers no blocking lock with a time-out, so the wait asks again every
// millisecond: as soon after the holder lets go as a blocking wait would.
RegistryFailure TakeLock(int fd, bool exclusive) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return RegistryFailure::None;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return RegistryFailure::Unusable;
        if (std::chrono::steady_clock::now() >= deadline) return RegistryFailure::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A key is a row of its own, addressed by its whole path with the letters
// folded, so that a lookup ignoring case is an exact match on an indexed
// column. Values hang off the folded path of their key. The stores are kept
// in the rollback-journal mode (SQLite's default) rather than WAL: a reader
// of the machine's store, which only root may write, then needs no write
// access to the folder for a shared-memory file.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " folded TEXT PRIMARY KEY,"
    " path TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, folded));";

// The letters of the text in lower case, for every script the C library
// knows (Latin and Cyrillic among them). Bytes that are no valid UTF-8 are
// kept as they are.
std::string Fold(std::string_view text) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    std::string out;
    out.reserve(text.size());
    if (!utf8) {
        for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
        return out;
    }
    const locale_t previous = ::uselocale(utf8);
    std::mbstate_t in{}, back{};
    for (std::size_t i = 0; i < text.size();) {
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &in);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            out += text[i++];
            in = {};
            continue;
        }
        if (n == 0) n = 1;  // an embedded NUL
        char buf[MB_LEN_MAX];
        const std::size_t m = std::wcrtomb(buf, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc))), &back);
        if (m == static_cast<std::size_t>(-1))
            out.append(text.substr(i, n));
        else
            out.append(buf, m);
        i += n;
    }
    ::uselocale(previous);
    return out;
}

// One SQL statement; its first error is kept in the error code it was given,
// so that the transaction around it can tell why it failed.
class Statement {
public:
    Statement(sqlite3* db, int& error, const char* sql) : error_(error) {
        Check(::sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
    }
    ~Statement() { ::sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(std::string_view text) {
        Check(::sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(std::int64_t number) {
        Check(::sqlite3_bind_int64(stmt_, ++index_, number));
        return *this;
    }
    Statement& BindBlob(std::string_view bytes) {
        Check(::sqlite3_bind_blob(stmt_, ++index_, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }

    // True while there is a row; an error ends the rows and marks the
    // statement failed.
    bool Step() {
        if (failed_) return false;
        const int rc = ::sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) Check(rc);
        return false;
    }
    // Runs a statement that returns no rows; true when it succeeded.
    bool Run() {
        Step();
        return !failed_;
    }
    bool Failed() const { return failed_; }

    std::string Text(int column) const {
        const auto* bytes = static_cast<const char*>(::sqlite3_column_blob(stmt_, column));
        return bytes ? std::string(bytes, static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, column)))
                     : std::string();
    }
    std::int64_t Int(int column) const { return ::sqlite3_column_int64(stmt_, column); }

private:
    void Check(int rc) {
        if (rc == SQLITE_OK) return;
        if (!failed_ && error_ == SQLITE_OK) error_ = rc;
        failed_ = true;
    }
    int& error_;
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
    bool failed_ = false;
};

// The last name of a key path.
std::string LastName(const std::string& path) {
    const auto slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The parent of a key path: the root key's ("") for a key directly below it.
std::string ParentKey(const std::string& path) {
    const auto slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

struct Registry::Store {
    sqlite3* db = nullptr;
    // The queue of the store's users: see Transaction. -1 when a reader
    // finds no lock file (no one has written the store through it).
    int lock = -1;
    // The first SQLite error of the current transaction, and why the last
    // transaction failed.
    int error = SQLITE_OK;
    RegistryFailure failure = RegistryFailure::None;
    // Where a writer of the machine's store publishes its copy; empty for
    // any other store.
    fs::path published;
    // The last change is in the store but not in the published copy.
    bool copyBehind = false;

    ~Store() {
        ::sqlite3_close(db);
        if (lock >= 0) ::close(lock);
    }

    Statement Prepare(const char* sql) { return Statement(db, error, sql); }

    // The key's path for an operation that begins; a path that no key can
    // have makes the operation find nothing, which is no failure of the store.
    std::optional<std::string> Path(std::string_view key) {
        failure = RegistryFailure::None;
        return shared::RegistryKeyPath(key);
    }

    bool Exec(const char* sql) {
        const int rc = ::sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK && error == SQLITE_OK) error = rc;
        return rc == SQLITE_OK;
    }

    // Runs body inside one transaction and commits it when body succeeded.
    // Every transaction first queues on a lock of the file beside the store,
    // shared for readers and exclusive for writers. SQLite's own wait polls
    // at growing intervals, and a program that writes value after value
    // retakes the store between two polls of another one, which then gives
    // up after its time-out although the store was never stuck; the lock
    // instead lets the waiting program in as soon as the current one is
    // done. Both waits are bounded (kBusyTimeoutMs). Writers begin
    // IMMEDIATE, so that a writer never fails while upgrading a read lock.
    // A body that returns false without an SQL error ran and found nothing;
    // failure stays None then.
    // A committed write of the machine's store is published before the lock
    // is let go, so that the copies follow each other in the order of the
    // writes. A copy that cannot be made does not fail the write, whose
    // change is in the store: copyBehind says so, and the change goes out
    // with the next one.
    template <typename Body>
    bool Transaction(RegistryAccess access, Body body) {
        const bool write = access == RegistryAccess::Write;
        error = SQLITE_OK;
        failure = RegistryFailure::None;
        if (lock >= 0) {
            failure = TakeLock(lock, write);
            if (failure != RegistryFailure::None) return false;
        }
        bool done = Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (done) {
            done = body() && Exec("COMMIT");
            if (!done) ::sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        if (done && write && !published.empty()) {
            copyBehind = !Publish();
            error = SQLITE_OK;
        }
        if (lock >= 0) ::flock(lock, LOCK_UN);
        if (!done) failure = FailureOf(error, ::sqlite3_system_errno(db));
        return done;
    }

    // Writes the whole store into a new file and renames it over the
    // published copy: a reader has the old copy or the new one, never half
    // of one, and no reader can hold up the writer or change what it reads
    // (the copy is root's and the folder too).
    bool Publish() {
        const fs::path fresh = published.string() + ".new";
        std::error_code ec;
        fs::remove(fresh, ec);
        Statement copy = Prepare("VACUUM INTO ?1");
        if (!copy.Bind(fresh.string()).Run()) return false;
        if (::chmod(fresh.c_str(), kPublishedFileMode) != 0 || !SyncFile(fresh)) {
            fs::remove(fresh, ec);
            error = SQLITE_IOERR;
            return false;
        }
        fs::rename(fresh, published, ec);
        if (ec) {
            fs::remove(fresh, ec);
            error = SQLITE_IOERR;
            return false;
        }
        SyncFolder(published.parent_path());
        return true;
    }

    bool KeyExists(const std::string& folded) {
        if (folded.empty()) return true;
        Statement st = Prepare("SELECT 1 FROM keys WHERE folded = ?1");
        st.Bind(folded);
        return st.Step();
    }

    // The first column of what sql (given the key's folded path as ?1)
    // selects; none when the key does not exist or cannot be read.
    std::optional<std::vector<std::string>> List(const std::string& key, const char* sql) {
        const auto path = Path(key);
        if (!path) return std::nullopt;
        const std::string folded = Fold(*path);
        std::vector<std::string> texts;
        const bool ok = Transaction(RegistryAccess::Read, [&] {
            if (!KeyExists(folded)) return false;
            Statement st = Prepare(sql);
            st.Bind(folded);
            while (st.Step()) texts.push_back(st.Text(0));
            return !st.Failed();
        });
        return ok ? std::optional(std::move(texts)) : std::nullopt;
    }

    // Deletes the key when it holds no values and no sub-keys, then each
    // parent that this leaves empty; the root key stays. False only on an
    // error of the store.
    bool DeleteEmptied(std::string path) {
        while (!path.empty()) {
            const std::string folded = Fold(path);
            Statement values = Prepare("SELECT 1 FROM vals WHERE key = ?1 LIMIT 1");
            Statement below =
                Prepare("SELECT 1 FROM keys WHERE substr(folded, 1, length(?1) + 1) = ?1 || '\\' LIMIT 1");
            const bool held = values.Bind(folded).Step() || below.Bind(folded).Step();
            if (values.Failed() || below.Failed()) return false;
            if (held) return true;
            Statement key = Prepare("DELETE FROM keys WHERE folded = ?1");
            if (!key.Bind(folded).Run()) return false;
            path = ParentKey(path);
        }
        return true;
    }

    // Inserts the key and every parent that is missing.
    bool CreateKey(const std::string& path) {
        for (std::size_t end = 0; end != std::string::npos && !path.empty();) {
            end = path.find('\\', end + 1);
            const std::string prefix = path.substr(0, end);
            Statement st = Prepare("INSERT OR IGNORE INTO keys(folded, path) VALUES(?1, ?2)");
            if (!st.Bind(Fold(prefix)).Bind(prefix).Run()) return false;
        }
        return true;
    }
};

fs::path RegistryStorePath(RegistryRoot root) {
    if (root == RegistryRoot::LocalMachine) return MachineStateDir() / "registry.sqlite";
    return ConfigHome() / "kelmar" / "registry.sqlite";
}

std::string UninstalledProgramsKey() {
    // The desktop lists installed programs in its menu entries, not in this
    // store; the uninstall is offered there.
    return {};
}

namespace {

// Makes the machine's store folder (root's, which others may enter to read
// the published copy) when missing, and takes the modes of an existing one
// back to that: a folder that an older wizard left open to everyone's
// writing, or closed to everyone's reading, is set right the first time
// root opens the store. A user other than root may not change them, which
// changes nothing.
RegistryFailure PrepareMachineFolder(const fs::path& folder, RegistryAccess access) {
    if (access == RegistryAccess::Write) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        if (ec) return Denied(ec.value()) ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
        if (::mkdir(folder.c_str(), kMachineFolderMode) != 0 && errno != EEXIST)
            return Denied(errno) ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
    }
    ::chmod(folder.c_str(), kMachineFolderMode);
    return RegistryFailure::None;
}

// Makes a store that is missing: whole, with its schema, under a name of
// this process's own beside the store's place, and then linked into that
// place, which a store made meanwhile by another program keeps. A store
// that cannot be made whole (a full disk) is never seen at its place, so
// that a failed write leaves no empty store behind.
RegistryFailure CreateStore(const fs::path& path, bool machine) {
    const std::string made = path.string() + ".new" + std::to_string(::getpid());
    ::unlink(made.c_str());
    sqlite3* db = nullptr;
    int rc = ::sqlite3_open_v2(made.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) rc = ::sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    const int systemError = db ? ::sqlite3_system_errno(db) : 0;
    ::sqlite3_close(db);
    RegistryFailure failure = FailureOf(rc, systemError);
    if (machine && failure == RegistryFailure::None && ::chmod(made.c_str(), kMachineFileMode) != 0)
        failure = RegistryFailure::Unusable;
    if (failure == RegistryFailure::None && ::link(made.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        // A file system without hard links takes the store by a rename,
        // unless another program has put one in place meanwhile.
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec)) && ::rename(made.c_str(), path.c_str()) != 0)
            failure = Denied(errno) ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
    }
    ::unlink(made.c_str());
    ::unlink((made + "-journal").c_str());
    return failure;
}

// Removes the folders from folder up to, but not including, top, as far as
// they are empty: those that the opening of a store made for nothing.
void RemoveEmptyFoldersUpTo(fs::path folder, const fs::path& top) {
    std::error_code ec;
    while (folder != top && folder.has_relative_path() && fs::remove(folder, ec)) folder = folder.parent_path();
}

}  // namespace

std::unique_ptr<Registry> Registry::Open(RegistryRoot root, RegistryAccess access, RegistryFailure* failure) {
    RegistryFailure ignored;
    RegistryFailure& why = failure ? *failure : ignored;
    why = RegistryFailure::Unusable;
    if (root != RegistryRoot::CurrentUser && root != RegistryRoot::LocalMachine) return nullptr;
    const bool machine = root == RegistryRoot::LocalMachine;
    fs::path path = RegistryStorePath(root);
    std::error_code ec;
    // The folders a write would make for the store, which a store that
    // cannot be made leaves behind no more than itself.
    const fs::path existing = shared::NearestExisting(path.parent_path()).value_or(fs::path());
    if (machine) {
        why = PrepareMachineFolder(path.parent_path(), access);
        if (why != RegistryFailure::None) return nullptr;
    }
    // A reader who may not read the machine's store itself (anyone but
    // root) reads its published copy.
    const bool copy = machine && access == RegistryAccess::Read && ::access(path.c_str(), R_OK) != 0 && Denied(errno);
    if (copy) path = PublishedPath(path);
    int flags = SQLITE_OPEN_READONLY;
    if (access == RegistryAccess::Write) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            why = Denied(ec.value()) ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
            return nullptr;
        }
        if (!fs::exists(fs::symlink_status(path, ec))) {
            why = CreateStore(path, machine);
            if (why != RegistryFailure::None) {
                RemoveEmptyFoldersUpTo(path.parent_path(), existing);
                return nullptr;
            }
        }
        flags = SQLITE_OPEN_READWRITE;
    } else if (!fs::is_regular_file(path, ec)) {
        why = Denied(ec.value()) ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
        return nullptr;
    }
    auto store = std::make_unique<Store>();
    const int opened = copy ? ::sqlite3_open_v2(ImmutableUri(path).c_str(), &store->db, flags | SQLITE_OPEN_URI, nullptr)
                            : ::sqlite3_open_v2(path.c_str(), &store->db, flags, nullptr);
    if (opened != SQLITE_OK) {
        why = FailureOf(opened, store->db ? ::sqlite3_system_errno(store->db) : 0);
        return nullptr;
    }
    if (copy) {
        why = RegistryFailure::None;
        return std::unique_ptr<Registry>(new Registry(std::move(store)));
    }
    if (machine) ::chmod(path.c_str(), kMachineFileMode);
    ::sqlite3_busy_timeout(store->db, kBusyTimeoutMs);
    // Readers of the machine's store may not write the folder, so they only
    // open an existing lock file; a shared lock needs no write access. The
    // lock is as private as the store: a lock that others could open would
    // let them hold the store.
    const fs::path lockPath = path.string() + ".lock";
    if (access == RegistryAccess::Write) {
        store->lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kMachineFileMode);
        if (store->lock < 0) {
            why = Denied(errno) ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
            return nullptr;
        }
    } else {
        store->lock = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (machine && store->lock >= 0) ::fchmod(store->lock, kMachineFileMode);
    if (access == RegistryAccess::Write) {
        // SQLite quietly opens a file it may not write for reading only; for
        // a caller that asked to write, that is a failure to open.
        if (::sqlite3_db_readonly(store->db, "main") != 0) {
            const bool denied = ::access(path.c_str(), W_OK) != 0 && Denied(errno);
            why = denied ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
            return nullptr;
        }
        if (machine) store->published = PublishedPath(path);
        // The schema is made inside a write transaction: two programs
        // opening a new store at once would otherwise both hold a read lock
        // and both want to write, which SQLite resolves by failing one of
        // them at once.
        if (!store->Transaction(RegistryAccess::Write, [&] { return store->Exec(kSchema); })) {
            why = store->failure == RegistryFailure::None ? RegistryFailure::Unusable : store->failure;
            return nullptr;
        }
    }
    why = RegistryFailure::None;
    return std::unique_ptr<Registry>(new Registry(std::move(store)));
}

Registry::Registry(std::unique_ptr<Store> store) : store_(std::move(store)) {}
Registry::~Registry() = default;

bool Registry::KeyExists(const std::string& key) const {
    const auto path = store_->Path(key);
    return path && store_->Transaction(RegistryAccess::Read, [&] { return store_->KeyExists(Fold(*path)); });
}

bool Registry::CreateKey(const std::string& key) {
    const auto path = store_->Path(key);
    return path && store_->Transaction(RegistryAccess::Write, [&] { return store_->CreateKey(*path); });
}

bool Registry::DeleteKey(const std::string& key, EmptiedKeys emptied) {
    const auto path = store_->Path(key);
    if (!path || path->empty()) return false;
    const std::string folded = Fold(*path);
    return store_->Transaction(RegistryAccess::Write, [&] {
        if (!store_->KeyExists(folded)) return false;
        // The key itself and every key whose path continues it after a "\".
        Statement values =
            store_->Prepare("DELETE FROM vals WHERE key = ?1 OR substr(key, 1, length(?1) + 1) = ?1 || '\\'");
        Statement keys =
            store_->Prepare("DELETE FROM keys WHERE folded = ?1 OR substr(folded, 1, length(?1) + 1) = ?1 || '\\'");
        return values.Bind(folded).Run() && keys.Bind(folded).Run() &&
               (emptied == EmptiedKeys::Keep || store_->DeleteEmptied(ParentKey(*path)));
    });
}

std::optional<RegistryValue> Registry::ReadValue(const std::string& key, const std::string& name) const {
    const auto path = store_->Path(key);
    if (!path) return std::nullopt;
    std::optional<RegistryValue> value;
    store_->Transaction(RegistryAccess::Read, [&] {
        Statement st = store_->Prepare("SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
        if (!st.Bind(Fold(*path)).Bind(Fold(name)).Step()) return false;
        const std::int64_t type = st.Int(0);
        if (type >= static_cast<int>(RegistryType::String) && type <= static_cast<int>(RegistryType::Dword))
            value = RegistryValue{static_cast<RegistryType>(type), st.Text(1)};
        return true;
    });
    return value;
}

bool Registry::WriteValue(const std::string& key, const std::string& name, const RegistryValue& value) {
    const auto path = store_->Path(key);
    if (!path || (value.type == RegistryType::Dword && value.data.size() != 4)) return false;
    return store_->Transaction(RegistryAccess::Write, [&] {
        Statement st = store_->Prepare(
            "INSERT INTO vals(key, folded, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
        return store_->CreateKey(*path) && st.Bind(Fold(*path))
                                               .Bind(Fold(name))
                                               .Bind(name)
                                               .Bind(static_cast<std::int64_t>(value.type))
                                               .BindBlob(value.data)
                                               .Run();
    });
}

bool Registry::DeleteValue(const std::string& key, const std::string& name, EmptiedKeys emptied) {
    const auto path = store_->Path(key);
    if (!path) return false;
    return store_->Transaction(RegistryAccess::Write, [&] {
        Statement st = store_->Prepare("DELETE FROM vals WHERE key = ?1 AND folded = ?2");
        return st.Bind(Fold(*path)).Bind(Fold(name)).Run() && ::sqlite3_changes(store_->db) > 0 &&
               (emptied == EmptiedKeys::Keep || store_->DeleteEmptied(*path));
    });
}

std::optional<std::vector<std::string>> Registry::ValueNames(const std::string& key) const {
    return store_->List(key, "SELECT name FROM vals WHERE key = ?1 ORDER BY folded");
}

std::optional<std::vector<std::string>> Registry::SubKeys(const std::string& key) const {
    // The direct children: below the key, with no further "\" after it.
    auto paths = store_->List(key,
                              "SELECT path FROM keys WHERE"
                              " (?1 = '' AND instr(folded, '\\') = 0) OR"
                              " (substr(folded, 1, length(?1) + 1) = ?1 || '\\'"
                              "  AND instr(substr(folded, length(?1) + 2), '\\') = 0)"
                              " ORDER BY folded");
    if (paths)
        for (std::string& path : *paths) path = LastName(path);
    return paths;
}

bool Registry::CopyBehind() const {
    return store_->copyBehind;
}

RegistryFailure Registry::LastFailure() const {
    return store_->failure;
}

std::string Registry::Dump() const {
    std::string out;
    store_->Transaction(RegistryAccess::Read, [&] {
        // The root key has no row of its own; it is listed first, and only
        // when it holds values.
        Statement keys = store_->Prepare("SELECT '' AS folded, '' UNION ALL SELECT folded, path FROM keys ORDER BY 1");
        while (keys.Step()) {
            const std::string folded = keys.Text(0);
            Statement values = store_->Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY folded");
            values.Bind(folded);
            std::string section;
            while (values.Step()) {
                const std::int64_t type = values.Int(1);
                const std::string data = values.Text(2);
                section += "\"" + values.Text(0) + "\"=";
                if (type == static_cast<int>(RegistryType::String))
                    section += "sz:" + data;
                else if (type == static_cast<int>(RegistryType::ExpandString))
                    section += "expand_sz:" + data;
                else if (type == static_cast<int>(RegistryType::Dword))
                    section += "dword:" + shared::RegistryHex(data);
                else
                    section += "hex:" + shared::RegistryHex(data);
                section += "\n";
            }
            if (!folded.empty() || !section.empty()) out += "[" + keys.Text(1) + "]\n" + section;
        }
        return true;
    });
    return out;
}

}  // namespace orv::platform
