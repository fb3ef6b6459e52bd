#pragma once
// The payloads of a set, inflated on two workers a few payloads ahead of the
// thread that places them in the set's order. From the set's file each
// worker reads for itself; from the server a few transfer threads, each on
// a connection of its own, fetch the payloads the walk will need: each run
// of payloads that lie next to each other in the set comes in one request,
// and several requests are in flight at once, so that their round trips
// overlap.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "packages/PackageDirectory.h"
#include "packages/PackageSums.h"
#include "packages/PayloadSource.h"
#include "util/CancelSignal.h"

namespace orv {

// How a walk in order will ask for a package's payload.
enum class PayloadUse : std::uint8_t {
    None,      // not at all
    Streamed,  // inflated, piece by piece (StreamPayload)
    Whole,     // as stored, whole (LoadStored, Payload)
    Last,      // streamed, and nothing after it is fetched until the walk goes on
};

// Says, on the placing thread and in the set's order, how the walk will ask
// for each payload; asked once for each package, a few packages ahead.
using PayloadPlan = std::function<PayloadUse(const TORVPackage&)>;

// The transfer hooks of a payload read ahead, called on the placing thread
// as its bytes are taken: the stored size, then the stored bytes reached.
struct AheadProgress {
    std::function<void(std::int64_t size)> begin;
    std::function<void(std::int64_t reached)> work;
    std::function<void()> end;
    // The placing thread waits for the payload's bytes: called at least
    // every few tens of milliseconds while none come, with the whole
    // seconds since the last did.
    std::function<void(std::int64_t seconds)> wait;
};

class ReadAhead {
public:
    // Opens the workers' own handles of the file, so that they see the same
    // file whatever happens to its name later. Throws when it cannot be
    // opened. The workers start at the first payload asked for.
    explicit ReadAhead(const std::filesystem::path& file);
    // Fetches the payloads that plan names, on connections of source's
    // (Another) that are the transfer threads' own; a source with only one
    // is not read by two threads at once: a read of the caller's own holds
    // it first (HoldSource). The threads start at the first payload asked
    // for.
    ReadAhead(PayloadSource& source, PayloadPlan plan);
    // From the file: the payloads plan names as streamed are the ones read
    // ahead from now on; without a plan, every compressed one. What was
    // read ahead so far is dropped.
    void Plan(PayloadPlan plan);
    // Stops the payloads in flight and waits for the threads to end.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Hands the payload of the package at index of directory to sink,
    // inflated (whole: as stored), and has the threads go on with the
    // payloads after it. The checks are those of a payload streamed from
    // its source, in the same order: the bytes read whole, their digest
    // when digests are given, then the zlib stream and its length; a
    // failure comes only when this payload is asked for. None when the
    // payload is not one that is read ahead (from the file: not
    // compressed, or none; from the server: not planned so); the caller
    // reads it itself then. A large payload comes in pieces while a worker
    // inflates the rest; the pieces wait in a queue of a few megabytes, so
    // memory stays flat. When sink throws, the worker leaves that payload
    // and the exception goes on.
    std::optional<Result<void>> Stream(const PackageDirectory& directory, std::size_t index,
                                       const ExpectedDigests* digests, const PayloadSink& sink, bool whole = false,
                                       const AheadProgress* progress = nullptr);
    // Forgets what was read ahead; the threads leave it at their next piece.
    void Drop();
    // Stops every payload in flight and every one asked for later: each
    // fails as one that could not be read. Safe to call from any thread.
    void Cancel();
    // Cancels at once when signal is raised, from whichever thread raises it.
    void CancelWith(const std::shared_ptr<CancelSignal>& signal);
    // The source for a read of the caller's own, once a transfer thread
    // that shares it has ended the read it is in; it starts no other while
    // held.
    [[nodiscard]] std::unique_lock<std::mutex> HoldSource() { return std::unique_lock(sourceMutex_); }

private:
    struct Job;
    // Reads a job's stored bytes: the file, or what a transfer thread
    // fetched for it.
    using Reader = std::function<Result<void>(Job& job, const PieceTaker& take)>;

    // Whether the payload of package is read ahead, from what the set's
    // record says alone (from the file), or as the plan says (from the
    // server); None when it is not.
    PayloadUse UseOf(const TORVPackage& package);
    // Adds payloads after the last one in the window until it is full;
    // from the server, not past a payload planned as the last before at.
    void Fill(const PackageDirectory& directory, bool hashing, std::size_t at);
    // Leaves every job of the window; the lock is held.
    void DropLocked();
    // Wakes every thread that waits, to look at what changed.
    void WakeAll();
    // Wakes the workers and the transfer threads for jobs added or taken.
    void Filled();
    void StartThreads();
    void Work(const Reader& read);
    void Run(Job& job, const Reader& read);
    // A transfer thread: fetches the jobs in order, reading from source; with
    // a connection of its own (own), several small ones in one request.
    void Fetch(PayloadSource& source, bool own);
    bool FetchDue();
    // Takes the jobs of the next request off the front of fetching_: the
    // first, and with own the small ones whose bytes follow it.
    std::vector<std::shared_ptr<Job>> TakeRun(bool own);
    // Fetches a large payload, handing its stored bytes to its worker.
    void FetchLarge(PayloadSource& source, const std::shared_ptr<Job>& job, bool own);
    // Fetches a run of small payloads in one request and inflates each on
    // this thread as soon as its bytes are in.
    void FetchRun(PayloadSource& source, const std::vector<std::shared_ptr<Job>>& run, bool own);
    // Notes that a job could not be fetched; the lock is held.
    void FetchFailed(Job& job, const Failure& failure);
    // The worker's side of a job fetched by a transfer thread.
    Result<void> TakeFetched(Job& job, const PieceTaker& take);

    std::vector<std::unique_ptr<FilePayloads>> files_;  // from the file: one per worker
    PayloadSource* source_ = nullptr;                   // from the server
    // The transfer threads' own connections; none when source_ has only one.
    std::vector<std::unique_ptr<PayloadSource>> connections_;
    PayloadPlan plan_;
    std::mutex sourceMutex_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    // Each side waits on a condition of its own, so that a change wakes
    // only the thread it concerns: the placing thread for pieces, the
    // workers for jobs, room and stored bytes, the transfer threads for
    // their next jobs or room. Only the placing thread waits for taken_,
    // and only the transfer threads for fetch_.
    std::condition_variable taken_, jobs_, room_, stored_, fetch_;
    std::deque<std::shared_ptr<Job>> window_;    // in the set's order, not taken yet
    std::deque<std::shared_ptr<Job>> waiting_;   // not started by a worker yet, in the same order
    std::deque<std::shared_ptr<Job>> fetching_;  // not fetched yet, in the same order
    std::size_t next_ = 0;                       // the index the window goes on from
    std::optional<std::size_t> last_;            // a payload planned as the last one
    bool fetchFailed_ = false;                   // the transfer threads fetch nothing more
    Failure fetchFailure_;                       // and why
    bool cancelled_ = false;
    bool ending_ = false;
    // Breaks off the requests of the transfer threads' own connections at a
    // Cancel and at the end.
    std::shared_ptr<CancelSignal> stop_ = std::make_shared<CancelSignal>();
    std::shared_ptr<CancelSignal> signal_;
    CancelSignal::Subscription subscription_;
};

}  // namespace orv
