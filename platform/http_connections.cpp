#include "platform/http_connections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace platform::http {
namespace {

std::atomic<unsigned long> storeBuilds{0};

TrustFile trustFile(const char* path) {
    TrustFile file;
    if (path == nullptr || *path == '\0') return file;
    file.path = path;
    struct stat status {};
    if (stat(path, &status) != 0) return file;
    file.present = true;
    file.device = status.st_dev;
    file.inode = status.st_ino;
    file.size = status.st_size;
    file.modified = status.st_mtim;
    return file;
}

// Whether the directory holds CAs in OpenSSL's hashed form (files named by the hash of
// their subject, "1a2b3c4d.0"), the form in which a store looks a CA up by its name.
bool isHashedDirectory(const std::string& directory) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
    if (!listing) return false;
    while (const dirent* entry = readdir(listing.get())) {
        const char* name = entry->d_name;
        std::size_t i = 0;
        while (i < 8 && std::isxdigit(static_cast<unsigned char>(name[i]))) ++i;
        if (i != 8 || name[8] != '.') continue;
        if (name[9] == '\0') continue;
        bool digits = true;
        for (const char* c = name + 9; *c != '\0'; ++c)
            digits = digits && std::isdigit(static_cast<unsigned char>(*c));
        if (digits) return true;
    }
    return false;
}

// The same sources as curl fills a store from, with its flags (issuers from the store before
// those the server sent, and a trusted intermediate is an anchor). The system's CAs are taken
// from curl's CA directory where it is in hashed form: a handshake then parses the CA it
// chains to, looked up by name, rather than each of the bundle's (OpenSSL decodes every key
// of every certificate it loads: some 25 ms and 240 k allocations for 144 CAs, paid by the
// first post of every process). The distributions that configure both make the directory
// and the bundle from the same certificates; without a hashed directory the bundle is loaded.
ossl::Ptr<X509_STORE> buildStore(const TrustKey& key) {
    ++storeBuilds;
    ossl::Ptr<X509_STORE> store(X509_STORE_new());
    if (!store) return nullptr;
    if (X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) !=
        1)
        return nullptr;
    const bool byName = !key.directory.empty() && isHashedDirectory(key.directory);
    if (byName) {
        if (X509_STORE_load_path(store.get(), key.directory.c_str()) != 1) return nullptr;
    } else if (!key.bundle.path.empty() &&
               X509_STORE_load_file(store.get(), key.bundle.path.c_str()) != 1) {
        return nullptr;
    }
    if (!key.extra.path.empty() && X509_STORE_load_file(store.get(), key.extra.path.c_str()) != 1)
        return nullptr;
    return store;
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

}  // namespace

unsigned long trustStoreBuilds() { return storeBuilds.load(); }

bool operator==(const TrustFile& a, const TrustFile& b) {
    return a.path == b.path && a.present == b.present && a.device == b.device &&
           a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

bool operator==(const TrustKey& a, const TrustKey& b) {
    return a.bundle == b.bundle && a.directory == b.directory && a.extra == b.extra;
}

TrustKey currentTrust(const CurlLibrary& curl) {
    TrustKey key;
    const curl_version_info_data* info = curl.version_info(CURLVERSION_NOW);
    // The defaults of curl's build, where the library says them.
    if (info != nullptr && info->age >= CURLVERSION_NINTH) {
        key.bundle = trustFile(info->cainfo);
        if (info->capath != nullptr) key.directory = info->capath;
    }
    key.extra = trustFile(std::getenv("VEDORO_HTTP_CA_FILE"));
    return key;
}

Connections::Connections(const CurlLibrary& curl, TrustKey key)
    : curl_(curl), key_(std::move(key)) {
    share_ = curl_.share_init();
    if (share_ == nullptr) return;
    bool set =
        curl_.share_setopt(share_, CURLSHOPT_LOCKFUNC, &Connections::lock) == CURLSHE_OK &&
        curl_.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Connections::unlock) == CURLSHE_OK &&
        curl_.share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
        curl_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
        curl_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!set) {
        curl_.share_cleanup(share_);
        share_ = nullptr;
    }
}

Connections::~Connections() {
    // Closes the kept connections (through closeSocket, so while all else still stands)
    // and drops the sessions; no handle is in the share any more.
    if (share_ != nullptr) curl_.share_cleanup(share_);
}

X509_STORE* Connections::store() {
    std::lock_guard<std::mutex> hold(storeMutex_);
    if (!store_) store_ = buildStore(key_);
    return store_.get();
}

void Connections::lock(CURL*, curl_lock_data data, curl_lock_access, void* connections) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<Connections*>(connections)->locks_[data].lock();
}

void Connections::unlock(CURL*, curl_lock_data data, void* connections) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<Connections*>(connections)->locks_[data].unlock();
}

curl_socket_t Connections::openSocket(Connections* connections, curl_sockaddr* address) {
    // Not inherited by the programs the plug-in starts (the desktop dialogs): a kept
    // connection would otherwise live on in them.
    curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket == CURL_SOCKET_BAD) return socket;
    try {
        std::lock_guard<std::mutex> hold(connections->socketsMutex_);
        connections->sockets_.push_back(socket);
    } catch (...) {
        close(socket);
        return CURL_SOCKET_BAD;
    }
    return socket;
}

int Connections::closeSocket(void* data, curl_socket_t socket) {
    auto* connections = static_cast<Connections*>(data);
    {
        std::lock_guard<std::mutex> hold(connections->socketsMutex_);
        auto& sockets = connections->sockets_;
        sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
    }
    return close(socket);
}

curl_socket_t Connections::findSocket(long localPort, long peerPort) {
    std::lock_guard<std::mutex> hold(socketsMutex_);
    for (curl_socket_t socket : sockets_) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        if (portOf(local) == localPort && portOf(peer) == peerPort) return socket;
    }
    return CURL_SOCKET_BAD;
}

std::shared_ptr<Connections> ConnectionPool::forTrust(TrustKey key) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (current_ && current_->key() == key) return current_;
    auto made = std::make_shared<Connections>(curl_, std::move(key));
    if (made->share() == nullptr) return nullptr;
    current_ = std::move(made);
    return current_;
}

bool givenUp(curl_socket_t socket) {
    pollfd watch{socket, POLLIN | POLLRDHUP, 0};
    return poll(&watch, 1, 0) != 0;
}

}  // namespace platform::http
