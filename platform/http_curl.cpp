#include "platform/http_request.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// libcurl (and the TLS library under it) is loaded by the first request, not with the
// plug-in: with the libraries it brings it takes longer to load than all the rest of the
// plug-in, and a page that only reads the card never posts. It stays loaded for the
// process (curl and the TLS libraries under it keep process-wide state), initialised once;
// the static's construction is thread-safe and its destruction, at exit or the plug-in's
// unload, cleans curl up again.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_global_cleanup) global_cleanup = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_free) free = nullptr;
    // From the TLS library under curl, for the extra trusted CAs.
    decltype(&::SSL_CTX_get_cert_store) ssl_ctx_get_cert_store = nullptr;
};

// The ABI of libcurl 7.16 and later, the library this layer is built against, and the
// OpenSSL 3 TLS library that curl is built on.
constexpr char kCurlLibrary[] = "libcurl.so.4";
static_assert(OPENSSL_VERSION_MAJOR == 3, "the TLS library's file name is OpenSSL 3's");
constexpr char kSslLibrary[] = "libssl.so.3";

struct CurlLoad {
    Curl api;
    HRESULT result = kClassNotRegistered;  // S_OK once loaded and initialised

    CurlLoad() {
        void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr) return;
        // Already loaded by curl's own load: this finds it.
        void* ssl = dlopen(kSslLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (ssl == nullptr) return;
        bool found = true;
        auto bindFrom = [&](void* from, auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(from, name));
            found = found && function != nullptr;
        };
        auto bind = [&](auto& function, const char* name) { bindFrom(library, function, name); };
        bindFrom(ssl, api.ssl_ctx_get_cert_store, "SSL_CTX_get_cert_store");
        bind(api.global_init, "curl_global_init");
        bind(api.global_cleanup, "curl_global_cleanup");
        bind(api.easy_init, "curl_easy_init");
        bind(api.easy_cleanup, "curl_easy_cleanup");
        bind(api.easy_reset, "curl_easy_reset");
        bind(api.easy_setopt, "curl_easy_setopt");
        bind(api.easy_perform, "curl_easy_perform");
        bind(api.easy_getinfo, "curl_easy_getinfo");
        bind(api.slist_append, "curl_slist_append");
        bind(api.slist_free_all, "curl_slist_free_all");
        bind(api.url, "curl_url");
        bind(api.url_cleanup, "curl_url_cleanup");
        bind(api.url_set, "curl_url_set");
        bind(api.url_get, "curl_url_get");
        bind(api.free, "curl_free");
        // An older library without one of these is not the component this layer needs.
        if (!found) return;
        result = api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? S_OK : E_UNEXPECTED;
    }
    ~CurlLoad() {
        if (result == S_OK) api.global_cleanup();
    }
    CurlLoad(const CurlLoad&) = delete;
    CurlLoad& operator=(const CurlLoad&) = delete;
};

CurlLoad& curlLoad() {
    static CurlLoad load;
    return load;
}

// Only once createXmlHttpRequest succeeded: every handle, list and callback below comes
// from a request object.
const Curl& curl() { return curlLoad().api; }

struct CurlEasyFree {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct CurlUrlFree {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl().free(text); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyFree>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlTextPtr = std::unique_ptr<char, CurlTextFree>;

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

bool equalsIgnoringCase(std::u16string_view text, std::u16string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != upper[i]) return false;
    }
    return true;
}

bool startsWithIgnoringCase(const char* text, std::string_view lowerPrefix) {
    for (char expected : lowerPrefix) {
        char c = *text++;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != expected) return false;
    }
    return true;
}

// A header line must stay one line: CR, LF or NUL would let a caller start another.
bool isHeaderSafe(std::u16string_view text) {
    for (char16_t c : text)
        if (c == u'\r' || c == u'\n' || c == u'\0') return false;
    return true;
}

// What one transfer's callbacks share with send().
struct Transfer {
    CURL* handle = nullptr;
    std::vector<unsigned char>* body = nullptr;
    std::size_t headerBytes = 0;
    bool headersOverCap = false;
    bool bodyCut = false;  // the body reached the cap: the rest was not read
    bool outOfMemory = false;
    bool silentTooLong = false;
    bool sawHttps = false;          // a hop of this transfer went over https
    bool refusedDowngrade = false;  // a later hop would have gone over http
    // The last answer's status line said 3xx and no request has gone since: a failure now
    // is curl refusing the redirect, not a bad answer.
    bool redirectPending = false;
    std::string caFile;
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
        transfer->outOfMemory = true;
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
    if (length > kResponseCap - transfer->headerBytes) {
        transfer->headersOverCap = true;
        return 0;
    }
    transfer->headerBytes += length;
    std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        std::size_t code = line.find(' ');
        transfer->redirectPending =
            code != std::string_view::npos && code + 1 < line.size() && line[code + 1] == '3';
    }
    return length;
}

