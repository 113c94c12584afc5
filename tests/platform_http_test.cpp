// The HTTP request object against the test world's servers: what goes on the wire, the
// answer's cap, redirects, answers without a status line, the time-outs, the deadline and
// the low-speed floor, misuse, and the error texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "platform/fd.h"
#include "platform/http_request.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace {

using namespace platform::http;
using platform::E_INVALIDARG;
using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::E_UNEXPECTED;
using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;
namespace servers = vedoro_test::servers;

// Turns each byte into one UTF-16 unit without decoding anything, so it holds for ASCII such as
// port numbers. A multi-byte character would come out as several wrong units.
std::u16string widen(const std::string& text) { return {text.begin(), text.end()}; }
// Keeps just the low byte of each unit. That loses nothing for the ASCII URLs, paths and messages
// passed here, but it would mangle other text.
std::string narrow(const std::u16string& text) { return {text.begin(), text.end()}; }

// Builds an absolute URL for one of the test listeners. The path is appended as it stands and has
// to bring its own leading slash. Every listener other than http gets the https scheme, which
// covers httpsUntrusted and httpsWrongHost too.
std::u16string urlOf(servers::Listener listener, const std::u16string& path) {
    std::u16string scheme = listener == servers::Listener::http ? u"http://" : u"https://";
    return scheme + servers::host(listener) + path;
}

// One request as the form post makes it; the HRESULT of the first failing call.
struct Exchange {
    HRESULT hr = S_OK;
    // Stays 0, with an empty body, when a call up to and including send fails, so a test can read
    // these fields whatever hr says.
    std::int32_t status = 0;
    std::vector<unsigned char> body;
};

// Runs create, open, header and send in the order the object demands, each step only if the one
// before gave S_OK. The request object is local and gone on return, so whatever connection two
// calls share must have outlived it. A null contentType leaves the header out altogether.
Exchange post(const std::u16string& url, const std::string& body,
              const char16_t* contentType = u"application/x-www-form-urlencoded") {
    Exchange result;
    XmlHttpRequestPtr request;
    result.hr = createXmlHttpRequest(&request);
    if (result.hr != S_OK) return result;
    result.hr = request->open(u"POST", url, false);
    if (result.hr == S_OK && contentType != nullptr)
        result.hr = request->setRequestHeader(u"Content-Type", contentType);
    // Pointer and length are passed together, so zero bytes inside the body count as data and do
    // not end it.
    if (result.hr == S_OK)
        result.hr = request->send(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // S_FALSE, a body cut at the cap, is a success too.
    if (result.hr < 0) return result;
    // The reads report into a variable of their own so that an S_FALSE from send survives them:
    // send S_FALSE, status S_OK and body S_OK still return S_FALSE. Only a read that fails
    // replaces hr.
    HRESULT read = request->status(&result.status);
    if (read == S_OK) read = request->responseBody(&result.body);
    if (read != S_OK) result.hr = read;
    return result;
}

std::string text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// Lower-cased and sorted names make the comparison independent of the case and order on the wire.
// Repeats are kept, so a header sent twice shows up as an extra entry.
std::vector<std::string> headerNames(const servers::Request& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers)
        names.push_back(platform::ascii::lowered(name));
    std::sort(names.begin(), names.end());
    return names;
}

using vedoro_test::ScopedEnv;

TEST(HttpRequestTest, SendsTheBodyWithOnlyTheCallersHeaders) {
    // Several KB, as the RA body is: large enough for curl to want "Expect: 100-continue".
    std::string body(6000, 'x');
    // A zero byte in front would empty the body if it were handled as a C string, and the 0xFF at
    // the end is not valid UTF-8, so any conversion to text on the way would show.
    body[0] = '\0';
    body[5999] = '\xFF';
    // The cast gives both list elements the type const char16_t*; a bare nullptr has a type of its
    // own and the list's element type could not be deduced.
    for (const char16_t* contentType : {u"application/x-www-form-urlencoded", static_cast<const char16_t*>(nullptr)}) {
        SCOPED_TRACE(contentType == nullptr ? "no Content-Type set" : "Content-Type set");
        // A fresh tag on each pass keeps the other pass's request out of what recorded() returns,
        // which is why exactly one is expected below.
        std::string tag = servers::newTag();
        Exchange answer = post(urlOf(servers::Listener::https,
                                     servers::raPath(tag, "plain", {{"text", "seen"}})),
                               body, contentType);
        ASSERT_EQ(answer.hr, S_OK);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(text(answer.body), "seen");

        std::vector<servers::Request> seen = servers::recorded(tag);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].requestLine, "POST " + narrow(servers::raPath(tag, "plain", {{"text", "seen"}})) +
                                           " HTTP/1.1");
        EXPECT_EQ(seen[0].body, body);
        // The list has to be in sorted order to match headerNames(). content-type belongs between
        // content-length and host, hence the insert at begin() + 1. Comparing whole lists also
        // catches headers nobody asked for, such as Accept, User-Agent or Expect.
        std::vector<std::string> expected = {"content-length", "host"};
        if (contentType != nullptr) expected.insert(expected.begin() + 1, "content-type");
        EXPECT_EQ(headerNames(seen[0]), expected);
    }
}

