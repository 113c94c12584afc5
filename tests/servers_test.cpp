// The test servers as their users rely on them: the CMS decrypts a real request with the
// development key and answers under its session key, refuses a malformed one with 400 and
// an ERROR record, records every request in order, and the four listeners present the
// certificates they stand for.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "support/aes_vectors.h"
#include "support/openssl_aes.h"
#include "platform/ossl.h"
#include "support/test_servers.h"

namespace ossl = platform::ossl;

namespace vedoro_test::servers {
// GoogleTest looks this up in the namespace of Listener, so it cannot move to the unnamed one.
// Every listener but http prints as "https".
void PrintTo(Listener listener, std::ostream* os) {
    *os << (listener == Listener::http ? "http" : "https");
}
}  // namespace vedoro_test::servers

namespace {

namespace servers = vedoro_test::servers;
using testsupport::Bytes;

// Cuts each UTF-16 unit to one char, which is right for ASCII hosts and paths alone.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string url(servers::Listener listener, const std::u16string& path) {
    std::string scheme = listener == servers::Listener::http ? "http://" : "https://";
    return scheme + narrow(servers::host(listener)) + narrow(path);
}

// One deleter serves both libcurl types, and the pointer's type picks the overload.
struct CurlFree {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

// result tells how the transfer went and status what the server said. An HTTP error such as 400
// still has the result CURLE_OK, and status stays 0 when no response came.
struct Answer {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl may call this many times for one body, so it appends. Returning a count other than the
// one handed in would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* answer) {
    static_cast<std::string*>(answer)->append(data, size * count);
    return size * count;
}

// One form post, verifying the server against the test CA as the library's layer does.
Answer post(const std::string& target, const std::string& body, long timeoutMs = 10000) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    std::unique_ptr<curl_slist, CurlFree> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    // An entry with a name and no value removes that header, so libcurl does not send "Expect:
    // 100-continue" and wait for a reply before a larger body. release() hands the list to the
    // append, which returns its head again.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    std::string caFile =
        std::getenv("VEDORO_HTTP_CA_FILE") ? std::getenv("VEDORO_HTTP_CA_FILE") : "";
    Answer answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
    // libcurl keeps this pointer without copying, so body must live until the transfer ends. The
    // same holds for the header list. Setting the fields also makes the request a POST.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    // A failed transfer is returned, not thrown, because some tests expect a timeout, a closed
    // connection or a refused certificate.
    answer.result = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

std::string base64(const Bytes& data) {
    // Four characters for every three bytes begun, plus one for the zero that EVP_EncodeBlock
    // appends. 256 bytes need 4 * 86 + 1 = 345, and the resize below cuts the text to 344.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                            static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

Bytes unbase64(const std::string& text) {
    Bytes data(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("not Base64: " + text);
    // EVP_DecodeBlock counts the "=" fill as zero bytes, so its result is a multiple of three. 344
    // characters ending in "==" give 258, and taking off 2 leaves the 256 real bytes.
    std::size_t fill = text.size() >= 2 && text.substr(text.size() - 2) == "==" ? 2
                       : !text.empty() && text.back() == '='                    ? 1
                                                                                : 0;
    data.resize(static_cast<std::size_t>(n) - fill);
    return data;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The public half of the development key, as the library embeds it.
ossl::Ptr<EVP_PKEY> cmsPublicKey() {
    std::ifstream in(VEDORO_TEST_SOURCE_DIR "/../workflows/cms-development-key.der",
                     std::ios::binary);
    std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ossl::Ptr<EVP_PKEY> key(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
    if (!key) throw std::runtime_error("cannot read the development CMS public key");
    return key;
}

Bytes rsaEncrypt(const Bytes& data) {
    ossl::Ptr<EVP_PKEY> key = cmsPublicKey();
    ossl::Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    std::size_t length = 256;
    Bytes out(length);
    if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0 ||
        EVP_PKEY_encrypt(context.get(), out.data(), &length, data.data(), data.size()) <= 0)
        throw std::runtime_error("RSA encryption failed");
    out.resize(length);
    return out;
}

Bytes randomBytes(std::size_t n) {
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return out;
}

// Padding brings this text to 80 bytes of AES blocks, which are 108 Base64 characters. The cut in
// OneByteShort rests on that size.
const std::string kRequestText =
    "smartcardid=TP00000000000001&serviceid=qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";

// A CMS request as the library makes it, with each piece open to a fault.
struct CmsRequest {
    // Each request draws its own 32-byte key, the size for AES-256, and keeps it so that a test
    // can decrypt the answer.
    Bytes sessionKey = randomBytes(32);
    std::string text = kRequestText;
    std::function<Bytes(const Bytes&)> encryptKey = rsaEncrypt;

    // The RSA padding is random, so two calls give different bodies for the same request. A test
    // that compares with the server's record must keep the string it posted.
    std::string body() const {
        return "cmsheader=" + base64(encryptKey(sessionKey)) +
               "&cmsdata=" + base64(testsupport::opensslEcbEncrypt(sessionKey, bytes(text), true));
    }
};

class ServersOverListener : public ::testing::TestWithParam<servers::Listener> {};

TEST_P(ServersOverListener, CmsDecryptsTheRequestAndAnswersUnderItsSessionKey) {
    // Records are looked up by tag, so a new one keeps other tests' requests out of the count
    // below.
    const std::string tag = servers::newTag();
    const std::string text = "rcode=0&userpin=11112222&sopin=87654321";
    CmsRequest request;
    std::string body = request.body();
    Answer answer = post(url(GetParam(), servers::cmsPath(tag, "encrypt", {{"text", text}})), body);
    ASSERT_EQ(answer.result, CURLE_OK) << curl_easy_strerror(answer.result);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // rfind with position 0 tests for a prefix. The prefix has 8 characters, which the substr(8)
    // below skips.
    ASSERT_EQ(answer.body.rfind("cmsresp=", 0), 0u) << answer.body;
    EXPECT_EQ(
        testsupport::opensslEcbDecrypt(request.sessionKey, unbase64(answer.body.substr(8)), true),
        bytes(text));

    std::vector<servers::Request> seen = servers::recorded(tag);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, body);
    // For a request the server accepts, check holds the text it decrypted, so this proves the
    // whole path from the RSA block to the plaintext.
    EXPECT_EQ(seen[0].check, kRequestText);
}

INSTANTIATE_TEST_SUITE_P(Listeners, ServersOverListener,
                         ::testing::Values(servers::Listener::http, servers::Listener::https),
                         [](const auto& info) {
                             return info.param == servers::Listener::http ? "Http" : "Https";
                         });

TEST(Servers, OtherKeyAnswerDoesNotDecryptToTheText) {
    const std::string text = "rcode=0&rdata=87654321";
    CmsRequest request;
    Answer answer = post(url(servers::Listener::http,
                             servers::cmsPath(servers::newTag(), "otherkey", {{"text", text}})),
                         request.body());
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.body.rfind("cmsresp=", 0), 0u);
    Bytes cipher = unbase64(answer.body.substr(8));
    // The 22 characters of text pad to two AES blocks. The answer thus has the right shape, and
    // the key alone is wrong.
    EXPECT_EQ(cipher.size(), 32u);
    // Either outcome passes. Roughly once in 256 times the garbage ends in bytes that look like
    // valid padding, and then the decrypted bytes must differ from the text.
    try {
        EXPECT_NE(testsupport::opensslEcbDecrypt(request.sessionKey, cipher, true), bytes(text));
    } catch (const std::runtime_error&) {
        // The padding check failed, as it almost always does under the wrong key.
    }
}

// body is a function so that the request is built while its test runs. Built with the table, a key
// file that cannot be read would throw before any test had started.
struct BadCms {
    const char* name;
    std::function<std::string()> body;
};

// Keeps the serial and swaps the service value. ServiceNotADigest passes one of the usual length
// that ends in "!" where the "=" belongs.
std::string withService(const std::string& service) {
    CmsRequest request;
    request.text = "smartcardid=TP00000000000001&serviceid=" + service;
    return request.body();
}

// A good body has 10 + 344 + 9 + 108 = 471 characters: two field names and two Base64 values.
// Cutting it to 470 therefore drops exactly the last one.
const BadCms kBadCms[] = {
    {"Empty", [] { return std::string(); }},
    {"OneByteShort", [] { return CmsRequest().body().substr(0, 470); }},
    {"FieldsSwapped",
     [] {
         std::string body = CmsRequest().body();
         // "cmsheader=" and "cmsdata=XX" both have 10 characters, so the length and all that
         // follows stay as they were.
         return body.replace(0, 10, "cmsdata=XX");
     }},
    {"HeaderNotBase64",
     [] {
         std::string body = CmsRequest().body();
         // Position 10 is the first Base64 character of the header. One whole group of four is
         // replaced, so the length still fits.
         return body.replace(10, 4, "!!!!");
     }},
    {"HeaderUnderAnotherKey",
     [] {
         CmsRequest request;
         // The block has the usual 256 bytes but is not an encryption of the session key.
         request.encryptKey = [](const Bytes&) { return randomBytes(256); };
         return request.body();
     }},
    {"SessionKeyShort",
     [] {
         CmsRequest request;
         // The block decrypts properly, but to 31 bytes, one short of an AES-256 key.
         request.encryptKey = [](const Bytes& key) {
             return rsaEncrypt(Bytes(key.begin(), key.begin() + 31));
         };
         return request.body();
     }},
    {"DataUnderAnotherKey",
     [] {
         CmsRequest request;
         // The header carries a well-formed 32-byte key, but cmsdata was encrypted under
         // request.sessionKey, so the fault shows only when the data is decrypted.
         request.encryptKey = [](const Bytes&) { return rsaEncrypt(randomBytes(32)); };
         return request.body();
     }},
    {"SerialWithSeparator",
     [] {
         CmsRequest request;
         // An "&" stands where the serial's last character should be, directly before the real
         // separator.
         request.text = "smartcardid=TP0000000000000&&serviceid=qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
         return request.body();
     }},
    {"ServiceNotADigest", [] { return withService("qZk+NkcGgWq6PiVxeFDCbJzQ2J0!"); }},
    {"ServiceFieldRenamed",
     [] {
         CmsRequest request;
         request.text = "smartcardid=TP00000000000001&serviceId=qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
         return request.body();
     }},
};

void PrintTo(const BadCms& c, std::ostream* out) { *out << c.name; }

class BadCmsRequest : public ::testing::TestWithParam<BadCms> {};

TEST_P(BadCmsRequest, GetsStatus400AndAnErrorRecord) {
    const std::string tag = servers::newTag();
    // Kept in a variable because it is compared with the record below, and a second call would
    // build another request.
    std::string body = GetParam().body();
    Answer answer =
        post(url(servers::Listener::http, servers::cmsPath(tag, "encrypt", {{"text", "rcode=0"}})),
             body);
    ASSERT_EQ(answer.result, CURLE_OK);
    EXPECT_EQ(answer.status, 400);
    EXPECT_FALSE(answer.body.empty());
    std::vector<servers::Request> seen = servers::recorded(tag);
    // A refused request is recorded too, with its full body, and check then carries the reason in
    // place of the decrypted text.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].check.rfind("ERROR: ", 0), 0u) << seen[0].check;
}

INSTANTIATE_TEST_SUITE_P(Bodies, BadCmsRequest, ::testing::ValuesIn(kBadCms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Servers, RecordsEveryRequestOfATagInOrder) {
    const std::string tag = servers::newTag();
    // The two posts go to different listeners under one tag, so the record must be shared between
    // them and keep the order of arrival.
    ASSERT_EQ(
        post(url(servers::Listener::http, servers::raPath(tag, "accept")), "SubmitData=A").body,
        "000000 accepted by the test RA");
    ASSERT_EQ(
        post(url(servers::Listener::https, servers::raPath(tag, "refuse", {{"code", "-922"}})),
             "SubmitData=B")
            .body.substr(0, 9),
        "00000-922");

    std::vector<servers::Request> seen = servers::recorded(tag);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].requestLine, "POST /" + tag + "/ra/accept HTTP/1.1");
    EXPECT_EQ(seen[1].requestLine, "POST /" + tag + "/ra/refuse?code=-922 HTTP/1.1");
    EXPECT_EQ(seen[0].body, "SubmitData=A");
    EXPECT_EQ(seen[1].body, "SubmitData=B");
    for (const servers::Request& request : seen) {
        int contentTypes = 0;
        for (const auto& [name, value] : request.headers) {
            // Shows that the empty "Expect:" entry in post() took effect.
            EXPECT_NE(name, "Expect");
            if (name == "Content-Type") {
                ++contentTypes;
                EXPECT_EQ(value, "application/x-www-form-urlencoded");
            }
        }
        // The type set in post() must replace the one libcurl adds to a form post, not join it.
        EXPECT_EQ(contentTypes, 1);
        EXPECT_EQ(request.check, "");
    }
    // A tag that was never used gives an empty list, not an error.
    EXPECT_TRUE(servers::recorded(servers::newTag()).empty());
}

// Answers of no bytes, of a prefix of "cmsresp=", and far beyond any client's room.
class SizeAnswer : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SizeAnswer, HasExactlyTheBytesAskedFor) {
    std::size_t size = GetParam();
    Answer answer =
        post(url(servers::Listener::http,
                 servers::raPath(servers::newTag(), "size", {{"bytes", std::to_string(size)}})),
             "a=b", 5000);
    ASSERT_EQ(answer.result, CURLE_OK) << curl_easy_strerror(answer.result);
    EXPECT_EQ(answer.status, 200);
    ASSERT_EQ(answer.body.size(), size);
    // substr stops at the end of the prefix: size 0 expects "", size 1 expects "c", and 8 or more
    // expect all of "cmsresp=".
    EXPECT_EQ(answer.body.substr(0, 8), std::string("cmsresp=").substr(0, size));
}

