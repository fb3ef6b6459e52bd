#pragma once
// Where the stored bytes of a set's payloads come from: the set's file, the
// download server, or the payloads received from it before.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include "packages/Package.h"
#include "util/CancelSignal.h"
#include "util/Result.h"

namespace orv {

class PayloadSource {
public:
    virtual ~PayloadSource() = default;
    // Hands the size stored bytes at offset to take in pieces, in order,
    // each byte once, until it returns false. Fails when they cannot be
    // read whole or take stopped the reading; a failure of the server
    // carries what it said.
    virtual Result<void> Read(std::uint32_t offset, std::int32_t size, const PieceTaker& take) = 0;
    // Whether the reads from now on call the transfer hooks; a source
    // without hooks has nothing to do.
    virtual void Report(bool on) { (void)on; }
    // A source of the same bytes with a connection of its own, for reads on
    // another thread at the same time as this one's, whose reads break off
    // at once when stop is raised; none when there can be only one.
    virtual std::unique_ptr<PayloadSource> Another(const std::shared_ptr<CancelSignal>& stop) {
        (void)stop;
        return nullptr;
    }
};

// A package-set file, read through a handle of its own: one opened now sees
// the same file whatever happens to its name later.
class FilePayloads : public PayloadSource {
public:
    // Throws when the file cannot be opened.
    explicit FilePayloads(const std::filesystem::path& path);
    // Fails also for a range that lies outside the file.
    Result<void> Read(std::uint32_t offset, std::int32_t size, const PieceTaker& take) override;

private:
    std::ifstream file_;
};

// Keeps the bytes of every payload read whole through it in a file, in a
// new folder inside the temporary folder that only this user can enter, so
// that reading a payload again does not ask source a second time. The
// folder goes with it.
class KeptPayloads : public PayloadSource {
public:
    // Throws when the file cannot be made.
    explicit KeptPayloads(PayloadSource& source);
    ~KeptPayloads() override;
    KeptPayloads(const KeptPayloads&) = delete;
    KeptPayloads& operator=(const KeptPayloads&) = delete;
    Result<void> Read(std::uint32_t offset, std::int32_t size, const PieceTaker& take) override;
    void Report(bool on) override { source_.Report(on); }

private:
    PayloadSource& source_;
    std::filesystem::path folder_;
    std::fstream file_;
    std::map<std::pair<std::uint32_t, std::int32_t>, std::streamoff> at_;  // by offset and size in the set
    std::streamoff end_ = 0;
};

}  // namespace orv
