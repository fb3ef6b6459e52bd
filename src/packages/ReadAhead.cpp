#include "packages/ReadAhead.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "net/HttpClient.h"
#include "packages/Digest.h"
#include "packages/Inflate.h"
#include "packages/Package.h"

namespace orv {

namespace {

constexpr int kWorkers = 2;
// Payloads in the window: enough for the workers to stay ahead of the
// writing of thousands of small files.
constexpr std::size_t kWindow = 8;
// From the server the window reaches further, so that a request can ask for
// many small payloads at once and several requests can be in flight: up to
// this many payloads, as many stored bytes as the connections carry in a
// few round trips, and as many bytes inflated, which is what the payloads
// fetched ahead hold until they are placed.
constexpr std::size_t kServerWindow = 512;
constexpr std::int64_t kServerWindowBytes = 8 * 1024 * 1024;
constexpr std::int64_t kServerWindowInflated = 32 * 1024 * 1024;

// What a payload holds in the window, measured against its limits: its
// stored bytes, and in inflated bytes the larger of the two.
struct WindowBytes {
    std::int64_t stored = 0, inflated = 0;
    void Add(const PackageRecord& record) {
        stored += record.Size;
        inflated += std::max<std::int64_t>(record.Size, record.FileSize);
    }
    bool Below(std::int64_t storedLimit, std::int64_t inflatedLimit) const {
        return stored < storedLimit && inflated < inflatedLimit;
    }
};
// The connections to the server, each with a transfer thread, and the most
// stored bytes one request asks for: small enough that the window holds a
// request for each connection, large enough that the requests are few.
// Each request waits a round trip before its bytes come; with eight in
// flight the others keep the link busy meanwhile, so that a set of small
// payloads 100 ms away costs little more than its transfer (with four the
// link stood idle while all of them waited, and larger requests only made
// the walk wait longer for the bytes at their end).
constexpr int kConnections = 8;
constexpr std::int64_t kRunBytes = 512 * 1024;
// Inflated bytes are handed over in pieces of this size, and at most
// kQueued bytes of a payload wait for the writer; as many stored bytes of a
// large payload from the server wait for its worker.
constexpr std::size_t kPiece = 1024 * 1024;
constexpr std::size_t kQueued = 2 * kPiece;
// A payload from the server up to this size is fetched whole ahead of the
// walk, and its transfer never waits for a worker; a larger one is fetched
// when its turn comes, so that no transfer stands still half-way while the
// walk waits (a pause) and the server gives up on it.
constexpr std::int32_t kFetchedAhead = 1024 * 1024;

// Whether the payload is inflated ahead from the file: a compressed one.
bool ReadsAhead(const PackageRecord& record) {
    return record.Compressed == 1 && record.Size > 0;
}

bool SameBytes(const PackageRecord& a, const PackageRecord& b) {
    return a.Offset == b.Offset && a.Size == b.Size && a.FileSize == b.FileSize && a.Compressed == b.Compressed;
}

// The worker left the payload: it was dropped or cancelled.
struct Left {};

}  // namespace

// One payload of the window. What the threads find is guarded by the mutex.
struct ReadAhead::Job {
    const TORVPackage* package = nullptr;
    std::size_t index = 0;
    PackageRecord record{};
    bool hashing = false;  // digests are expected
    PayloadUse use = PayloadUse::Streamed;

    bool left = false;   // nobody takes the payload any more
    bool taken = false;  // the placing thread waits for it
    struct Piece {
        std::string bytes;
        std::int64_t reached = 0;  // stored bytes read when it was handed over
    };
    std::deque<Piece> pieces;
    std::size_t queued = 0;  // bytes in pieces
    bool done = false;
    bool read = false;      // the stored bytes were read whole
    bool inflated = false;  // and made a whole zlib stream within the length
    Failure failure;        // why they were not
    std::string refusal;    // why the inflated length was refused, if it was
    Sha256Digest digest{};

