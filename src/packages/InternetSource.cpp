#include "packages/InternetSource.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/Network.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

constexpr int kAttempts = 3;
constexpr auto kRetryWait = std::chrono::milliseconds(1000);
constexpr std::int32_t kMaxPackages = 32767;
constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";

HttpSettings SettingsOf(const PackageServer& server, const std::shared_ptr<CancelSignal>& cancel) {
    HttpSettings s;
    s.UserAgent = kUserAgent;
    s.Headers = {"Cache-Control: no-cache"};
    s.StallTimeout = server.StallTimeout;
    s.Cancel = cancel;
    // A proxy without a host means a direct connection.
    if (server.Proxy && !server.Proxy->host.empty()) {
        // The page refuses a proxy that cannot be used; this is the last
        // line for callers that never showed one.
        switch (CheckProxy(*server.Proxy)) {
            case ProxyFault::Host:
                throw std::runtime_error(Format(kProxyHostRefused, {server.Proxy->host}));
            case ProxyFault::Port:
                throw std::runtime_error(Format(kProxyPortRefused, {std::to_string(server.Proxy->port)}));
            case ProxyFault::None: break;
        }
        s.Proxy = server.Proxy;
    } else {
        s.LocalAddress = platform::LocalAddress();
    }
    return s;
}

}  // namespace

InternetSource::InternetSource(TORVPackages& set, const std::shared_ptr<CancelSignal>& cancel)
    : set_(set), client_(SettingsOf(set.Server, cancel)) {
    client_.OnProgress = [this](std::int64_t received) {
        if (received != lastReceived_) {
            lastReceived_ = received;
            arrived_ = std::chrono::steady_clock::now();
        } else {
            Waiting();
        }
        if (reporting_ && !quiet_ && set_.Server.OnWork)
            set_.Server.OnWork(set_, WorkMode::Read, delivered_ + received);
        return !set_.Halted();
    };
    client_.OnStatus = [this](int code, const std::string& text) {
        if (!quiet_ && set_.Server.OnStatus) set_.Server.OnStatus(set_, code, text);
    };
    client_.OnDisconnected = [this] {
        if (!quiet_ && set_.Server.OnDisconnected) set_.Server.OnDisconnected(set_);
    };
}

void InternetSource::Close() noexcept {
    client_.OnProgress = nullptr;
    client_.OnStatus = nullptr;
    client_.OnDisconnected = nullptr;
    client_.Close();
}

bool InternetSource::Fetch(std::int64_t first, std::int64_t size, AfterReply after, const PieceTaker& take) {
    delivered_ = 0;
    reporting_ = true;
    return Attempt(after, [&] {
        if (!quiet_ && set_.Server.OnWorkBegin) set_.Server.OnWorkBegin(set_, WorkMode::Read, size);
        const HttpReply reply = client_.GetRange(set_.Server.URL, first + delivered_, first + size - 1, take);
        delivered_ += reply.Received;
        if (!quiet_ && set_.Server.OnWorkEnd) set_.Server.OnWorkEnd(set_, WorkMode::Read);
        return reply;
    });
}

Result<void> InternetSource::Read(std::uint32_t offset, std::int32_t size, const PieceTaker& take) {
    // A failure of this read carries what the server said about it, and
    // nothing that an earlier request, since retried, had said.
    lastError_.clear();
    if (!Fetch(offset, size, AfterReply::CloseUnlessKeepAlive, take)) return Fail(lastError_);
    return {};
}

std::optional<std::string> InternetSource::ReadFile(const std::string& url, std::size_t limit) {
    std::string text;
    reporting_ = false;
    const bool ok = Attempt(AfterReply::CloseUnlessKeepAlive, [&] {
        text.clear();
        return client_.GetFile(url, static_cast<std::int64_t>(limit), [&](std::string_view piece) {
            text.append(piece);
            return true;
        });
    });
    reporting_ = true;
    if (!ok) return std::nullopt;
    return text;
}

void InternetSource::Waiting() {
    if (quiet_ || !set_.Server.OnWait) return;
    // The client asks often while bytes flow; only a pause of a heartbeat
    // or more is a wait.
    const auto waited = std::chrono::steady_clock::now() - arrived_;
    if (waited < kHttpHeartbeat) return;
    set_.Server.OnWait(set_, std::chrono::duration_cast<std::chrono::seconds>(waited).count());
}

void InternetSource::WaitToRetry() {
    const auto until = std::chrono::steady_clock::now() + kRetryWait;
    while (!set_.Halted() && !client_.Cancelled() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kHttpHeartbeat);
        Waiting();
    }
}

