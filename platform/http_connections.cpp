#include "platform/http_connections.h"

#include <sys/stat.h>

#include <atomic>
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

// As curl fills a store of its own: the same sources, the same flags (issuers from the
// store before those the server sent, and a trusted intermediate is an anchor).
X509StorePtr buildStore(const TrustKey& key) {
    ++storeBuilds;
    X509StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    if (X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) != 1)
        return nullptr;
    if (!key.bundle.path.empty() && X509_STORE_load_file(store.get(), key.bundle.path.c_str()) != 1)
        return nullptr;
    if (!key.directory.empty() && X509_STORE_load_path(store.get(), key.directory.c_str()) != 1)
        return nullptr;
    if (!key.extra.path.empty() && X509_STORE_load_file(store.get(), key.extra.path.c_str()) != 1)
        return nullptr;
    return store;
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
    : curl_(curl), key_(std::move(key)) {}

Connections::~Connections() = default;

X509_STORE* Connections::store() {
    std::lock_guard<std::mutex> hold(storeMutex_);
    if (!store_) store_ = buildStore(key_);
    return store_.get();
}

std::shared_ptr<Connections> ConnectionPool::forTrust(TrustKey key) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (current_ && current_->key() == key) return current_;
    current_ = std::make_shared<Connections>(curl_, std::move(key));
    return current_;
}

}  // namespace platform::http
