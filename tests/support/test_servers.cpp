#include "support/test_servers.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vedoro_test::servers {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as missing, so no address with a blank port or relative state path
    // is formed.
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) +
                                 " is not set: the test servers are started by world_up "
                                 "(scripts/test)");
    return value;
}

const char* portVariable(Listener listener) {
    switch (listener) {
        case Listener::http:
            return "VEDORO_TEST_HTTP_PORT";
        case Listener::https:
            return "VEDORO_TEST_HTTPS_PORT";
        case Listener::httpsUntrusted:
            return "VEDORO_TEST_HTTPS_UNTRUSTED_PORT";
        case Listener::httpsWrongHost:
            return "VEDORO_TEST_HTTPS_WRONGHOST_PORT";
    }
    throw std::invalid_argument("no such listener");
}

std::u16string widen(const std::string& ascii) {
    // Copies char by char without decoding, so the input must be ASCII; urlEncode ensures that for
    // query text.
    return std::u16string(ascii.begin(), ascii.end());
}

std::string urlEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminating NUL. As c is unsigned it
            // never needs more than two digits: '&' gives %26.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

std::u16string path(const std::string& tag, const char* side, const std::string& mode,
                    const Query& query) {
    // Tag t1, side cms, mode encrypt and the query pair text, "a=b" give
    // /t1/cms/encrypt?text=a%3Db. Only the query is encoded, so tag and mode must already be fit
    // for a URL.
    std::string text = "/" + tag + "/" + side + "/" + mode;
    for (std::size_t i = 0; i < query.size(); ++i)
        text += (i == 0 ? "?" : "&") + urlEncode(query[i].first) + "=" + urlEncode(query[i].second);
    return widen(text);
}

bool readFile(const std::filesystem::path& file, std::string* content) {
    std::ifstream in(file, std::ios::binary);
    // On failure content keeps its old value, which recorded() relies on for optional files.
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *content = text.str();
    return true;
}

}  // namespace

std::u16string host(Listener listener) {
    return u"127.0.0.1:" + widen(environment(portVariable(listener)));
}

std::u16string port(Listener listener) { return listener == Listener::http ? u"80" : u"443"; }

std::string newTag() {
    static std::atomic<unsigned> counter{0};
    // The process ID and counter separate tags within a run; the random salt, drawn once per
    // process, separates runs that reuse a process ID.
    static const unsigned salt = std::random_device{}();
    char tag[64];
    std::snprintf(tag, sizeof tag, "t%ld-%u-%08x", static_cast<long>(getpid()), ++counter, salt);
    return tag;
}

std::u16string cmsPath(const std::string& tag, const std::string& mode, const Query& query) {
    return path(tag, "cms", mode, query);
}

std::u16string raPath(const std::string& tag, const std::string& mode, const Query& query) {
    return path(tag, "ra", mode, query);
}

std::vector<Request> recorded(const std::string& tag) {
    std::filesystem::path dir =
        std::filesystem::path(environment("VEDORO_TEST_SERVERS_DIR")) / "recorded" / tag;
    std::vector<Request> requests;
    for (int n = 1;; ++n) {
        std::string base = std::to_string(n);
        std::string headers;
        // The server writes the headers last: without them the request is not complete.
        if (!readFile(dir / (base + ".headers"), &headers)) break;
        Request request;
        std::istringstream lines(headers);
        std::getline(lines, request.requestLine);
        for (std::string line; std::getline(lines, line);) {
            std::size_t colon = line.find(": ");
            if (colon == std::string::npos)
                request.headers.emplace_back(line, "");
            else
                request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        readFile(dir / (base + ".body"), &request.body);
        readFile(dir / (base + ".check"), &request.check);
        std::string connection;
        readFile(dir / (base + ".connection"), &connection);
        std::istringstream words(connection);
        std::string tls;
        words >> request.connection >> tls;
        request.tls = tls == "resumed" ? Request::Tls::resumed
                      : tls == "new"   ? Request::Tls::full
                                       : Request::Tls::plain;
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace vedoro_test::servers
