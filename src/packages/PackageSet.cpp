#include "packages/PackageSet.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "util/AtomicFile.h"
#include "packages/Inflate.h"
#include "platform/FileSystem.h"
#include "util/Cp1251.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

TORVPackages::TORVPackages() = default;

TORVPackages::~TORVPackages() {
    readAhead_.reset();
    directory_.Clear();
    kept_.reset();
    if (HTTP) HTTP->Close();
}

void TORVPackages::Add(std::unique_ptr<TORVPackage> package) {
    if (readAhead_) readAhead_->Drop();
    directory_.Add(std::move(package));
}

void TORVPackages::Delete(std::size_t index) {
    if (readAhead_) readAhead_->Drop();
    directory_.Delete(index);
}

void TORVPackages::ReadAheadInOrder(bool on, PayloadPlan plan) {
    readAheadInOrder_ = on;
    plan_ = std::move(plan);
    // From the server the threads end here; the next walk makes them
    // again with its own plan.
    if (source_ == PackageSource::Internet) readAhead_.reset();
    if (!on && readAhead_) readAhead_->Drop();
    if (source_ == PackageSource::File && readAhead_) readAhead_->Plan(on ? plan_ : PayloadPlan());
}

std::unique_lock<std::mutex> TORVPackages::HoldSource() {
    if (source_ == PackageSource::Internet && readAhead_) return readAhead_->HoldSource();
    return {};
}

std::optional<Result<void>> TORVPackages::StreamAhead(const TORVPackage& package, const PayloadSink& sink, bool whole) {
    if (!readAheadInOrder_) return std::nullopt;
    const bool fromServer = source_ == PackageSource::Internet && HTTP && plan_;
    if (!fromServer && (source_ != PackageSource::File || !readAhead_ || whole)) return std::nullopt;
    // A walk in order asks for the package after the last one, which is
    // then found without a search.
    std::size_t index = aheadAt_ + 1;
    if (index >= directory_.Count() || &directory_[index] != &package) {
        const auto at = directory_.IndexOf(package);
        if (!at) return std::nullopt;
        index = *at;
    }
    aheadAt_ = index;
    const ExpectedDigests* digests = expectedDigests_ ? &*expectedDigests_ : nullptr;
    if (!readAhead_ && fromServer) readAhead_ = std::make_unique<ReadAhead>(*Payloads(), plan_);
    readAhead_->CancelWith(Server.Cancel);
    if (!fromServer) return readAhead_->Stream(directory_, index, digests, sink);
    // The hooks see each payload as one request, whatever attempts it took.
    const AheadProgress progress{[this](std::int64_t size) {
                                     if (Server.OnWorkBegin) Server.OnWorkBegin(*this, WorkMode::Read, size);
                                 },
                                 [this](std::int64_t reached) {
                                     if (Server.OnWork) Server.OnWork(*this, WorkMode::Read, reached);
                                 },
                                 [this] {
                                     if (Server.OnWorkEnd) Server.OnWorkEnd(*this, WorkMode::Read);
                                 },
                                 [this](std::int64_t seconds) {
                                     if (Server.OnWait) Server.OnWait(*this, seconds);
                                 }};
    return readAhead_->Stream(directory_, index, digests, sink, whole, &progress);
}

Result<std::string> TORVPackages::ReadStored(const TORVPackage& package) {
    if (!Stopped()) {
        std::string data;
        const auto ahead = StreamAhead(
            package, [&](std::string_view piece) { data.append(piece); }, true);
        if (ahead) {
            if (!*ahead) return Stop(ahead->error());
            if (data.size() != static_cast<std::size_t>(package.Record.Size)) return Stop({});
            return data;
        }
    }
    return ReadPayload(package.Record.Offset, package.Record.Size);
}

Result<void> TORVPackages::ReadInflated(const PackageRecord& record, const PayloadSink& sink) {
    Inflater inflater(record.FileSize);
    auto read =
        ReadFromSource(record.Offset, record.Size, [&](std::string_view piece) { return inflater.Feed(piece, sink); });
    if (const std::string why = InflatedLengthRefusal(record, inflater); !why.empty()) return Fail(why);
    if (read && !inflater.Finished()) return Fail({});
    return read;
}

// Reset is used by the readers before and after their work. It keeps
// Cancelled, the connection settings and the hooks, and forgets what
// stopped the set.
void TORVPackages::Reset(PackageSource source) {
    readAhead_.reset();
    kept_.reset();
    directory_.Clear();
    file_.reset();
    stopped_.reset();
    fileName_.clear();
    if (HTTP) {
        HTTP->Close();
        HTTP.reset();
    }
    replacements_.Clear();
    expectedDigests_.reset();
    source_ = source;
    halted_ = cancelled_.load();
}

void TORVPackages::ExpectPayloadDigests(const std::vector<PayloadDigest>& digests) {
    // What was read ahead was not taken for these digests.
    if (readAhead_) readAhead_->Drop();
    expectedDigests_.emplace(digests);
}

Result<void> TORVPackages::PayloadMatches(std::uint32_t offset, std::int32_t size, const Sha256Digest& digest) const {
    if (!expectedDigests_) return {};
    return expectedDigests_->Check(offset, size, digest);
}

std::optional<std::string> TORVPackages::ReadCompanion(std::string_view suffix) {
    // A line of the digest list takes about 130 bytes; a set holds at most
    // 32767 packages when it comes over the Internet.
    constexpr std::uintmax_t kLimit = 8 * 1024 * 1024;
    if (source_ == PackageSource::Internet) {
        const auto hold = HoldSource();
        return HTTP ? HTTP->ReadFile(Server.URL + std::string(suffix), kLimit) : std::nullopt;
    }
    if (source_ != PackageSource::File) return std::nullopt;
    return ReadFileBytes(fileName_ + std::string(suffix), kLimit);
}

