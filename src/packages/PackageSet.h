#pragma once
// The package set: everything one installation or update delivers, read from
// a package-set file (.inst) or received from the download server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ProxySettings.h"
#include "packages/Inflate.h"
#include "packages/Package.h"
#include "packages/PackageDirectory.h"
#include "packages/PackageSums.h"
#include "packages/PayloadSource.h"
#include "packages/ReadAhead.h"
#include "packages/PendingReplacement.h"
#include "util/CancelSignal.h"
#include "util/Result.h"

namespace orv {

enum class PackageSource : std::uint8_t { None = 0, File = 1, Internet = 2 };
enum class WorkMode { Read, Write };

class TORVPackages;

// The HTTP side of a set received from the download server: its payloads,
// fetched with the retry rules of the transfer, and the small files beside
// it. The set owns it and closes it in Reset and in its destructor.
class PackageHttp : public PayloadSource {
public:
    // The whole file at url, a small one beside the set; none when it cannot
    // be fetched or is longer than limit bytes.
    virtual std::optional<std::string> ReadFile(const std::string& url, std::size_t limit) {
        (void)url;
        (void)limit;
        return std::nullopt;
    }
    // Detaches the transfer events and closes the connection; errors are ignored.
    virtual void Close() noexcept = 0;
};

// How a set reaches the download server, filled in by the caller before
// LoadFromInternet; an unset hook is skipped.
struct PackageServer {
    std::string URL;
    // The proxy the transfers go through; none for a direct connection.
    std::optional<ProxySettings> Proxy;
    bool KeepAlive = true;
    // A transfer that moves less than 1 KiB a second for this long counts
    // as a failed attempt.
    std::chrono::seconds StallTimeout{30};
    // The user's Cancel: raised, it breaks off the transfers in flight and
    // stops the read-ahead at once, from whichever thread raised it.
    std::shared_ptr<CancelSignal> Cancel;

    std::function<void(TORVPackages&, WorkMode, std::int64_t transferred)> OnWork;
    // The caller's thread waits for the server: called at least every few
    // tens of milliseconds while nothing arrives, with the whole seconds
    // that nothing has, so that a window on that thread keeps answering.
    std::function<void(TORVPackages&, std::int64_t seconds)> OnWait;
    std::function<void(TORVPackages&, WorkMode, std::int64_t expected)> OnWorkBegin;
    std::function<void(TORVPackages&, WorkMode)> OnWorkEnd;
    std::function<void(TORVPackages&, int status, const std::string& text)> OnStatus;
    std::function<void(TORVPackages&)> OnDisconnected;
};

class TORVPackages {
public:
    TORVPackages();
    ~TORVPackages();
    TORVPackages(const TORVPackages&) = delete;
    TORVPackages& operator=(const TORVPackages&) = delete;

    PackageServer Server;
    // A package's stored payload is about to be fetched; unset, skipped.
    std::function<void(const std::string& packageName)> OnPackageLoad;

    // The packages, always in the set's order: Kind, then Name by byte value.
    std::size_t Count() const { return directory_.Count(); }
    TORVPackage& operator[](std::size_t index) { return directory_[index]; }
    const TORVPackage& operator[](std::size_t index) const { return directory_[index]; }
    // Takes the package over and puts it in its place in the order.
    void Add(std::unique_ptr<TORVPackage> package);
    void Delete(std::size_t index);

    PackageSource Source() const { return source_; }
    bool Cancelled() const { return cancelled_; }
    // Cancelled, or stopped by a failure: nothing more is to be fetched.
    // Safe to ask from any thread.
    bool Halted() const { return halted_ || (Server.Cancel && Server.Cancel->Raised()); }
    const std::string& FileName() const { return fileName_; }
    // The files that must wait, sorted and unique ignoring case; empty when none.
    const std::vector<PendingReplacement>& Replacements() const { return replacements_.List(); }

    // Empties the set and sets its source; see the class notes in the source.
    void Reset(PackageSource source);
    // Reads the directory of a package-set file and keeps the file open for
    // the payloads. A failure says why the file is no package set; the set
    // is then empty and has no source.
    Result<void> LoadFromFile(const std::string& path);
    // Reads the count and the directory of the package-set file at URL,
    // through Proxy when there is one; the payloads are fetched later,
    // when they are asked for or read ahead. A failure carries the
    // reason of the last request that failed (empty when the server gave
    // none).
    Result<void> LoadFromInternet();
    // The size bytes at offset of the source; empty when the set has no
    // source to read them from (none, or a set from the server without its
    // client). Fails when they cannot be read whole.
    Result<std::string> ReadPayload(std::uint32_t offset, std::int32_t size);
    // The zlib stream stored, inflated; a failure when it is damaged, cut
    // short or longer than limit.
    Result<std::string> Inflate(std::string_view stored, std::uint64_t limit = kNoInflateLimit);
    // Writes the marked packages as "update<yyyymmdd>.inst" into folder (the
    // temporary folder when empty). Returns the path, or empty when no
    // package is marked. Errors writing the file are thrown, and so is a
    // marked payload that cannot be read; nothing is written then.
    std::string SaveMarked(const std::string& folder);
    // Stops the set: every payload not fetched yet fails from now on.
    void Cancel();
    // Packages whose Name begins with prefix, ignoring case; empty for none.
    std::vector<TORVPackage*> FindByName(std::string_view prefix) const { return directory_.FindByName(prefix); }