// hr tells whether an exchange took place and status tells what the server thought of it. A 404
// therefore arrives as S_OK with 404 in status, and callers must look at both.
TEST(HttpRequestTest, StatusOtherThan200IsNoFailureOfTheRequest) {
    std::string tag = servers::newTag();
    Exchange answer =
        post(urlOf(servers::Listener::http, servers::raPath(tag, "status", {{"code", "404"}})), "a=1");
    ASSERT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.status, 404);
}

TEST(HttpRequestTest, AnswerBeyondTheCapEndsTheTransferThereAndKeepsItsStatus) {
    struct Case {
        const char* mode;
        const char* code;
        // Length of the whole answer body, the leading "cmsresp=" included.
        std::size_t bytes;
        HRESULT hr;
    };
    // The first two cases sit on either side of the limit: exactly kResponseCap bytes is a
    // complete answer, one byte more is a cut one. The third shows that a cut does not hide a
    // status other than 200.
    const Case cases[] = {
        {"size", "200", kResponseCap, S_OK},
        {"size", "200", kResponseCap + 1, S_FALSE},
        {"status", "404", 2 * kResponseCap, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.bytes));
        std::string tag = servers::newTag();
        Exchange answer = post(
            urlOf(servers::Listener::http,
                  servers::raPath(tag, c.mode, {{"code", c.code}, {"bytes", std::to_string(c.bytes)}})),
            "a=1");
        EXPECT_EQ(answer.hr, c.hr);
        EXPECT_EQ(answer.status, std::stoi(c.code));
        // For kResponseCap + 1 bytes this expects kResponseCap: the body is filled right up to the
        // cap and only the excess is dropped. The prefix check after it shows that the front of
        // the answer is the part that was kept.
        ASSERT_EQ(answer.body.size(), std::min(c.bytes, kResponseCap));
        EXPECT_EQ(text(answer.body).substr(0, 8), "cmsresp=");
    }
}