Unexpected TORVPackages::Stop(Failure failure) {
    if (!stopped_) stopped_ = failure;
    halted_ = true;
    // Nothing read ahead will be asked for: the workers stop at once.
    if (readAhead_) readAhead_->Cancel();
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

Result<std::string> TORVPackages::Inflate(std::string_view stored, std::uint64_t limit) {
    auto inflated = InflateBytes(stored, limit);
    if (!inflated) return Stop({});
    return std::move(*inflated);
}

// ---------------------------------------------------------------------------
// Package-set file

Result<void> TORVPackages::LoadFromFile(const std::string& path) {
    Reset(PackageSource::File);
    fileName_ = path;
    try {
        auto file = std::make_unique<std::ifstream>(platform::Utf8Path(path), std::ios::binary);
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
        directory_.Read(directory, this);
        file->close();
        file_ = std::make_unique<FilePayloads>(platform::Utf8Path(path));
        readAhead_ = std::make_unique<ReadAhead>(platform::Utf8Path(path));
    } catch (const std::exception& e) {
        Reset(PackageSource::None);
        return Fail(e.what());
    }
    return {};
}

bool TORVPackages::ReadFromFile(std::uint32_t offset, std::int32_t size, const PieceTaker& take) {
    return file_ && file_->Read(offset, size, take);
}

bool TORVPackages::StreamsPayloads() const {
    return (source_ == PackageSource::File && file_) || (source_ == PackageSource::Internet && HTTP);
}

void TORVPackages::KeepReceivedPayloads(bool on) {
    // The read-ahead may be fetching through the kept payloads.
    if (source_ == PackageSource::Internet) readAhead_.reset();
    kept_.reset();
    if (!on || !HTTP) return;
    try {
        kept_ = std::make_unique<KeptPayloads>(*HTTP);
    } catch (const std::exception&) {
        // Without the file, payloads read again are fetched again.
    }
}

PayloadSource* TORVPackages::Payloads() {
    if (source_ == PackageSource::File) return file_.get();
    if (source_ != PackageSource::Internet || !HTTP) return nullptr;
    if (kept_) return kept_.get();
    return HTTP.get();
}

Result<void> TORVPackages::ReadFromSource(std::uint32_t offset, std::int32_t size, const PieceTaker& take) {
    PayloadSource* const source = Payloads();
    if (!source || size <= 0) return Fail({});
    const auto hold = HoldSource();
    if (!expectedDigests_) return source->Read(offset, size, take);
    // The digest is taken over the bytes as they arrive, so a payload
    // streamed into its file is checked before that file is put in place.
    // When take gives up early (a damaged zlib stream), the rest is still
    // read for the digest: a payload changed on its way is then reported as
    // such rather than as a damaged one.
    Sha256 hash;
    bool taking = true;
    auto read = source->Read(offset, size, [&](std::string_view piece) {
        hash.Update(piece);
        if (taking && !take(piece)) taking = false;
        return true;
    });
    if (!read) return read;
    if (auto matches = PayloadMatches(offset, size, hash.Final()); !matches) return matches;
    if (!taking) return Fail({});
    return {};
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
    for (std::size_t i = 0; i < directory_.Count(); ++i)
        if (directory_[i].Record.Marked == 1) marked.push_back(&directory_[i]);
    if (marked.empty()) return {};

    const std::time_t now = std::time(nullptr);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
    const std::filesystem::path dir = folder.empty() ? platform::Utf8Path(TempFolder()) : platform::Utf8Path(folder);
    const std::filesystem::path path = dir / (std::string("update") + date + ".inst");

    std::uint64_t position = 4 + marked.size() * kPackageRecordSize;
    std::vector<PackageRecord> directory;
    for (TORVPackage* package : marked) {
        // A payload that cannot be fetched would be written as a package
        // without one: a broken update set that looks saved. Nothing is
        // written then, and an earlier file of that name stays.
        const Result<void> fetched = package->StoredPayload ? Result<void>() : package->LoadStored();
        if (!fetched || (!package->StoredPayload && package->Record.Size > 0))
            throw std::runtime_error(Format("Пакет '%s' не прочитано, тому набір оновлення '%s' не збережено",
                                            {package->Name(), platform::PathText(path)}));
        // The entry must describe the bytes that follow, also for a payload
        // that was replaced in memory after the set was read.
        const std::size_t size = package->StoredPayload ? package->StoredPayload->size() : 0;
        if (position > UINT32_MAX || size > INT32_MAX)
            throw std::runtime_error(Format("Набір пакетів завеликий для файлу '%s'", {platform::PathText(path)}));
        package->Record.Size = static_cast<std::int32_t>(size);
        package->Record.Offset = static_cast<std::uint32_t>(position);
        position += size;
        directory.push_back(package->Record);
    }
    WriteFileReplacing(platform::PathText(path), [&](std::ostream& out) {
        const auto count = static_cast<std::int32_t>(marked.size());
        out.write(reinterpret_cast<const char*>(&count), 4);
        out.write(reinterpret_cast<const char*>(directory.data()),
                  static_cast<std::streamsize>(directory.size() * kPackageRecordSize));
        for (TORVPackage* package : marked)
            if (package->StoredPayload)
                out.write(package->StoredPayload->data(), static_cast<std::streamsize>(package->StoredPayload->size()));
        return true;
    });
    return platform::PathText(path);
}

}  // namespace orv