    // The SHA-256 of the count and the directory as they were read.
    const Sha256Digest& DirectoryDigest() const { return directory_.Digest(); }
    // From now on every payload read must match its digest here; one that
    // does not, or has none, fails like a payload that cannot be read. Reset
    // forgets the digests.
    void ExpectPayloadDigests(const std::vector<PayloadDigest>& digests);
    // The text of the small file beside the set whose name (for a set from
    // the server: whose URL) is the set's own with suffix added; none when it is missing, unreadable or larger
    // than a digest list of the largest set can be.
    std::optional<std::string> ReadCompanion(std::string_view suffix);

    // Reads size bytes at offset of the open file, handing them to take in
    // pieces until it returns false. False when the range lies outside the
    // file, reading fails or take stopped it. The bytes are not checked
    // against a digest here.
    bool ReadFromFile(std::uint32_t offset, std::int32_t size, const PieceTaker& take);

    // While on, the compressed payloads of a set read from a file are read
    // and inflated on two workers a few payloads ahead, so that they are
    // ready when their packages are placed next; meanwhile the caller
    // writes the one before. A large payload is inflated beside its writer
    // and handed over in pieces, so memory stays flat. Meant for a walk that
    // places every package in order: payloads passed over are dropped, and
    // a failure of one comes only when it is asked for.
    //
    // A set from the server reads ahead only with a plan, which names the
    // payloads the walk will ask for and how: threads of its own fetch
    // exactly their bytes, each run of them that follow each other in the
    // file in one request, several requests at once, and inflate them. The
    // user's Cancel (Server.Cancel) breaks their transfers off. The transfer
    // hooks are called on the caller's thread as it takes the bytes. A
    // payload the plan did not name is fetched when it is asked for.
    void ReadAheadInOrder(bool on, PayloadPlan plan = {});

    // While on, the stored bytes of every payload received from the server
    // are also kept, in a file in the private temporary folder, so that
    // reading a payload again (as SaveMarked does) does not fetch it a
    // second time. The file goes with the set, when keeping is turned off
    // and on Reset, which turns keeping off.
    void KeepReceivedPayloads(bool on);

    // Notes a file that must wait; one noted already (ignoring case) is noted once.
    void AddReplacement(PendingReplacement replacement) { replacements_.Add(std::move(replacement)); }
    // The folder that copies of files in use wait in: made inside the
    // temporary folder at first need, for this user alone, and the same for
    // the rest of the set's life. Throws when it cannot be made.
    const std::string& PrivateTempFolder() { return replacements_.Folder(); }

    std::unique_ptr<PackageHttp> HTTP;

private:
    friend class TORVPackage;

    // Whether payloads can be handed on piece by piece as they are read:
    // from an open file, or from the server through the client.
    bool StreamsPayloads() const;
    // A failure that stops the set: every payload asked for after it fails
    // with the same reason, until the set is read again. A set that met a
    // damaged payload, an unsafe name or a Cancel is not trusted for more.
    Unexpected Stop(Failure failure);
    // The failure that stopped the set, as a result; none while it delivers.
    std::optional<Unexpected> Stopped() const;
    // The file's or the server's payloads, by Source; none when there is no
    // such source.
    PayloadSource* Payloads();
    // Reads from Payloads(); with expected digests, it fails also when the
    // bytes do not match theirs. Take stopping the reading fails it too.
    Result<void> ReadFromSource(std::uint32_t offset, std::int32_t size, const PieceTaker& take);
    // Reads the compressed payload of record from the source and hands it
    // to sink inflated; a failure when it cannot be read, does not match its
    // digest or is damaged.
    Result<void> ReadInflated(const PackageRecord& record, const PayloadSink& sink);
    // With ReadAheadInOrder on, for a set from a file: the payload of
    // package handed to sink from the read-ahead; none when it is not one
    // read ahead.
    // With whole, the payload as stored (a set from the server only).
    std::optional<Result<void>> StreamAhead(const TORVPackage& package, const PayloadSink& sink, bool whole = false);
    // The source for a read on the caller's thread: while the read-ahead
    // fetches from the server, once it has ended the request it is in.
    std::unique_lock<std::mutex> HoldSource();
    // The stored payload of package, from the read-ahead when it has it.
    Result<std::string> ReadStored(const TORVPackage& package);

    // Whether the stored bytes at offset have the digest expected of them;
    // always when no digests are expected.
    Result<void> PayloadMatches(std::uint32_t offset, std::int32_t size, const Sha256Digest& digest) const;

    PackageDirectory directory_;
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> halted_ = false;
    std::string fileName_;
    std::unique_ptr<FilePayloads> file_;
    PackageSource source_ = PackageSource::None;
    std::optional<Failure> stopped_;
    PendingReplacements replacements_;
    std::optional<ExpectedDigests> expectedDigests_;
    bool readAheadInOrder_ = false;
    PayloadPlan plan_;
    // Made with file_, so that its workers read the same file; for a set
    // from the server, at the first payload asked for in order.
    std::unique_ptr<ReadAhead> readAhead_;
    std::size_t aheadAt_ = 0;  // where the package last read ahead stands
    // Over HTTP while payloads received are kept.
    std::unique_ptr<KeptPayloads> kept_;
};

// " ( <why>)", as the protocol adds a failure's reason to its line; empty
// when the failure gives none.
std::string ErrorText(const Failure& failure);

// The address of the package-set file on the download server:
// "http://<server>/download/data/orvana/orvana.inst". The server is the one
// the program was built for, unless ORVSETUP_SERVER names another
// ("host" or "host:port"); a value that is not such a name is ignored.
std::string PackageSetUrl();
// The value of ORVSETUP_SERVER when it is set but names no server, so that
// PackageSetUrl ignores it; nullopt when it is unset, empty or usable.
std::optional<std::string> UnusableServerSetting();

}  // namespace orv
