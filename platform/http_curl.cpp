#include "platform/http_request.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/ascii.h"
#include "platform/curl_library.h"
#include "platform/http_connections.h"
#include "platform/http_errors.h"
#include "platform/text.h"

namespace platform::http {
namespace {

constexpr long kDefaultConnectTimeoutMs = 30000;
constexpr long kDefaultReceiveTimeoutMs = 60000;
constexpr long kDefaultTotalTimeoutMs = 120000;
// The low-speed floor: less than this many bytes a second both ways, over curl's moving
// average, for the floor's period ends the post. The period is never shorter than the
// receive time-out, so that a silence the receive time-out allows (a server at work on its
// answer) is not cut short by the floor.
constexpr long kLowSpeedBytesPerSecond = 64;
constexpr long kLowSpeedPeriodMs = 30000;
// As many hops as a browser's component takes before it gives up on a redirect loop.
constexpr long kMaxRedirects = 10;

std::atomic<HRESULT> createFailure{S_OK};

// What outlives single requests, made by the first: the library, and the connections kept
// for it, which go first (their cleanup calls the library). The static's construction is
// thread-safe; its destruction, at exit or at the plug-in's unload, closes the kept
// connections and cleans curl up.
struct HttpProcess {
    HRESULT loaded = kClassNotRegistered;
    std::unique_ptr<CurlLibrary> library;
    std::unique_ptr<ConnectionPool> pool;

    HttpProcess() {
        loaded = CurlLibrary::load(&library);
        if (loaded != S_OK) return;
        pool.reset(new (std::nothrow) ConnectionPool(*library));
        if (!pool) loaded = E_OUTOFMEMORY;
    }
};

HttpProcess& httpProcess() {
    static HttpProcess process;
    return process;
}

// A positive millisecond count from the environment, or the default.
long timeoutSetting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > 0x7FFFFFFF) return fallback;
    return static_cast<long>(value);
}

// A header line must stay one line: CR, LF or NUL would let a caller start another.
bool isHeaderSafe(std::u16string_view text) {
    for (char16_t c : text)
        if (c == u'\r' || c == u'\n' || c == u'\0') return false;
    return true;
}

// What one transfer's callbacks share with send().
struct Transfer {
    Transfer(const CurlLibrary& library, CURL* transferHandle, Connections& kept)
        : curl(library), handle(transferHandle), connections(kept) {}

    const CurlLibrary& curl;
    CURL* handle;
    Connections& connections;
    std::vector<unsigned char>* body = nullptr;
    TransferFailure seen;
    std::size_t headerBytes = 0;
    bool bodyCut = false;   // the body reached the cap: the rest was not read
    bool sawHttps = false;  // a hop of this transfer went over https
    bool requestSent = false;
    bool answerStarted = false;  // since the last request went out
    // The last request went onto a kept connection that the server had already given up,
    // and so never reached it.
    bool lastRequestLost = false;
    std::vector<curl_socket_t> opened;  // the sockets of connections made by this transfer
    std::chrono::milliseconds receiveTimeout{kDefaultReceiveTimeoutMs};
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
};

// The body is kept up to the cap; at the cap the transfer stops (a short count makes curl
// end it), and send() reports the answer as far as it was kept.
extern "C" size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::size_t kept = std::min(length, kResponseCap - transfer->body->size());
    try {
        transfer->body->insert(transfer->body->end(), data, data + kept);
    } catch (...) {
        transfer->seen.outOfMemory = true;
        return 0;
    }
    if (kept < length) {
        transfer->bodyCut = true;
        return 0;
    }
    return length;
}

// Headers count against the same cap, so an endless header stream cannot fill memory.
// Each answer's status line (curl hands over whole lines) tells whether it is a redirect.
extern "C" size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    transfer->answerStarted = true;
    if (length > kResponseCap - transfer->headerBytes) {
        transfer->seen.headersOverCap = true;
        return 0;
    }
    transfer->headerBytes += length;
    std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        std::size_t code = line.find(' ');
        transfer->seen.redirectPending =
            code != std::string_view::npos && code + 1 < line.size() && line[code + 1] == '3';
    }
    return length;
}