// 2 << 20 is 2,097,152 bytes, or 2 MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeAnswer, ::testing::Values(0, 1, 8, 501, 2 << 20));

TEST(Servers, StatusAndRaAnswersTakeTheLengthAskedFor) {
    const std::string tag = servers::newTag();
    Answer notFound =
        post(url(servers::Listener::http,
                 servers::raPath(tag, "status", {{"code", "404"}, {"bytes", "3000000"}})),
             "a=b");
    ASSERT_EQ(notFound.result, CURLE_OK) << curl_easy_strerror(notFound.result);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.body.size(), 3000000u);

    const std::string accepted = "000000 accepted by the test RA";
    Answer accept =
        post(url(servers::Listener::https, servers::raPath(tag, "accept", {{"bytes", "600"}})),
             "SubmitData=A");
    EXPECT_EQ(accept.status, 200);
    EXPECT_EQ(accept.body, accepted + std::string(600 - accepted.size(), '.'));

    const std::string refused = "00000-906 refused by the test RA";
    Answer refuse = post(url(servers::Listener::https,
                             servers::raPath(tag, "refuse", {{"code", "-906"}, {"bytes", "501"}})),
                         "SubmitData=B");
    EXPECT_EQ(refuse.status, 200);
    EXPECT_EQ(refuse.body, refused + std::string(501 - refused.size(), '.'));

    Answer tooShort =
        post(url(servers::Listener::http, servers::raPath(tag, "accept", {{"bytes", "10"}})),
             "SubmitData=C");
    EXPECT_EQ(tooShort.status, 400);
}

