// The HTTP client on WinHTTP, which comes with Windows: one session handle
// per client, whose pool keeps the connection between requests.
//
// The session is asynchronous: each call of WinHTTP returns at once and its
// completion comes through the status callback, which sets an event. The
// thread that runs the request waits on that event together with the
// session's Cancel event, so that a Cancel ends the wait at once even where
// closing a handle does not wake a call blocked on it (as under Wine).
//
// WinHTTP has no way to bind a request to a local address, so the
// LocalAddress of the settings has no effect here; Windows picks the
// address by its routes.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "net/HttpTransfer.h"
#include "platform/win32/Text.h"
#include "util/StringUtils.h"

namespace orv {

using platform::win32::Utf8;
using platform::win32::Wide;

struct HttpClient::Session {
    HINTERNET internet = nullptr;
    bool proxied = false;
    // Basic credentials for the proxy; empty user and password for none.
    std::wstring proxyUser, proxyPassword;
    // The extra headers, each ended by CR LF.
    std::wstring headers;
    std::int64_t minimumRate = 0;
    std::chrono::seconds stallTimeout{0};
    // Set by CancelHttpRequest from any thread; reset as a request starts.
    HANDLE cancel = nullptr;
};

namespace {

// One address of a request as WinHTTP takes it apart.
struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query

    // "http://host:port", the base of an absolute path.
    std::wstring Origin() const { return (secure ? L"https://" : L"http://") + host + L":" + std::to_wstring(port); }
};

// Bytes outside printable ASCII, such as those of a Ukrainian file name, go
// as %XX of their UTF-8 form, which is what a server expects in a request
// line; WinHTTP would otherwise pass them through a code page.
std::string EscapeUrl(std::string_view url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

bool Crack(const std::wstring& url, Target& target) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
    return !target.host.empty();
}

// The address a Location header names, taken relative to the address it
// came from.
std::wstring Resolve(const Target& from, const std::wstring& location) {
    if (location.find(L"://") != std::wstring::npos) return location;
    if (location.rfind(L"//", 0) == 0) return (from.secure ? L"https:" : L"http:") + location;
    if (location.rfind(L"/", 0) == 0) return from.Origin() + location;
    const std::wstring path = from.path.substr(0, from.path.find_first_of(L"?#"));
    return from.Origin() + path.substr(0, path.rfind(L'/') + 1) + location;
}

// A header of the reply as text; empty when there is none.
std::wstring Query(HINTERNET request, DWORD what) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

// The system's words for a WinHTTP error, with its number.
std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = length ? Trim(Utf8(std::wstring_view(text, length))) : std::string();
    if (text) ::LocalFree(text);
    return (out.empty() ? std::string("помилка WinHTTP") : out) + " (" + std::to_string(code) + ")";
}

// Wine reports a receive time-out as the socket's own error.
bool IsTimeout(DWORD code) {
    return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

HttpFault FaultOf(DWORD code, bool proxied) {
    if (IsTimeout(code)) return HttpFault::Timeout;
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT: return HttpFault::Connect;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return proxied ? HttpFault::ResolveProxy : HttpFault::Resolve;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return HttpFault::Certificate;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return HttpFault::Secure;
        case ERROR_WINHTTP_REDIRECT_FAILED: return HttpFault::Redirects;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return HttpFault::Dropped;
        default: return HttpFault::Transfer;
    }
}

// The words of a transfer slower than the minimum rate, as the protocol
// says them whichever library the build uses.
std::string TooSlow(const HttpClient::Session& s) {
    return Format("дані надходять надто повільно: менше ніж %d байт/с за останні %d с",
                  {s.minimumRate, static_cast<std::int64_t>(s.stallTimeout.count())});
}

// The words of a transfer that ended before all of its bytes came.
std::string CutShort(std::int64_t missing) {
    return Format("не всі дані отримано: бракує %d байт", {missing});
}

// What the status callback tells of one request's operations. WinHTTP may
// still complete an operation after the request was given up on, into its
// buffer, so the callback holds a share of it until the handle is gone.
struct Call {
    HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD error = 0;  // of the operation that completed; 0 for success
    DWORD bytes = 0;  // available, or read
    std::vector<char> buffer = std::vector<char>(kHttpBufferSize);

    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        if (done) ::CloseHandle(done);
    }
};

// The context of a request handle: the callback's share of its Call.
using CallShare = std::shared_ptr<Call>;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (!context) return;  // a connection handle, which has no Call
    auto* share = reinterpret_cast<CallShare*>(context);
    Call& call = **share;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: delete share; return;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: call.error = 0; break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            call.error = 0;
            call.bytes = *static_cast<DWORD*>(info);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            call.error = 0;
            call.bytes = length;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            call.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
            break;
        default: return;
    }
    ::SetEvent(call.done);
}

