#include "net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "util/StringUtils.h"

namespace orv {

namespace {

// Larger pieces than libcurl's default of 16 KiB halve the calls per
// megabyte on a fast link; the memory is one buffer per client.
constexpr long kBufferSize = 256 * 1024;
constexpr long kMaxRedirects = 10;
// The bytes received ahead of the caller: enough to keep the connection
// busy while the caller inflates and writes a few pieces, little enough to
// keep memory flat whatever the size of the transfer. The caller takes what
// waits at once, so at most twice this is held.
constexpr std::size_t kQueueBytes = 4 * 1024 * 1024;
// Replies up to this size are received on the caller's thread.
constexpr std::int64_t kOwnThreadAbove = 1024 * 1024;
// How often the caller is asked whether to go on while nothing arrives.
// Buffers of pieces kept for the next ones, so that a transfer does not
// allocate one for each piece.
constexpr std::size_t kSpareBuffers = 8;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string RangeText(std::int64_t first, std::int64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// A failure of libcurl as the protocol tells it: a short Ukrainian phrase
// for what the user can act on, then libcurl's own words for whoever has to
// look deeper.
std::string FailureText(CURLcode rc, const std::string& detail) {
    const char* phrase = "помилка передачі даних";
    switch (rc) {
        case CURLE_COULDNT_CONNECT: phrase = "не вдалося з'єднатися з сервером"; break;
        case CURLE_COULDNT_RESOLVE_HOST: phrase = "ім'я сервера не знайдено"; break;
        case CURLE_COULDNT_RESOLVE_PROXY: phrase = "ім'я проксі-сервера не знайдено"; break;
        case CURLE_OPERATION_TIMEDOUT: phrase = "час очікування вичерпано"; break;
        case CURLE_PEER_FAILED_VERIFICATION: phrase = "сертифікат сервера не є довіреним"; break;
        case CURLE_SSL_CONNECT_ERROR: phrase = "не вдалося встановити захищене з'єднання"; break;
        case CURLE_TOO_MANY_REDIRECTS: phrase = "забагато переадресувань"; break;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: phrase = "з'єднання з сервером перервано"; break;
        default: break;
    }
    return std::string(phrase) + ": " + detail;
}

}  // namespace

// What one request has seen so far; the callbacks of libcurl fill it in,
// on the client's worker thread or, for a small request, on the caller's.
// The caller reads it once the request has finished.
struct HttpClient::Transfer {
    HttpClient* client = nullptr;
    const HttpSink* sink = nullptr;
    // The worker that runs the request; none when the caller runs it.
    Worker* worker = nullptr;
    // A range request asks for the bytes first to last; a whole-file
    // request takes at most last + 1 bytes.
    bool ranged = true;
    std::int64_t first = 0, last = 0;
    HttpReplyHead head;
    bool checked = false;       // the final reply's status and range were found right
    std::string refusal;        // why the reply is not the requested bytes
    std::int64_t received = 0;  // body bytes libcurl handed on
    std::int64_t taken = 0;     // body bytes the sink took
    bool refused = false;       // the sink refused a piece
    bool broken = false;        // the progress handler asked to stop
    std::exception_ptr error;   // what the sink or a handler threw
    CURLcode rc = CURLE_OK;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::int64_t Wanted() const { return last - first + 1; }

    bool Check() {
        if (checked) return true;
        refusal = ReplyRefusal(head, ranged, first, last);
        checked = refusal.empty();
        return checked;
    }

    // Hands a status line (status >= 0) or a piece of the body on: to the
    // worker's queue when there is a worker, else to Hand. False stops the
    // transfer.
    bool Deliver(int status, std::string_view text);
    // Whether the transfer goes on: as the caller says through the worker,
    // or as Ask finds.
    bool GoOn();