// Called before each request of the transfer goes out, the first and each redirect's, on a
// new or a kept connection.
extern "C" int onRequest(void* user, char*, char*, int peerPort, int localPort) {
    auto* transfer = static_cast<Transfer*>(user);
    // curl sends a request again, on a new connection, when a kept one ended without a byte
    // of answer. The server may have read it and failed before answering, so it goes out
    // once only; unless it never left, because the connection had been given up before.
    if (transfer->requestSent && !transfer->answerStarted && !transfer->lastRequestLost) {
        transfer->seen.refusedResend = true;
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->seen.redirectPending = false;
    // The redirect protocols stop a first https URL from leading to http; this stops any
    // later hop from doing so (http, then https, then http).
    char* url = nullptr;
    bool https =
        transfer->curl.easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
        url != nullptr && ascii::startsWithNoCase(url, "https:");
    if (transfer->sawHttps && !https) {
        transfer->seen.refusedDowngrade = true;
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->sawHttps = transfer->sawHttps || https;
    transfer->requestSent = true;
    transfer->answerStarted = false;
    transfer->lastRequestLost = false;
    // curl would send into a kept connection that the server has closed (a TLS one, whose
    // close notification looks like an answer to come) and then try again. Closing it first
    // makes sure that nothing reaches the server on it, so the new try is the only one.
    curl_socket_t socket = transfer->connections.findSocket(localPort, peerPort);
    bool kept = socket != CURL_SOCKET_BAD &&
                std::find(transfer->opened.begin(), transfer->opened.end(), socket) ==
                    transfer->opened.end();
    if (kept && givenUp(socket)) {
        shutdown(socket, SHUT_RDWR);
        transfer->lastRequestLost = true;
    }
    return CURL_PREREQFUNC_OK;
}

// The receive time-out measures silence: the clock restarts whenever a byte moves in
// either direction, so a slow server that keeps sending is not cut off. It runs only once
// the request can be sent; until then the connect time-out is the bound.
extern "C" int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                          curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    if (!transfer->requestSent || downloaded != transfer->lastDown ||
        uploaded != transfer->lastUp) {
        transfer->lastDown = downloaded;
        transfer->lastUp = uploaded;
        transfer->lastActivity = now;
        return 0;
    }
    if (now - transfer->lastActivity >= transfer->receiveTimeout) {
        transfer->seen.silentTooLong = true;
        return 1;
    }
    return 0;
}

// Every handshake verifies against the process's store of this trust (curl itself is
// given no CA, so builds nothing).
extern "C" CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    X509_STORE* store = transfer->connections.store();
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    transfer->curl.ssl_ctx_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
    return CURLE_OK;
}

extern "C" curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        transfer->opened.reserve(transfer->opened.size() + 1);
    } catch (...) {
        return CURL_SOCKET_BAD;
    }
    curl_socket_t socket = Connections::openSocket(&transfer->connections, address);
    if (socket != CURL_SOCKET_BAD) transfer->opened.push_back(socket);
    return socket;
}

extern "C" int onCloseSocket(void* connections, curl_socket_t socket) {
    return Connections::closeSocket(connections, socket);
}

// Sets options one by one, up to the first that curl refuses, and keeps that one's name.
class OptionSetter {
public:
    OptionSetter(const CurlLibrary& curl, CURL* handle) : curl_(curl), handle_(handle) {}

    template <typename Value>
    OptionSetter& set(CURLoption option, const char* name, Value value) {
        // What curl's variadic setter reads: a long, a curl_off_t or a pointer.
        static_assert(std::is_same_v<Value, long> || std::is_same_v<Value, curl_off_t> ||
                          std::is_pointer_v<Value>,
                      "an option value curl reads as a long, a curl_off_t or a pointer");
        if (refused_ == nullptr && curl_.easy_setopt(handle_, option, value) != CURLE_OK)
            refused_ = name;
        return *this;
    }
    const char* refused() const { return refused_; }

private:
    const CurlLibrary& curl_;
    CURL* handle_;
    const char* refused_ = nullptr;
};
#define VEDORO_OPTION(option) option, #option

// One synchronous request on one CURL handle.
class CurlRequest final : public XmlHttpRequest {
public:
    CurlRequest(const CurlLibrary& curl, ConnectionPool& pool, CurlPtr handle)
        : curl_(curl), pool_(pool), handle_(std::move(handle)), headers_(nullptr, {&curl}) {}
    ~CurlRequest() override { wipeResponse(); }

