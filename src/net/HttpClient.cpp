#include "net/HttpClient.h"

#include <algorithm>
#include <cctype>

#include "net/HttpTransfer.h"

#include "util/StringUtils.h"

namespace orv {

namespace {

// The bytes received ahead of the caller: enough to keep the connection
// busy while the caller inflates and writes a few pieces, little enough to
// keep memory flat whatever the size of the transfer. The caller takes what
// waits at once, so at most twice this is held.
constexpr std::size_t kQueueBytes = 4 * 1024 * 1024;
// Replies up to this size are received on the caller's thread.
constexpr std::int64_t kOwnThreadAbove = 1024 * 1024;
// Buffers of pieces kept for the next ones, so that a transfer does not
// allocate one for each piece.
constexpr std::size_t kSpareBuffers = 8;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// The thread that runs the client library for the client, and the bounded queue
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
    // piece or question of the client library. Set under the mutex, read also without it.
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
            RunHttpRequest(*client.session_, *client.transfer_);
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
    void Stop(Session& session) {
        std::unique_lock lock(mutex);
        stop = true;
        wake.notify_one();
        CancelHttpRequest(session);
        arrived.wait(lock, [&] { return finished; });
        events.clear();
        queued = 0;
    }
};

bool HttpClient::Transfer::Deliver(int status, std::string_view text) {
    return worker ? worker->Put(status, text) : Hand(status, text);
}

bool HttpClient::Transfer::GoOn() {
    if (client->Cancelled()) return false;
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
    broken = client->Cancelled() || (client->OnProgress && !Guarded([&] { return client->OnProgress(taken); }));
    return !broken;
}

bool HttpClient::Transfer::Check() {
    if (checked) return true;
    refusal = ReplyRefusal(head, ranged, first, last);
    checked = refusal.empty();
    return checked;
}

bool HttpClient::Transfer::Header(std::string_view line) {
    return !ReadHeaderLine(line, head) || Deliver(head.Status, head.StatusLine);
}

bool HttpClient::Transfer::Body(std::string_view piece) {
    if (!Check()) return false;
    if (static_cast<std::int64_t>(piece.size()) > Wanted() - received) {
        refusal = ranged ? Format("сервер надіслав більше за запитані %d байтів", {Wanted()})
                         : Format("файл більший за %d байтів", {Wanted()});
        return false;
    }
    if (!Deliver(-1, piece)) return false;
    received += static_cast<std::int64_t>(piece.size());
    return true;
}

void HttpClient::SessionDeleter::operator()(Session* session) const noexcept {
    CloseHttpSession(session);
}

HttpClient::HttpClient(HttpSettings settings)
    : settings_(std::move(settings)), transfer_(std::make_unique<Transfer>()) {}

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
}

void HttpClient::Open() {
    session_.reset(OpenHttpSession(settings_));
}

HttpReply HttpClient::GetRange(const std::string& url, std::int64_t first, std::int64_t last, const HttpSink& sink) {
    return Perform(url, true, first, last, sink);
}

HttpReply HttpClient::GetFile(const std::string& url, std::int64_t limit, const HttpSink& sink) {
    return Perform(url, false, 0, limit - 1, sink);
}

HttpReply HttpClient::Perform(const std::string& url, bool ranged, std::int64_t first, std::int64_t last,
                              const HttpSink& sink) {
    HttpReply reply;
    if (Cancelled()) {
        reply.Outcome = HttpOutcome::Broken;
        reply.Message = "передачу перервано";
        return reply;
    }
    if (!session_) Open();
    // A Cancel raised on another thread, or by a handler on this one,
    // breaks the request off where it waits.
    const CancelSignal::Subscription cancel =
        settings_.Cancel ? settings_.Cancel->Subscribe([this] { CancelHttpRequest(*session_); })
                         : CancelSignal::Subscription();
    Transfer& t = *transfer_;
    t = Transfer{};
    t.client = this;
    t.sink = &sink;
    t.ranged = ranged;
    t.first = first;
    t.last = last;
    t.url = url;
    // Handing a small reply over from another thread costs more than doing
    // its little work meanwhile could save, so the caller receives it
    // itself, as long as the library lets it hear of a wait; so it does the
    // small files beside the set.
    if ((ranged && t.Wanted() > kOwnThreadAbove) || !kHttpAsksWhileWaiting) {
        ReceiveOnWorker();
    } else {
        RunHttpRequest(*session_, t);
        // A stop asked for by the sink or the progress handler has been
        // counted; the failure the client library gives for it says no more.
    }
    if (t.error) std::rethrow_exception(t.error);

    reply.Received = t.taken;
    if (t.refused) {
        reply.Outcome = HttpOutcome::Refused;
    } else if (t.broken || Cancelled()) {
        reply.Outcome = HttpOutcome::Broken;
        reply.Message = "передачу перервано";
    } else if (!t.refusal.empty()) {
        reply.Message = t.refusal;
    } else if (!t.failure.empty()) {
        reply.Message = t.failure;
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
            w.arrived.wait_for(lock, kHttpHeartbeat, [&] { return !w.events.empty() || w.finished; });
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
            w.Stop(*session_);
            return;
        }
    }
}

void HttpClient::Close() noexcept {
    if (!session_) return;
    session_.reset();
    if (OnDisconnected) OnDisconnected();
}

std::string RangeText(std::int64_t first, std::int64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
}

std::string FailureText(HttpFault fault, const std::string& detail) {
    const char* phrase = "помилка передачі даних";
    switch (fault) {
        case HttpFault::Connect: phrase = "не вдалося з'єднатися з сервером"; break;
        case HttpFault::Resolve: phrase = "ім'я сервера не знайдено"; break;
        case HttpFault::ResolveProxy: phrase = "ім'я проксі-сервера не знайдено"; break;
        case HttpFault::Timeout: phrase = "час очікування вичерпано"; break;
        case HttpFault::Certificate: phrase = "сертифікат сервера не є довіреним"; break;
        case HttpFault::Secure: phrase = "не вдалося встановити захищене з'єднання"; break;
        case HttpFault::Redirects: phrase = "забагато переадресувань"; break;
        case HttpFault::Dropped: phrase = "з'єднання з сервером перервано"; break;
        case HttpFault::Transfer: break;
    }
    return std::string(phrase) + ": " + detail;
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
    // A refused login is said in words a user can act on; the reason
    // phrase of the status line is the server's, mostly English.
    if (status == 407)
        return "проксі-сервер відмовив у доступі: перевірте ім'я користувача і пароль для проксі-сервера "
               "(відповідь 407)";
    if (status == 401)
        return "у доступі відмовлено: сервер або проксі-сервер вимагає ім'я користувача і пароль; перевірте ті, що "
               "вказано для проксі-сервера (відповідь 401)";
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