    // The caller's side, on its own thread: the status handler or the sink
    // gets what arrived, and the progress handler says whether to go on.
    bool Hand(int status, std::string_view text);
    bool Ask();
    // Calls the sink or a handler; an exception is kept, so that it does
    // not cross libcurl's C frames, and stops the transfer.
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

// The thread that runs libcurl for the client, and the bounded queue
// through which it hands the caller what arrived. The transfer goes on
// while the caller takes the pieces before (inflating and writing them),
// and the caller alone calls the sink and the handlers, so that they run on
// its thread as if there were no worker.
struct HttpClient::Worker {
    // A status line (status >= 0) or a piece of the body.
    struct Event {
        int status = -1;
        std::string text;
    };

    std::mutex mutex;
    std::condition_variable wake;     // the worker waits for a request, room in the queue or the end
    std::condition_variable arrived;  // the caller waits for an event or the request's end
    std::deque<Event> events;
    std::size_t queued = 0;          // bytes held by the buffers of the pieces in events
    std::vector<std::string> spare;  // buffers of pieces taken, used again
    bool requested = false;          // a request waits for the worker
    bool finished = true;            // the worker has finished the last request
    bool quit = false;
    // The caller gave up on the request: the worker stops it at the next
    // callback of libcurl. Set under the mutex, read also without it.
    std::atomic<bool> stop{false};
    std::thread thread;

    // Runs until quit, one request at a time.
    void Run(HttpClient& client) {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return requested || quit; });
            if (quit) return;
            requested = false;
            lock.unlock();
            Transfer& t = *client.transfer_;
            t.rc = curl_easy_perform(static_cast<CURL*>(client.handle_));
            lock.lock();
            finished = true;
            arrived.notify_one();
        }
    }

    // Queues one event; for a piece of the body, waits while the queue is
    // full. False when the caller gave up on the request.
    bool Put(int status, std::string_view text) {
        std::unique_lock lock(mutex);
        if (status < 0) wake.wait(lock, [&] { return stop || queued < kQueueBytes; });
        if (stop) return false;
        Event event{status, {}};
        if (status < 0 && !spare.empty()) {
            event.text = std::move(spare.back());
            spare.pop_back();
        }
        event.text.assign(text);
        // The queue is measured by what its buffers hold, not by what they
        // carry, so that a large buffer used again for a small piece still
        // counts whole.
        if (status < 0) queued += event.text.capacity();
        events.push_back(std::move(event));
        arrived.notify_one();
        return true;
    }

    // Gives up on the request and waits until the worker has stopped it;
    // what it queued meanwhile is dropped.
    void Stop() {
        std::unique_lock lock(mutex);
        stop = true;
        wake.notify_one();
        arrived.wait(lock, [&] { return finished; });
        events.clear();
        queued = 0;
    }
};

bool HttpClient::Transfer::Deliver(int status, std::string_view text) {
    return worker ? worker->Put(status, text) : Hand(status, text);
}

bool HttpClient::Transfer::GoOn() {
    return worker ? !worker->stop : Ask();
}

bool HttpClient::Transfer::Hand(int status, std::string_view text) {
    if (status >= 0)
        return Guarded([&] {
            if (client->OnStatus) client->OnStatus(status, std::string(text));
            return true;
        });
    refused = !Guarded([&] { return (*sink)(text); });
    if (refused) return false;
    taken += static_cast<std::int64_t>(text.size());
    return true;
}

bool HttpClient::Transfer::Ask() {
    broken = client->OnProgress && !Guarded([&] { return client->OnProgress(taken); });
    return !broken;
}

namespace {

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<HttpClient::Transfer*>(user);
    const std::size_t n = size * count;
    if (ReadHeaderLine(std::string_view(data, n), t.head) && !t.Deliver(t.head.Status, t.head.StatusLine)) return 0;
    return n;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<HttpClient::Transfer*>(user);
    const std::size_t n = size * count;
    if (!t.Check()) return 0;
    if (static_cast<std::int64_t>(n) > t.Wanted() - t.received) {
        t.refusal = t.ranged ? Format("сервер надіслав більше за запитані %d байтів", {t.Wanted()})
                             : Format("файл більший за %d байтів", {t.Wanted()});
        return 0;
    }
    if (!t.Deliver(-1, std::string_view(data, n))) return 0;
    t.received += static_cast<std::int64_t>(n);
    return n;
}

