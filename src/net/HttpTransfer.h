#pragma once
// The parts of the HTTP client that both of its implementations share: the
// state of one request, the thread that runs the large ones, and what each
// implementation provides. Not part of the layer's interface.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/HttpClient.h"

namespace orv {

// Larger pieces than the usual 16 KiB halve the calls per megabyte on a fast
// link; the memory is one buffer per client.
inline constexpr long kHttpBufferSize = 256 * 1024;
inline constexpr int kHttpMaxRedirects = 10;

// What went wrong with a transfer, as far as the user can act on it.
enum class HttpFault { Transfer, Connect, Resolve, ResolveProxy, Timeout, Certificate, Secure, Redirects, Dropped };

// A failure as the protocol tells it: a short Ukrainian phrase for the
// fault, then the client library's own words for whoever has to look deeper.
std::string FailureText(HttpFault fault, const std::string& detail);

// "first-last", as the Range header and the messages give a range.
std::string RangeText(std::int64_t first, std::int64_t last);

// What one request has seen so far; the client library fills it in through
// Header, Body and GoOn, on the client's worker thread or, for a small
// request, on the caller's. The caller reads it once the request has
// finished.
struct HttpClient::Transfer {
    HttpClient* client = nullptr;
    const HttpSink* sink = nullptr;
    // The worker that runs the request; none when the caller runs it.
    Worker* worker = nullptr;
    std::string url;
    // A range request asks for the bytes first to last; a whole-file
    // request takes at most last + 1 bytes.
    bool ranged = true;
    std::int64_t first = 0, last = 0;
    HttpReplyHead head;
    bool checked = false;       // the final reply's status and range were found right
    std::string refusal;        // why the reply is not the requested bytes
    std::int64_t received = 0;  // body bytes the client library handed on
    std::int64_t taken = 0;     // body bytes the sink took
    bool refused = false;       // the sink refused a piece
    bool broken = false;        // the progress handler asked to stop
    std::exception_ptr error;   // what the sink or a handler threw
    std::string failure;        // the client library's failure, as FailureText gives it

    std::int64_t Wanted() const { return last - first + 1; }
    bool Check();

    // One header line of a reply as it arrived; false stops the transfer.
    bool Header(std::string_view line);
    // One piece of the final reply's body; false stops the transfer.
    bool Body(std::string_view piece);
    // Whether the transfer goes on: as the caller says through the worker,
    // or as Ask finds.
    bool GoOn();

    // Hands a status line (status >= 0) or a piece of the body on: to the
    // worker's queue when there is a worker, else to Hand. False stops the
    // transfer.
    bool Deliver(int status, std::string_view text);
    // The caller's side, on its own thread: the status handler or the sink
    // gets what arrived, and the progress handler says whether to go on.
    bool Hand(int status, std::string_view text);
    bool Ask();
    // Calls the sink or a handler; an exception is kept, so that it does
    // not cross the client library's frames, and stops the transfer.
    template <class Call>
    bool Guarded(Call call) {
        try {
            return call();
        } catch (...) {
            error = std::current_exception();
            return false;
        }
    }
};

// What each implementation of the client provides, on the library it is
// built on. Whether a request run on the caller's thread still asks it at
// every heartbeat while it waits for the server (libcurl's can; WinHTTP's
// waits in the library): otherwise every request runs on the worker, so
// that the caller's window keeps answering.
extern const bool kHttpAsksWhileWaiting;
// The session holds the connection that is kept between requests.
HttpClient::Session* OpenHttpSession(const HttpSettings& settings);
// Runs the request that t describes to its end, feeding t.
void RunHttpRequest(HttpClient::Session& session, HttpClient::Transfer& t);
// Makes a request under way return soon, from any thread: the caller's,
// for the request its worker runs, or the one that raised the Cancel.
// t.GoOn already says false.
void CancelHttpRequest(HttpClient::Session& session) noexcept;
void CloseHttpSession(HttpClient::Session* session) noexcept;

}  // namespace orv