    HRESULT open(std::u16string_view method, std::u16string_view url, bool async) override {
        return guarded([&] {
            state_ = State::unopened;
            headers_.reset();
            hasContentType_ = false;
            wipeResponse();
            if (async || !ascii::equalNoCase(method, u"POST")) return E_INVALIDARG;
            std::string utf8 = text::toMultiByte(text::CP_UTF8, url);
            if (utf8.empty()) return E_INVALIDARG;
            CurlUrlPtr parsed(curl_.url(), {&curl_});
            if (!parsed) return E_OUTOFMEMORY;
            if (curl_.url_set(parsed.get(), CURLUPART_URL, utf8.c_str(), 0) != CURLUE_OK)
                return E_INVALIDARG;
            char* rawScheme = nullptr;
            if (curl_.url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK)
                return E_INVALIDARG;
            CurlTextPtr scheme(rawScheme, {&curl_});
            std::string schemeText(scheme.get());
            if (schemeText != "http" && schemeText != "https") return E_INVALIDARG;
            // Credentials in the URL would go out as an Authorization header: the request
            // carries none but the caller's own headers.
            char* rawUser = nullptr;
            CURLUcode user = curl_.url_get(parsed.get(), CURLUPART_USER, &rawUser, 0);
            CurlTextPtr userText(rawUser, {&curl_});
            char* rawPassword = nullptr;
            CURLUcode password = curl_.url_get(parsed.get(), CURLUPART_PASSWORD, &rawPassword, 0);
            CurlTextPtr passwordText(rawPassword, {&curl_});
            if (user != CURLUE_NO_USER || password != CURLUE_NO_PASSWORD) return E_INVALIDARG;
            https_ = schemeText == "https";
            url_ = std::move(utf8);
            state_ = State::opened;
            return S_OK;
        });
    }

    HRESULT setRequestHeader(std::u16string_view name, std::u16string_view value) override {
        return guarded([&] {
            if (state_ != State::opened) return E_PENDING_STATE;
            if (name.empty() || name.find(u':') != std::u16string_view::npos ||
                name.find(u' ') != std::u16string_view::npos || !isHeaderSafe(name) ||
                !isHeaderSafe(value))
                return E_INVALIDARG;
            std::string line = text::toMultiByte(text::CP_UTF8, name);
            // "Name:" alone would tell curl to drop the header; "Name;" sends it empty.
            line += value.empty() ? ";" : ": " + text::toMultiByte(text::CP_UTF8, value);
            if (HRESULT hr = append(&headers_, line); hr != S_OK) return hr;
            if (ascii::equalNoCase(name, u"Content-Type")) hasContentType_ = true;
            return S_OK;
        });
    }