    // From the server: the stored bytes fetched and not read by the worker yet.
    std::deque<std::string> stored;
    std::size_t storedQueued = 0;
    bool fetched = false;
    std::optional<Failure> fetchFailure;
    std::int64_t fetchedBytes = 0;  // stored bytes the transfer has received so far
};

ReadAhead::ReadAhead(const std::filesystem::path& file) {
    for (int i = 0; i < kWorkers; ++i) files_.push_back(std::make_unique<FilePayloads>(file));
}

void ReadAhead::Plan(PayloadPlan plan) {
    {
        std::lock_guard lock(mutex_);
        // What was read ahead by the plan before may not be what this one
        // names, so the window begins again.
        DropLocked();
        next_ = 0;
        plan_ = std::move(plan);
    }
    WakeAll();
}

ReadAhead::ReadAhead(PayloadSource& source, PayloadPlan plan) : source_(&source), plan_(std::move(plan)) {}

ReadAhead::~ReadAhead() {
    subscription_.End();
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        DropLocked();
    }
    // A request that a server keeps waiting would hold the end for as long
    // as the server likes.
    stop_->Raise();
    WakeAll();
    for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::WakeAll() {
    taken_.notify_all();
    jobs_.notify_all();
    room_.notify_all();
    stored_.notify_all();
    fetch_.notify_all();
}

void ReadAhead::Filled() {
    jobs_.notify_all();
    fetch_.notify_all();
}

void ReadAhead::DropLocked() {
    for (const auto& job : window_) job->left = true;
    window_.clear();
    waiting_.clear();
    fetching_.clear();
    last_.reset();
}

void ReadAhead::Drop() {
    {
        std::lock_guard lock(mutex_);
        DropLocked();
        next_ = 0;
        fetchFailed_ = false;
        fetchFailure_ = {};
    }
    WakeAll();
}

void ReadAhead::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        DropLocked();
    }
    stop_->Raise();
    WakeAll();
}

void ReadAhead::CancelWith(const std::shared_ptr<CancelSignal>& signal) {
    if (signal == signal_) return;
    signal_ = signal;
    subscription_ = signal ? signal->Subscribe([this] { Cancel(); }) : CancelSignal::Subscription();
}

PayloadUse ReadAhead::UseOf(const TORVPackage& package) {
    if (!source_) {
        if (!ReadsAhead(package.Record)) return PayloadUse::None;
        // With a plan, a payload the walk passes over (as an update passes
        // over what is installed already) is not inflated for nothing; one
        // read whole is read from the file when it is asked for.
        const PayloadUse use = plan_ ? plan_(package) : PayloadUse::Streamed;
        return use == PayloadUse::Whole ? PayloadUse::None : use;
    }
    return package.Record.Size > 0 && plan_ ? plan_(package) : PayloadUse::None;
}

void ReadAhead::Fill(const PackageDirectory& directory, bool hashing, std::size_t at) {
    // From the server the window is filled again once half of it is taken,
    // so that the transfer threads wake once for many payloads.
    const std::size_t most = source_ ? kServerWindow : kWindow;
    WindowBytes bytes;
    if (source_) {
        for (const auto& job : window_) bytes.Add(job->record);
        if (window_.size() > most / 2 || !bytes.Below(kServerWindowBytes / 2, kServerWindowInflated / 2)) return;
    }
    for (; window_.size() < most && (!source_ || bytes.Below(kServerWindowBytes, kServerWindowInflated)) &&
           next_ < directory.Count();
         ++next_) {
        // What comes after a payload planned as the last one waits until
        // the walk has gone past it.
        if (last_ && *last_ >= at && next_ > *last_) break;
        const TORVPackage& package = directory[next_];
        const PayloadUse use = UseOf(package);
        if (use == PayloadUse::None) continue;
        auto job = std::make_shared<Job>();
        job->package = &package;
        job->index = next_;
        job->record = package.Record;
        job->hashing = hashing;
        job->use = use;
        if (use == PayloadUse::Last) last_ = next_;
        bytes.Add(job->record);
        // From the server the transfer thread inflates the small payloads itself.
        if (!source_ || job->record.Size > kFetchedAhead) waiting_.push_back(job);
        if (source_) fetching_.push_back(job);
        window_.push_back(std::move(job));
    }
}

