// The HTTP client on libcurl: one easy handle per session, run by a multi
// handle of its own, which keeps the connection between requests and can be
// woken from another thread to break a request off.
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "net/HttpTransfer.h"
#include "util/StringUtils.h"

namespace orv {

struct HttpClient::Session {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;
    // CancelHttpRequest asked the request under way to end.
    std::atomic<bool> aborted{false};
    curl_slist* headers = nullptr;  // the extra headers as libcurl keeps them
};

namespace {

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpFault FaultOf(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_CONNECT: return HttpFault::Connect;
        case CURLE_COULDNT_RESOLVE_HOST: return HttpFault::Resolve;
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpFault::ResolveProxy;
        case CURLE_OPERATION_TIMEDOUT: return HttpFault::Timeout;
        case CURLE_PEER_FAILED_VERIFICATION: return HttpFault::Certificate;
        case CURLE_SSL_CONNECT_ERROR: return HttpFault::Secure;
        case CURLE_TOO_MANY_REDIRECTS: return HttpFault::Redirects;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: return HttpFault::Dropped;
        default: return HttpFault::Transfer;
    }
}

// What went wrong, in the user's words. libcurl's own text is English and
// technical, so the protocol gets this one instead.
std::string DetailOf(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_CONNECT: return "сервер не приймає з'єднань";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return "перевірте адресу сервера і з'єднання з мережею";
        case CURLE_OPERATION_TIMEDOUT: return "дані надходять надто повільно або не надходять зовсім";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR: return "перевірте дату й час комп'ютера та адресу сервера";
        case CURLE_TOO_MANY_REDIRECTS: return "сервер переадресовує запит по колу";
        case CURLE_PARTIAL_FILE: return "не всі дані отримано";
        case CURLE_GOT_NOTHING: return "сервер закрив з'єднання, нічого не відповівши";
        case CURLE_RECV_ERROR: return "помилка отримання даних";
        case CURLE_SEND_ERROR: return "помилка надсилання даних";
        case CURLE_OUT_OF_MEMORY: return "відповідь сервера не вміщається в пам'яті (можливо, задовгий заголовок)";
        case CURLE_WEIRD_SERVER_REPLY: return "відповідь сервера не є відповіддю HTTP";
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return "хибна адреса сервера";
        case CURLE_ABORTED_BY_CALLBACK: return "передачу зупинено";
        default: return Format("внутрішня помилка бібліотеки передачі даних (код %d)", {static_cast<std::int64_t>(rc)});
    }
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    return static_cast<HttpClient::Transfer*>(user)->Header(std::string_view(data, n)) ? n : 0;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    return static_cast<HttpClient::Transfer*>(user)->Body(std::string_view(data, n)) ? n : 0;
}

int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<HttpClient::Transfer*>(user)->GoOn() ? 0 : 1;
}

}  // namespace

const bool kHttpAsksWhileWaiting = true;

HttpClient::Session* OpenHttpSession(const HttpSettings& s) {
    InitCurlOnce();
    auto session = std::make_unique<HttpClient::Session>();
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("не вдалося створити HTTP-клієнт");
    session->curl = curl;
    session->multi = curl_multi_init();
    if (!session->multi) {
        curl_easy_cleanup(curl);
        throw std::runtime_error("не вдалося створити HTTP-клієнт");
    }
    for (const std::string& header : s.Headers) session->headers = curl_slist_append(session->headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, s.UserAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, session->headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kHttpMaxRedirects));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.ConnectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(s.MinimumRate));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.StallTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kHttpBufferSize);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    if (!s.Proxy) {
        // An empty proxy also keeps libcurl from taking one from http_proxy.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        const std::string bind = BindingAddress(s.LocalAddress);
        if (!bind.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + bind).c_str());
    } else {
        const ProxySettings& proxy = *s.Proxy;
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.host.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (!proxy.user.empty() || !proxy.password.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            // Given apart rather than as "user:password", so that a colon in
            // either cannot move the split. Both are given even when empty:
            // curl sends no login at all while the user name is unset.
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
    }
    return session.release();
}

void RunHttpRequest(HttpClient::Session& session, HttpClient::Transfer& t) {
    CURL* curl = session.curl;
    curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
    const std::string range = RangeText(t.first, t.last);
    curl_easy_setopt(curl, CURLOPT_RANGE, t.ranged ? range.c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // A Cancel raised before this point is seen here, one raised after it
    // by the loop.
    session.aborted = false;
    if (t.client->Cancelled()) return;
    CURLcode rc = CURLE_OK;
    curl_multi_add_handle(session.multi, curl);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(session.multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            const CURLMsg* message = curl_multi_info_read(session.multi, &left);
            rc = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_GOT_NOTHING;
            break;
        }
        if (session.aborted) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // libcurl asks the transfer whether to go on only about once a
        // second while nothing arrives; the wait here asks it far more often,
        // so that the caller's window keeps answering while a server stalls.
        int ready = 0;
        curl_multi_poll(session.multi, nullptr, 0, static_cast<int>(kHttpHeartbeat.count()), &ready);
        if (ready == 0 && !session.aborted && !t.GoOn()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    // A transfer removed before its end takes its connection with it.
    curl_multi_remove_handle(session.multi, curl);
    if (rc != CURLE_OK) {
        // The server as the address names it, so that the protocol says
        // where the transfer failed.
        const std::size_t scheme = t.url.find("://");
        const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
        const std::string server = t.url.substr(start, t.url.find('/', start) - start);
        t.failure = FailureText(FaultOf(rc), DetailOf(rc) + " (" + server + ")");
    }
}

// Wakes the loop of the request wherever it waits: on the network, or for
// the next question to the transfer.
void CancelHttpRequest(HttpClient::Session& session) noexcept {
    session.aborted = true;
    curl_multi_wakeup(session.multi);
}

void CloseHttpSession(HttpClient::Session* session) noexcept {
    if (!session) return;
    curl_easy_cleanup(session->curl);
    curl_multi_cleanup(session->multi);
    curl_slist_free_all(session->headers);
    delete session;
}

}  // namespace orv