int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<HttpClient::Transfer*>(user)->GoOn() ? 0 : 1;
}

}  // namespace

HttpClient::HttpClient(HttpSettings settings)
    : settings_(std::move(settings)), transfer_(std::make_unique<Transfer>()) {
    InitCurlOnce();
    curl_slist* list = nullptr;
    for (const std::string& header : settings_.Headers) list = curl_slist_append(list, header.c_str());
    headers_ = list;
}

HttpClient::~HttpClient() {
    if (worker_) {
        {
            std::lock_guard lock(worker_->mutex);
            worker_->quit = true;
        }
        worker_->wake.notify_one();
        worker_->thread.join();
    }
    OnDisconnected = nullptr;
    Close();
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void HttpClient::Open() {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("не вдалося створити HTTP-клієнт");
    handle_ = curl;
    const HttpSettings& s = settings_;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, s.UserAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.ConnectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(s.MinimumRate));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.StallTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer_.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer_.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer_.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer_->errorBuffer);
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
}

HttpReply HttpClient::GetRange(const std::string& url, std::int64_t first, std::int64_t last, const HttpSink& sink) {
    return Perform(url, true, first, last, sink);
}

HttpReply HttpClient::GetFile(const std::string& url, std::int64_t limit, const HttpSink& sink) {
    return Perform(url, false, 0, limit - 1, sink);
}

HttpReply HttpClient::Perform(const std::string& url, bool ranged, std::int64_t first, std::int64_t last,
                              const HttpSink& sink) {
    if (!handle_) Open();
    CURL* curl = static_cast<CURL*>(handle_);
    Transfer& t = *transfer_;
    t = Transfer{};
    t.client = this;
    t.sink = &sink;
    t.ranged = ranged;
    t.first = first;
    t.last = last;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const std::string range = RangeText(first, last);
    curl_easy_setopt(curl, CURLOPT_RANGE, ranged ? range.c_str() : nullptr);
    // Handing a small reply over from another thread costs more than doing
    // its little work meanwhile could save, so the caller receives it
    // itself; so it does the small files beside the set.
    if (ranged && t.Wanted() > kOwnThreadAbove) {
        ReceiveOnWorker();
    } else {
        t.rc = curl_easy_perform(curl);
        // A stop asked for by the sink or the progress handler has been
        // counted; the code that libcurl returns for it says no more.
    }
    if (t.error) std::rethrow_exception(t.error);

    HttpReply reply;
    reply.Received = t.taken;
    if (t.refused) {
        reply.Outcome = HttpOutcome::Refused;
    } else if (t.broken) {
        reply.Outcome = HttpOutcome::Broken;
        reply.Message = "передачу перервано";
    } else if (!t.refusal.empty()) {
        reply.Message = t.refusal;
    } else if (t.rc != CURLE_OK) {
        reply.Message =
            FailureText(t.rc, t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(t.rc)));
    } else if (!t.Check()) {
        reply.Message = t.refusal;  // a reply without a body, such as an error page of length 0
    } else if (t.ranged && t.taken != t.Wanted()) {
        reply.Message = Format("сервер надіслав %d із запитаних %d байтів", {t.taken, t.Wanted()});
    } else {
        reply.Outcome = HttpOutcome::Done;
    }
    return reply;
}