    HRESULT send(const unsigned char* body, std::size_t length) override {
        return guarded([&] {
            if (state_ != State::opened) return E_PENDING_STATE;
            if (body == nullptr && length != 0) return E_POINTER;
            state_ = State::failed;
            wipeResponse();
            CurlSlistPtr headers(nullptr, {&curl_});
            HRESULT hr = requestHeaders(&headers);
            if (hr != S_OK) return hr;
            std::shared_ptr<Connections> connections = pool_.forTrust(currentTrust(curl_));
            if (!connections) return E_OUTOFMEMORY;

            Transfer transfer(curl_, handle_.get(), *connections);
            transfer.body = &response_;
            transfer.receiveTimeout = std::chrono::milliseconds(
                timeoutSetting("VEDORO_HTTP_RECEIVE_TIMEOUT_MS", kDefaultReceiveTimeoutMs));
            long connectTimeoutMs =
                timeoutSetting("VEDORO_HTTP_CONNECT_TIMEOUT_MS", kDefaultConnectTimeoutMs);
            long totalTimeoutMs =
                timeoutSetting("VEDORO_HTTP_TOTAL_TIMEOUT_MS", kDefaultTotalTimeoutMs);
            long lowSpeedPeriodMs = std::max<long>(
                kLowSpeedPeriodMs, static_cast<long>(transfer.receiveTimeout.count()));
            long lowSpeedPeriodSeconds = (lowSpeedPeriodMs + 999) / 1000;

            CURL* h = handle_.get();
            curl_.easy_reset(h);
            static const char kEmpty[1] = {0};
            const char* noCa = nullptr;
            OptionSetter options(curl_, h);
            options.set(VEDORO_OPTION(CURLOPT_URL), url_.c_str())
                .set(VEDORO_OPTION(CURLOPT_PROTOCOLS_STR), "http,https")
                .set(VEDORO_OPTION(CURLOPT_REDIR_PROTOCOLS_STR), https_ ? "https" : "http,https")
                .set(VEDORO_OPTION(CURLOPT_FOLLOWLOCATION), 1L)
                .set(VEDORO_OPTION(CURLOPT_MAXREDIRS), kMaxRedirects)
                .set(VEDORO_OPTION(CURLOPT_HTTP_VERSION), long{CURL_HTTP_VERSION_1_1})
                // The host's signal handlers are not ours: the resolver runs in a thread
                // and curl's sends carry MSG_NOSIGNAL.
                .set(VEDORO_OPTION(CURLOPT_NOSIGNAL), 1L)
                .set(VEDORO_OPTION(CURLOPT_SSL_VERIFYPEER), 1L)
                .set(VEDORO_OPTION(CURLOPT_SSL_VERIFYHOST), 2L)
                // The trust store is ours (onSslContext): curl loads no CA of its own.
                .set(VEDORO_OPTION(CURLOPT_CAINFO), noCa)
                .set(VEDORO_OPTION(CURLOPT_CAPATH), noCa)
                .set(VEDORO_OPTION(CURLOPT_CA_CACHE_TIMEOUT), 0L)
                .set(VEDORO_OPTION(CURLOPT_SSL_CTX_FUNCTION), &onSslContext)
                .set(VEDORO_OPTION(CURLOPT_SSL_CTX_DATA), static_cast<void*>(&transfer))
                .set(VEDORO_OPTION(CURLOPT_SHARE), connections->share())
                .set(VEDORO_OPTION(CURLOPT_OPENSOCKETFUNCTION), &onOpenSocket)
                .set(VEDORO_OPTION(CURLOPT_OPENSOCKETDATA), static_cast<void*>(&transfer))
                .set(VEDORO_OPTION(CURLOPT_CLOSESOCKETFUNCTION), &onCloseSocket)
                .set(VEDORO_OPTION(CURLOPT_CLOSESOCKETDATA), static_cast<void*>(connections.get()))
                .set(VEDORO_OPTION(CURLOPT_CONNECTTIMEOUT_MS), connectTimeoutMs)
                // The whole post, every hop, headers and body alike.
                .set(VEDORO_OPTION(CURLOPT_TIMEOUT_MS), totalTimeoutMs)
                .set(VEDORO_OPTION(CURLOPT_LOW_SPEED_LIMIT), kLowSpeedBytesPerSecond)
                .set(VEDORO_OPTION(CURLOPT_LOW_SPEED_TIME), lowSpeedPeriodSeconds)
                .set(VEDORO_OPTION(CURLOPT_PREREQFUNCTION), &onRequest)
                .set(VEDORO_OPTION(CURLOPT_PREREQDATA), static_cast<void*>(&transfer))
                .set(VEDORO_OPTION(CURLOPT_NOPROGRESS), 0L)
                .set(VEDORO_OPTION(CURLOPT_XFERINFOFUNCTION), &onProgress)
                .set(VEDORO_OPTION(CURLOPT_XFERINFODATA), static_cast<void*>(&transfer))
                .set(VEDORO_OPTION(CURLOPT_WRITEFUNCTION), &onBody)
                .set(VEDORO_OPTION(CURLOPT_WRITEDATA), static_cast<void*>(&transfer))
                .set(VEDORO_OPTION(CURLOPT_HEADERFUNCTION), &onHeader)
                .set(VEDORO_OPTION(CURLOPT_HEADERDATA), static_cast<void*>(&transfer))
                .set(VEDORO_OPTION(CURLOPT_HTTPHEADER), headers.get())
                .set(VEDORO_OPTION(CURLOPT_POST), 1L)
                // The caller's bytes, not a copy: the request is over when send returns.
                .set(VEDORO_OPTION(CURLOPT_POSTFIELDS),
                     body == nullptr ? kEmpty : reinterpret_cast<const char*>(body))
                .set(VEDORO_OPTION(CURLOPT_POSTFIELDSIZE_LARGE), static_cast<curl_off_t>(length));
            if (options.refused() != nullptr) {
                refusedOption_ = options.refused();
                forget(h);
                return E_UNEXPECTED;
            }
            CURLcode code = curl_.easy_perform(h);
            // A body cut at the cap is still the answer: its status and first bytes are in.
            bool cut = code == CURLE_WRITE_ERROR && transfer.bodyCut && !transfer.seen.outOfMemory;
            long status = 0;
            if (code == CURLE_OK || cut) curl_.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            hr = code == CURLE_OK ? S_OK
                 : cut            ? S_FALSE
                                  : transportFailure(curl_, h, code, transfer.seen);
            forget(h);
            if (hr < 0) {
                wipeResponse();
                return hr;
            }
            status_ = static_cast<std::int32_t>(status);
            state_ = State::done;
            return hr;
        });
    }

