#include "platform/curl_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace platform::http {
namespace {

// The ABI of libcurl 7.16 and later, the library this layer is built against, and the
// OpenSSL 3 TLS library that curl is built on.
constexpr char kCurlLibrary[] = "libcurl.so.4";
static_assert(OPENSSL_VERSION_MAJOR == 3, "the TLS library's file name is OpenSSL 3's");
constexpr char kSslLibrary[] = "libssl.so.3";

// Never unloaded: curl and the TLS libraries register process-wide state (and exit
// handlers) that must outlive the plug-in's own unload.
LibraryPtr open(const char* name) {
    return LibraryPtr(dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
}

template <typename Function>
bool bind(const LibraryPtr& library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library.get(), name));
    return *function != nullptr;
}

}  // namespace

void DlClose::operator()(void* library) const { dlclose(library); }

HRESULT CurlLibrary::load(std::unique_ptr<CurlLibrary>* library) {
    library->reset();
    std::unique_ptr<CurlLibrary> made(new CurlLibrary());
    made->curl_ = open(kCurlLibrary);
    if (!made->curl_) return kClassNotRegistered;
    // Already loaded by curl's own load: this finds it.
    made->ssl_ = open(kSslLibrary);
    if (!made->ssl_) return kClassNotRegistered;
    const LibraryPtr& c = made->curl_;
    decltype(&::curl_global_cleanup) globalCleanup = nullptr;
    // An older library without one of these is not the component this layer needs.
    bool bound =
        bind(made->ssl_, "SSL_CTX_set1_cert_store", &made->ssl_ctx_set1_cert_store) &&
        bind(c, "curl_global_init", &made->global_init_) &&
        bind(c, "curl_global_cleanup", &globalCleanup) &&
        bind(c, "curl_easy_init", &made->easy_init) &&
        bind(c, "curl_easy_cleanup", &made->easy_cleanup) &&
        bind(c, "curl_easy_reset", &made->easy_reset) &&
        bind(c, "curl_easy_setopt", &made->easy_setopt) &&
        bind(c, "curl_easy_perform", &made->easy_perform) &&
        bind(c, "curl_easy_getinfo", &made->easy_getinfo) &&
        bind(c, "curl_slist_append", &made->slist_append) &&
        bind(c, "curl_slist_free_all", &made->slist_free_all) && bind(c, "curl_url", &made->url) &&
        bind(c, "curl_url_cleanup", &made->url_cleanup) &&
        bind(c, "curl_url_set", &made->url_set) && bind(c, "curl_url_get", &made->url_get) &&
        bind(c, "curl_free", &made->free) && bind(c, "curl_share_init", &made->share_init) &&
        bind(c, "curl_share_setopt", &made->share_setopt) &&
        bind(c, "curl_share_cleanup", &made->share_cleanup) &&
        bind(c, "curl_version_info", &made->version_info);
    if (!bound) return kClassNotRegistered;
    if (made->global_init_(CURL_GLOBAL_DEFAULT) != CURLE_OK) return E_UNEXPECTED;
    made->global_cleanup_ = globalCleanup;
    *library = std::move(made);
    return S_OK;
}

CurlLibrary::~CurlLibrary() {
    // Set only once curl is initialised.
    if (global_cleanup_ != nullptr) global_cleanup_();
}

}  // namespace platform::http
