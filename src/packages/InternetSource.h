#pragma once
// The download server as the source of a package set: the HTTP client that
// the set owns after LoadFromInternet, with the retry rules of the transfer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/HttpClient.h"
#include "packages/PackageSet.h"

namespace orv {

// What happens to the connection after a request that succeeded.
enum class AfterReply { KeepConnection, CloseUnlessKeepAlive };

class InternetSource : public PackageHttp {
public:
    // Set up from the set's connection settings. Throws when they cannot be
    // used (a proxy that is no host name or port).
    explicit InternetSource(TORVPackages& set) : InternetSource(set, set.Server.Cancel) {}
    // With requests that break off when cancel is raised, rather than the
    // set's Cancel.
    InternetSource(TORVPackages& set, const std::shared_ptr<CancelSignal>& cancel);

    // Fetches size bytes at first of the set's URL, in at most three
    // attempts one second apart. An attempt that broke off after k bytes is
    // resumed from byte k on the next one, so take sees every byte once.
    // Every failure's message becomes LastError, which a read that fails
    // for good carries. There is no
    // further attempt once the set is cancelled or take stopped the reading.
    bool Fetch(std::int64_t first, std::int64_t size, AfterReply after, const PieceTaker& take);

    Result<void> Read(std::uint32_t offset, std::int32_t size, const PieceTaker& take) override;
    // Off while the read-ahead fetches on its thread: no hook is called then.
    void Report(bool on) override { quiet_ = !on; }
    // Another client of the same set, with the same settings and hooks; its
    // requests break off at stop (which whoever asks raises at the set's
    // Cancel too).
    std::unique_ptr<PayloadSource> Another(const std::shared_ptr<CancelSignal>& stop) override {
        return std::make_unique<InternetSource>(set_, stop);
    }
    // In at most three attempts too, each from the start; the transfer
    // hooks are not called for it.
    std::optional<std::string> ReadFile(const std::string& url, std::size_t limit) override;
    void Close() noexcept override;
    // Why the last request that failed did, as the client said; empty when
    // it gave no reason.
    const std::string& LastError() const { return lastError_; }

private:
    // Runs request until it succeeds, in at most three attempts one second
    // apart, by the rules of Fetch.
    bool Attempt(AfterReply after, const std::function<HttpReply()>& request);
    // The second between two attempts, in which the hooks still hear of
    // the wait and a Cancel ends it.
    void WaitToRetry();
    // Tells OnWait how long nothing has arrived.
    void Waiting();

    TORVPackages& set_;
    HttpClient client_;
    std::int64_t delivered_ = 0;  // bytes of the current fetch handed on in earlier attempts
    bool reporting_ = true;       // the transfer hooks follow the current request
    bool quiet_ = false;          // no hook at all is called
    std::string lastError_;
    std::int64_t lastReceived_ = 0;                  // what OnProgress was told last
    std::chrono::steady_clock::time_point arrived_;  // when it last grew
};

}  // namespace orv
