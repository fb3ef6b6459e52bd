#pragma once
// An HTTP client for byte ranges of one file, and for small files whole:
// GET with or without a Range header, redirects, a proxy with basic
// authentication, progress and a way to break a transfer off. One client
// keeps one connection open between requests until Close.
//
// A large reply is received on a thread of the client's own, ahead of the
// caller by at most a few megabytes, so that the caller's work on one piece
// (inflating, writing) and the transfer of the next overlap. The sink and
// the handlers are still called on the caller's thread, in the order of
// what arrived.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ProxySettings.h"
#include "util/CancelSignal.h"

namespace orv {

struct HttpSettings {
    std::string UserAgent;
    // Extra request headers, "Name: value".
    std::vector<std::string> Headers;
    // The proxy variables of the environment are never used, with a proxy
    // here or without.
    std::optional<ProxySettings> Proxy;
    // The address the socket is bound to without a proxy; empty for any.
    std::string LocalAddress;
    std::chrono::seconds ConnectTimeout{30};
    // A transfer that moves fewer than MinimumRate bytes a second for
    // StallTimeout fails, whether it waits for the headers or for the body,
    // so that neither a stalled server nor one that trickles can hold the
    // client for ever.
    std::int64_t MinimumRate = 1024;
    std::chrono::seconds StallTimeout{30};
    // The user's Cancel: once it is raised, a request in flight is broken
    // off at once, from whichever thread raised it, and none is sent.
    std::shared_ptr<CancelSignal> Cancel;
};

enum class HttpOutcome {
    Done,     // the requested bytes arrived, all of them
    Failed,   // the server, the proxy or the network failed; Message says how
    Broken,   // the progress handler asked to stop, or the Cancel was raised
    Refused,  // the sink refused a piece
};

struct HttpReply {
    HttpOutcome Outcome = HttpOutcome::Failed;
    std::string Message;
    // Body bytes handed to the sink.
    std::int64_t Received = 0;
};

// Receives the body piece by piece; false stops the transfer.
using HttpSink = std::function<bool(std::string_view piece)>;

class HttpClient {
public:
    explicit HttpClient(HttpSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Called often during a transfer, and at least every kHttpHeartbeat
    // while nothing arrives, with the body bytes received so far; false
    // breaks it off.
    std::function<bool(std::int64_t received)> OnProgress;
    // The status line of each reply, redirects and proxy replies included.
    std::function<void(int code, const std::string& text)> OnStatus;
    // The connection was closed by Close.
    std::function<void()> OnDisconnected;

    // GET of url asking for the bytes first to last, inclusive. The reply
    // counts only when the server answered 206 with a Content-Range naming
    // exactly that range and sent that many bytes; anything else fails with
    // a message that names the reason. An exception thrown by sink stops the
    // transfer and is thrown on from here.
    HttpReply GetRange(const std::string& url, std::int64_t first, std::int64_t last, const HttpSink& sink);
    // GET of the whole file at url. The reply counts only when the server
    // answered 200 and sent at most limit bytes; a longer body is broken off.
    HttpReply GetFile(const std::string& url, std::int64_t limit, const HttpSink& sink);

    // Closes the connection; the next request opens a new one.
    void Close() noexcept;
    // Whether the Cancel of the settings has been raised.
    bool Cancelled() const { return settings_.Cancel && settings_.Cancel->Raised(); }

    // The state of one request, which the client library fills in.
    struct Transfer;
    // The connection as the client library the build picked keeps it
    // (libcurl, or WinHTTP on Windows).
    struct Session;
    struct SessionDeleter {
        void operator()(Session* session) const noexcept;
    };

private:
    // The thread that runs the large transfers and the queue it fills.
    struct Worker;

    void Open();
    // The request of GetRange (with a range) or GetFile (without).
    HttpReply Perform(const std::string& url, bool ranged, std::int64_t first, std::int64_t last, const HttpSink& sink);
    // Runs the prepared request on the worker thread, handing what it
    // receives to the sink and the handlers here.
    void ReceiveOnWorker();

    HttpSettings settings_;
    std::unique_ptr<Session, SessionDeleter> session_;
    std::unique_ptr<Transfer> transfer_;
    std::unique_ptr<Worker> worker_;
};

// How often the progress handler is asked at the least while a request
// waits: shorter than the window's update interval, so that a window whose
// thread waits for the server still answers.
inline constexpr std::chrono::milliseconds kHttpHeartbeat{25};

// What the client reads from the header lines of a reply: its status line
// and code, and the Content-Range.
struct HttpReplyHead {
    std::string StatusLine;
    // The three digits after the protocol version; 0 when there are none.
    int Status = 0;
    std::string ContentRange;
};

// Takes in one header line as it arrives (its line end included or not). A
// status line starts a new head, as each reply of a redirect chain does;
// true when the line was one.
bool ReadHeaderLine(std::string_view line, HttpReplyHead& head);

// Why a reply with this head is not what was asked for: the bytes first to
// last when ranged, otherwise the whole file. Empty when it is.
std::string ReplyRefusal(const HttpReplyHead& head, bool ranged, std::int64_t first, std::int64_t last);

// The address to bind to for a local address, or empty for none: a loopback
// address reaches no other computer, so binding to it would cut off every
// server but this computer's own.
std::string BindingAddress(const std::string& localAddress);

}  // namespace orv
