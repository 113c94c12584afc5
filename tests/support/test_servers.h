// Test-side access to the CMS and RA test servers (tests/fixtures/servers), which world_up
// starts and whose ports and state directory it exports to the tests. A test takes a new
// tag, points cmsip and cgi at a mode of a listener, runs the code under test and reads back
// what the server received:
//
//     std::string tag = servers::newTag();
//     opener.cmsip = servers::host(servers::Listener::https);
//     opener.cmsport = servers::port(servers::Listener::https);
//     opener.cgi = servers::cmsPath(tag, "encrypt", {{"text", "rcode=0&rdata=87654321"}});
//     ... run ...
//     std::vector<servers::Request> seen = servers::recorded(tag);
//
// Every function throws std::runtime_error when the world's variables are missing: such a
// test fails rather than skips.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vedoro_test::servers {

enum class Listener { http, https, httpsUntrusted, httpsWrongHost };

// u"127.0.0.1:<port>", for cmsip.
std::u16string host(Listener listener);
// The cmsport text that selects the listener's scheme: u"443" for the https listeners,
// u"80" for http.
std::u16string port(Listener listener);
// Unique per call and per process.
std::string newTag();

// Query values are URL-encoded.
using Query = std::vector<std::pair<std::string, std::string>>;
std::u16string cmsPath(const std::string& tag, const std::string& mode, const Query& query = {});
std::u16string raPath(const std::string& tag, const std::string& mode, const Query& query = {});

struct Request {
    std::string requestLine;  // "POST /path HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // CMS: the decrypted request text, or "ERROR: reason"; empty where nothing is checked.
    std::string check;
    // The client's end of the connection the request came on ("127.0.0.1:54321"): the
    // same for the requests of one kept connection.
    std::string connection;
    enum class Tls { plain, full, resumed } tls = Tls::plain;  // the connection's handshake
};
inline std::ostream& operator<<(std::ostream& out, Request::Tls tls) {
    return out << (tls == Request::Tls::plain ? "plain" : tls == Request::Tls::full ? "new" : "resumed");
}

// The requests recorded under tag, in order of arrival.
std::vector<Request> recorded(const std::string& tag);

}  // namespace vedoro_test::servers
