#include "platform/Registry.h"

#include "Internal.h"
#include "platform/Shared.h"

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

// What an error code of the registry means for the caller. A key or value
// that is not there is no failure: the operation ran and found nothing.
RegistryFailure FailureOf(LONG error) {
    switch (error) {
        case ERROR_SUCCESS:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return RegistryFailure::None;
        case ERROR_ACCESS_DENIED: return RegistryFailure::NotPermitted;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return RegistryFailure::DiskFull;
        default: return RegistryFailure::Unusable;
    }
}

// The key path as the registry takes it; none for a path no key can have.
std::optional<std::wstring> KeyPath(std::string_view key) {
    const auto path = shared::RegistryKeyPath(key);
    return path ? std::optional(win32::Wide(*path)) : std::nullopt;
}

// The letters in upper case as the registry compares names, Cyrillic ones
// included, for ordering ignoring case.
std::wstring Folded(std::wstring text) {
    if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The parent of a key path: the root key's (empty) for a key directly below
// it.
std::wstring ParentKey(const std::wstring& path) {
    const auto slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void SortIgnoringCase(std::vector<std::wstring>& names) {
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return Folded(a) < Folded(b); });
}

// An open key, closed when the object goes.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : key_(key) {}
    ~Key() {
        if (key_) ::RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key(Key&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    Key& operator=(Key&& other) noexcept {
        std::swap(key_, other.key_);
        return *this;
    }
    HKEY Get() const { return key_; }
    HKEY* Out() { return &key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

struct Registry::Store {
    // The key that stands for the root: the predefined key itself, or, when
    // ORV_REGISTRY_BASE names one, that key below it, so that tests work in
    // a key of their own and never in the real Software keys.
    Key base;
    // Keys of the machine are used through the 32-bit view, as the 32-bit
    // wizard sees them, also by the 64-bit build.
    REGSAM view = 0;
    // A store opened for reading refuses every change, as the key's rights
    // alone would not: a key that exists opens for writing all the same.
    bool writable = false;
    RegistryFailure failure = RegistryFailure::None;

    // False, noting that it may not, for a change to a store opened for
    // reading.
    bool MayWrite() {
        if (!writable) failure = RegistryFailure::NotPermitted;
        return writable;
    }

    // Keeps why the operation failed and returns whether it succeeded.
    bool Note(LONG error) {
        failure = FailureOf(error);
        return error == ERROR_SUCCESS;
    }

    Key Open(const std::wstring& path, REGSAM access) {
        Key key;
        Note(::RegOpenKeyExW(base.Get(), path.c_str(), 0, access | view, key.Out()));
        return key;
    }

    Key Create(const std::wstring& path) {
        Key key;
        Note(::RegCreateKeyExW(base.Get(), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE | view, nullptr, key.Out(), nullptr));
        return key;
    }

    // The names of a key's values or sub-keys, in the order the registry
    // keeps them; none when they cannot be listed.
    std::optional<std::vector<std::wstring>> Names(HKEY key, bool values) {
        DWORD count = 0, longest = 0;
        LONG error = values ? ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                                 &longest, nullptr, nullptr, nullptr)
                            : ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
        if (!Note(error)) return std::nullopt;
        std::vector<std::wstring> names;
        std::wstring name(longest + 1, L'\0');
        for (DWORD i = 0;; ++i) {
            DWORD length = static_cast<DWORD>(name.size());
            error = values ? ::RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr)
                           : ::RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (error == ERROR_NO_MORE_ITEMS) break;
            if (error == ERROR_MORE_DATA) {
                // Another program added a longer name meanwhile.
                name.resize(name.size() * 2);
                --i;
                continue;
            }
            if (!Note(error)) return std::nullopt;
            names.emplace_back(name.data(), length);
        }
        failure = RegistryFailure::None;
        SortIgnoringCase(names);
        return names;
    }

    std::optional<RegistryValue> Read(HKEY key, const std::wstring& name) {
        DWORD type = 0, size = 0;
        if (!Note(::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size))) return std::nullopt;
        std::string bytes(size, '\0');
        if (!Note(::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size)))
            return std::nullopt;
        bytes.resize(size);
        if (type == REG_BINARY) return RegistryValue{RegistryType::Binary, bytes};
        if (type == REG_DWORD)
            return bytes.size() == 4 ? std::optional(RegistryValue{RegistryType::Dword, bytes}) : std::nullopt;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
        std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(wchar_t)),
                  reinterpret_cast<char*>(text.data()));
        // The stored text usually ends with its terminator, which is no part
        // of the value.
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return RegistryValue{type == REG_SZ ? RegistryType::String : RegistryType::ExpandString, win32::Utf8(text)};
    }

    // The names of the key's values or sub-keys, ordered ignoring case;
    // none when the key does not exist or cannot be read.
    std::optional<std::vector<std::string>> List(const std::string& key, bool values) {
        const auto path = KeyPath(key);
        failure = RegistryFailure::None;
        if (!path) return std::nullopt;
        const Key opened = Open(*path, KEY_READ);
        if (!opened.Get()) return std::nullopt;
        const auto names = Names(opened.Get(), values);
        if (!names) return std::nullopt;
        std::vector<std::string> out;
        for (const std::wstring& name : *names) out.push_back(win32::Utf8(name));
        return out;
    }

    // Deletes the key itself through its parent, in the view the store uses.
    bool DeleteLeaf(const std::wstring& path) {
        const auto slash = path.rfind(L'\\');
        const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        Key parent = Open(ParentKey(path), KEY_READ | KEY_WRITE);
        if (!parent.Get()) return false;
        return Note(::RegDeleteKeyExW(parent.Get(), name.c_str(), view, 0));
    }

    // Deletes the key when it holds no values and no sub-keys, then each
    // parent that this leaves empty; the root key stays. The registry has
    // no transaction that holds these deletions together: each is its own.
    // False only when a key that is empty could not be deleted.
    bool DeleteEmptied(std::wstring path) {
        for (; !path.empty(); path = ParentKey(path)) {
            const Key opened = Open(path, KEY_READ);
            DWORD keys = 0, values = 0;
            if (!opened.Get() || !Note(::RegQueryInfoKeyW(opened.Get(), nullptr, nullptr, nullptr, &keys, nullptr,
                                                          nullptr, &values, nullptr, nullptr, nullptr, nullptr)))
                return failure == RegistryFailure::None;
            if (keys != 0 || values != 0) return true;
            if (!DeleteLeaf(path)) return false;
        }
        return true;
    }

    void Dump(HKEY key, const std::wstring& path, std::string& out) {
        std::string section;
        if (const auto names = Names(key, true)) {
            for (const std::wstring& name : *names) {
                const auto value = Read(key, name);
                if (!value) continue;
                section += "\"" + win32::Utf8(name) + "\"=";
                if (value->type == RegistryType::String)
                    section += "sz:" + value->data;
                else if (value->type == RegistryType::ExpandString)
                    section += "expand_sz:" + value->data;
                else if (value->type == RegistryType::Dword)
                    section += "dword:" + shared::RegistryHex(value->data);
                else
                    section += "hex:" + shared::RegistryHex(value->data);
                section += "\n";
            }
        }
        // The root key is listed only when it holds values.
        if (!path.empty() || !section.empty()) out += "[" + win32::Utf8(path) + "]\n" + section;
        const auto subKeys = Names(key, false);
        if (!subKeys) return;
        for (const std::wstring& name : *subKeys) {
            Key sub;
            if (::RegOpenKeyExW(key, name.c_str(), 0, KEY_READ | view, sub.Out()) != ERROR_SUCCESS) continue;
            Dump(sub.Get(), path.empty() ? name : path + L"\\" + name, out);
        }
    }
};