TEST(HttpRequestTest, RedirectsAreFollowedButNoHopGoesFromHttpsToHttp) {
    using servers::Listener;
    struct Case {
        const char* name;
        std::vector<Listener> hops;  // the first URL's listener, then each redirect's
        const char* code;
        std::size_t asked;  // requests the servers see: the hops before the refused one
        HRESULT hr;
    };
    // asked counts the hops up to the first step from https to http. For http, https, http that is
    // 2: the first two servers each answer with a redirect and the third must never hear from the
    // client.
    const Case cases[] = {
        {"https to https, 307 keeps the POST", {Listener::https, Listener::https}, "307", 2, S_OK},
        {"https to https, 302", {Listener::https, Listener::https}, "302", 2, S_OK},
        {"http to http to https", {Listener::http, Listener::http, Listener::https}, "307", 3, S_OK},
        {"https to http, 307", {Listener::https, Listener::http}, "307", 1, kHttpERedirectFailed},
        {"https to http, 302", {Listener::https, Listener::http}, "302", 1, kHttpERedirectFailed},
        {"http to https to http, 307", {Listener::http, Listener::https, Listener::http}, "307", 2,
         kHttpERedirectFailed},
        {"http to https to http, 302", {Listener::http, Listener::https, Listener::http}, "302", 2,
         kHttpERedirectFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tag = servers::newTag();
        // Built from the last hop back: each redirect names the URL of the hop after it.
        std::u16string url = urlOf(c.hops.back(), servers::raPath(tag, "plain", {{"text", "landed"}}));
        // The test i-- > 0 compares before it decrements, so an unsigned index can run down to 0
        // and stop. With three hops the body runs for i = 1 and then i = 0, each time wrapping the
        // URL built so far into the "to" value of the hop before it.
        for (std::size_t i = c.hops.size() - 1; i-- > 0;)
            url = urlOf(c.hops[i], servers::raPath(tag, "redirect", {{"to", narrow(url)}, {"code", c.code}}));
        Exchange answer = post(url, "a=1");
        EXPECT_EQ(answer.hr, c.hr);
        std::vector<servers::Request> seen = servers::recorded(tag);
        // Counted at the servers, not at the client: a client that sent the request in the clear
        // and only then reported the error would return the right code and still fail here.
        EXPECT_EQ(seen.size(), c.asked) << "no request goes to http after https";
        if (c.hr == S_OK) {
            EXPECT_EQ(text(answer.body), "landed");
            // Only 307 obliges the client to repeat method and body, so the 302 cases say nothing
            // about either. The size check also keeps back() from running on an empty list when
            // nothing was recorded.
            if (std::string(c.code) == "307" && seen.size() == c.asked) {
                EXPECT_EQ(seen.back().requestLine.substr(0, 5), "POST ");
                EXPECT_EQ(seen.back().body, "a=1");
            }
        }
    }
}

TEST(HttpRequestTest, AnswerWithoutAStatusLineIsInvalid) {
    // Three ways to lack a status line: a line that is not HTTP, a bare body with no head at all,
    // and an HTTP version followed by something that is not a number.
    const char* answers[] = {"garbage\r\n", "cmsresp=QUJD", "HTTP/1.1 abc\r\n\r\n"};
    for (const char* raw : answers) {
        SCOPED_TRACE(raw);
        std::string tag = servers::newTag();
        Exchange answer = post(urlOf(servers::Listener::http, servers::raPath(tag, "raw", {{"text", raw}})), "a=1");
        EXPECT_EQ(answer.hr, kHttpEInvalidServerResponse);
    }
    // The same after a redirect: the hop that answered nonsense is not a refused redirect.
    std::string tag = servers::newTag();
    std::u16string target = urlOf(servers::Listener::http, servers::raPath(tag, "raw", {{"text", "garbage\r\n"}}));
    Exchange answer = post(urlOf(servers::Listener::http,
                                 servers::raPath(tag, "redirect", {{"to", narrow(target)}, {"code", "307"}})),
                           "a=1");
    EXPECT_EQ(answer.hr, kHttpEInvalidServerResponse);
    // Both hops carry the same tag, so two requests prove that the redirect was followed and that
    // the error belongs to the second answer.
    EXPECT_EQ(servers::recorded(tag).size(), 2u);
}

// Connections are kept across request objects: the next post to the same server goes over
// the connection of the last one.
TEST(HttpRequestTest, NextPostsGoOverTheKeptConnection) {
    for (servers::Listener listener : {servers::Listener::http, servers::Listener::https}) {
        SCOPED_TRACE(listener == servers::Listener::http ? "http" : "https");
        // One tag for all three posts, so a single recorded() call returns them in the order they
        // were sent.
        std::string tag = servers::newTag();
        for (const char* answer : {"one", "two", "three"}) {
            Exchange reply = post(urlOf(listener, servers::raPath(tag, "plain", {{"text", answer}})), "a=1");
            ASSERT_EQ(reply.hr, S_OK);
            EXPECT_EQ(text(reply.body), answer);
        }
        std::vector<servers::Request> seen = servers::recorded(tag);
        ASSERT_EQ(seen.size(), 3u);
        // Checked first because three empty identifiers would be equal to each other and the two
        // comparisons below would pass without proving anything.
        EXPECT_FALSE(seen[0].connection.empty());
        EXPECT_EQ(seen[1].connection, seen[0].connection);
        EXPECT_EQ(seen[2].connection, seen[0].connection);
    }
}

// A kept connection the server gave up is not used again: the next post opens another (and
// over TLS resumes the session) and its request reaches the server once. One the server
// ended without answering a request that had reached it is no reason to send it again.
TEST(HttpRequestTest, AKeptConnectionTheServerEndedCarriesNoRequestTwice) {
    // Three posts per listener: one that leaves a connection behind, one after the server has
    // dropped it, and one whose connection the server ends instead of answering. Plain and TLS
    // connections run the same steps because the end of an idle connection looks different to the
    // client on each.
    for (servers::Listener listener : {servers::Listener::http, servers::Listener::https}) {
        bool https = listener == servers::Listener::https;
        SCOPED_TRACE(https ? "https" : "http");
        std::string tag = servers::newTag();
        ASSERT_EQ(post(urlOf(listener, servers::raPath(tag, "plain", {{"text", "x"}})), "a=1").hr, S_OK);
        // The test servers close a connection that stays idle for a second (over TLS with a
        // close notification first, which a reader could take for the start of an answer).
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Exchange after = post(urlOf(listener, servers::raPath(tag, "plain", {{"text", "after"}})), "a=2");
        ASSERT_EQ(after.hr, S_OK);
        EXPECT_EQ(text(after.body), "after");
        // The server has already received this request, so the client cannot know whether it was
        // acted on. Repeating a POST might carry it out twice, so the error must reach the caller.
        EXPECT_EQ(post(urlOf(listener, servers::raPath(tag, "close")), "a=3").hr, kHttpEConnectionAborted);

        std::vector<servers::Request> seen = servers::recorded(tag);
        // One entry each for the bodies a=1, a=2 and a=3. A silent retry of the closed post would
        // make it four.
        ASSERT_EQ(seen.size(), 3u) << "each request once";
        EXPECT_EQ(seen[1].body, "a=2");
        EXPECT_NE(seen[1].connection, seen[0].connection);
        EXPECT_EQ(seen[1].tls, https ? servers::Request::Tls::resumed : servers::Request::Tls::plain);
        EXPECT_EQ(seen[2].connection, seen[1].connection) << "the close came on a kept connection";
    }
}

// The system's CAs are read once, not by every handshake; a change of what the store is
// made of (the setting, or the file it names) takes effect with the next post, which then
// uses nothing that was verified under the old trust.
TEST(HttpRequestTest, TrustStoreIsBuiltOncePerTrust) {
    const char* caFile = std::getenv("VEDORO_HTTP_CA_FILE");
    ASSERT_NE(caFile, nullptr) << "the test world is not up";
    std::string tag = servers::newTag();
    // All listeners are asked under one tag. A post that fails in the handshake never gets as far
    // as a request and so leaves no record, which the count at the end relies on.
    auto postTo = [&tag](servers::Listener listener) {
        return post(urlOf(listener, servers::raPath(tag, "plain", {{"text", "x"}})), "a=1").hr;
    };
    ASSERT_EQ(postTo(servers::Listener::https), S_OK);
    // Taken as a baseline and not expected to be 1, since earlier tests in the same process may
    // already have caused a build. Later checks are all relative to it.
    const unsigned long built = trustStoreBuilds();
    ASSERT_GE(built, 1u);
    // New connections, each a full handshake verified against the same store.
    EXPECT_EQ(postTo(servers::Listener::httpsUntrusted), kHttpESecureInvalidCa);
    // The wrong host name and the untrusted issuer have to stay distinguishable, so each has its
    // own code.
    EXPECT_EQ(postTo(servers::Listener::httpsWrongHost), kHttpESecureCertCnInvalid);
    EXPECT_EQ(postTo(servers::Listener::https), S_OK);
    EXPECT_EQ(trustStoreBuilds(), built) << "no second load of the CAs";

    vedoro_test::TempDir dir;
    const std::string copy = dir.file("ca.pem");
    // The copy is made before any ScopedEnv changes the variable, because a pointer obtained from
    // getenv may no longer be valid after that.
    std::filesystem::copy_file(caFile, copy);
    {
        // The override lasts until the closing brace. The same listener that was accepted a moment
        // ago must now be refused, which only happens if the pooled connection and the saved
        // session are dropped with the old store.
        ScopedEnv none("VEDORO_HTTP_CA_FILE", nullptr);
        EXPECT_EQ(postTo(servers::Listener::https), kHttpESecureInvalidCa)
            << "the kept connection and session were verified with the test CA";
        EXPECT_EQ(trustStoreBuilds(), built + 1);
    }
    {
        // The certificates are the same as at the start, yet another path counts as another trust
        // and costs one build. The second post below finds the store current, so the total stops
        // at built + 2.
        ScopedEnv other("VEDORO_HTTP_CA_FILE", copy.c_str());
        EXPECT_EQ(postTo(servers::Listener::https), S_OK);
        EXPECT_EQ(postTo(servers::Listener::https), S_OK);
        EXPECT_EQ(trustStoreBuilds(), built + 2);
        // The same name, another content: what the file now holds is no CA.
        std::ofstream(copy, std::ios::trunc) << "not a certificate\n";
        // The stream above is a temporary that closes at the end of its statement, so the new
        // content is on disk before this post. A file that yields no CA gives a different code
        // from a certificate that the store does not vouch for.
        EXPECT_EQ(postTo(servers::Listener::https), kHttpESecureFailure);
    }
    // Both overrides have ended, so the original file is in force again and the earlier failure
    // must not stick.
    EXPECT_EQ(postTo(servers::Listener::https), S_OK);
    std::vector<servers::Request> seen = servers::recorded(tag);
    // Records 0 and 1 come from the original trust, 2 and 3 from the copied file and 4 from the
    // post just above. The four refused handshakes are absent, which makes record 2 the first
    // request under a new trust.
    ASSERT_EQ(seen.size(), 5u) << "the trusted listener, five times";
    EXPECT_NE(seen[2].connection, seen[1].connection) << "a new trust, a new connection";
    EXPECT_EQ(seen[2].tls, servers::Request::Tls::full) << "and a new session";
    EXPECT_EQ(seen[3].connection, seen[2].connection);
}

// A TCP listener on a free loopback port: its socket (none on failure), its port and address.
platform::Fd listenOnLoopback(int backlog, int* port, sockaddr_in* bound = nullptr) {
    platform::Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    // Zero-initialised, so sin_port is 0 and bind lets the kernel choose a free port. getsockname
    // below then overwrites the address with the port actually chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The conditions run in order and stop at the first failure. In that case *port is left
    // untouched, so callers that start it at 0 can take 0 to mean that there is no listener.
    if (!listener || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener.get(), backlog) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    *port = ntohs(address.sin_port);
    // Handed out with the port still in network byte order, ready to be passed to connect.
    if (bound != nullptr) *bound = address;
    return listener;
}

// A server that answers 200 with a body it sends one byte at a time.
class TricklingServer {
  public:
    // Serves a single connection on its own thread. The thread captures this and uses listener_,
    // so the listener is set up before the thread starts and the object has to stay where it is
    // until the destructor has joined it.
    TricklingServer(std::string body, std::chrono::milliseconds gap) {
        listener_ = listenOnLoopback(1, &port_);
        if (!listener_) return;
        thread_ = std::thread([this, body = std::move(body), gap] {
            const platform::Fd accepted(accept(listener_.get(), nullptr, nullptr));
            if (!accepted) return;
            const int connection = accepted.get();
            std::string request;
            char chunk[4096];
            // Reads until the blank line that ends the request headers, which may arrive in
            // several pieces. A closed or failed connection ends the loop as well.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = recv(connection, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                request.append(chunk, static_cast<std::size_t>(got));
            }
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            // MSG_NOSIGNAL turns a send to a client that has gone into an error return. Without it
            // SIGPIPE would end the whole test process.
            bool ok = ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            // The pause comes before every byte, the first included, so six bytes at 300 ms take
            // about 1.8 s. The first failed send ends the loop.
            for (std::size_t i = 0; ok && i < body.size(); ++i) {
                std::this_thread::sleep_for(gap);
                ok = ::send(connection, &body[i], 1, MSG_NOSIGNAL) == 1;
            }
        });
    }
    ~TricklingServer() {
        // Shutting the listener down wakes an accept that no client ever answered; otherwise the
        // join below would wait for ever. The socket itself is closed only after the join, when
        // the members are destroyed.
        if (listener_) shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

  private:
    platform::Fd listener_;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpRequestTest, ReceiveTimeOutCountsSilenceNotTheWholeAnswer) {
    // Six bytes 300 ms apart take longer than the 1 s time-out, but the server never goes
    // quiet for that long.
    ScopedEnv timeout("VEDORO_HTTP_RECEIVE_TIMEOUT_MS", "1000");
    TricklingServer server("abcdef", std::chrono::milliseconds(300));
    ASSERT_NE(server.port(), 0);
    auto start = std::chrono::steady_clock::now();
    Exchange answer = post(u"http://127.0.0.1:" + widen(std::to_string(server.port())) + u"/", "a=1");
    // The nominal 1.8 s lies above this bound and the bound lies above the 1 s time-out, so
    // passing it proves that the answer really did outlast the time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_EQ(answer.hr, S_OK);
    EXPECT_EQ(text(answer.body), "abcdef");
}

// A trickle of a byte a second, of the headers or of the body, outlasts any silence rule;
// the whole post's deadline ends it. An answer that is merely slow ends within it.
TEST(HttpRequestTest, WholePostDeadlineEndsATrickleOfHeadersOrBody) {
    ScopedEnv total("VEDORO_HTTP_TOTAL_TIMEOUT_MS", "3000");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
    const std::string body(40, 't');
    struct Case {
        const char* name;
        servers::Query query;
        HRESULT hr;
    };
    // With a byte a second the 40 body bytes need about 40 s against a deadline of 3 s. In the
    // second case the 39 header bytes drip too, so time runs out before the headers are complete.
    // At 25 ms a byte the body takes about 1 s and fits.
    const Case cases[] = {
        {"body trickles", {{"head", head}, {"text", body}, {"gap", "1000"}}, kHttpETimeout},
        {"headers trickle", {{"text", head + body}, {"gap", "1000"}}, kHttpETimeout},
        {"slow answer", {{"head", head}, {"text", body}, {"gap", "25"}}, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        Exchange answer =
            post(urlOf(servers::Listener::http, servers::raPath(servers::newTag(), "raw", c.query)), "a=1");
        EXPECT_EQ(answer.hr, c.hr);
        // The trickle alone would take 40 s, the low-speed floor half a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        if (c.hr == S_OK) {
            EXPECT_EQ(text(answer.body), body);
        }
    }
}

// Without a deadline close enough, a trickle under the low-speed floor ends once it has
// kept to it for the floor's period (half a minute while the receive time-out is shorter).
TEST(HttpRequestTest, LowSpeedFloorEndsATrickleBeforeTheDeadline) {
    // Ten minutes puts the deadline out of reach, and a byte each second never leaves the 5 s of
    // silence that the receive time-out needs. That leaves the low-speed floor as the rule that
    // can end this transfer.
    ScopedEnv total("VEDORO_HTTP_TOTAL_TIMEOUT_MS", "600000");
    ScopedEnv receive("VEDORO_HTTP_RECEIVE_TIMEOUT_MS", "5000");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    auto start = std::chrono::steady_clock::now();
    // The server gives up after a minute, which the client would see as an aborted answer.
    Exchange answer = post(urlOf(servers::Listener::http,
                                 servers::raPath(servers::newTag(), "raw",
                                                 {{"head", head}, {"text", std::string(100, 't')}, {"gap", "1000"}})),
                           "a=1");
    EXPECT_EQ(answer.hr, kHttpETimeout);
    // The bound lies between the floor's half minute and the minute after which the server gives
    // up, so the end must have come from the client.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(55));
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so
// a connect to it never completes.
class FullListener {
  public:
    // Leaves port_ at 0 when no listener could be made, which the test checks before it connects.
    FullListener() {
        sockaddr_in address{};
        listener_ = listenOnLoopback(0, &port_, &address);
        if (!listener_) return;
        const socklen_t length = sizeof address;
        // Even a backlog of 0 leaves room for a connection on Linux, so several attempts are made
        // to use it up. The sockets are non-blocking because a connect that the kernel drops would
        // otherwise hang here; its result is ignored, since a pending attempt is as expected as a
        // completed one.
        for (int i = 0; i < 4; ++i) {
            platform::Fd filler(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            connect(filler.get(), reinterpret_cast<sockaddr*>(&address), length);
            fillers_.push_back(std::move(filler));
        }
        // Gives the handshakes started above time to reach the queue, so that the test's own
        // connect finds it full.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    int port() const { return port_; }

  private:
    platform::Fd listener_;
    int port_ = 0;
    std::vector<platform::Fd> fillers_;  // closed before the listener
};

TEST(HttpRequestTest, ConnectTimeOutBoundsAConnectionThatNeverCompletes) {
    ScopedEnv timeout("VEDORO_HTTP_CONNECT_TIMEOUT_MS", "1000");
    FullListener server;
    ASSERT_NE(server.port(), 0);
    auto start = std::chrono::steady_clock::now();
    Exchange answer = post(u"http://127.0.0.1:" + widen(std::to_string(server.port())) + u"/", "a=1");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.hr, kHttpETimeout);
    // The lower bound rules out a connection that was simply refused, which would return at once.
    // The upper one leaves nine seconds of slack over the configured 1000 ms for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(HttpRequestTest, MisuseGivesAnErrorAndSendsNothing) {
    std::string tag = servers::newTag();
    std::u16string url = urlOf(servers::Listener::http, servers::raPath(tag, "plain", {{"text", "x"}}));
    struct Case {
        const char* name;
        // A plain function pointer, which only lambdas without captures convert to. That is why
        // the URL comes in as a parameter.
        HRESULT (*run)(XmlHttpRequest&, const std::u16string&);
        HRESULT hr;
    };
    // Cases that need an opened request return open's own code if open fails, so an unexpected
    // refusal there shows up in the comparison. Where the bad part is in the URL, either open or
    // send may be the call that rejects it.
    const Case cases[] = {
        {"send before open",
         [](XmlHttpRequest& r, const std::u16string&) { return r.send(nullptr, 0); }, E_PENDING_STATE},
        {"header before open",
         [](XmlHttpRequest& r, const std::u16string&) { return r.setRequestHeader(u"A", u"b"); },
         E_PENDING_STATE},
        {"status before send",
         [](XmlHttpRequest& r, const std::u16string& u) {
             std::int32_t status = 0;
             HRESULT hr = r.open(u"POST", u, false);
             return hr != S_OK ? hr : r.status(&status);
         },
         E_PENDING_STATE},
        {"body before send",
         [](XmlHttpRequest& r, const std::u16string& u) {
             std::vector<unsigned char> body;
             HRESULT hr = r.open(u"POST", u, false);
             return hr != S_OK ? hr : r.responseBody(&body);
         },
         E_PENDING_STATE},
        {"asynchronous", [](XmlHttpRequest& r, const std::u16string& u) { return r.open(u"POST", u, true); },
         E_INVALIDARG},
        {"another method", [](XmlHttpRequest& r, const std::u16string& u) { return r.open(u"GET", u, false); },
         E_INVALIDARG},
        {"another scheme",
         [](XmlHttpRequest& r, const std::u16string&) { return r.open(u"POST", u"ftp://127.0.0.1/", false); },
         E_INVALIDARG},
        {"user information in the host",
         [](XmlHttpRequest& r, const std::u16string& u) {
             HRESULT hr = r.open(u"POST", u"http://name@" + u.substr(7), false);
             return hr != S_OK ? hr : r.send(nullptr, 0);
         },
         E_INVALIDARG},
        {"user and password in the host",
         [](XmlHttpRequest& r, const std::u16string& u) {
             HRESULT hr = r.open(u"POST", u"http://name:secret@" + u.substr(7), false);
             return hr != S_OK ? hr : r.send(nullptr, 0);
         },
         E_INVALIDARG},
        {"empty user information",
         [](XmlHttpRequest& r, const std::u16string& u) {
             // The @ alone is enough to be refused, even with no name in front of it.
             HRESULT hr = r.open(u"POST", u"http://@" + u.substr(7), false);
             return hr != S_OK ? hr : r.send(nullptr, 0);
         },
         E_INVALIDARG},
        {"host runs into the path",
         [](XmlHttpRequest& r, const std::u16string&) {
             // Without a slash after the port, "80cgi" is neither a port number nor the start of a
             // path.
             return r.open(u"POST", u"http://127.0.0.1:80cgi/x", false);
         },
         E_INVALIDARG},
        {"header value starts a new line",
         [](XmlHttpRequest& r, const std::u16string& u) {
             HRESULT hr = r.open(u"POST", u, false);
             // Written out as it is, this value would end its own line and add a second header to
             // the request.
             return hr != S_OK ? hr : r.setRequestHeader(u"A", u"b\r\nX-Injected: 1");
         },
         E_INVALIDARG},
        {"header name with a colon",
         [](XmlHttpRequest& r, const std::u16string& u) {
             HRESULT hr = r.open(u"POST", u, false);
             // The first colon ends a header name on the wire, so this would be read as header A
             // with the value "b: c".
             return hr != S_OK ? hr : r.setRequestHeader(u"A: b", u"c");
         },
         E_INVALIDARG},
        {"null body with a length",
         [](XmlHttpRequest& r, const std::u16string& u) {
             HRESULT hr = r.open(u"POST", u, false);
             // It is the length of 3 that makes the null pointer wrong. Other cases here pass null
             // with 0 and get the error for their state or URL instead.
             return hr != S_OK ? hr : r.send(nullptr, 3);
         },
         E_POINTER},
        {"null status",
         [](XmlHttpRequest& r, const std::u16string&) { return r.status(nullptr); }, E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so no state carries over. The null status case therefore
        // runs on a request that was never opened, and expecting E_POINTER there means that the
        // pointer is checked before the state.
        XmlHttpRequestPtr request;
        ASSERT_EQ(createXmlHttpRequest(&request), S_OK);
        EXPECT_EQ(c.run(*request, url), c.hr);
    }
    // Covers the cases built from url, since they share its tag. One request that slipped out in
    // any of them would be recorded here.
    EXPECT_TRUE(servers::recorded(tag).empty());
}

TEST(HttpRequestTest, CreationFailureLeavesNoObject) {
    XmlHttpRequestPtr request;
    // The pointer has to hold a real object first; otherwise the null check after the failed
    // creation would prove nothing.
    ASSERT_EQ(createXmlHttpRequest(&request), S_OK);
    ASSERT_NE(request, nullptr);
    const HRESULT classNotRegistered = static_cast<HRESULT>(0x80040154);
    // Stays in force until it is set back to S_OK, also for later tests. The checks up to that
    // point are EXPECT and not ASSERT, because an ASSERT that failed would leave the test before
    // the reset.
    setCreateFailure(classNotRegistered);
    EXPECT_EQ(createXmlHttpRequest(&request), classNotRegistered);
    EXPECT_EQ(request, nullptr) << "what the pointer held is released first";
    setCreateFailure(S_OK);
    EXPECT_EQ(createXmlHttpRequest(&request), S_OK);
    EXPECT_NE(request, nullptr);
}

TEST(HttpRequestTest, ErrorTexts) {
    // Every code listed here must have a text of its own. A code added to the list without one
    // would fall back to the "Unknown error" wording and fail below.
    const HRESULT own[] = {E_POINTER,
                           E_OUTOFMEMORY,
                           E_INVALIDARG,
                           E_UNEXPECTED,
                           E_PENDING_STATE,
                           kHttpETimeout,
                           kHttpENameNotResolved,
                           kHttpECannotConnect,
                           kHttpEConnectionAborted,
                           kHttpEConnectionReset,
                           kHttpESecureCertDateInvalid,
                           kHttpESecureCertCnInvalid,
                           kHttpESecureInvalidCa,
                           kHttpESecureFailure,
                           kHttpEInvalidServerResponse,
                           kHttpERedirectFailed};
    std::vector<std::u16string> seen;
    for (HRESULT hr : own) {
        std::u16string message = errorText(hr);
        SCOPED_TRACE(narrow(message));
        EXPECT_GT(message.size(), 1u);
        EXPECT_NE(message.back(), u'\n');
        // rfind with position 0 can only match at the very start, so this is a test for the prefix
        // and not a search through the message.
        EXPECT_EQ(message.rfind(u"Unknown error", 0), std::u16string::npos);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), message), seen.end()) << "texts differ";
        seen.push_back(message);
    }

    struct Case {
        // Unsigned, because values such as 0x80040201 do not fit a signed 32-bit integer and would
        // not be accepted inside the braces. The cast to HRESULT happens at the call.
        std::uint32_t hr;
        const char16_t* text;
    };
    // The dispatch number is the code minus 0x80040200: 0x80040201 gives 1 and 0x8004FFFF gives
    // 65535 - 512 = 65023. The codes just outside, 0x80040200 and 0x80050000, fall back to the
    // unknown text. The last case shows that the hex digits are printed without leading zeros.
    const Case others[] = {
        {0x80040201, u"IDispatch error #1"},
        {0x8004FFFF, u"IDispatch error #65023"},
        {0x80040200, u"Unknown error 0x80040200"},
        {0x80050000, u"Unknown error 0x80050000"},
        {0x800C0005, u"Unknown error 0x800C0005"},
        {0x0001ABCD, u"Unknown error 0x1ABCD"},
    };
    for (const Case& c : others) EXPECT_EQ(errorText(static_cast<HRESULT>(c.hr)), c.text);
}

}  // namespace
