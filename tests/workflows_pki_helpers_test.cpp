// The OpenSSL helpers of the server protocols, against standard vectors and against
// OpenSSL's own Base64 blocks and the development private key.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/ossl.h"
#include "support/cms_peer.h"
#include "support/sha_vectors.h"
#include "workflows/pki_helpers.h"

namespace ossl = platform::ossl;

namespace {

using namespace workflows;
using testsupport::Bytes;

// Checks the digest, Base64, hexadecimal and RSA helpers against results obtained independently of
// them. The encoders and the digest hand back an owned buffer through an out parameter and return
// 0 on success; most also report a length, which the tests seed with a wrong value where the write
// itself matters. The RSA tests encrypt a random 32-byte key with cmsPublicKey() and open the
// block with the private key in this file. Paths are joined to the source directory at compile
// time, so the tests do not depend on the working directory.
const char kPrivateKeyPath[] = VEDORO_TEST_SOURCE_DIR "/fixtures/servers/cms-development-key.pem";

Bytes randomBytes(std::size_t size) {
    Bytes bytes(size);
    // An empty request skips the generator. A failure is recorded with ADD_FAILURE because the
    // ASSERT macros cannot be used in a function that returns a value.
    if (size > 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) ADD_FAILURE();
    return bytes;
}

TEST(Sha1Digest, Fips180Vectors) {
    const auto vectors =
        testsupport::readShaVectors(VEDORO_TEST_SOURCE_DIR "/data/sha1/fips180.txt");
    // Without this an empty vector list would let the loop pass with nothing checked.
    ASSERT_FALSE(vectors.empty());
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.where);
        SecretBytes digest;
        int digestLength = 0;
        ASSERT_EQ(sha1Digest(v.message.data(), static_cast<int>(v.message.size()), &digestLength,
                             &digest),
                  0);
        // Must hold before the next line reads 20 bytes from the buffer.
        ASSERT_EQ(digestLength, 20);
        EXPECT_EQ(testsupport::toHex(digest.get(), 20), testsupport::toHex(v.digest));
    }
}