fs::path RegistryStorePath(RegistryRoot) {
    // The registry is the system's own; no file of this program holds it.
    return {};
}

std::string UninstalledProgramsKey() {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
}

std::unique_ptr<Registry> Registry::Open(RegistryRoot root, RegistryAccess access, RegistryFailure* failure) {
    RegistryFailure ignored;
    RegistryFailure& why = failure ? *failure : ignored;
    why = RegistryFailure::Unusable;
    if (root != RegistryRoot::CurrentUser && root != RegistryRoot::LocalMachine) return nullptr;
    auto store = std::make_unique<Store>();
    const HKEY predefined = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (root == RegistryRoot::LocalMachine) store->view = KEY_WOW64_32KEY;
    const std::wstring base = win32::Wide(win32::Env(L"ORV_REGISTRY_BASE"));
    // Whether this user may write is asked of the key where installations
    // write, the root's Software key; the root itself may be closed to
    // writing even for those who may.
    const std::wstring probe = base.empty() ? L"Software" : base;
    Key probed;
    LONG error = access == RegistryAccess::Write
                     ? ::RegCreateKeyExW(predefined, probe.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE | store->view, nullptr, probed.Out(), nullptr)
                     : ::RegOpenKeyExW(predefined, probe.c_str(), 0, KEY_READ | store->view, probed.Out());
    if (error != ERROR_SUCCESS) {
        why = error == ERROR_ACCESS_DENIED ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
        return nullptr;
    }
    if (base.empty()) {
        const REGSAM rights = KEY_READ | (access == RegistryAccess::Write ? KEY_WRITE : 0) | store->view;
        error = ::RegOpenKeyExW(predefined, nullptr, 0, rights, store->base.Out());
        if (error != ERROR_SUCCESS) {
            why = error == ERROR_ACCESS_DENIED ? RegistryFailure::NotPermitted : RegistryFailure::Unusable;
            return nullptr;
        }
    } else {
        store->base = std::move(probed);
    }
    store->writable = access == RegistryAccess::Write;
    why = RegistryFailure::None;
    return std::unique_ptr<Registry>(new Registry(std::move(store)));
}