// Called before each request of the transfer goes out, the first and each redirect's, on a
// new or a reused connection. The redirect protocols stop a first https URL from leading
// to http; this stops any later hop from doing so (http, then https, then http).
extern "C" int onRequest(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->redirectPending = false;
    char* url = nullptr;
    bool https = curl().easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
                 url != nullptr && startsWithIgnoringCase(url, "https:");
    if (transfer->sawHttps && !https) {
        transfer->refusedDowngrade = true;
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->sawHttps = transfer->sawHttps || https;
    return CURL_PREREQFUNC_OK;
}

// The receive time-out measures silence: the clock restarts whenever a byte moves in
// either direction, so a slow server that keeps sending is not cut off. It runs only once
// the request can be sent; until then the connect time-out is the bound.
extern "C" int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                          curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    curl_off_t pretransfer = 0;
    curl().easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 || downloaded != transfer->lastDown || uploaded != transfer->lastUp) {
        transfer->lastDown = downloaded;
        transfer->lastUp = uploaded;
        transfer->lastActivity = now;
        return 0;
    }
    if (now - transfer->lastActivity >= transfer->receiveTimeout) {
        transfer->silentTooLong = true;
        return 1;
    }
    return 0;
}

// Adds the extra trusted CAs to the store curl has already filled from the system's.
extern "C" CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->caFile.empty()) return CURLE_OK;
    X509_STORE* store = curl().ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr || X509_STORE_load_file(store, transfer->caFile.c_str()) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

HRESULT certificateFailure(CURL* handle) {
    long verifyResult = X509_V_OK;
    curl().easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    switch (verifyResult) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_INVALID_CA:
            return kHttpESecureInvalidCa;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return kHttpESecureCertDateInvalid;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return kHttpESecureCertCnInvalid;
        default:
            break;
    }
    // The chain verified (or was not looked at yet) and still failed: curl's own host-name
    // check, made before it records the chain's result, refused the certificate.
    return verifyResult == X509_V_OK || verifyResult == X509_V_ERR_UNSPECIFIED
               ? kHttpESecureCertCnInvalid
               : kHttpESecureFailure;
}

HRESULT transportFailure(CURLcode code, const Transfer& transfer) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kHttpENameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return kHttpECannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return kHttpETimeout;
        case CURLE_ABORTED_BY_CALLBACK:
            if (transfer.silentTooLong) return kHttpETimeout;
            return transfer.refusedDowngrade ? kHttpERedirectFailed : E_UNEXPECTED;
        case CURLE_WRITE_ERROR:
            if (transfer.outOfMemory) return E_OUTOFMEMORY;
            return transfer.headersOverCap ? kHttpEInvalidServerResponse : E_UNEXPECTED;
        case CURLE_OUT_OF_MEMORY:
            return E_OUTOFMEMORY;
        case CURLE_PEER_FAILED_VERIFICATION:
            return certificateFailure(transfer.handle);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return kHttpESecureFailure;
        // The server closed the connection before a complete answer.
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return kHttpEConnectionAborted;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: {
            long osErrno = 0;
            curl().easy_getinfo(transfer.handle, CURLINFO_OS_ERRNO, &osErrno);
            return osErrno == ECONNRESET || osErrno == EPIPE ? kHttpEConnectionReset
                                                            : kHttpEConnectionAborted;
        }
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_FILESIZE_EXCEEDED:
            return kHttpEInvalidServerResponse;
        // After a redirect's answer: a Location the redirect protocols exclude (http after
        // https, another scheme). Otherwise the answer itself had no status line (HTTP/0.9
        // or garbage), which curl reports the same way.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return transfer.redirectPending ? kHttpERedirectFailed : kHttpEInvalidServerResponse;
        case CURLE_TOO_MANY_REDIRECTS:
            return kHttpERedirectFailed;
        default:
            return E_UNEXPECTED;
    }
}

// One synchronous request on one CURL handle.
class CurlRequest final : public XmlHttpRequest {
  public:
    explicit CurlRequest(CurlPtr handle) : handle_(std::move(handle)) {}
    ~CurlRequest() override { wipeResponse(); }