void ReadAhead::StartThreads() {
    if (!threads_.empty()) return;
    if (!source_) {
        for (const auto& file : files_)
            threads_.emplace_back([this, &file = *file] {
                Work([&file](Job& job, const PieceTaker& take) {
                    return file.Read(job.record.Offset, job.record.Size, take);
                });
            });
        return;
    }
    // Each transfer thread has a connection of its own, so that the
    // caller's reads never wait for theirs; a source that has only one
    // connection is shared with the caller and fetched from one payload at
    // a time.
    try {
        while (connections_.size() < static_cast<std::size_t>(kConnections))
            if (auto another = source_->Another(stop_))
                connections_.push_back(std::move(another));
            else
                break;
    } catch (const std::exception&) {
        // The connections made so far do.
    }
    for (const auto& connection : connections_)
        threads_.emplace_back([this, &connection = *connection] { Fetch(connection, true); });
    if (connections_.empty()) threads_.emplace_back([this] { Fetch(*source_, false); });
    for (int i = 0; i < kWorkers; ++i)
        threads_.emplace_back(
            [this] { Work([this](Job& job, const PieceTaker& take) { return TakeFetched(job, take); }); });
}

std::optional<Result<void>> ReadAhead::Stream(const PackageDirectory& directory, std::size_t index,
                                              const ExpectedDigests* digests, const PayloadSink& sink, bool whole,
                                              const AheadProgress* progress) {
    const TORVPackage& package = directory[index];
    std::shared_ptr<Job> job;
    bool leftSome = false;  // a thread may be at work on a payload left here
    const auto leaveFront = [&] {
        window_.front()->left = true;
        window_.pop_front();
        leftSome = true;
    };
    const auto dropAt = [&] {
        leftSome = leftSome || !window_.empty();
        DropLocked();
        next_ = index;
    };
    const auto wake = [&] { leftSome ? WakeAll() : Filled(); };
    {
        std::unique_lock lock(mutex_);
        // From the file only compressed payloads are read ahead, inflated.
        const bool mayRead = source_ ? package.Record.Size > 0 : ReadsAhead(package.Record) && !whole;
        if (cancelled_) return mayRead ? std::optional<Result<void>>(Fail({})) : std::nullopt;
        // Payloads passed over are left.
        while (!window_.empty() && window_.front()->index < index) leaveFront();
        const bool here = !window_.empty() && window_.front()->index == index;
        const bool fresh = here && window_.front()->package == &package &&
                           SameBytes(window_.front()->record, package.Record) &&
                           window_.front()->hashing == (digests != nullptr);
        if (next_ <= index) {
            // The walk began here, or went on past the window.
            dropAt();
        } else if (!source_ && (here ? !fresh : mayRead)) {
            // The walk went back or a record changed: the window begins
            // again at this package.
            dropAt();
        } else if (source_ && !fresh) {
            // From the server nothing is fetched twice: a payload the plan
            // passed over, or one that changed, the caller reads itself.
            if (here) leaveFront();
            wake();
            return std::nullopt;
        }
        Fill(directory, digests != nullptr, index);
        StartThreads();
        if (window_.empty() || window_.front()->index != index) {
            wake();
            return std::nullopt;
        }
        if (whole != (window_.front()->use == PayloadUse::Whole)) {
            // Planned for the other way of reading it.
            leaveFront();
            wake();
            return std::nullopt;
        }
        job = std::move(window_.front());
        window_.pop_front();
        job->taken = true;
        Fill(directory, digests != nullptr, index);
    }
    wake();

    // The pieces are written as they come; the verdict on the payload
    // comes with its end.
    if (progress && progress->begin) progress->begin(job->record.Size);
    std::int64_t reported = 0;
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return !job->pieces.empty() || job->done || cancelled_; };
    auto arrived = std::chrono::steady_clock::now();
    for (;;) {
        // While no piece comes, the placing thread's own work (its window, a
        // Cancel) goes on between short waits: the bar follows the stored
        // bytes that arrive meanwhile, and a wait is a wait only while none do.
        while (!taken_.wait_for(lock, kHttpHeartbeat, ready)) {
            if (!progress) continue;
            const std::int64_t fetched = job->fetchedBytes;
            lock.unlock();
            if (fetched > reported && progress->work) {
                progress->work(reported = fetched);
                arrived = std::chrono::steady_clock::now();
            } else if (progress->wait) {
                const auto waited = std::chrono::steady_clock::now() - arrived;
                progress->wait(std::chrono::duration_cast<std::chrono::seconds>(waited).count());
            }
            lock.lock();
        }
        if (job->pieces.empty()) break;
        arrived = std::chrono::steady_clock::now();
        const Job::Piece piece = std::move(job->pieces.front());
        job->pieces.pop_front();
        job->queued -= piece.bytes.size();
        lock.unlock();
        room_.notify_all();
        try {
            sink(piece.bytes);
        } catch (...) {
            // The writer failed: the worker leaves the payload at its next
            // piece, and the writer's exception goes on to the caller.
            lock.lock();
            job->left = true;
            lock.unlock();
            WakeAll();
            throw;
        }
        if (progress && progress->work && piece.reached > reported) progress->work(reported = piece.reached);
        lock.lock();
    }
    // Cancelled while it was fetched or inflated: whatever broke off first,
    // the payload fails as one that could not be read.
    if (!job->done || (cancelled_ && !job->read)) {
        job->left = true;
        return Fail({});
    }
    lock.unlock();
    if (job->read && progress && progress->work && reported != job->record.Size) progress->work(job->record.Size);
    if (progress && progress->end) progress->end();
    if (!job->read) return Unexpected(job->failure);
    if (digests)
        if (auto matches = digests->Check(job->record.Offset, job->record.Size, job->digest); !matches) return matches;
    if (!job->inflated) return Fail(job->refusal);
    return Result<void>();
}