Registry::Registry(std::unique_ptr<Store> store) : store_(std::move(store)) {}
Registry::~Registry() = default;

bool Registry::KeyExists(const std::string& key) const {
    const auto path = KeyPath(key);
    store_->failure = RegistryFailure::None;
    return path && store_->Open(*path, KEY_READ).Get();
}

bool Registry::CreateKey(const std::string& key) {
    const auto path = KeyPath(key);
    store_->failure = RegistryFailure::None;
    return path && store_->MayWrite() && store_->Create(*path).Get();
}

bool Registry::DeleteKey(const std::string& key, EmptiedKeys emptied) {
    const auto path = KeyPath(key);
    store_->failure = RegistryFailure::None;
    if (!path || path->empty() || !store_->MayWrite()) return false;
    // Everything below the key goes first, then the key itself through its
    // parent, each in the view the store uses.
    Key doomed = store_->Open(*path, KEY_READ | KEY_WRITE | DELETE);
    if (!doomed.Get()) return false;
    if (!store_->Note(::RegDeleteTreeW(doomed.Get(), nullptr))) return false;
    if (!store_->DeleteLeaf(*path)) return false;
    return emptied == EmptiedKeys::Keep || store_->DeleteEmptied(ParentKey(*path));
}

std::optional<RegistryValue> Registry::ReadValue(const std::string& key, const std::string& name) const {
    const auto path = KeyPath(key);
    store_->failure = RegistryFailure::None;
    if (!path) return std::nullopt;
    const Key opened = store_->Open(*path, KEY_QUERY_VALUE);
    if (!opened.Get()) return std::nullopt;
    return store_->Read(opened.Get(), win32::Wide(name));
}

bool Registry::WriteValue(const std::string& key, const std::string& name, const RegistryValue& value) {
    const auto path = KeyPath(key);
    store_->failure = RegistryFailure::None;
    if (!path || !store_->MayWrite()) return false;
    const Key opened = store_->Create(*path);
    if (!opened.Get()) return false;
    std::string bytes = value.data;
    DWORD type = REG_BINARY;
    if (value.type == RegistryType::Dword) {
        if (bytes.size() != 4) return false;
        type = REG_DWORD;
    } else if (value.type != RegistryType::Binary) {
        type = value.type == RegistryType::String ? REG_SZ : REG_EXPAND_SZ;
        const std::wstring text = win32::Wide(value.data);
        // Stored with its terminator, as the registry's readers expect.
        bytes.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
    }
    return store_->Note(::RegSetValueExW(opened.Get(), win32::Wide(name).c_str(), 0, type,
                                         reinterpret_cast<const BYTE*>(bytes.data()),
                                         static_cast<DWORD>(bytes.size())));
}

bool Registry::DeleteValue(const std::string& key, const std::string& name, EmptiedKeys emptied) {
    const auto path = KeyPath(key);
    store_->failure = RegistryFailure::None;
    if (!path || !store_->MayWrite()) return false;
    const Key opened = store_->Open(*path, KEY_SET_VALUE);
    if (!opened.Get()) return false;
    if (!store_->Note(::RegDeleteValueW(opened.Get(), win32::Wide(name).c_str()))) return false;
    return emptied == EmptiedKeys::Keep || store_->DeleteEmptied(*path);
}

std::optional<std::vector<std::string>> Registry::ValueNames(const std::string& key) const {
    return store_->List(key, true);
}

std::optional<std::vector<std::string>> Registry::SubKeys(const std::string& key) const {
    return store_->List(key, false);
}

bool Registry::CopyBehind() const {
    // The system's registry has no copy of this program's to renew.
    return false;
}

RegistryFailure Registry::LastFailure() const {
    return store_->failure;
}

std::string Registry::Dump() const {
    std::string out;
    store_->Dump(store_->base.Get(), L"", out);
    store_->failure = RegistryFailure::None;
    return out;
}

}  // namespace orv::platform
