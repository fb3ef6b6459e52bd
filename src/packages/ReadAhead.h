#pragma once
// The payloads of a set read from its file, inflated on two workers a few
// payloads ahead of the thread that places them in the set's order.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "packages/PackageDirectory.h"
#include "packages/PackageSums.h"
#include "packages/PayloadSource.h"

namespace orv {

class ReadAhead {
public:
    // Opens the workers' own handles of the file, so that they see the same
    // file whatever happens to its name later. Throws when it cannot be
    // opened. The workers start at the first payload asked for.
    explicit ReadAhead(const std::filesystem::path& file);
    // Stops the payloads in flight and waits for the workers to end.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Hands the payload of the package at index of directory to sink,
    // inflated, and has the workers go on with the compressed payloads
    // after it. The checks are those of a payload streamed from the file,
    // in the same order: the bytes read whole, their digest when digests
    // are given, then the zlib stream and its length; a failure comes only
    // when this payload is asked for. None when the payload is not one that
    // is read ahead (not compressed, or none); the caller streams it then.
    // A large payload comes in pieces while a worker inflates the rest; the
    // pieces wait in a queue of a few megabytes, so memory stays flat. When
    // sink throws, the worker leaves that payload and the exception goes on.
    std::optional<Result<void>> Stream(const PackageDirectory& directory, std::size_t index,
                                       const ExpectedDigests* digests, const PayloadSink& sink);
    // Forgets what was read ahead; the workers leave it at their next piece.
    void Drop();
    // Stops every payload in flight and every one asked for later: each
    // fails as one that could not be read.
    void Cancel();

private:
    struct Job;
    // Adds payloads after the last one in the window until it is full.
    void Fill(const PackageDirectory& directory, bool hashing);
    // Leaves every job of the window; the lock is held.
    void DropLocked();
    void Work(FilePayloads& file);
    void Run(Job& job, FilePayloads& file);

    std::vector<std::unique_ptr<FilePayloads>> files_;  // one per worker
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> window_;   // in the set's order, not taken yet
    std::deque<std::shared_ptr<Job>> waiting_;  // not started yet, in the same order
    std::size_t next_ = 0;                      // the index the window goes on from
    bool cancelled_ = false;
    bool ending_ = false;
};

}  // namespace orv