TEST(Sha1Digest, OfAbcInBase64IsTheServiceValueForm) {
    SecretBytes digest;
    int digestLength = 0;
    // The length of 3 leaves out the literal's terminating zero, which would change the digest.
    ASSERT_EQ(sha1Digest(reinterpret_cast<const unsigned char*>("abc"), 3, &digestLength, &digest),
              0);
    AnsiText text;
    int textLength = 0;
    ASSERT_EQ(base64Encode(&text, digest.get(), digestLength, &textLength), 0);
    // 20 bytes make six full groups of three and one of two, so 7 * 4 = 28 characters with a
    // single '=' at the end.
    EXPECT_EQ(textLength, 28);
    EXPECT_STREQ(text.get(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

struct Base64Case {
    const char* data;
    const char* text;
};

void PrintTo(const Base64Case& c, std::ostream* os) { *os << '"' << c.data << '"'; }

class Base64Rfc4648 : public ::testing::TestWithParam<Base64Case> {};

// Encoding gives the exact text, terminated; decoding it gives the bytes back with their
// count, in a zero-filled buffer the size of the text.
TEST_P(Base64Rfc4648, EncodesAndDecodes) {
    const Base64Case& c = GetParam();
    const int length = static_cast<int>(std::strlen(c.data));
    AnsiText text;
    // Starts at -1 so that the empty row, which expects 0, proves the length was really written.
    int textLength = -1;
    ASSERT_EQ(
        base64Encode(&text, reinterpret_cast<const unsigned char*>(c.data), length, &textLength),
        0);
    // Holds for empty input too: the result is then an owned, terminated empty string, not a null
    // pointer.
    ASSERT_TRUE(text);
    EXPECT_EQ(textLength, static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(text.get(), c.text);

    SecretBytes data;
    int dataLength = -1;
    ASSERT_EQ(base64Decode(&data, textLength, text.get(), &dataLength), 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(dataLength, length);
    EXPECT_EQ(std::memcmp(data.get(), c.data, static_cast<std::size_t>(length)), 0);
    // For "Zg==" one byte is data and the other three of the four-byte buffer must be zero.
    for (int i = length; i < textLength; ++i) EXPECT_EQ(data[i], 0) << "byte " << i;
}

// Lengths 0 to 6 run twice through every padding case: two '=', one and none.
INSTANTIATE_TEST_SUITE_P(Vectors, Base64Rfc4648,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="},
                                           Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
                                           Base64Case{"foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "Zm9vYmE="},
                                           Base64Case{"foobar", "Zm9vYmFy"}));

class Base64Lengths : public ::testing::TestWithParam<std::size_t> {};

// Past the filter's 48-byte lines and its 1024-byte blocks: still one line, the same text
// as OpenSSL's block encoder, and one read decodes it all (the CMS parse counts on the
// decoded length to refuse more than 128 bytes).
TEST_P(Base64Lengths, OneLineLikeOpenSslBlocksAndBack) {
    const Bytes bytes = randomBytes(GetParam());
    AnsiText text;
    int textLength = 0;
    ASSERT_EQ(base64Encode(&text, bytes.data(), static_cast<int>(bytes.size()), &textLength), 0);
    const std::string expected = testsupport::base64(bytes);
    EXPECT_EQ(std::string(text.get(), static_cast<std::size_t>(textLength)), expected);
    // strlen stops exactly at the expected length, so the terminator follows the text directly and
    // no zero lies inside it.
    EXPECT_EQ(std::strlen(text.get()), expected.size());

    SecretBytes data;
    int dataLength = 0;
    ASSERT_EQ(base64Decode(&data, textLength, text.get(), &dataLength), 0);
    ASSERT_EQ(dataLength, static_cast<int>(bytes.size()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.get()));
}

// 48 and 49 lie on either side of a line, 128 and 129 on either side of the CMS limit. 1000 bytes
// become 334 * 4 = 1336 characters, past one 1024-byte block, and 3000 become 4000, past several.
INSTANTIATE_TEST_SUITE_P(Sizes, Base64Lengths,
                         ::testing::Values(48, 49, 80, 128, 129, 144, 256, 1000, 3000));

struct DecodeCase {
    const char* name;
    const char* text;  // null: no text at all
    int textLength;
    bool decodes;  // else dataLength is 0 or less
    int dataLength;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Base64Odd : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Odd, DecodesOrReportsNothing) {
    const DecodeCase& c = GetParam();
    SecretBytes data;
    // A value no row expects, so an untouched length would show up.
    int dataLength = 99;
    // The return value is 0 even for text that cannot be decoded; a caller has to look at
    // dataLength to learn whether anything came out.
    ASSERT_EQ(base64Decode(&data, c.textLength, c.text, &dataLength), 0);
    ASSERT_TRUE(data);  // at least one zeroed byte, even for nothing
    if (c.decodes) {
        EXPECT_EQ(dataLength, c.dataLength);
    } else {
        EXPECT_LE(dataLength, 0);
        EXPECT_EQ(data[0], 0);
    }
}

// The counted row gives 8 of 12 characters: "Zm9vYmFy" is 6 bytes, while reading all 12 would give
// 9. "AA==" decodes to a single zero byte, which the length of 1 alone tells apart from an empty
// result.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Base64Odd,
    ::testing::Values(DecodeCase{"Empty", "", 0, false, 0},
                      DecodeCase{"NullText", nullptr, 4, false, 0},
                      DecodeCase{"NegativeLength", "Zg==", -1, false, 0},
                      DecodeCase{"NotBase64", "!!!!", 4, false, 0},
                      // Only the given characters are read: no terminator needed.
                      DecodeCase{"CountedNotTerminated", "Zm9vYmFyXXXX", 8, true, 6},
                      DecodeCase{"ZeroByte", "AA==", 4, true, 1}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(HexEncode, UpperCaseHighHalfFirst) {
    // 0x00 and 0x0F show that leading zeros are kept, so the text has exactly two digits per byte.
    const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF, 0x10};
    AnsiText text;
    ASSERT_EQ(hexEncode(bytes, 5, &text), 0);
    EXPECT_STREQ(text.get(), "000FA5FF10");
    // A null pointer is accepted with length 0, and the text from the call before is replaced by
    // an empty string.
    ASSERT_EQ(hexEncode(nullptr, 0, &text), 0);
    EXPECT_STREQ(text.get(), "");
}

TEST(Helpers, RefuseNegativeLengthsAndStoreNothing) {
    const unsigned char byte = 1;
    AnsiText text;
    SecretBytes digest;
    // Set to 7 before both calls that report a length, to show that a refusal resets it to 0
    // instead of leaving the old value.
    int length = 7;
    EXPECT_EQ(base64Encode(&text, &byte, -1, &length), -1);
    EXPECT_FALSE(text);
    EXPECT_EQ(length, 0);
    length = 7;
    EXPECT_EQ(sha1Digest(&byte, -1, &length, &digest), -1);
    EXPECT_FALSE(digest);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(hexEncode(&byte, -1, &text), -1);
    EXPECT_FALSE(text);
}

TEST(CmsPublicKey, IsThePublicHalfOfTheDevelopmentKey) {
    ossl::Ptr<EVP_PKEY> key = cmsPublicKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    ossl::Ptr<EVP_PKEY> privateKey = testsupport::readPrivateKey(kPrivateKeyPath);
    // EVP_PKEY_eq compares the public parts and returns 1 for a match, so a full private key can
    // be compared with a public one.
    EXPECT_EQ(EVP_PKEY_eq(key.get(), privateKey.get()), 1);
}

class RsaEncryptKey : public ::testing::Test {
  protected:
    ossl::Ptr<EVP_PKEY> key = cmsPublicKey();
    unsigned char sessionKey[32] = {};
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the key
    // without checking it again.
    void SetUp() override {
        ASSERT_TRUE(key);
        ASSERT_EQ(RAND_bytes(sessionKey, sizeof sessionKey), 1);
    }
};

TEST_F(RsaEncryptKey, SizeQueryAndTooSmallRoom) {
    std::size_t outLen = 0;
    // With a null output the call just reports the room needed: 2048 bits / 8 = 256 bytes.
    EXPECT_EQ(rsaEncryptKey(key.get(), nullptr, &outLen, sessionKey), PKI_OK);
    EXPECT_EQ(outLen, 256u);

    unsigned char out[256] = {};
    // One byte short of the block. The call must report the needed 256 and leave the output
    // untouched, so a caller can enlarge the buffer and try again.
    outLen = 255;
    EXPECT_EQ(rsaEncryptKey(key.get(), out, &outLen, sessionKey), PKI_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(outLen, 256u);
    EXPECT_TRUE(
        std::all_of(std::begin(out), std::end(out), [](unsigned char b) { return b == 0; }));
}

// The block opens with the private key to the same 32 bytes; the padding is random, so two
// blocks of the same key differ.
TEST_F(RsaEncryptKey, PrivateKeyRecoversTheKeyUnderRandomPadding) {
    ossl::Ptr<EVP_PKEY> privateKey = testsupport::readPrivateKey(kPrivateKeyPath);
    Bytes blocks[2];
    for (Bytes& block : blocks) {
        block.assign(300, 0);
        // On entry this is the room, 300 bytes; on return it is the block's real size. The block
        // is then cut to 256, because decryption has to be given exactly the encrypted bytes.
        std::size_t outLen = block.size();
        ASSERT_EQ(rsaEncryptKey(key.get(), block.data(), &outLen, sessionKey), PKI_OK);
        ASSERT_EQ(outLen, 256u);
        block.resize(outLen);

        ossl::Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(privateKey.get(), nullptr));
        ASSERT_TRUE(context);
        ASSERT_GT(EVP_PKEY_decrypt_init(context.get()), 0);
        ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 0);
        unsigned char opened[256];
        // Works the same way: the room of a full modulus goes in, and the 32 bytes left after the
        // padding is removed come out.
        std::size_t openedLength = sizeof opened;
        ASSERT_GT(
            EVP_PKEY_decrypt(context.get(), opened, &openedLength, block.data(), block.size()), 0);
        EXPECT_EQ(openedLength, sizeof sessionKey);
        EXPECT_TRUE(std::memcmp(opened, sessionKey, sizeof sessionKey) == 0);
    }
    EXPECT_NE(blocks[0], blocks[1]);
}

TEST_F(RsaEncryptKey, NoKeyOrAKeyThatCannotEncrypt) {
    unsigned char out[256];
    std::size_t outLen = sizeof out;
    EXPECT_EQ(rsaEncryptKey(nullptr, out, &outLen, sessionKey), PKI_ERR_ENCRYPT);

    // An elliptic-curve key is a valid key but has no encrypt operation, so it gets past the null
    // check and fails in the encryption itself.
    ossl::Ptr<EVP_PKEY> ecKey(EVP_EC_gen("P-256"));
    ASSERT_TRUE(ecKey);
    // Set again because the call above may have changed it.
    outLen = sizeof out;
    EXPECT_EQ(rsaEncryptKey(ecKey.get(), out, &outLen, sessionKey), PKI_ERR_ENCRYPT);
}

}  // namespace
