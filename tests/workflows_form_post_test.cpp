// The form post against the test world's servers: URL, status and COM failures, what is
// left in reply and in the body buffer, and what the server received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/http_request.h"
#include "support/scoped_env.h"
#include "support/test_servers.h"
#include "workflows/cms_exchange.h"
#include "workflows/form_post.h"

namespace {

using namespace workflows;
namespace http = platform::http;
namespace servers = vedoro_test::servers;
using servers::Listener;

// Size of the RA body buffer. It is far larger than the CMS one, so a post that wiped a fixed
// number of bytes instead of the room it was given would be noticed.
constexpr std::size_t kRaBodyRoom = 8192;
// Not zero, because a successful post fills the unused part of the reply with zeros, and a stray
// wipe has to be told apart from an untouched buffer.
constexpr char kReplyFill = 0x5A;
constexpr std::int32_t kReplyLengthFill = 77;

// These two convert one unit at a time and are right for ASCII alone, which is what the hosts,
// ports, paths and digits here consist of. An error message passed through narrow() is meant for
// the failure output, not for a comparison.
std::u16string widen(const std::string& text) { return {text.begin(), text.end()}; }
std::string narrow(const std::u16string& text) { return {text.begin(), text.end()}; }

std::u16string comError(platform::HRESULT hr) {
    return u"COM ERROR (" + widen(std::to_string(hr)) + u"): " + http::errorText(hr) + u"\n";
}

// The members of one operation object that a post reads and writes, filled so that any
// write to them shows.
struct PostTarget {
    // The size of this vector is the room of the body, while bodyLength is how much of it is sent.
    // A post gets both, since it sends the count but clears the whole room.
    std::vector<char> body;
    std::size_t bodyLength;
    char reply[kReplyRoom];
    std::int32_t replyLength = kReplyLengthFill;
    std::u16string errorMessage;

    // The part to be sent runs through the alphabet and starts again at 'a' after 26 bytes, so a
    // shifted or shortened body does not match. Behind it stands 'b', which would show up in what
    // the server received if too much were sent. The default of 471 is the length of a CMS
    // request.
    explicit PostTarget(std::size_t room = kRequestBodyRoom, std::size_t length = 471)
        : body(room, 'b'), bodyLength(length) {
        std::memset(reply, kReplyFill, sizeof reply);
        for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<char>('a' + i % 26);
    }

    int post(const std::u16string& host, const std::u16string& port, const std::u16string& path,
             PostCodes codes = kCmsPostCodes) {
        return postForm(host, port, path, body.data(), bodyLength, body.size(), reply, &replyLength,
                        &errorMessage, codes);
    }
    // Takes host and port text from the listener, for tests in which the pairing of scheme and
    // server is not the point.
    int post(Listener listener, const std::u16string& path, PostCodes codes = kCmsPostCodes) {
        return post(servers::host(listener), servers::port(listener), path, codes);
    }