void ReadAhead::Work(const Reader& read) {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        jobs_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
        if (ending_) return;
        job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        Run(*job, read);
        lock.lock();
    }
}

void ReadAhead::Run(Job& job, const Reader& read) {
    const PackageRecord& record = job.record;
    const bool inflates = record.Compressed == 1 && job.use != PayloadUse::Whole;
    std::string piece;
    std::int64_t reached = 0;
    // Hands the piece to the writer, waiting while the pieces before it
    // fill the queue; leaves the payload when nobody takes it.
    const auto hand = [&] {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return job.left || cancelled_ || ending_ || job.queued < kQueued; });
            if (job.left || cancelled_ || ending_) throw Left{};
            job.queued += piece.size();
            job.pieces.push_back({std::move(piece), reached});
        }
        taken_.notify_one();
        piece = std::string();
    };
    const auto leaving = [&] {
        std::lock_guard lock(mutex_);
        return job.left || cancelled_ || ending_;
    };

    Result<void> got = Fail({});
    bool inflating = true;
    std::string refusal;
    Sha256 hash;
    try {
        std::optional<Inflater> inflater;
        // The record's fields are packed as the set stores them: the size
        // is copied out, never referred to where it lies.
        const std::uint32_t fileSize = record.FileSize;
        if (inflates) inflater.emplace(fileSize);
        const PayloadSink out = [&](std::string_view bytes) {
            piece.append(bytes);
            if (piece.size() >= kPiece) hand();
        };
        // As when the payload is streamed from its source: with digests,
        // the bytes are read whole even after the zlib stream broke, so
        // that a payload changed on its way is reported as such.
        got = read(job, [&](std::string_view stored) {
            if (leaving()) throw Left{};
            reached += static_cast<std::int64_t>(stored.size());
            if (job.hashing) hash.Update(stored);
            if (!inflater)
                out(stored);
            else if (inflating && !inflater->Feed(stored, out))
                inflating = false;
            return inflating || job.hashing;
        });
        if (inflater) refusal = InflatedLengthRefusal(record, *inflater);
        inflating = inflating && (!inflater || inflater->Finished()) && refusal.empty();
    } catch (const Left&) {
        got = Fail({});  // nobody waits for this payload
    } catch (const std::exception&) {
        got = Fail({});  // a worker has nobody to throw to: the payload could not be read
    }
    {
        std::lock_guard lock(mutex_);
        if (got && !piece.empty()) {
            job.queued += piece.size();
            job.pieces.push_back({std::move(piece), reached});
        }
        job.read = got.has_value();
        // A stream that ran past its length stops the reading; the length
        // is then why it failed.
        if (!got) job.failure = refusal.empty() ? got.error() : Failure{refusal};
        job.inflated = inflating;
        job.refusal = refusal;
        if (job.hashing) job.digest = hash.Final();
        job.done = true;
    }
    taken_.notify_one();
    fetch_.notify_all();
}

