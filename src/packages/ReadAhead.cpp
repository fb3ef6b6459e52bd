#include "packages/ReadAhead.h"

#include <string>
#include <utility>

#include "packages/Digest.h"
#include "packages/Inflate.h"

namespace orv {

namespace {

constexpr int kWorkers = 2;
// Payloads in the window: enough for the workers to stay ahead of the
// writing of thousands of small files.
constexpr std::size_t kWindow = 8;
// Inflated bytes are handed over in pieces of this size, and at most
// kQueued bytes of a payload wait for the writer.
constexpr std::size_t kPiece = 1024 * 1024;
constexpr std::size_t kQueued = 2 * kPiece;

// Whether the payload is inflated ahead: a compressed one in the file.
bool ReadsAhead(const PackageRecord& record) {
    return record.Compressed == 1 && record.Size > 0;
}

bool SameBytes(const PackageRecord& a, const PackageRecord& b) {
    return a.Offset == b.Offset && a.Size == b.Size && a.FileSize == b.FileSize && a.Compressed == b.Compressed;
}

// The worker left the payload: it was dropped or cancelled.
struct Left {};

}  // namespace

// One payload of the window. What the worker finds is guarded by the mutex.
struct ReadAhead::Job {
    const TORVPackage* package = nullptr;
    std::size_t index = 0;
    PackageRecord record{};
    bool hashing = false;  // digests are expected

    bool left = false;  // nobody takes the payload any more
    std::deque<std::string> pieces;
    std::size_t queued = 0;  // bytes in pieces
    bool done = false;
    bool read = false;      // the stored bytes were read whole
    bool inflated = false;  // and made a whole zlib stream within the length
    Sha256Digest digest{};
};

ReadAhead::ReadAhead(const std::filesystem::path& file) {
    for (int i = 0; i < kWorkers; ++i) files_.push_back(std::make_unique<FilePayloads>(file));
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        DropLocked();
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void ReadAhead::DropLocked() {
    for (const auto& job : window_) job->left = true;
    window_.clear();
    waiting_.clear();
}

void ReadAhead::Drop() {
    {
        std::lock_guard lock(mutex_);
        DropLocked();
        next_ = 0;
    }
    changed_.notify_all();
}

void ReadAhead::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        DropLocked();
    }
    changed_.notify_all();
}

void ReadAhead::Fill(const PackageDirectory& directory, bool hashing) {
    for (; window_.size() < kWindow && next_ < directory.Count(); ++next_) {
        const TORVPackage& package = directory[next_];
        if (!ReadsAhead(package.Record)) continue;
        auto job = std::make_shared<Job>();
        job->package = &package;
        job->index = next_;
        job->record = package.Record;
        job->hashing = hashing;
        waiting_.push_back(job);
        window_.push_back(std::move(job));
    }
}

std::optional<Result<void>> ReadAhead::Stream(const PackageDirectory& directory, std::size_t index,
                                              const ExpectedDigests* digests, const PayloadSink& sink) {
    const TORVPackage& package = directory[index];
    std::shared_ptr<Job> job;
    {
        std::unique_lock lock(mutex_);
        if (cancelled_) return ReadsAhead(package.Record) ? std::optional<Result<void>>(Fail({})) : std::nullopt;
        // Payloads passed over are left. A window that does not go on from
        // here (the caller began elsewhere or went back, or a record
        // changed) begins again at this package.
        while (!window_.empty() && window_.front()->index < index) {
            window_.front()->left = true;
            window_.pop_front();
        }
        const bool here = !window_.empty() && window_.front()->index == index;
        const bool fresh = here && window_.front()->package == &package &&
                           SameBytes(window_.front()->record, package.Record) &&
                           window_.front()->hashing == (digests != nullptr);
        if (next_ <= index || (here ? !fresh : ReadsAhead(package.Record))) {
            DropLocked();
            next_ = index;
        }
        Fill(directory, digests != nullptr);
        if (workers_.empty())
            for (const auto& file : files_) workers_.emplace_back([this, &file = *file] { Work(file); });
        if (!ReadsAhead(package.Record)) {
            changed_.notify_all();
            return std::nullopt;
        }
        job = std::move(window_.front());
        window_.pop_front();
        Fill(directory, digests != nullptr);
    }
    changed_.notify_all();

    // The pieces are written as they come; the verdict on the payload
    // comes with its end.
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !job->pieces.empty() || job->done || cancelled_; });
        if (job->pieces.empty()) break;
        const std::string piece = std::move(job->pieces.front());
        job->pieces.pop_front();
        job->queued -= piece.size();
        lock.unlock();
        changed_.notify_all();
        try {
            sink(piece);
        } catch (...) {
            // The writer failed: the worker leaves the payload at its next
            // piece, and the writer's exception goes on to the caller.
            lock.lock();
            job->left = true;
            lock.unlock();
            changed_.notify_all();
            throw;
        }
        lock.lock();
    }
    if (!job->done) {
        job->left = true;  // cancelled while it was inflated
        return Fail({});
    }
    if (!job->read) return Fail({});
    if (digests)
        if (auto matches = digests->Check(job->record.Offset, job->record.Size, job->digest); !matches) return matches;
    if (!job->inflated) return Fail({});
    return Result<void>();
}

void ReadAhead::Work(FilePayloads& file) {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        changed_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
        if (ending_) return;
        job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        Run(*job, file);
        lock.lock();
    }
}

void ReadAhead::Run(Job& job, FilePayloads& file) {
    const PackageRecord& record = job.record;
    std::string piece;
    // Hands the inflated piece to the writer, waiting while the pieces
    // before it fill the queue; leaves the payload when nobody takes it.
    const auto hand = [&] {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return job.left || cancelled_ || ending_ || job.queued < kQueued; });
            if (job.left || cancelled_ || ending_) throw Left{};
            job.queued += piece.size();
            job.pieces.push_back(std::move(piece));
        }
        changed_.notify_all();
        piece = std::string();
    };
    const auto leaving = [&] {
        std::lock_guard lock(mutex_);
        return job.left || cancelled_ || ending_;
    };

    bool read = false, inflating = true;
    Sha256 hash;
    try {
        Inflater inflater(record.FileSize);
        const PayloadSink out = [&](std::string_view inflated) {
            piece.append(inflated);
            if (piece.size() >= kPiece) hand();
        };
        // As when the payload is streamed from the file: with digests, the
        // bytes are read whole even after the zlib stream broke, so that a
        // payload changed on its way is reported as such.
        read = file.Read(record.Offset, record.Size,
                         [&](std::string_view stored) {
                             if (leaving()) throw Left{};
                             if (job.hashing) hash.Update(stored);
                             if (inflating && !inflater.Feed(stored, out)) inflating = false;
                             return inflating || job.hashing;
                         })
                   .has_value();
        inflating = inflating && inflater.Finished();
    } catch (const Left&) {
        read = false;  // nobody waits for this payload
    } catch (const std::exception&) {
        read = false;  // a worker has nobody to throw to: the payload could not be read
    }
    {
        std::lock_guard lock(mutex_);
        if (read && !piece.empty()) {
            job.queued += piece.size();
            job.pieces.push_back(std::move(piece));
        }
        job.read = read;
        job.inflated = inflating;
        if (job.hashing) job.digest = hash.Final();
        job.done = true;
    }
    changed_.notify_all();
}

}  // namespace orv