    // Take this copy before posting: once the body has been handed over, the buffer is zeroed.
    std::string sentBody() const { return std::string(body.data(), bodyLength); }
    bool bodyZero() const {
        return std::all_of(body.begin(), body.end(), [](char c) { return c == 0; });
    }
    // Checks the length as well as the bytes, so a post that failed but still set replyLength is
    // caught.
    bool replyUntouched() const {
        return replyLength == kReplyLengthFill &&
               std::all_of(std::begin(reply), std::end(reply), [](char c) { return c == kReplyFill; });
    }
    // Needs a replyLength that a successful post has set. The answer is not terminated when it
    // fills the reply, so the count decides where it ends.
    std::string replyText() const { return std::string(reply, static_cast<std::size_t>(replyLength)); }
    // The answer at the start and zero in the rest of the 500 bytes.
    bool replyHolds(const std::string& answer) const {
        // The length is compared first because the two checks below rely on it: both read as many
        // bytes of the reply as the answer has.
        if (replyLength != static_cast<std::int32_t>(answer.size())) return false;
        if (std::memcmp(reply, answer.data(), answer.size()) != 0) return false;
        return std::all_of(reply + answer.size(), std::end(reply), [](char c) { return c == 0; });
    }
};

std::string headerValue(const servers::Request& request, const std::string& name, int* count) {
    std::string value;
    *count = 0;
    for (const auto& [key, text] : request.headers) {
        if (!platform::ascii::equalNoCase(key, name)) continue;
        ++*count;
        value = text;
    }
    return value;
}

// What the size mode answers: "cmsresp=" (or its start) and filler.
std::string sizeAnswer(std::size_t bytes) {
    // Follows the server's rule for short sizes, where the prefix itself is cut: 7 bytes give
    // "cmsresp", 8 add the '=', and 9 give "cmsresp=A".
    std::string answer(bytes, 'A');
    std::string prefix = "cmsresp=";
    for (std::size_t i = 0; i < bytes && i < prefix.size(); ++i) answer[i] = prefix[i];
    return answer;
}

// A loopback port with nothing listening on it.
int closedPort() {
    // Binding to port 0 lets the system choose a free port, and getsockname then tells which one.
    // The socket never listens and is closed before the number is returned, so a connection to it
    // is refused. If a step fails, the result is 0.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

using vedoro_test::ScopedEnv;

TEST(FormUrlTest, SchemeFromThePortTextAndHostAndPathJoinedRaw) {
    struct Case {
        const char16_t* port;
        const char16_t* url;
    };
    // The port is compared as text, not as a number: "0443" and "443 " are not "443" and give
    // http. An empty port is no error and gives http too.
    const Case cases[] = {
        {u"443", u"https://cms.example.com/cgi-bin/x"}, {u"80", u"http://cms.example.com/cgi-bin/x"},
        {u"8443", u"http://cms.example.com/cgi-bin/x"}, {u"0443", u"http://cms.example.com/cgi-bin/x"},
        {u"443 ", u"http://cms.example.com/cgi-bin/x"}, {u" 443", u"http://cms.example.com/cgi-bin/x"},
        {u"", u"http://cms.example.com/cgi-bin/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formUrl(u"cms.example.com", c.port, u"/cgi-bin/x"), c.url) << narrow(c.port);
    // Neither a slash nor the port is put in: the path follows the host directly. A port in the
    // host text stays as it is, so the 8080 below is kept although the port argument says 80.
    EXPECT_EQ(formUrl(u"cms.example.com", u"443", u"cgi"), u"https://cms.example.comcgi");
    EXPECT_EQ(formUrl(u"cms.example.com:8080", u"80", u""), u"http://cms.example.com:8080");
}

TEST(FormPostTest, OnlyExactly443ReachesTheHttpsListener) {
    const char16_t* ports[] = {u"443", u"80", u"8443", u"0443", u"443 ", u" 443", u""};
    for (const char16_t* port : ports) {
        // Each port text is tried against both listeners, 14 posts in all. The host text already
        // names the listener's real port, so the port argument decides nothing but the scheme.
        for (Listener listener : {Listener::http, Listener::https}) {
            bool https = listener == Listener::https;
            SCOPED_TRACE(narrow(port) + (https ? " to the https listener" : " to the http listener"));
            std::string tag = servers::newTag();
            std::u16string path = servers::raPath(tag, "plain", {{"text", "answered"}});
            PostTarget target;
            std::string sent = target.sentBody();
            int result = target.post(servers::host(listener), port, path);
            // Checked before the two outcomes part, because the body is cleared either way: a
            // connection that fails over the wrong scheme has already taken its copy.
            EXPECT_TRUE(target.bodyZero());
            // True when scheme and listener agree: "443" with the https listener, or any other
            // text with the http one. That makes 7 of the 14 posts succeed.
            bool matches = (std::u16string(port) == u"443") == https;
            if (!matches) {
                EXPECT_EQ(result, OP_ERR_CMS_COM);
                EXPECT_TRUE(target.replyUntouched());
                EXPECT_TRUE(servers::recorded(tag).empty());
                continue;
            }
            ASSERT_EQ(result, OP_OK) << narrow(target.errorMessage);
            EXPECT_TRUE(target.replyHolds("answered"));
            EXPECT_TRUE(target.errorMessage.empty());
            std::vector<servers::Request> seen = servers::recorded(tag);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].requestLine, "POST " + narrow(path) + " HTTP/1.1");
            int hosts = 0;
            // The port text is nowhere: the host text alone names the server.
            EXPECT_EQ(headerValue(seen[0], "Host", &hosts), narrow(servers::host(listener)));
            EXPECT_EQ(seen[0].body, sent);
        }
    }
}

TEST(FormPostTest, HostAndPathAreJoinedWithNothingBetween) {
    std::string tag = servers::newTag();
    std::u16string path = servers::raPath(tag, "plain", {{"text", "joined"}});
    // The host text brings the slash, the path none.
    PostTarget joined;
    ASSERT_EQ(joined.post(servers::host(Listener::http) + u"/", u"80", path.substr(1)), OP_OK)
        << narrow(joined.errorMessage);
    EXPECT_TRUE(joined.replyHolds("joined"));
    ASSERT_EQ(servers::recorded(tag).size(), 1u);
    EXPECT_EQ(servers::recorded(tag)[0].requestLine, "POST " + narrow(path) + " HTTP/1.1");

    // Without a slash on either side the path runs on into the host's port number.
    PostTarget runOn;
    std::string before = runOn.sentBody();
    EXPECT_EQ(runOn.post(servers::host(Listener::http), u"80", path.substr(1)), OP_ERR_CMS_COM);
    EXPECT_EQ(runOn.errorMessage, comError(platform::E_INVALIDARG));
    EXPECT_TRUE(runOn.replyUntouched());
    EXPECT_EQ(runOn.sentBody(), before) << "open failed: the body was never copied";
    EXPECT_EQ(servers::recorded(tag).size(), 1u);
}

// User information in the host text would have the request carry credentials made from it.
TEST(FormPostTest, HostTextWithUserInformationIsRefusedAndSendsNothing) {
    const std::u16string host = servers::host(Listener::http);
    for (const std::u16string& cmsip : {u"name@" + host, u"name:secret@" + host, u"@" + host}) {
        SCOPED_TRACE(narrow(cmsip));
        std::string tag = servers::newTag();
        PostTarget target;
        std::string before = target.sentBody();
        EXPECT_EQ(target.post(cmsip, u"80", servers::raPath(tag, "plain", {{"text", "x"}}), kRaPostCodes),
                  OP_ERR_RA_COM);
        EXPECT_EQ(target.errorMessage, comError(platform::E_INVALIDARG));
        EXPECT_TRUE(target.replyUntouched());
        EXPECT_EQ(target.sentBody(), before) << "open failed: the body was never copied";
        EXPECT_TRUE(servers::recorded(tag).empty());
    }
}

TEST(FormPostTest, StatusOtherThan200LeavesReplyAloneWhateverTheBodysSize) {
    struct Case {
        const char* status;
        const char* bytes;  // the body's size, or the mode's own short body
    };
    const Case cases[] = {{"201", nullptr}, {"204", nullptr}, {"404", nullptr}, {"500", nullptr},
                          {"404", "600"},   {"404", "2097152"}, {"500", "2097152"}};
    for (PostCodes codes : {kCmsPostCodes, kRaPostCodes}) {
        for (const Case& c : cases) {
            const char* status = c.status;
            SCOPED_TRACE(std::string(status) + " with " + (c.bytes ? c.bytes : "a few") + " bytes" +
                         (codes.http == OP_ERR_CMS_HTTP ? " CMS" : " RA"));
            servers::Query query = {{"code", status}};
            if (c.bytes != nullptr) query.emplace_back("bytes", c.bytes);
            PostTarget target;
            std::string tag = servers::newTag();
            EXPECT_EQ(target.post(Listener::http, servers::raPath(tag, "status", query), codes), codes.http);
            EXPECT_EQ(target.errorMessage, u"HTTP STATUS =" + widen(status) + u"\n");
            EXPECT_TRUE(target.replyUntouched());
            EXPECT_TRUE(target.bodyZero());
        }
    }
}

TEST(FormPostTest, NoRequestObjectFailsTheFirstCallWithEPointer) {
    for (PostCodes codes : {kCmsPostCodes, kRaPostCodes}) {
        SCOPED_TRACE(codes.com);
        std::string tag = servers::newTag();
        PostTarget target;
        std::string before = target.sentBody();
        http::setCreateFailure(static_cast<platform::HRESULT>(0x80040154));
        int result = target.post(Listener::http, servers::raPath(tag, "plain", {{"text", "x"}}), codes);
        http::setCreateFailure(platform::S_OK);
        EXPECT_EQ(result, codes.com);
        EXPECT_EQ(target.errorMessage, u"COM ERROR (-2147467261): " + http::errorText(platform::E_POINTER) + u"\n");
        EXPECT_TRUE(target.replyUntouched());
        EXPECT_EQ(target.sentBody(), before) << "no object: the body was never copied";
        EXPECT_TRUE(servers::recorded(tag).empty());
    }
}

TEST(FormPostTest, BodyCountBeyondItsRoomIsRefusedAndTouchesNothing) {
    for (std::int32_t count : {-1, static_cast<std::int32_t>(kRequestBodyRoom) + 1}) {
        SCOPED_TRACE(count);
        CmsExchange exchange;
        std::memset(exchange.requestBody, 'q', sizeof exchange.requestBody);
        std::memset(exchange.reply, kReplyFill, sizeof exchange.reply);
        exchange.requestBodyLength = count;
        exchange.replyLength = kReplyLengthFill;
        std::string tag = servers::newTag();
        std::u16string errorMessage;
        EXPECT_EQ(postCmsRequest(&exchange, servers::host(Listener::http), u"80",
                                 servers::raPath(tag, "plain", {{"text", "x"}}), &errorMessage),
                  OP_ERR_CMS_COM);
        EXPECT_EQ(errorMessage, comError(platform::E_INVALIDARG));
        EXPECT_TRUE(std::all_of(std::begin(exchange.requestBody), std::end(exchange.requestBody),
                                [](char c) { return c == 'q'; }));
        EXPECT_EQ(exchange.replyLength, kReplyLengthFill);
        EXPECT_EQ(exchange.reply[0], kReplyFill);
        EXPECT_TRUE(servers::recorded(tag).empty());
    }
}

TEST(FormPostTest, AnswerLandsAtTheStartOfAZeroFilledReply) {
    // The sizes lie around the two limits: 7, 8 and 9 around the 8 characters of "cmsresp=", 499
    // and 500 at the end of the reply. At 500 no zero byte is left behind the answer, so a reader
    // has to go by replyLength and not by a terminator.
    for (std::size_t bytes : {0u, 1u, 7u, 8u, 9u, 499u, 500u}) {
        SCOPED_TRACE(bytes);
        PostTarget target;
        std::string tag = servers::newTag();
        ASSERT_EQ(target.post(Listener::https, servers::raPath(tag, "size", {{"bytes", std::to_string(bytes)}})),
                  OP_OK)
            << narrow(target.errorMessage);
        EXPECT_TRUE(target.replyHolds(sizeAnswer(bytes)));
        EXPECT_TRUE(target.bodyZero());
        EXPECT_TRUE(target.errorMessage.empty());
    }
}

// The reply parsers read at most the reply's 500 bytes: of a longer answer, also one beyond
// the transfer's cap, the reply holds the first 500.
TEST(FormPostTest, AnswerLongerThanTheReplyLeavesItsFirst500Bytes) {
    for (std::size_t bytes : {std::size_t{501}, std::size_t{4096}, http::kResponseCap + 1, 2 * http::kResponseCap}) {
        SCOPED_TRACE(bytes);
        PostTarget target;
        std::string tag = servers::newTag();
        ASSERT_EQ(target.post(Listener::http, servers::raPath(tag, "size", {{"bytes", std::to_string(bytes)}})),
                  OP_OK)
            << narrow(target.errorMessage);
        EXPECT_TRUE(target.replyHolds(sizeAnswer(kReplyRoom)));
        EXPECT_TRUE(target.errorMessage.empty());
        EXPECT_TRUE(target.bodyZero());
    }
}

TEST(FormPostTest, ASecondPostReplacesReplyOnlyOnSuccess) {
    PostTarget target;
    std::string tag = servers::newTag();
    ASSERT_EQ(target.post(Listener::http, servers::raPath(tag, "plain", {{"text", "the first answer"}})), OP_OK);
    // The first post has zeroed the body, so the following ones send three zero bytes. Their
    // content does not matter here, as this test is about the reply.
    target.bodyLength = 3;
    EXPECT_EQ(target.post(Listener::http, servers::raPath(tag, "status", {{"code", "404"}})), OP_ERR_CMS_HTTP);
    EXPECT_TRUE(target.replyHolds("the first answer"));
    EXPECT_EQ(target.post(Listener::http, servers::raPath(tag, "close")), OP_ERR_CMS_COM);
    EXPECT_TRUE(target.replyHolds("the first answer"));
    // The two failures before this left their messages here. It is emptied so that the check after
    // the last post shows that a success adds no text.
    target.errorMessage.clear();
    ASSERT_EQ(target.post(Listener::https, servers::raPath(tag, "plain", {{"text", "second"}})), OP_OK);
    // "the first answer" has 16 characters and "second" has 6, so bytes 6 to 15 must have been
    // cleared.
    EXPECT_TRUE(target.replyHolds("second")) << "the shorter answer leaves zero behind it";
    EXPECT_TRUE(target.errorMessage.empty());
    // The two failed posts are counted too: both reached the server, and the failure lay in what
    // came back.
    EXPECT_EQ(servers::recorded(tag).size(), 4u);
}

TEST(FormPostTest, RaBodyGoesWithOneContentTypeAndNoExpect) {
    // An RA body is a zero-terminated text of several KB in an 8192-byte buffer.
    PostTarget target(kRaBodyRoom, 5000);
    std::string sent = target.sentBody();
    std::string tag = servers::newTag();
    ASSERT_EQ(target.post(Listener::https, servers::raPath(tag, "accept"), kRaPostCodes), OP_OK)
        << narrow(target.errorMessage);
    EXPECT_EQ(target.replyText().substr(0, 6), "000000");
    EXPECT_TRUE(target.bodyZero()) << "all 8192 bytes";

    std::vector<servers::Request> seen = servers::recorded(tag);
    ASSERT_EQ(seen.size(), 1u);
    int count = 0;
    // libcurl gives a POST a Content-Type of its own unless one is set, so both the value and the
    // count of one matter.
    EXPECT_EQ(headerValue(seen[0], "Content-Type", &count), "application/x-www-form-urlencoded");
    EXPECT_EQ(count, 1);
    // Called for the count alone. libcurl can add "Expect: 100-continue" to larger posts by
    // itself, and the 5000 bytes are meant to be large enough to bring that out.
    headerValue(seen[0], "Expect", &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(headerValue(seen[0], "Content-Length", &count), "5000");
    EXPECT_EQ(seen[0].body, sent);
}

TEST(FormPostTest, TransportFailuresEndInBoundedTimeWithTheirHresult) {
    // The hang would otherwise last the default minute, the trickle the default deadline.
    ScopedEnv receive("VEDORO_HTTP_RECEIVE_TIMEOUT_MS", "1500");
    ScopedEnv total("VEDORO_HTTP_TOTAL_TIMEOUT_MS", "3000");
    std::string tag = servers::newTag();
    const std::string http = "http://" + narrow(servers::host(Listener::http));
    const std::string https = "https://" + narrow(servers::host(Listener::https));
    const std::string backToHttp =
        https + narrow(servers::raPath(tag, "redirect",
                                       {{"to", http + narrow(servers::raPath(tag, "plain", {{"text", "x"}}))},
                                        {"code", "307"}}));
    struct Case {
        const char* name;
        std::u16string host;
        std::u16string port;
        std::u16string path;
        platform::HRESULT hr;
    };
    const Case cases[] = {
        {"refused connection", u"127.0.0.1:" + widen(std::to_string(closedPort())), u"80", u"/x",
         http::kHttpECannotConnect},
        {"unknown host", u"no-such-host.invalid", u"80", u"/x", http::kHttpENameNotResolved},
        {"hang", servers::host(Listener::http), u"80", servers::raPath(tag, "hang"), http::kHttpETimeout},
        {"closed connection", servers::host(Listener::http), u"80", servers::raPath(tag, "close"),
         http::kHttpEConnectionAborted},
        {"untrusted certificate", servers::host(Listener::httpsUntrusted), u"443",
         servers::raPath(tag, "plain", {{"text", "x"}}), http::kHttpESecureInvalidCa},
        {"wrong-host certificate", servers::host(Listener::httpsWrongHost), u"443",
         servers::raPath(tag, "plain", {{"text", "x"}}), http::kHttpESecureCertCnInvalid},
        {"redirect from https to http", servers::host(Listener::https), u"443",
         servers::raPath(tag, "redirect",
                         {{"to", "http://" + narrow(servers::host(Listener::http)) +
                                     narrow(servers::raPath(tag, "plain", {{"text", "x"}}))}}),
         http::kHttpERedirectFailed},
        {"redirect from http to https and back to http", servers::host(Listener::http), u"80",
         servers::raPath(tag, "redirect", {{"to", backToHttp}, {"code", "307"}}), http::kHttpERedirectFailed},
        {"answer without a status line", servers::host(Listener::http), u"80",
         servers::raPath(tag, "raw", {{"text", "rcode=0&rdata=12345678"}}), http::kHttpEInvalidServerResponse},
        {"answer trickling a byte a second", servers::host(Listener::http), u"80",
         servers::raPath(tag, "raw",
                         {{"head", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n"},
                          {"text", std::string(30, 'x')},
                          {"gap", "1000"}}),
         http::kHttpETimeout},
    };
    for (PostCodes codes : {kCmsPostCodes, kRaPostCodes}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (codes.com == OP_ERR_CMS_COM ? " CMS" : " RA"));
            PostTarget target;
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(target.post(c.host, c.port, c.path, codes), codes.com);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
            EXPECT_EQ(target.errorMessage, comError(c.hr)) << narrow(target.errorMessage);
            EXPECT_TRUE(target.replyUntouched());
            EXPECT_TRUE(target.bodyZero());
        }
    }
}

// What the CMS finds as serviceid: Base64 of the SHA-1 of the ANSI text.
std::string serviceDigest(const std::string& ansi) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(ansi.data(), ansi.size(), digest, &size, EVP_sha1(), nullptr) != 1) return "";
    // The 20 bytes of SHA-1 become 28 characters, and EVP_EncodeBlock also writes a terminator, so
    // 29 bytes are used. The length it returns does not count the terminator.
    unsigned char base64[64];
    int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
    return std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length));
}

