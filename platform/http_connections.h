// Inside the HTTP layer: what outlives one request. Server certificates are verified
// against a trust store built once, by the first handshake, from the system's CAs and the
// test setting's file, instead of by every handshake. The store belongs to one trust: when
// what it is built from changes (the setting, or a file of it on disk), the next post
// starts with a new store.
#pragma once

#include <openssl/x509_vfy.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "platform/curl_library.h"

namespace platform::http {

// A file a store is built from, as it is on disk when a post starts.
struct TrustFile {
    std::string path;  // empty: none
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};
bool operator==(const TrustFile& a, const TrustFile& b);

// What a store is built from: curl's own CA bundle and directory (those it would load
// itself) and the file of VEDORO_HTTP_CA_FILE.
struct TrustKey {
    TrustFile bundle;
    std::string directory;
    TrustFile extra;
};
bool operator==(const TrustKey& a, const TrustKey& b);

// The trust a post made now is to be verified against.
TrustKey currentTrust(const CurlLibrary& curl);

struct X509StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// The kept state of one trust. A request holds it (shared) from the start of its transfer to
// the end.
class Connections {
  public:
    Connections(const CurlLibrary& curl, TrustKey key);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    const TrustKey& key() const { return key_; }
    // The store, built by the first call; null when a file of it cannot be read (not kept:
    // the next handshake tries again).
    X509_STORE* store();

  private:
    const CurlLibrary& curl_;
    const TrustKey key_;
    std::mutex storeMutex_;
    X509StorePtr store_;
};

// The process's current Connections.
class ConnectionPool {
  public:
    explicit ConnectionPool(const CurlLibrary& curl) : curl_(curl) {}
    // Those of this trust: the current ones, or new ones when the trust has changed since
    // (the old ones go with the last request that holds them); null when out of memory.
    std::shared_ptr<Connections> forTrust(TrustKey key);

  private:
    const CurlLibrary& curl_;
    std::mutex mutex_;
    std::shared_ptr<Connections> current_;
};

}  // namespace platform::http