    HRESULT status(std::int32_t* status) override {
        if (status == nullptr) return E_POINTER;
        if (state_ != State::done) return E_PENDING_STATE;
        *status = status_;
        return S_OK;
    }

    HRESULT responseBody(std::vector<unsigned char>* body) override {
        return guarded([&] {
            if (body == nullptr) return E_POINTER;
            if (state_ != State::done) return E_PENDING_STATE;
            *body = response_;
            return S_OK;
        });
    }

private:
    enum class State { unopened, opened, done, failed };

    // Nothing of this request (body pointer, callbacks and their data, the share) may stay
    // in the handle.
    void forget(CURL* handle) {
        CURLSH* none = nullptr;
        curl_.easy_setopt(handle, CURLOPT_SHARE, none);
        curl_.easy_reset(handle);
    }

    // The caller's headers, then blanks that stop curl adding its own: only Host and
    // Content-Length go out beside what the caller set.
    HRESULT requestHeaders(CurlSlistPtr* list) const {
        std::vector<std::string> lines;
        for (const curl_slist* item = headers_.get(); item != nullptr; item = item->next)
            lines.emplace_back(item->data);
        lines.emplace_back("Expect:");
        lines.emplace_back("Accept:");
        if (!hasContentType_) lines.emplace_back("Content-Type:");
        for (const std::string& line : lines)
            if (HRESULT hr = append(list, line); hr != S_OK) return hr;
        return S_OK;
    }

    // curl appends to a list in place and gives back its head, a new one only for the first
    // line; on failure the list is as it was.
    HRESULT append(CurlSlistPtr* list, const std::string& line) const {
        curl_slist* head = curl_.slist_append(list->get(), line.c_str());
        if (head == nullptr) return E_OUTOFMEMORY;
        if (!*list) list->reset(head);
        return S_OK;
    }

    // The answer may be a server's reply carrying encrypted PIN material.
    void wipeResponse() {
        if (!response_.empty()) OPENSSL_cleanse(response_.data(), response_.size());
        response_.clear();
    }

    const CurlLibrary& curl_;
    ConnectionPool& pool_;
    CurlPtr handle_;
    State state_ = State::unopened;
    std::string url_;
    bool https_ = false;
    CurlSlistPtr headers_;
    bool hasContentType_ = false;
    std::int32_t status_ = 0;
    std::vector<unsigned char> response_;
    // For a debugger: the option the loaded libcurl refused, when send failed on one.
    const char* refusedOption_ = nullptr;
};

}  // namespace

HRESULT createXmlHttpRequest(XmlHttpRequestPtr* request) {
    if (request == nullptr) return E_POINTER;
    request->reset();
    HRESULT failure = createFailure.load();
    if (failure != S_OK) return failure;
    HttpProcess& process = httpProcess();
    if (process.loaded != S_OK) return process.loaded;
    const CurlLibrary& curl = *process.library;
    CurlPtr handle(curl.easy_init(), {&curl});
    if (!handle) return E_OUTOFMEMORY;
    auto* made = new (std::nothrow) CurlRequest(curl, *process.pool, std::move(handle));
    if (made == nullptr) return E_OUTOFMEMORY;
    request->reset(made);
    return S_OK;
}

void setCreateFailure(HRESULT failure) { createFailure.store(failure); }

}  // namespace platform::http