// The library's own request, posted through libcurl to the test CMS, which opens it with the
// private key and answers under the session key; the parse reads back the value it chose.
TEST(CmsRoundTripTest, RequestPostAndParseOverHttpAndHttps) {
    const char serial[] = "GC00000000012345";
    const std::string serviceID = "SVC-UNBLOCK-01";
    // The value is chosen here and sent to the server in the path, so finding it again in rdata
    // proves the whole way: request, decryption on the server, sealed answer and parse.
    const std::string chosen = "87654321";
    for (Listener listener : {Listener::http, Listener::https}) {
        SCOPED_TRACE(listener == Listener::http ? "http" : "https");
        CmsExchange exchange;
        std::unique_ptr<char[]> serialText(new char[17]());
        std::memcpy(serialText.get(), serial, 16);
        ASSERT_EQ(buildCmsRequest(&exchange, &serialText, SerialAfterRequest::release, widen(serviceID)),
                  OP_OK);
        // Copied now because the post clears the body, and the comparison with what the server
        // received comes after that.
        std::string sent(exchange.requestBody, static_cast<std::size_t>(exchange.requestBodyLength));

        std::string tag = servers::newTag();
        std::u16string errorMessage;
        ASSERT_EQ(postCmsRequest(&exchange, servers::host(listener), servers::port(listener),
                                 servers::cmsPath(tag, "encrypt", {{"text", "rcode=0&rdata=" + chosen}}),
                                 &errorMessage),
                  OP_OK)
            << narrow(errorMessage);
        EXPECT_TRUE(std::all_of(std::begin(exchange.requestBody), std::end(exchange.requestBody),
                                [](char c) { return c == 0; }));
        // The count outlives the body: after the post it still says 471 while the bytes are zero.
        // It does not show whether there is a request to send, and another post needs a new build.
        EXPECT_EQ(exchange.requestBodyLength, 471);

        std::vector<servers::Request> seen = servers::recorded(tag);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].body, sent);
        EXPECT_EQ(seen[0].check, std::string("smartcardid=") + serial + "&serviceid=" + serviceDigest(serviceID));

        char rdata[kCmsValueRoom] = {};
        // Starts at a length no value can have, so a parse that returned OP_OK without setting it
        // would be noticed.
        std::int32_t rdataLength = -1;
        // Has to come before wipeCmsSecrets(), because the answer is decrypted with the session
        // key the exchange has held since the build. A new build in between would replace that key
        // and make the answer unreadable.
        EXPECT_EQ(parseCmsReply(exchange, rdata, &rdataLength), OP_OK);
        // A PIN value: compared, never printed.
        EXPECT_TRUE(rdataLength == static_cast<std::int32_t>(chosen.size()) &&
                    std::memcmp(rdata, chosen.data(), chosen.size()) == 0)
            << "rdata is not the value the server was asked to send";
        wipeCmsValue(rdata, &rdataLength);
        wipeCmsSecrets(&exchange);
    }
}

}  // namespace
