// Inside the HTTP layer: libcurl, and the one call of the TLS library under it that the
// layer makes itself, loaded by the first request rather than with the plug-in: with the
// libraries it brings, libcurl takes longer to load than all the rest of the plug-in, and a
// page that only reads the card never posts. Both stay loaded for the process (curl and the
// TLS libraries keep process-wide state), curl initialised once.
//
// A CurlLibrary exists only with every function bound and curl initialised, so whoever
// holds one (requests and their owners take it by reference) can make any call of it.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>

#include "platform/http_request.h"

namespace platform::http {

struct DlClose {
    void operator()(void* library) const;
};
using LibraryPtr = std::unique_ptr<void, DlClose>;

class CurlLibrary {
public:
    // Loads both libraries, binds every function and initialises curl: S_OK and the
    // library, or kClassNotRegistered (a library or a function is missing: not the
    // component this layer needs) or E_UNEXPECTED (curl refused to initialise).
    static HRESULT load(std::unique_ptr<CurlLibrary>* library);
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    // The bound functions; none is null.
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
    decltype(&::curl_share_init) share_init = nullptr;
    decltype(&::curl_share_setopt) share_setopt = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    decltype(&::curl_version_info) version_info = nullptr;
    // From the TLS library: a handshake's context takes the layer's trust store.
    decltype(&::SSL_CTX_set1_cert_store) ssl_ctx_set1_cert_store = nullptr;

private:
    CurlLibrary() = default;

    LibraryPtr curl_;
    LibraryPtr ssl_;
    decltype(&::curl_global_init) global_init_ = nullptr;
    decltype(&::curl_global_cleanup) global_cleanup_ = nullptr;
};

// One owner per curl handle type, each freeing through the library it came from.
struct CurlEasyFree {
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct CurlSlistFree {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
struct CurlUrlFree {
    const CurlLibrary* curl;
    void operator()(CURLU* url) const { curl->url_cleanup(url); }
};
struct CurlTextFree {
    const CurlLibrary* curl;
    void operator()(char* text) const { curl->free(text); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyFree>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlTextPtr = std::unique_ptr<char, CurlTextFree>;

}  // namespace platform::http