// The request handle with its Call; the handle is closed when the request
// is over, or given up on.
class Request {
public:
    explicit Request(HINTERNET handle) : handle_(handle) {
        if (!handle_) return;
        auto* share = new CallShare(call_);
        auto context = reinterpret_cast<DWORD_PTR>(share);
        if (!::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
            delete share;
            ::WinHttpCloseHandle(handle_);
            handle_ = nullptr;
        }
    }
    ~Request() {
        if (handle_) ::WinHttpCloseHandle(handle_);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    HINTERNET Get() const { return handle_; }
    Call& Calls() const { return *call_; }

private:
    HINTERNET handle_;
    const std::shared_ptr<Call> call_ = std::make_shared<Call>();
};

// Starts an operation and waits until it completes or a Cancel comes: the
// operation's error, ERROR_WINHTTP_OPERATION_CANCELLED for the Cancel, 0
// when it succeeded.
template <class Start>
DWORD Complete(const HttpClient::Session& s, Call& call, Start start) {
    ::ResetEvent(call.done);
    if (!start()) return ::GetLastError();
    const HANDLE events[] = {call.done, s.cancel};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return ERROR_WINHTTP_OPERATION_CANCELLED;
    return call.error;
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Receives the body of the final reply; a failure is left in t.
void ReceiveBody(HttpClient::Session& s, const Request& r, HttpClient::Transfer& t, const Target& target) {
    const HINTERNET request = r.Get();
    Call& call = r.Calls();
    const std::wstring length = Query(request, WINHTTP_QUERY_CONTENT_LENGTH);
    const std::int64_t expected = length.empty() ? -1 : std::wcstoll(length.c_str(), nullptr, 10);
    // A transfer that moves fewer than the minimum rate over the stall time
    // fails; a server that sends nothing at all meets the receive time-out.
    auto windowStart = std::chrono::steady_clock::now();
    std::int64_t windowBytes = 0;
    for (;;) {
        if (!t.GoOn()) return;
        // What has arrived is read as soon as it has: a read of more would
        // wait for the rest.
        DWORD code = Complete(s, call, [&] { return ::WinHttpQueryDataAvailable(request, nullptr); });
        const DWORD available = code ? 0 : call.bytes;
        DWORD read = 0;
        if (!code && available > 0) {
            const DWORD want = std::min(available, static_cast<DWORD>(call.buffer.size()));
            code = Complete(s, call, [&] { return ::WinHttpReadData(request, call.buffer.data(), want, nullptr); });
            read = code ? 0 : call.bytes;
        }
        if (code) {
            if (code == ERROR_WINHTTP_OPERATION_CANCELLED) return;
            if (IsTimeout(code)) {
                t.failure = FailureText(HttpFault::Timeout, TooSlow(s));
            } else if (expected >= 0 && t.received < expected) {
                t.failure =
                    FailureText(HttpFault::Dropped, CutShort(expected - t.received) + " (" + ErrorText(code) + ")");
            } else {
                t.failure = FailureText(FaultOf(code, s.proxied), Utf8(target.host) + ": " + ErrorText(code));
            }
            return;
        }
        if (read == 0) break;
        if (!t.Body(std::string_view(call.buffer.data(), read))) return;
        windowBytes += read;
        const auto now = std::chrono::steady_clock::now();
        if (now - windowStart >= s.stallTimeout) {
            if (windowBytes < s.minimumRate * s.stallTimeout.count()) {
                t.failure = FailureText(HttpFault::Timeout, TooSlow(s));
                return;
            }
            windowStart = now;
            windowBytes = 0;
        }
    }
    if (expected >= 0 && t.received < expected)
        t.failure = FailureText(HttpFault::Dropped, CutShort(expected - t.received));
}

}  // namespace

// A send or a receive waits inside WinHTTP, for as long as the stall time.
const bool kHttpAsksWhileWaiting = false;

HttpClient::Session* OpenHttpSession(const HttpSettings& settings) {
    auto s = std::make_unique<HttpClient::Session>();
    s->minimumRate = settings.MinimumRate;
    s->stallTimeout = settings.StallTimeout;
    for (const std::string& header : settings.Headers) s->headers += Wide(header) + L"\r\n";
    // Without a proxy of the settings none is used: neither the system's
    // nor one of the environment.
    std::wstring proxy;
    if (settings.Proxy) {
        s->proxied = true;
        proxy = Wide(settings.Proxy->host + ":" + std::to_string(settings.Proxy->port));
        s->proxyUser = Wide(settings.Proxy->user);
        s->proxyPassword = Wide(settings.Proxy->password);
    }
    s->internet = ::WinHttpOpen(
        Wide(settings.UserAgent).c_str(), s->proxied ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        s->proxied ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!s->internet) throw std::runtime_error("не вдалося створити HTTP-клієнт: " + ErrorText(::GetLastError()));
    s->cancel = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s->cancel || ::WinHttpSetStatusCallback(s->internet, OnStatus,
                                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        const DWORD code = ::GetLastError();
        CloseHttpSession(s.release());
        throw std::runtime_error("не вдалося створити HTTP-клієнт: " + ErrorText(code));
    }
    // Sending and receiving wait at most the stall time for the next
    // bytes; the headers of a reply must all arrive within it.
    const int connectMs = static_cast<int>(settings.ConnectTimeout.count() * 1000);
    const int stallMs = static_cast<int>(settings.StallTimeout.count() * 1000);
    ::WinHttpSetTimeouts(s->internet, connectMs, connectMs, stallMs, stallMs);
    return s.release();
}

void RunHttpRequest(HttpClient::Session& s, HttpClient::Transfer& t) {
    // A Cancel of an earlier request is over; one of this request has
    // already made t.GoOn false, which is asked before every wait.
    ::ResetEvent(s.cancel);
    std::wstring url = Wide(EscapeUrl(t.url));
    const std::wstring range = t.ranged ? L"Range: bytes=" + Wide(RangeText(t.first, t.last)) + L"\r\n" : L"";
    const std::wstring headers = s.headers + range;
    // Redirects are followed here rather than by WinHTTP, so that the
    // status line of each reaches the handler and the range goes along.
    for (int redirects = 0;; ++redirects) {
        if (!t.GoOn()) return;
        Target target;
        if (!Crack(url, target)) {
            t.failure = FailureText(HttpFault::Transfer, "хибна адреса сервера: " + Utf8(url));
            return;
        }
        const auto fail = [&](DWORD code) {
            t.failure = FailureText(FaultOf(code, s.proxied),
                                    Utf8(target.host) + ":" + std::to_string(target.port) + ": " + ErrorText(code));
        };
        HINTERNET connection = ::WinHttpConnect(s.internet, target.host.c_str(), target.port, 0);
        if (!connection) return fail(::GetLastError());
        const std::unique_ptr<void, decltype(&::WinHttpCloseHandle)> connectionGuard(connection, ::WinHttpCloseHandle);
        const Request request(::WinHttpOpenRequest(connection, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   target.secure ? WINHTTP_FLAG_SECURE : 0));
        HINTERNET r = request.Get();
        if (!r) return fail(::GetLastError());
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        DWORD noCookies = WINHTTP_DISABLE_COOKIES;
        ::WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
        DWORD headersWithin = static_cast<DWORD>(s.stallTimeout.count() * 1000);
        ::WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersWithin, sizeof headersWithin);
        if (!s.proxyUser.empty() || !s.proxyPassword.empty())
            ::WinHttpSetCredentials(r, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, s.proxyUser.c_str(),
                                    s.proxyPassword.c_str(), nullptr);
        Call& call = request.Calls();
        DWORD code = Complete(s, call, [&] {
            return ::WinHttpSendRequest(r, headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA,
                                        0, 0, 0);
        });
        if (code == ERROR_WINHTTP_OPERATION_CANCELLED) return;
        if (code) return fail(code);
        code = Complete(s, call, [&] { return ::WinHttpReceiveResponse(r, nullptr); });
        if (code == ERROR_WINHTTP_OPERATION_CANCELLED) return;
        if (code) {
            if (IsTimeout(code)) {
                t.failure = FailureText(HttpFault::Timeout, TooSlow(s));
                return;
            }
            return fail(code);
        }
        const std::string head = Utf8(Query(r, WINHTTP_QUERY_RAW_HEADERS_CRLF));
        for (std::size_t at = 0; at < head.size();) {
            std::size_t end = head.find('\n', at);
            if (end == std::string::npos) end = head.size();
            if (!t.Header(std::string_view(head).substr(at, end - at))) return;
            at = end + 1;
        }
        if (IsRedirect(t.head.Status)) {
            const std::wstring location = Query(r, WINHTTP_QUERY_LOCATION);
            if (!location.empty()) {
                if (redirects == kHttpMaxRedirects) {
                    t.failure = FailureText(HttpFault::Redirects,
                                            Format("сервер переадресовує запит понад %d разів", {std::int64_t{kHttpMaxRedirects}}));
                    return;
                }
                url = Resolve(target, Wide(EscapeUrl(Utf8(location))));
                continue;
            }
        }
        if (!t.Check()) return;
        return ReceiveBody(s, request, t, target);
    }
}

// The request's wait ends at once; the request then closes its handle.
void CancelHttpRequest(HttpClient::Session& s) noexcept {
    ::SetEvent(s.cancel);
}

void CloseHttpSession(HttpClient::Session* session) noexcept {
    if (!session) return;
    if (session->internet) ::WinHttpCloseHandle(session->internet);
    if (session->cancel) ::CloseHandle(session->cancel);
    delete session;
}

}  // namespace orv
