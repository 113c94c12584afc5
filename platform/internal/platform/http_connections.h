// Inside the HTTP layer: what outlives one request. Server certificates are verified
// against a trust store built once, by the first handshake, from the system's CAs and the
// test setting's file, instead of by every handshake; connections and TLS sessions are kept
// in a curl share that every request joins, so that the next post to the same server goes
// over the same connection, or at least resumes its TLS session. Store, connections and
// sessions belong to one trust: when what the store is built from changes (the setting, or
// a file of it on disk), the next post starts with a new store and an empty share, and
// nothing verified under the old trust is used again.
#pragma once

#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/curl_library.h"
#include "platform/ossl.h"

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
// itself; the directory, where it is hashed, in place of the bundle) and the file of
// VEDORO_HTTP_CA_FILE. The bundle's identity is part of the key even when the directory
// serves: an update of the system's CAs rewrites both.
struct TrustKey {
    TrustFile bundle;
    std::string directory;
    TrustFile extra;
};
bool operator==(const TrustKey& a, const TrustKey& b);

// The trust a post made now is to be verified against.
TrustKey currentTrust(const CurlLibrary& curl);

// The kept state of one trust. A request holds it (shared) from the start of its transfer to
// the end, so that share and sockets outlive every handle that uses them.
class Connections {
public:
    Connections(const CurlLibrary& curl, TrustKey key);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    const TrustKey& key() const { return key_; }
    // Null when curl could not make it.
    CURLSH* share() const { return share_; }
    // The store, built by the first call; null when a file of it cannot be read (not kept:
    // the next handshake tries again).
    X509_STORE* store();

    // Sockets of the share's connections, made and closed through these (their data is
    // the Connections) so that a kept connection's socket can be found again.
    static curl_socket_t openSocket(Connections* connections, curl_sockaddr* address);
    static int closeSocket(void* connections, curl_socket_t socket);
    // The socket of the connection between these ports, or CURL_SOCKET_BAD.
    curl_socket_t findSocket(long localPort, long peerPort);

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* connections);
    static void unlock(CURL*, curl_lock_data data, void* connections);

    const CurlLibrary& curl_;
    const TrustKey key_;
    std::mutex locks_[CURL_LOCK_DATA_LAST];
    std::mutex storeMutex_;
    ossl::Ptr<X509_STORE> store_;
    std::mutex socketsMutex_;
    std::vector<curl_socket_t> sockets_;
    CURLSH* share_ = nullptr;
};

// The process's current Connections.
class ConnectionPool {
public:
    explicit ConnectionPool(const CurlLibrary& curl) : curl_(curl) {}
    // Those of this trust: the current ones, or new ones when the trust has changed since
    // (the old ones go with the last request that holds them); null when curl cannot make
    // their share.
    std::shared_ptr<Connections> forTrust(TrustKey key);

private:
    const CurlLibrary& curl_;
    std::mutex mutex_;
    std::shared_ptr<Connections> current_;
};

// Whether the server has given up a kept connection that is about to carry a request:
// something waits to be read on it (a TLS close notification, its end of the stream), or it
// failed. An idle HTTP/1.1 connection has nothing to say.
bool givenUp(curl_socket_t socket);

}  // namespace platform::http
