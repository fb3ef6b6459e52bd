// The HTTP client on libcurl: one easy handle per session, which keeps its
// connection between requests.
#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

#include "net/HttpTransfer.h"

namespace orv {

struct HttpClient::Session {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;  // the extra headers as libcurl keeps them
    char errorBuffer[CURL_ERROR_SIZE] = {};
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

HttpClient::Session* OpenHttpSession(const HttpSettings& s) {
    InitCurlOnce();
    auto session = std::make_unique<HttpClient::Session>();
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("не вдалося створити HTTP-клієнт");
    session->curl = curl;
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
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, session->errorBuffer);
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
            // either cannot move the split.
            if (!proxy.user.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            if (!proxy.password.empty()) curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
    }
    return session.release();
}

void RunHttpRequest(HttpClient::Session& session, HttpClient::Transfer& t) {
    CURL* curl = session.curl;
    session.errorBuffer[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
    const std::string range = RangeText(t.first, t.last);
    curl_easy_setopt(curl, CURLOPT_RANGE, t.ranged ? range.c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK)
        t.failure = FailureText(FaultOf(rc), session.errorBuffer[0] ? std::string(session.errorBuffer)
                                                                    : std::string(curl_easy_strerror(rc)));
}

// libcurl asks the transfer whether to go on at every piece and about once
// a second besides, so a stop is seen without help.
void CancelHttpRequest(HttpClient::Session&) noexcept {}

void CloseHttpSession(HttpClient::Session* session) noexcept {
    if (!session) return;
    curl_easy_cleanup(session->curl);
    curl_slist_free_all(session->headers);
    delete session;
}

}  // namespace orv