Result<void> ReadAhead::TakeFetched(Job& job, const PieceTaker& take) {
    std::unique_lock lock(mutex_);
    for (;;) {
        stored_.wait(lock, [&] { return !job.stored.empty() || job.fetched || job.left || cancelled_ || ending_; });
        if (job.stored.empty()) {
            if (!job.fetched) throw Left{};
            if (job.fetchFailure) return Unexpected(*job.fetchFailure);
            return {};
        }
        const std::string stored = std::move(job.stored.front());
        job.stored.pop_front();
        job.storedQueued -= stored.size();
        lock.unlock();
        if (job.record.Size > kFetchedAhead) fetch_.notify_all();
        if (!take(stored)) return Fail({});
        lock.lock();
    }
}

bool ReadAhead::FetchDue() {
    while (!fetching_.empty() && fetching_.front()->left) fetching_.pop_front();
    if (fetching_.empty() || cancelled_) return false;
    const Job& job = *fetching_.front();
    return fetchFailed_ || job.taken || job.record.Size <= kFetchedAhead;
}

std::vector<std::shared_ptr<ReadAhead::Job>> ReadAhead::TakeRun(bool own) {
    std::vector<std::shared_ptr<Job>> run{std::move(fetching_.front())};
    fetching_.pop_front();
    if (!own || fetchFailed_ || run.front()->record.Size > kFetchedAhead) return run;
    // The small payloads of the window whose bytes follow in the set's file
    // come with it, in the file's order, as long as the request stays
    // within its bytes; a payload the walk does not need ends the run,
    // since its bytes are never fetched. The set's order of placing is not
    // the file's, so they are looked for by where they lie.
    std::map<std::int64_t, std::size_t> at;  // by offset, the jobs still to fetch
    for (std::size_t i = 0; i < fetching_.size(); ++i)
        if (!fetching_[i]->left && fetching_[i]->record.Size <= kFetchedAhead)
            at.emplace(std::int64_t{fetching_[i]->record.Offset}, i);
    std::vector<bool> taken(fetching_.size(), false);
    std::int64_t end = std::int64_t{run.front()->record.Offset} + run.front()->record.Size;
    std::int64_t bytes = run.front()->record.Size;
    for (auto next = at.find(end); next != at.end(); next = at.find(end)) {
        const Job& job = *fetching_[next->second];
        if (bytes + job.record.Size > kRunBytes) break;
        end += job.record.Size;
        bytes += job.record.Size;
        run.push_back(fetching_[next->second]);
        taken[next->second] = true;
    }
    if (run.size() > 1) {
        std::deque<std::shared_ptr<Job>> rest;
        for (std::size_t i = 0; i < fetching_.size(); ++i)
            if (!taken[i]) rest.push_back(std::move(fetching_[i]));
        fetching_.swap(rest);
    }
    return run;
}

void ReadAhead::FetchFailed(Job& job, const Failure& failure) {
    job.fetched = true;
    job.fetchFailure = failure;
    // After a payload that could not be fetched the set stops; the ones
    // after it are not asked for.
    if (!job.left) {
        fetchFailed_ = true;
        fetchFailure_ = failure;
    }
}