TEST(Servers, RawAnswersAreTheBytesAsGiven) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    struct Case {
        const char* name;
        servers::Query query;
        CURLcode result;
        std::string body;
    };
    const Case cases[] = {
        {"all at once", {{"text", head + "hello"}}, CURLE_OK, "hello"},
        {"head at once, body a byte at a time",
         {{"head", head}, {"text", "hello"}, {"gap", "20"}},
         CURLE_OK,
         "hello"},
        {"no status line", {{"text", "garbage\r\n"}}, CURLE_UNSUPPORTED_PROTOCOL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer =
            post(url(servers::Listener::http, servers::raPath(servers::newTag(), "raw", c.query)),
                 "a=b");
        EXPECT_EQ(answer.result, c.result) << curl_easy_strerror(answer.result);
        EXPECT_EQ(answer.body, c.body);
    }
}

struct ListenerCase {
    const char* name;
    servers::Listener listener;
    CURLcode result;
};

void PrintTo(const ListenerCase& c, std::ostream* out) { *out << c.name; }

class Certificates : public ::testing::TestWithParam<ListenerCase> {};

// post() leaves libcurl's checks of issuer and host name at their default, which is on, and the
// same CA file serves each case. The listener's certificate therefore decides the result, and both
// kinds of fault give the same code.
TEST_P(Certificates, AreTrustedOnlyWhereTheListenerSaysSo) {
    Answer answer =
        post(url(GetParam().listener, servers::raPath(servers::newTag(), "accept")), "a=b");
    EXPECT_EQ(answer.result, GetParam().result) << curl_easy_strerror(answer.result);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, Certificates,
    ::testing::Values(ListenerCase{"Trusted", servers::Listener::https, CURLE_OK},
                      ListenerCase{"Untrusted", servers::Listener::httpsUntrusted,
                                   CURLE_PEER_FAILED_VERIFICATION},
                      ListenerCase{"WrongHost", servers::Listener::httpsWrongHost,
                                   CURLE_PEER_FAILED_VERIFICATION}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Servers, CloseAndHangGiveNoAnswer) {
    Answer closed =
        post(url(servers::Listener::http, servers::raPath(servers::newTag(), "close")), "a=b");
    EXPECT_EQ(closed.result, CURLE_GOT_NOTHING) << curl_easy_strerror(closed.result);
    // The server holds this connection open, so the client's limit of 500 ms ends the wait instead
    // of the default 10 seconds.
    Answer hung =
        post(url(servers::Listener::https, servers::raPath(servers::newTag(), "hang")), "a=b", 500);
    EXPECT_EQ(hung.result, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(hung.result);
}

}  // namespace