bool InternetSource::Attempt(AfterReply after, const std::function<HttpReply()>& request) {
    arrived_ = std::chrono::steady_clock::now();
    for (int attempt = 1;; ++attempt) {
        lastReceived_ = 0;  // each attempt counts its bytes from naught
        const HttpReply reply = request();
        if (reply.Outcome == HttpOutcome::Done) {
            if (after == AfterReply::CloseUnlessKeepAlive && !set_.Server.KeepAlive) client_.Close();
            return true;
        }
        if (!reply.Message.empty()) lastError_ = reply.Message;
        // After a Cancel another attempt would only keep the user waiting,
        // and bytes that take refused will not become right by asking again.
        const bool retry =
            attempt < kAttempts && !set_.Halted() && !client_.Cancelled() && reply.Outcome != HttpOutcome::Refused;
        if (retry) WaitToRetry();
        client_.Close();
        if (!retry) return false;
    }
}

Result<void> TORVPackages::LoadFromInternet() {
    Reset(PackageSource::Internet);
    InternetSource* net = nullptr;
    try {
        auto source = std::make_unique<InternetSource>(*this);
        net = source.get();
        HTTP = std::move(source);
    } catch (const std::exception& e) {
        // The set stays empty, with its source, as when the proxy cannot be set.
        return Fail(e.what());
    }
    // Without a message of its own, the failure says what the server said.
    const auto fail = [this, net](const std::string& message = {}) -> Result<void> {
        const std::string why = message.empty() ? net->LastError() : message;
        Reset(PackageSource::None);
        return Fail(why);
    };
    const auto collect = [](std::string& into, std::size_t wanted) {
        return [&into, wanted](std::string_view piece) {
            if (piece.size() > wanted - into.size()) return false;
            into.append(piece);
            return true;
        };
    };

    // The count request keeps its connection whatever KeepAlive says: the
    // directory request follows at once.
    std::string countBytes;
    if (!net->Fetch(0, 4, AfterReply::KeepConnection, collect(countBytes, 4)) || countBytes.size() != 4) return fail();
    std::int32_t count = 0;
    std::memcpy(&count, countBytes.data(), 4);
    if (count < 0 || count > kMaxPackages)
        return fail(Format("набір пакетів пошкоджено: у ньому %d пакетів, а можливо щонайбільше %d",
                           {static_cast<std::int64_t>(count), static_cast<std::int64_t>(kMaxPackages)}));

    // An empty set has no directory to ask for; a request for the bytes 4 to
    // 3 is no valid range, and a server answers it with the whole file.
    std::vector<PackageRecord> directory(static_cast<std::size_t>(count));
    if (count > 0) {
        const std::size_t length = directory.size() * kPackageRecordSize;
        std::string bytes;
        bytes.reserve(length);
        if (!net->Fetch(4, static_cast<std::int64_t>(length), AfterReply::CloseUnlessKeepAlive,
                        collect(bytes, length)) ||
            bytes.size() != length)
            return fail();
        std::memcpy(directory.data(), bytes.data(), length);
    }
    directory_.Read(directory, this);
    // A Cancel during the load fails it, even when the bytes came whole.
    if (auto stopped = Stopped()) return std::move(*stopped);
    return {};
}

namespace {

// "host" or "host:port", where the host may be a bracketed IPv6 address.
bool IsServerName(std::string_view text) {
    std::size_t hostEnd = text.find(':');
    if (!text.empty() && text.front() == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string_view::npos) return false;
        ++hostEnd;
    }
    if (!IsHostName(text.substr(0, hostEnd))) return false;
    if (hostEnd >= text.size()) return true;
    const std::string_view port = text.substr(hostEnd + 1);
    if (text[hostEnd] != ':' || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const int number = std::atoi(std::string(port).c_str());
    return number >= 1 && number <= 65535;
}

}  // namespace

std::string PackageSetUrl() {
    std::string server = ORV_DOWNLOAD_SERVER;
    if (const char* value = std::getenv("ORVSETUP_SERVER")) {
        const std::string text = Trim(value);
        if (IsServerName(text)) server = text;
    }
    return "http://" + server + "/download/data/orvana/orvana.inst";
}

std::optional<std::string> UnusableServerSetting() {
    const char* value = std::getenv("ORVSETUP_SERVER");
    if (!value || Trim(value).empty() || IsServerName(Trim(value))) return std::nullopt;
    return std::string(value);
}

}  // namespace orv