void HttpClient::ReceiveOnWorker() {
    if (!worker_) {
        worker_ = std::make_unique<Worker>();
        worker_->thread = std::thread([this] { worker_->Run(*this); });
    }
    Worker& w = *worker_;
    Transfer& t = *transfer_;
    t.worker = &w;
    {
        std::lock_guard lock(w.mutex);
        w.stop = false;
        w.finished = false;
        w.requested = true;
    }
    w.wake.notify_one();

    // The pieces are handed to the sink here, in the order they arrived,
    // while the worker receives the next ones. All that waits is taken at
    // once, which leaves the worker the whole queue to fill meanwhile.
    std::deque<Worker::Event> taken;
    for (;;) {
        {
            std::unique_lock lock(w.mutex);
            for (Worker::Event& event : taken)
                if (event.status < 0 && w.spare.size() < kSpareBuffers) w.spare.push_back(std::move(event.text));
            taken.clear();
            w.arrived.wait_for(lock, kProgressInterval, [&] { return !w.events.empty() || w.finished; });
            if (w.events.empty() && w.finished) return;
            taken.swap(w.events);
            w.queued = 0;
        }
        w.wake.notify_one();
        // The caller's side of the transfer: the same calls as when it
        // receives a reply itself. While nothing arrives, the progress
        // handler is still asked, so that a stall can be broken off.
        bool goOn = true;
        for (const Worker::Event& event : taken) {
            goOn = t.Hand(event.status, event.text) && t.Ask();
            if (!goOn) break;
        }
        if (goOn && taken.empty()) goOn = t.Ask();
        if (!goOn) {
            w.Stop();
            return;
        }
    }
}

void HttpClient::Close() noexcept {
    if (!handle_) return;
    curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = nullptr;
    if (OnDisconnected) OnDisconnected();
}

bool ReadHeaderLine(std::string_view line, HttpReplyHead& head) {
    const std::string text = Trim(line);
    if (StartsWithNoCase(text, "HTTP/")) {
        head = HttpReplyHead{};
        head.StatusLine = text;
        // The status code is exactly three digits after the version; reading
        // any longer number would let one that overflows pass for another.
        const auto space = text.find(' ');
        if (space != std::string::npos && text.size() >= space + 4 &&
            std::all_of(text.begin() + space + 1, text.begin() + space + 4,
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            (text.size() == space + 4 || text[space + 4] == ' '))
            head.Status = std::stoi(text.substr(space + 1, 3));
        return true;
    }
    if (StartsWithNoCase(text, "Content-Range:")) head.ContentRange = Trim(std::string_view(text).substr(14));
    return false;
}

// The reply is taken as the requested bytes only when it says so itself: a
// server that ignores the range answers 200 with the whole file, and taking
// that for the range would read the directory from the file's start.
std::string ReplyRefusal(const HttpReplyHead& head, bool ranged, std::int64_t first, std::int64_t last) {
    const std::int64_t status = head.Status;
    if (status >= 400) return Format("сервер відповів %d: %s", {status, head.StatusLine});
    if (!ranged) {
        if (status != 200)
            return Format("сервер відповів %d замість того, щоб надіслати файл: %s", {status, head.StatusLine});
        return {};
    }
    if (status != 206)
        return Format("сервер відповів %d замість того, щоб надіслати байти %s: %s",
                      {status, RangeText(first, last), head.StatusLine});
    // "bytes first-last/total" (the total may be "*").
    const std::string expected = "bytes " + RangeText(first, last) + "/";
    if (!StartsWithNoCase(head.ContentRange, expected))
        return Format("сервер надіслав байти '%s' замість %s", {head.ContentRange, RangeText(first, last)});
    return {};
}

bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        return std::all_of(host.begin() + 1, host.end() - 1,
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
    }
    if (host.front() == '-' || host.front() == '.') return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

ProxyFault CheckProxy(const ProxySettings& proxy) {
    if (!IsHostName(proxy.host)) return ProxyFault::Host;
    if (proxy.port < 1 || proxy.port > 65535) return ProxyFault::Port;
    return ProxyFault::None;
}

std::string BindingAddress(const std::string& localAddress) {
    if (localAddress.empty() || localAddress.rfind("127.", 0) == 0) return {};
    return localAddress;
}

}  // namespace orv