void ReadAhead::Fetch(PayloadSource& source, bool own) {
    std::unique_lock lock(mutex_);
    for (;;) {
        fetch_.wait(lock, [&] { return ending_ || FetchDue(); });
        if (ending_) return;
        const std::vector<std::shared_ptr<Job>> run = TakeRun(own);
        const std::shared_ptr<Job>& job = run.front();
        const bool ahead = job->record.Size <= kFetchedAhead;
        if (fetchFailed_) {
            // After a payload that could not be fetched the set stops; the
            // ones after it are not asked for.
            job->fetched = true;
            // Should the run ask for it all the same (the payload that
            // failed was one it then passed over), the reason is the
            // transfer's own, never an empty one.
            job->fetchFailure = fetchFailure_;
            if (ahead) {
                job->done = true;
                taken_.notify_one();
            }
            stored_.notify_all();
            continue;
        }
        lock.unlock();
        if (ahead)
            FetchRun(source, run, own);
        else
            FetchLarge(source, job, own);
        lock.lock();
    }
}

void ReadAhead::FetchLarge(PayloadSource& source, const std::shared_ptr<Job>& job, bool own) {
    Result<void> read = Fail({});
    {
        const auto hold = own ? std::unique_lock<std::mutex>() : HoldSource();
        // The transfer hooks belong to the placing thread, which calls
        // them as it takes the bytes.
        source.Report(false);
        read = source.Read(job->record.Offset, job->record.Size, [&](std::string_view piece) {
            {
                std::unique_lock fetchLock(mutex_);
                fetch_.wait(fetchLock, [&] {
                    return job->storedQueued < kQueued || job->left || job->done || cancelled_ || ending_;
                });
                if (job->left || job->done || cancelled_ || ending_) return false;
                job->storedQueued += piece.size();
                job->fetchedBytes += static_cast<std::int64_t>(piece.size());
                job->stored.emplace_back(piece);
            }
            stored_.notify_all();
            return true;
        });
        source.Report(true);
    }
    std::lock_guard lock(mutex_);
    if (read)
        job->fetched = true;
    else
        FetchFailed(*job, read.error());
    stored_.notify_all();
}

void ReadAhead::FetchRun(PayloadSource& source, const std::vector<std::shared_ptr<Job>>& run, bool own) {
    const std::int64_t first = run.front()->record.Offset;
    std::int64_t size = 0;
    for (const auto& job : run) size += job->record.Size;
    // A small payload is kept here whole and inflated on this thread once
    // it has come: handing each one to a worker would cost more than its
    // inflating.
    std::size_t at = 0;  // the payload whose bytes come now
    std::string whole;
    const auto inflate = [&](const Result<void>& read) {
        Run(*run[at], [&](Job&, const PieceTaker& take) -> Result<void> {
            if (!read) return read;
            if (!take(whole)) return Fail({});
            return {};
        });
        whole.clear();
        ++at;
    };
    Result<void> read = Fail({});
    {
        const auto hold = own ? std::unique_lock<std::mutex>() : HoldSource();
        source.Report(false);
        read = source.Read(static_cast<std::uint32_t>(first), static_cast<std::int32_t>(size),
                           [&](std::string_view piece) {
                               while (!piece.empty() && at < run.size()) {
                                   {
                                       std::lock_guard lock(mutex_);
                                       // Nobody waits for the rest: a Cancel,
                                       // or the walk began anew.
                                       if (cancelled_ || ending_ || (run[at]->left && run.back()->left)) return false;
                                       run[at]->fetchedBytes += static_cast<std::int64_t>(std::min(
                                           piece.size(), static_cast<std::size_t>(run[at]->record.Size) - whole.size()));
                                   }
                                   const std::size_t wanted = static_cast<std::size_t>(run[at]->record.Size);
                                   const std::size_t part = std::min(piece.size(), wanted - whole.size());
                                   whole.append(piece.substr(0, part));
                                   piece.remove_prefix(part);
                                   if (whole.size() == wanted) {
                                       {
                                           std::lock_guard lock(mutex_);
                                           run[at]->fetched = true;
                                       }
                                       inflate(Result<void>());
                                   }
                               }
                               return piece.empty();
                           });
        source.Report(true);
    }
    if (read && at == run.size()) return;
    if (read) read = Fail({});
    // What did not come fails, each payload for the reason of the request.
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = at; i < run.size(); ++i) FetchFailed(*run[i], read.error());
    }
    stored_.notify_all();
    while (at < run.size()) inflate(read);
}

}  // namespace orv
