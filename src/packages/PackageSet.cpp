#include "packages/PackageSet.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "util/AtomicFile.h"
#include "packages/Inflate.h"
#include "util/Cp1251.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

constexpr std::size_t kReadPieceSize = 1024 * 1024;

// Kind as signed integers, then Name by the byte values of code page 1251.
bool PackageLess(const TORVPackage& a, const TORVPackage& b) {
    if (a.Record.Kind != b.Record.Kind) return a.Record.Kind < b.Record.Kind;
    const auto nameBytes = [](const TORVPackage& p) {
        return std::string_view(p.Record.Name, strnlen(p.Record.Name, kRecordTextSize));
    };
    const std::string_view na = nameBytes(a), nb = nameBytes(b);
    return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

bool PackagePtrLess(const std::unique_ptr<TORVPackage>& a, const std::unique_ptr<TORVPackage>& b) {
    return PackageLess(*a, *b);
}

// Reads size bytes at position of in, handing them to take in pieces until
// it returns false.
bool ReadPieces(std::istream& in, std::streamoff position, std::int32_t size, const PieceTaker& take) {
    in.clear();
    in.seekg(position);
    std::string piece;
    for (std::int64_t left = size; left > 0;) {
        piece.resize(static_cast<std::size_t>(std::min<std::int64_t>(left, kReadPieceSize)));
        if (!in.read(piece.data(), static_cast<std::streamsize>(piece.size()))) return false;
        if (!take(piece)) return false;
        left -= static_cast<std::int64_t>(piece.size());
    }
    return true;
}

}  // namespace

// One thread, kept for the set's life, that runs one read-ahead at a time:
// starting a thread for each of thousands of small payloads would cost more
// than inflating them.
struct TORVPackages::ReadAheadWorker {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<ReadAhead()> job;
    std::optional<ReadAhead> result;
    bool busy = false;
    bool stopping = false;
    std::thread thread{[this] { Run(); }};

    ~ReadAheadWorker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || job; });
            if (stopping) return;
            const auto next = std::move(job);
            job = nullptr;
            lock.unlock();
            ReadAhead done;
            try {
                done = next();
            } catch (const std::exception&) {
                done = {};  // a payload that could not be read
            }
            lock.lock();
            result = std::move(done);
            busy = false;
            changed.notify_all();
        }
    }

    void Start(std::function<ReadAhead()> next) {
        {
            std::lock_guard lock(mutex);
            job = std::move(next);
            result.reset();
            busy = true;
        }
        changed.notify_all();
    }

    // The result of the job last started, once it is done.
    ReadAhead Wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !busy; });
        return std::move(*result);
    }
};

// The received payloads, one after the other in a file of their own, in a
// folder of their own that only this user can enter.
struct TORVPackages::KeptPayloads {
    std::filesystem::path folder;
    std::fstream file;
    std::map<std::pair<std::uint32_t, std::int32_t>, std::streamoff> at;  // by offset and size in the set
    std::streamoff end = 0;