    HRESULT open(std::u16string_view method, std::u16string_view url, bool async) override {
        try {
            state_ = State::unopened;
            headers_.reset();
            hasContentType_ = false;
            wipeResponse();
            if (async || !equalsIgnoringCase(method, u"POST")) return E_INVALIDARG;
            std::string utf8 = text::toMultiByte(text::CP_UTF8, url);
            if (utf8.empty()) return E_INVALIDARG;
            CurlUrlPtr parsed(curl().url());
            if (!parsed) return E_OUTOFMEMORY;
            if (curl().url_set(parsed.get(), CURLUPART_URL, utf8.c_str(), 0) != CURLUE_OK)
                return E_INVALIDARG;
            char* rawScheme = nullptr;
            if (curl().url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK)
                return E_INVALIDARG;
            CurlTextPtr scheme(rawScheme);
            std::string schemeText(scheme.get());
            if (schemeText != "http" && schemeText != "https") return E_INVALIDARG;
            // Credentials in the URL would go out as an Authorization header: the request
            // carries none but the caller's own headers.
            char* rawUser = nullptr;
            CURLUcode user = curl().url_get(parsed.get(), CURLUPART_USER, &rawUser, 0);
            CurlTextPtr userText(rawUser);
            char* rawPassword = nullptr;
            CURLUcode password = curl().url_get(parsed.get(), CURLUPART_PASSWORD, &rawPassword, 0);
            CurlTextPtr passwordText(rawPassword);
            if (user != CURLUE_NO_USER || password != CURLUE_NO_PASSWORD) return E_INVALIDARG;
            https_ = schemeText == "https";
            url_ = std::move(utf8);
            state_ = State::opened;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT setRequestHeader(std::u16string_view name, std::u16string_view value) override {
        try {
            if (state_ != State::opened) return E_PENDING_STATE;
            if (name.empty() || name.find(u':') != std::u16string_view::npos ||
                name.find(u' ') != std::u16string_view::npos || !isHeaderSafe(name) ||
                !isHeaderSafe(value))
                return E_INVALIDARG;
            std::string line = text::toMultiByte(text::CP_UTF8, name);
            // "Name:" alone would tell curl to drop the header; "Name;" sends it empty.
            line += value.empty() ? ";" : ": " + text::toMultiByte(text::CP_UTF8, value);
            curl_slist* grown = curl().slist_append(headers_.get(), line.c_str());
            if (grown == nullptr) return E_OUTOFMEMORY;
            headers_.release();
            headers_.reset(grown);
            if (equalsIgnoringCase(name, u"CONTENT-TYPE")) hasContentType_ = true;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT send(const unsigned char* body, std::size_t length) override {
        try {
            if (state_ != State::opened) return E_PENDING_STATE;
            if (body == nullptr && length != 0) return E_POINTER;
            state_ = State::failed;
            wipeResponse();
            CurlSlistPtr headers;
            HRESULT hr = requestHeaders(&headers);
            if (hr != S_OK) return hr;

            Transfer transfer;
            transfer.handle = handle_.get();
            transfer.body = &response_;
            if (const char* caFile = std::getenv("VEDORO_HTTP_CA_FILE")) transfer.caFile = caFile;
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
            curl().easy_reset(h);
            static const char kEmpty[1] = {0};
            bool set =
                curl().easy_setopt(h, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                                 https_ ? "https" : "http,https") == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
                // The host's signal handlers are not ours: the resolver runs in a
                // thread and curl's sends carry MSG_NOSIGNAL.
                curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                // The extra CAs go into each handshake's store: a cached store would keep
                // what an earlier setting added.
                curl().easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_SSL_CTX_DATA, &transfer) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs) == CURLE_OK &&
                // The whole post, every hop, headers and body alike.
                curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, totalTimeoutMs) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond) ==
                    CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, lowSpeedPeriodSeconds) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequest) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_PREREQDATA, &transfer) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
                // The caller's bytes, not a copy: the request is over when send returns.
                curl().easy_setopt(h, CURLOPT_POSTFIELDS,
                                 body == nullptr ? kEmpty
                                                 : reinterpret_cast<const char*>(body)) ==
                    CURLE_OK &&
                curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(length)) == CURLE_OK;
            if (!set) {
                curl().easy_reset(h);
                return E_UNEXPECTED;
            }
            CURLcode code = curl().easy_perform(h);
            // A body cut at the cap is still the answer: its status and first bytes are in.
            bool cut = code == CURLE_WRITE_ERROR && transfer.bodyCut && !transfer.outOfMemory;
            long status = 0;
            if (code == CURLE_OK || cut) curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            hr = code == CURLE_OK ? S_OK : cut ? S_FALSE : transportFailure(code, transfer);
            // Nothing of this request (body pointer, callbacks) may stay in the handle.
            curl().easy_reset(h);
            if (hr < 0) {
                wipeResponse();
                return hr;
            }
            status_ = static_cast<std::int32_t>(status);
            state_ = State::done;
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT status(std::int32_t* status) override {
        if (status == nullptr) return E_POINTER;
        if (state_ != State::done) return E_PENDING_STATE;
        *status = status_;
        return S_OK;
    }

    HRESULT responseBody(std::vector<unsigned char>* body) override {
        try {
            if (body == nullptr) return E_POINTER;
            if (state_ != State::done) return E_PENDING_STATE;
            *body = response_;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    enum class State { unopened, opened, done, failed };

    // The caller's headers, then blanks that stop curl adding its own: only Host and
    // Content-Length go out beside what the caller set.
    HRESULT requestHeaders(CurlSlistPtr* list) const {
        std::vector<std::string> lines;
        for (const curl_slist* item = headers_.get(); item != nullptr; item = item->next)
            lines.emplace_back(item->data);
        lines.emplace_back("Expect:");
        lines.emplace_back("Accept:");
        if (!hasContentType_) lines.emplace_back("Content-Type:");
        for (const std::string& line : lines) {
            curl_slist* grown = curl().slist_append(list->get(), line.c_str());
            if (grown == nullptr) return E_OUTOFMEMORY;
            list->release();
            list->reset(grown);
        }
        return S_OK;
    }

    // The answer may be a server's reply carrying encrypted PIN material.
    void wipeResponse() {
        if (!response_.empty()) OPENSSL_cleanse(response_.data(), response_.size());
        response_.clear();
    }

    CurlPtr handle_;
    State state_ = State::unopened;
    std::string url_;
    bool https_ = false;
    CurlSlistPtr headers_;
    bool hasContentType_ = false;
    std::int32_t status_ = 0;
    std::vector<unsigned char> response_;
};

struct ErrorTextEntry {
    HRESULT hr;
    const char16_t* text;
};

constexpr ErrorTextEntry kErrorTexts[] = {
    {E_POINTER, u"Invalid pointer: there is no request object"},
    {E_OUTOFMEMORY, u"Not enough memory to make the request"},
    {E_INVALIDARG, u"An argument of the request is not valid"},
    {E_UNEXPECTED, u"The request failed unexpectedly"},
    {E_PENDING_STATE, u"The request is not in the state this call needs"},
    {kClassNotRegistered, u"Class not registered"},
    {kHttpETimeout, u"The server did not answer in time"},
    {kHttpENameNotResolved, u"The server name could not be resolved"},
    {kHttpECannotConnect, u"No connection to the server could be made"},
    {kHttpEConnectionAborted, u"The connection to the server ended before the answer"},
    {kHttpEConnectionReset, u"The server reset the connection"},
    {kHttpESecureCertDateInvalid, u"The server's certificate has expired or is not yet valid"},
    {kHttpESecureCertCnInvalid, u"The server's certificate was issued for another host name"},
    {kHttpESecureInvalidCa, u"The server's certificate is not issued by a trusted authority"},
    {kHttpESecureFailure, u"The secure connection to the server could not be made"},
    {kHttpEInvalidServerResponse, u"The server's answer is invalid or too large"},
    {kHttpERedirectFailed, u"The server redirected the request where it may not go"},
};

}  // namespace

HRESULT createXmlHttpRequest(XmlHttpRequestPtr* request) {
    if (request == nullptr) return E_POINTER;
    request->reset();
    HRESULT failure = createFailure.load();
    if (failure != S_OK) return failure;
    HRESULT loaded = curlLoad().result;
    if (loaded != S_OK) return loaded;
    CurlPtr handle(curl().easy_init());
    if (!handle) return E_OUTOFMEMORY;
    auto* made = new (std::nothrow) CurlRequest(std::move(handle));
    if (made == nullptr) return E_OUTOFMEMORY;
    request->reset(made);
    return S_OK;
}

void setCreateFailure(HRESULT failure) { createFailure.store(failure); }

std::u16string errorText(HRESULT hr) {
    for (const ErrorTextEntry& entry : kErrorTexts)
        if (entry.hr == hr) return entry.text;
    char text[32];
    std::uint32_t code = static_cast<std::uint32_t>(hr);
    std::uint32_t dispatchError = code - 0x80040200u;
    if (dispatchError >= 1 && dispatchError <= 0xFDFF)
        std::snprintf(text, sizeof text, "IDispatch error #%d", static_cast<int>(dispatchError));
    else
        std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace platform::http