    KeptPayloads() : folder(NewPrivateTempFolder()) {
        file.open(folder / "received.inst", std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
        if (!file.is_open()) throw std::runtime_error("Cannot keep the received payloads");
    }
    ~KeptPayloads() {
        file.close();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

TORVPackages::TORVPackages() = default;

TORVPackages::~TORVPackages() {
    DropReadAhead();
    packages_.clear();
    if (HTTP) HTTP->Close();
}

void TORVPackages::Add(std::unique_ptr<TORVPackage> package) {
    // Inserting behind all equal packages keeps the whole list in order, as
    // sorting it again after every addition would.
    const auto at = std::upper_bound(packages_.begin(), packages_.end(), package, PackagePtrLess);
    packages_.insert(at, std::move(package));
}

void TORVPackages::Delete(std::size_t index) {
    if (aheadOf_ == packages_[index].get()) DropReadAhead();
    packages_.erase(packages_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TORVPackages::DropReadAhead() {
    if (aheadOf_) worker_->Wait();
    aheadOf_ = nullptr;
}

void TORVPackages::ReadAheadInOrder(bool on) {
    readAheadInOrder_ = on;
    if (!on) DropReadAhead();
}

void TORVPackages::StartReadAhead(std::size_t index) {
    if (index >= packages_.size() || source_ != PackageSource::File || !aheadFile_ || !aheadFile_->is_open() ||
        stopped_)
        return;
    const PackageRecord record = packages_[index]->Record;
    if (record.Compressed != 1 || record.Size <= 0 || static_cast<std::uint32_t>(record.Size) > kReadAheadLimit ||
        record.FileSize > kReadAheadLimit)
        return;
    // The worker reads through a handle of its own and touches nothing else
    // of the set, so the caller may go on using the set meanwhile.
    if (!worker_) worker_ = std::make_unique<ReadAheadWorker>();
    worker_->Start([&file = *aheadFile_, record, digest = expectedDigests_.has_value()] {
        ReadAhead result;
        std::string stored(static_cast<std::size_t>(record.Size), '\0');
        file.clear();
        file.seekg(record.Offset);
        if (!file.read(stored.data(), static_cast<std::streamsize>(stored.size()))) return result;
        result.read = true;
        if (digest) result.digest = Sha256Of(stored);
        result.inflated = InflateBytes(stored, record.FileSize);
        return result;
    });
    aheadOf_ = packages_[index].get();
    aheadIndex_ = index;
    aheadRecord_ = record;
}

std::optional<TORVPackages::ReadAhead> TORVPackages::TakeReadAhead(const TORVPackage& package) {
    if (!readAheadInOrder_ || source_ != PackageSource::File) return std::nullopt;
    std::optional<ReadAhead> result;
    std::size_t index = 0;
    // A record changed since the read-ahead began names other bytes.
    const PackageRecord& now = package.Record;
    if (aheadOf_ == &package && now.Offset == aheadRecord_.Offset && now.Size == aheadRecord_.Size &&
        now.FileSize == aheadRecord_.FileSize && now.Compressed == aheadRecord_.Compressed) {
        result = worker_->Wait();
        index = aheadIndex_;
        aheadOf_ = nullptr;
    } else {
        DropReadAhead();
        const auto at =
            std::find_if(packages_.begin(), packages_.end(), [&](const auto& p) { return p.get() == &package; });
        if (at == packages_.end()) return std::nullopt;
        index = static_cast<std::size_t>(at - packages_.begin());
    }
    StartReadAhead(index + 1);
    return result;
}

Result<void> TORVPackages::StreamReadAhead(const TORVPackage& package, const ReadAhead& ahead,
                                           const PayloadSink& sink) {
    // The same checks in the same order as a payload streamed from the
    // file: the bytes, their digest, then the zlib stream.
    if (!ahead.read) return Fail({});
    if (auto matches = PayloadMatches(package.Record.Offset, package.Record.Size, ahead.digest); !matches)
        return matches;
    if (!ahead.inflated) return Fail({});
    sink(*ahead.inflated);
    return {};
}

Result<void> TORVPackages::ReadInflated(const PackageRecord& record, const PayloadSink& sink) {
    const auto inflate = [this, &record](const PayloadSink& out) -> Result<void> {
        Inflater inflater(record.FileSize);
        auto read = ReadFromSource(record.Offset, record.Size,
                                   [&](std::string_view piece) { return inflater.Feed(piece, out); });
        if (read && !inflater.Finished()) return Fail({});
        return read;
    };
    if (!readAheadInOrder_ || source_ != PackageSource::File) return inflate(sink);

    // A payload too large to be read ahead whole is inflated on a thread of
    // its own while the caller writes the pieces inflated before: inflating
    // and writing then take a core each. The pieces wait in a queue of a
    // few megabytes, so memory stays flat however large the payload. Only
    // the thread touches the set while it runs; the caller waits on the
    // queue and writes.
    constexpr std::size_t kPiece = 1024 * 1024;
    constexpr std::size_t kWindow = 8 * kPiece;
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> pieces;
        std::size_t bytes = 0;
        bool done = false, stop = false;
        Result<void> outcome;
    } h;
    struct Stopped {};
    std::thread inflating([&] {
        std::string piece;
        const auto hand = [&] {
            std::unique_lock lock(h.mutex);
            h.changed.wait(lock, [&] { return h.stop || h.bytes < kWindow; });
            if (h.stop) throw Stopped{};
            h.bytes += piece.size();
            h.pieces.push_back(std::move(piece));
            piece = std::string();
            h.changed.notify_all();
        };
        Result<void> outcome;
        try {
            outcome = inflate([&](std::string_view out) {
                piece.append(out);
                if (piece.size() >= kPiece) hand();
            });
            if (outcome && !piece.empty()) hand();
        } catch (const Stopped&) {
            outcome = Fail({});  // the caller gave up on the payload and no longer listens
        } catch (const std::exception&) {
            outcome = Fail({});  // this thread has nobody to throw to: the payload could not be read
        }
        std::lock_guard lock(h.mutex);
        h.done = true;
        h.outcome = std::move(outcome);
        h.changed.notify_all();
    });
    try {
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(h.mutex);
                h.changed.wait(lock, [&] { return !h.pieces.empty() || h.done; });
                if (h.pieces.empty()) break;
                piece = std::move(h.pieces.front());
                h.pieces.pop_front();
                h.bytes -= piece.size();
            }
            h.changed.notify_all();
            sink(piece);
        }
    } catch (...) {
        // The writer failed: the thread stops at its next piece.
        {
            std::lock_guard lock(h.mutex);
            h.stop = true;
        }
        h.changed.notify_all();
        inflating.join();
        throw;
    }
    inflating.join();
    return std::move(h.outcome);
}

// Reset is used by the readers before and after their work. It keeps
// Cancelled, the connection settings and the hooks, and forgets what
// stopped the set.
void TORVPackages::Reset(PackageSource source) {
    DropReadAhead();
    packages_.clear();
    file_.reset();
    aheadFile_.reset();
    stopped_.reset();
    fileName_.clear();
    if (HTTP) {
        HTTP->Close();
        HTTP.reset();
    }
    replacements_.clear();
    kept_.reset();
    directoryDigest_ = {};
    expectedDigests_.reset();
    source_ = source;
}

void TORVPackages::ExpectPayloadDigests(const std::vector<PayloadDigest>& digests) {
    expectedDigests_.emplace();
    for (const PayloadDigest& d : digests) expectedDigests_->emplace(std::make_pair(d.offset, d.size), d);
}

Result<void> TORVPackages::PayloadMatches(std::uint32_t offset, std::int32_t size, const Sha256Digest& digest) {
    if (!expectedDigests_) return {};
    const auto found = expectedDigests_->find({offset, size});
    if (found == expectedDigests_->end())
        return Fail(Format("The payload at offset %d has no signed digest", {static_cast<std::int64_t>(offset)}));
    if (found->second.digest != digest)
        return Fail(Format("The payload of '%s' does not match its signed digest", {found->second.name}));
    return {};
}

std::optional<std::string> TORVPackages::ReadCompanion(std::string_view suffix) {
    // A line of the digest list takes about 130 bytes; a set holds at most
    // 32767 packages when it comes over the Internet.
    constexpr std::uintmax_t kLimit = 8 * 1024 * 1024;
    if (source_ == PackageSource::Internet)
        return HTTP ? HTTP->ReadFile(URL + std::string(suffix), kLimit) : std::nullopt;
    if (source_ != PackageSource::File) return std::nullopt;
    return ReadFileBytes(fileName_ + std::string(suffix), kLimit);
}

Unexpected TORVPackages::Stop(Failure failure) {
    if (!stopped_) stopped_ = failure;
    return Unexpected(std::move(failure));
}

std::optional<Unexpected> TORVPackages::Stopped() const {
    if (!stopped_) return std::nullopt;
    return Unexpected(*stopped_);
}

void TORVPackages::Cancel() {
    cancelled_ = true;
    Stop({});
}

std::string ErrorText(const Failure& failure) {
    return failure.message.empty() ? std::string() : Format(" ( %s)", {failure.message});
}

std::vector<TORVPackage*> TORVPackages::FindByName(std::string_view prefix) const {
    std::vector<TORVPackage*> found;
    if (prefix.empty()) return found;
    // Lengths count characters of code page 1251, as the record holds them.
    const std::string prefix1251 = Utf8ToCp1251(prefix);
    for (const auto& package : packages_) {
        std::string name(package->Record.Name, strnlen(package->Record.Name, kRecordTextSize));
        if (name.size() < prefix1251.size()) continue;
        name.resize(prefix1251.size());
        if (SameText(Cp1251ToUtf8(name), prefix)) found.push_back(package.get());
    }
    return found;
}

void TORVPackages::AddReplacement(PendingReplacement replacement) {
    // The list is sorted and free of duplicates ignoring case, but each entry
    // keeps the case of its paths: on a case-sensitive file system a
    // lower-cased target would name another file, and the replacement made
    // after the wizard has ended would miss the file it is meant for.
    const auto key = [](const PendingReplacement& r) {
        return std::make_pair(LowerCase(r.target), LowerCase(r.temporary));
    };
    const auto wanted = key(replacement);
    const auto at = std::lower_bound(replacements_.begin(), replacements_.end(), wanted,
                                     [&](const PendingReplacement& a, const auto& b) { return key(a) < b; });
    if (at == replacements_.end() || key(*at) != wanted) replacements_.insert(at, std::move(replacement));
}

const std::string& TORVPackages::PrivateTempFolder() {
    if (privateTemp_.empty()) privateTemp_ = NewPrivateTempFolder();
    return privateTemp_;
}

Result<std::string> TORVPackages::Inflate(std::string_view stored, std::uint64_t limit) {
    auto inflated = InflateBytes(stored, limit);
    if (!inflated) return Stop({});
    return std::move(*inflated);
}

void TORVPackages::AddDirectory(const std::vector<PackageRecord>& directory) {
    // Sorting once, stably, gives the order that adding the packages one by
    // one in directory order gives, without its quadratic cost.
    packages_.reserve(packages_.size() + directory.size());
    for (const PackageRecord& record : directory) {
        packages_.push_back(std::make_unique<TORVPackage>(this));
        packages_.back()->Record = record;
    }
    std::stable_sort(packages_.begin(), packages_.end(), PackagePtrLess);
    // The digest of the count and the records as the set's file holds them.
    const auto count = static_cast<std::int32_t>(directory.size());
    Sha256 hash;
    hash.Update(std::string_view(reinterpret_cast<const char*>(&count), 4));
    hash.Update(
        std::string_view(reinterpret_cast<const char*>(directory.data()), directory.size() * kPackageRecordSize));
    directoryDigest_ = hash.Final();
}

// ---------------------------------------------------------------------------
// Package-set file

Result<void> TORVPackages::LoadFromFile(const std::string& path) {
    Reset(PackageSource::File);
    fileName_ = path;
    try {
        auto file = std::make_unique<std::ifstream>(std::filesystem::path(path), std::ios::binary);
        if (!file->is_open()) throw std::runtime_error(Format("Cannot open file %s", {path}));
        file->seekg(0, std::ios::end);
        const std::streamoff length = file->tellg();
        file->seekg(0);
        std::int32_t count = 0;
        // The count is checked against the file's length before anything is
        // allocated, so a damaged count cannot ask for gigabytes.
        bool ok = length >= 4 && static_cast<bool>(file->read(reinterpret_cast<char*>(&count), 4));
        if (ok && count < 0) throw std::runtime_error(Format("Negative package count %d in file %s", {count, path}));
        ok = ok && 4 + static_cast<std::streamoff>(count) * static_cast<std::streamoff>(kPackageRecordSize) <= length;
        std::vector<PackageRecord> directory;
        if (ok) {
            directory.resize(static_cast<std::size_t>(count));
            ok = static_cast<bool>(file->read(reinterpret_cast<char*>(directory.data()),
                                              static_cast<std::streamsize>(count * kPackageRecordSize)));
        }
        if (!ok)
            throw std::runtime_error(
                Format("Cannot read %d bytes form file %s",
                       {static_cast<std::int64_t>(count) * static_cast<std::int64_t>(kPackageRecordSize), path}));
        AddDirectory(directory);
        file_ = std::move(file);
        aheadFile_ = std::make_unique<std::ifstream>(std::filesystem::path(path), std::ios::binary);
    } catch (const std::exception& e) {
        Reset(PackageSource::None);
        return Fail(e.what());
    }
    return {};
}

bool TORVPackages::ReadFromFile(std::uint32_t offset, std::int32_t size, const PieceTaker& take) {
    if (!file_ || size <= 0) return false;
    std::ifstream& file = *file_;
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (length < 0 || static_cast<std::streamoff>(offset) + size > length) return false;
    return ReadPieces(file, offset, size, take);
}

bool TORVPackages::StreamsPayloads() const {
    return (source_ == PackageSource::File && file_) || (source_ == PackageSource::Internet && HTTP);
}

void TORVPackages::KeepReceivedPayloads(bool on) {
    kept_.reset();
    if (!on) return;
    try {
        kept_ = std::make_unique<KeptPayloads>();
    } catch (const std::exception&) {
        // Without the file, payloads read again are fetched again.
    }
}

bool TORVPackages::ReadFromKept(std::uint32_t offset, std::int32_t size, const PieceTaker& take) {
    return ReadPieces(kept_->file, kept_->at.at({offset, size}), size, take);
}

Result<void> TORVPackages::ReadFromSource(std::uint32_t offset, std::int32_t size, const PieceTaker& take) {
    const bool internet = source_ == PackageSource::Internet && HTTP && size > 0;
    const bool fromKept = internet && kept_ && kept_->at.contains({offset, size});
    const bool keeping = internet && kept_ && !fromKept;
    bool written = keeping;  // every byte received so far is in the file of kept payloads
    // A failure of this read carries what the server said about it, and
    // nothing that an earlier request, since retried, had said.
    lastError_.clear();
    const auto read = [&](const PieceTaker& taker) {
        if (source_ == PackageSource::File) return ReadFromFile(offset, size, taker);
        if (!internet) return false;
        if (fromKept) return ReadFromKept(offset, size, taker);
        if (!keeping) return HTTP->Read(offset, size, taker);
        kept_->file.clear();
        kept_->file.seekp(kept_->end);
        return HTTP->Read(offset, size, [&](std::string_view piece) {
            written = written &&
                      static_cast<bool>(kept_->file.write(piece.data(), static_cast<std::streamsize>(piece.size())));
            return taker(piece);
        });
    };
    Result<void> outcome;
    if (!expectedDigests_) {
        if (!read(take)) outcome = Fail(lastError_);
    } else {
        // The digest is taken over the bytes as they arrive, so a payload
        // streamed into its file is checked before that file is put in
        // place. When take gives up early (a damaged zlib stream), the rest
        // is still read for the digest: a payload changed on its way is then
        // reported as such rather than as a damaged one.
        Sha256 hash;
        bool taking = true;
        const bool complete = read([&](std::string_view piece) {
            hash.Update(piece);
            if (taking && !take(piece)) taking = false;
            return true;
        });
        if (!complete)
            outcome = Fail(lastError_);
        else if (auto matches = PayloadMatches(offset, size, hash.Final()); !matches)
            outcome = std::move(matches);
        else if (!taking)
            outcome = Fail(lastError_);
    }
    // A payload counts as kept only when all of it arrived, matched its
    // digest and was written.
    if (outcome && keeping && written && kept_->file.flush()) {
        kept_->at[{offset, size}] = kept_->end;
        kept_->end += size;
    }
    return outcome;
}

Result<std::string> TORVPackages::ReadPayload(std::uint32_t offset, std::int32_t size) {
    if (auto stopped = Stopped()) return std::move(*stopped);
    std::string data;
    if (size == 0) return data;
    // With no source, or a set from the Internet without its client, there
    // is nothing to fetch: the payload stays empty.
    if (StreamsPayloads()) {
        // A reply of any other length than asked for (a server that ignores
        // the range and sends the whole file) is not the payload; bytes
        // beyond the asked length are not kept. Memory is reserved only once
        // bytes arrive, so that a damaged Size cannot ask for gigabytes.
        const auto wanted = static_cast<std::size_t>(std::max(size, 0));
        const auto read = ReadFromSource(offset, size, [&](std::string_view piece) {
            if (piece.size() > wanted - data.size()) return false;
            if (data.empty()) data.reserve(wanted);
            data.append(piece);
            return true;
        });
        if (!read) return Stop(read.error());
        if (data.size() != wanted) return Stop({});
    }
    return data;
}

std::string TORVPackages::SaveMarked(const std::string& folder) {
    std::vector<TORVPackage*> marked;
    for (const auto& package : packages_)
        if (package->Record.Marked == 1) marked.push_back(package.get());
    if (marked.empty()) return {};

    const std::time_t now = std::time(nullptr);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
    const std::filesystem::path dir =
        folder.empty() ? std::filesystem::path(TempFolder()) : std::filesystem::path(folder);
    const std::filesystem::path path = dir / (std::string("update") + date + ".inst");

    std::uint64_t position = 4 + marked.size() * kPackageRecordSize;
    std::vector<PackageRecord> directory;
    for (TORVPackage* package : marked) {
        // A payload that cannot be fetched would be written as a package
        // without one: a broken update set that looks saved. Nothing is
        // written then, and an earlier file of that name stays.
        const Result<void> fetched = package->StoredPayload ? Result<void>() : package->LoadStored();
        if (!fetched || (!package->StoredPayload && package->Record.Size > 0))
            throw std::runtime_error(
                Format("Cannot read package '%s'; the update set %s is not saved", {package->Name(), path.string()}));
        // The entry must describe the bytes that follow, also for a payload
        // that was replaced in memory after the set was read.
        const std::size_t size = package->StoredPayload ? package->StoredPayload->size() : 0;
        if (position > UINT32_MAX || size > INT32_MAX)
            throw std::runtime_error(Format("Package set too large for file %s", {path.string()}));
        package->Record.Size = static_cast<std::int32_t>(size);
        package->Record.Offset = static_cast<std::uint32_t>(position);
        position += size;
        directory.push_back(package->Record);
    }
    WriteFileReplacing(path.string(), [&](std::ostream& out) {
        const auto count = static_cast<std::int32_t>(marked.size());
        out.write(reinterpret_cast<const char*>(&count), 4);
        out.write(reinterpret_cast<const char*>(directory.data()),
                  static_cast<std::streamsize>(directory.size() * kPackageRecordSize));
        for (TORVPackage* package : marked)
            if (package->StoredPayload)
                out.write(package->StoredPayload->data(), static_cast<std::streamsize>(package->StoredPayload->size()));
        return true;
    });
    return path.string();
}

}  // namespace orv
