// The cipher's entry points: agreement with OpenSSL's EVP AES-ECB with PKCS#7 padding
// (the independent oracle), the argument checks and their order, the padding check, and
// independence from what an earlier call left in the round-key table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "card/aes.h"
#include "card/aes_internal.h"
#include "support/aes_vectors.h"
#include "support/openssl_aes.h"

namespace {

using testsupport::Bytes;
using testsupport::opensslEcbDecrypt;
using testsupport::opensslEcbEncrypt;
using testsupport::toHex;

// AES-128, AES-192 and AES-256 key lengths, in bytes.
constexpr std::int32_t kKeyLens[] = {16, 24, 32};

// The generator is passed by reference so that successive calls continue one sequence. The
// distribution works on int because the standard does not allow it a byte-sized type.
Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
    return b;
}

// Encrypts through AesEncrypt and returns just the ciphertext. Padding adds 1 to 16 bytes, so 16
// spare bytes are enough: 67 bytes of plaintext get an 83-byte buffer, of which 80 are kept.
Bytes encrypt(const Bytes& key, const Bytes& plain) {
    Bytes out(plain.size() + 16);
    std::int32_t outLen = -1;
    EXPECT_EQ(AesEncrypt(plain.data(), static_cast<std::int32_t>(plain.size()), key.data(),
                         static_cast<std::int32_t>(key.size()), out.data(), &outLen),
              CIPHER_OK);
    // outLen starts at -1, so a call that fails without writing it yields an empty result instead
    // of a buffer of zeros that looks like ciphertext.
    out.resize(outLen < 0 ? 0 : static_cast<std::size_t>(outLen));
    return out;
}

// Fills the round-key table with a pattern, to see whether a call touched it.
struct MarkedRoundKeys {
    MarkedRoundKeys() { std::memset(aesRoundKeys, 0xA5, sizeof aesRoundKeys); }
    static bool holdsOnly(std::uint8_t value) {
        for (const auto& roundKey : aesRoundKeys) {
            for (std::uint8_t b : roundKey) {
                if (b != value) return false;
            }
        }
        return true;
    }
    static bool untouched() { return holdsOnly(0xA5); }
};

// The fixed seed repeats the same keys and texts on each run, so a failure can be reproduced from
// the traced key size and length.
TEST(AesCipherTest, AgreesWithOpenSslForEveryLengthAndKeySize) {
    std::mt19937 rng(20240611);
    for (std::int32_t keyLen : kKeyLens) {
        for (std::size_t len = 1; len <= 1024; ++len) {
            SCOPED_TRACE("keyLen " + std::to_string(keyLen) + ", length " + std::to_string(len));
            const Bytes key = randomBytes(rng, static_cast<std::size_t>(keyLen));
            const Bytes plain = randomBytes(rng, len);
            const Bytes cipher = encrypt(key, plain);
            // Whole blocks plus one: a length of 15 gives 16, while 16 gives 32 because a full
            // block of padding is added.
            ASSERT_EQ(cipher.size(), (len / 16 + 1) * 16);
            ASSERT_EQ(cipher, opensslEcbEncrypt(key, plain, true));

            // The buffer has the ciphertext's size, not the plaintext's, because AesDecrypt writes
            // the padding out as well.
            Bytes back(cipher.size());
            std::int32_t outLen = -1;
            ASSERT_EQ(AesDecrypt(cipher.data(), static_cast<std::int32_t>(cipher.size()),
                                 key.data(), keyLen, back.data(), &outLen),
                      CIPHER_OK);
            ASSERT_EQ(outLen, static_cast<std::int32_t>(len));
            // Cuts off the padding, which outLen does not count, before the comparison.
            back.resize(len);
            ASSERT_EQ(back, plain);
        }
    }
}

// The padding of the short and the CMS request's lengths, seen through OpenSSL without
// padding and in what AesDecrypt leaves behind the plaintext.
TEST(AesCipherTest, PadsToTheNextWholeBlock) {
    struct Case {
        std::int32_t inLen;
        std::int32_t outLen;
        std::uint8_t pad;
    };
    // In each row pad is outLen minus inLen, for example 80 - 67 = 13. The row of 16 covers a
    // plaintext that already ends on a block boundary.
    const Case cases[] = {{1, 16, 15}, {15, 16, 1}, {16, 32, 16}, {67, 80, 13}};
    const Bytes key(32, 0x5C);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inLen);
        const Bytes plain(static_cast<std::size_t>(c.inLen), 0x61);
        std::int32_t outLen = -1;
        // With a null out the call only reports the length, which is then compared with the size
        // of a real encryption below.
        ASSERT_EQ(AesEncrypt(plain.data(), c.inLen, key.data(), 32, nullptr, &outLen), CIPHER_OK);
        EXPECT_EQ(outLen, c.outLen);
        const Bytes cipher = encrypt(key, plain);
        ASSERT_EQ(cipher.size(), static_cast<std::size_t>(c.outLen));

        Bytes expected = plain;
        // Growing the vector appends the pad value itself, so the 67-byte row ends in thirteen
        // bytes of 0x0D.
        expected.resize(cipher.size(), c.pad);
        EXPECT_EQ(toHex(opensslEcbDecrypt(key, cipher, false)), toHex(expected));

        Bytes out(cipher.size(), 0);
        ASSERT_EQ(AesDecrypt(cipher.data(), c.outLen, key.data(), 32, out.data(), &outLen),
                  CIPHER_OK);
        EXPECT_EQ(outLen, c.inLen);
        EXPECT_EQ(toHex(out), toHex(expected));  // the padding stays behind the plaintext
    }
    // A whole block of plaintext is followed by the encryption of sixteen bytes 0x10.
    const Bytes cipher = encrypt(key, Bytes(16, 0x61));
    // ECB encrypts each block on its own, so the second block can be checked against OpenSSL's
    // encryption of the padding block alone.
    EXPECT_EQ(toHex(&cipher[16], 16), toHex(opensslEcbEncrypt(key, Bytes(16, 0x10), false)));
}

// A call that set up a schedule wipes it before it returns, whatever its result: the table
// would give the key back, and with it what the key encrypts.
TEST(AesCipherTest, LeavesNoScheduleInTheTable) {
    std::mt19937 rng(20240612);
    for (std::int32_t keyLen : kKeyLens) {
        SCOPED_TRACE("keyLen " + std::to_string(keyLen));
        const Bytes key = randomBytes(rng, static_cast<std::size_t>(keyLen));
        const Bytes plain = randomBytes(rng, 67);
        Bytes cipher;
        {
            MarkedRoundKeys marked;
            cipher = encrypt(key, plain);
            EXPECT_TRUE(MarkedRoundKeys::holdsOnly(0)) << "after encrypting";
        }
        const Bytes otherKey = randomBytes(rng, static_cast<std::size_t>(keyLen));
        // Under another key the padding check fails, almost always; either way no schedule stays.
        for (const Bytes* decryptKey : {&key, &otherKey}) {
            MarkedRoundKeys marked;
            Bytes out(cipher.size());
            std::int32_t outLen = -1;
            const CipherResult result =
                AesDecrypt(cipher.data(), static_cast<std::int32_t>(cipher.size()),
                           decryptKey->data(), keyLen, out.data(), &outLen);
            if (decryptKey == &key) {
                EXPECT_EQ(result, CIPHER_OK);
            }
            EXPECT_TRUE(MarkedRoundKeys::holdsOnly(0))
                << "after decrypting with " << (decryptKey == &key ? "the key" : "another key");
        }
    }
}

// One row describes a call made in both directions, with a separate expected result for each. The
// flags replace a pointer with null; the lengths are passed as they stand, whatever the real
// buffers hold.
struct ArgCase {
    const char* name;
    bool nullIn, nullKey, nullOut, nullOutLen;
    std::int32_t inLen, keyLen;
    CipherResult encryptResult;
    CipherResult decryptResult;
};

// Failures are reported before anything is written: out, outLen and aesRoundKeys keep
// their contents. Encryption's out may be null (the size query, which leaves aesRoundKeys
// alone too), decryption's may not.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class AesArgumentTest : public testing::TestWithParam<ArgCase> {};

TEST_P(AesArgumentTest, ReportsWithoutWriting) {
    const ArgCase& c = GetParam();
    const Bytes in(64, 0x11);
    const Bytes key(32, 0x22);
    // Each direction gets a fresh marked table, output buffer and outLen, because a successful
    // encryption changes all three and would spoil the checks on the decryption.
    for (bool decrypting : {false, true}) {
        SCOPED_TRACE(decrypting ? "AesDecrypt" : "AesEncrypt");
        MarkedRoundKeys marked;
        Bytes out(96, 0xEE);
        std::int32_t outLen = 12345;
        // Both entry points have the same signature, so one function pointer can stand for either.
        auto call = decrypting ? AesDecrypt : AesEncrypt;
        const CipherResult result =
            call(c.nullIn ? nullptr : in.data(), c.inLen, c.nullKey ? nullptr : key.data(),
                 c.keyLen, c.nullOut ? nullptr : out.data(), c.nullOutLen ? nullptr : &outLen);
        EXPECT_EQ(result, decrypting ? c.decryptResult : c.encryptResult);
        if (result != CIPHER_OK) {
            EXPECT_EQ(out, Bytes(96, 0xEE));
            EXPECT_EQ(outLen, 12345);
        }
        // A null out is included even on success: the SizeQuery row returns CIPHER_OK from
        // encryption and must still leave the table alone.
        if (result != CIPHER_OK || c.nullOut) {
            EXPECT_TRUE(MarkedRoundKeys::untouched());
        }
    }
}

// Rows that break two rules at once fix the order of the checks, so reordering them in the cipher
// fails here. In the size-query rows decryption reports the null out first, whatever the lengths.
// The row names become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Checks, AesArgumentTest,
    testing::Values(ArgCase{"NullIn", true, false, false, false, 16, 32, CIPHER_ERR_NULL_ARG,
                            CIPHER_ERR_NULL_ARG},
                    ArgCase{"NullKey", false, true, false, false, 16, 32, CIPHER_ERR_NULL_ARG,
                            CIPHER_ERR_NULL_ARG},
                    ArgCase{"NullOutLen", false, false, false, true, 16, 32, CIPHER_ERR_NULL_ARG,
                            CIPHER_ERR_NULL_ARG},
                    // Null pointers are tested before the lengths.
                    ArgCase{"NullKeyAndBadLengths", false, true, false, false, 0, 20,
                            CIPHER_ERR_NULL_ARG, CIPHER_ERR_NULL_ARG},
                    ArgCase{"ZeroLength", false, false, false, false, 0, 32, CIPHER_ERR_EMPTY_INPUT,
                            CIPHER_ERR_EMPTY_INPUT},
                    ArgCase{"NegativeLength", false, false, false, false, -16, 32,
                            CIPHER_ERR_EMPTY_INPUT, CIPHER_ERR_EMPTY_INPUT},
                    // The input length is tested before the key length.
                    ArgCase{"ZeroLengthBadKey", false, false, false, false, 0, 20,
                            CIPHER_ERR_EMPTY_INPUT, CIPHER_ERR_EMPTY_INPUT},
                    ArgCase{"KeyLength0", false, false, false, false, 16, 0, CIPHER_ERR_KEY_SIZE,
                            CIPHER_ERR_KEY_SIZE},
                    ArgCase{"KeyLength20", false, false, false, false, 16, 20, CIPHER_ERR_KEY_SIZE,
                            CIPHER_ERR_KEY_SIZE},
                    ArgCase{"KeyLength33", false, false, false, false, 16, 33, CIPHER_ERR_KEY_SIZE,
                            CIPHER_ERR_KEY_SIZE},
                    // The key length is tested before the block length.
                    ArgCase{"KeyLengthBeforeBlockLength", false, false, false, false, 20, 20,
                            CIPHER_ERR_KEY_SIZE, CIPHER_ERR_KEY_SIZE},
                    ArgCase{"PartialBlock", false, false, false, false, 20, 32, CIPHER_OK,
                            CIPHER_ERR_BLOCK_LENGTH},
                    // The size query: valid arguments give the length and touch nothing else.
                    ArgCase{"SizeQuery", false, false, true, false, 20, 32, CIPHER_OK,
                            CIPHER_ERR_NULL_ARG},
                    ArgCase{"SizeQueryZeroLength", false, false, true, false, 0, 16,
                            CIPHER_ERR_EMPTY_INPUT, CIPHER_ERR_NULL_ARG},
                    ArgCase{"SizeQueryKeyLength20", false, false, true, false, 16, 20,
                            CIPHER_ERR_KEY_SIZE, CIPHER_ERR_NULL_ARG},
                    ArgCase{"SizeQueryNullKey", false, true, true, false, 16, 32,
                            CIPHER_ERR_NULL_ARG, CIPHER_ERR_NULL_ARG}),
    [](const testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.name); });

// The limit follows from the padding: 0x7FFFFFEF is one byte short of a block boundary and grows
// to 0x7FFFFFF0, while 0x7FFFFFF0 would need a further block and reach 0x80000000, beyond a signed
// 32-bit length.
TEST(AesCipherTest, SizeQueryWritesTheCiphertextLength) {
    struct Case {
        std::int32_t inLen;
        CipherResult result;
        std::int32_t outLen;
    };
    // The largest ciphertext length that fits in 32 bits is 0x7FFFFFF0; longer inputs are
    // refused instead of wrapping the length.
    const Case cases[] = {{20, CIPHER_OK, 32},
                          {0x7FFFFFEF, CIPHER_OK, 0x7FFFFFF0},
                          {0x7FFFFFF0, CIPHER_ERR_TOO_LONG, -1},
                          {INT32_MAX, CIPHER_ERR_TOO_LONG, -1}};
    // One byte is enough although the rows claim up to INT32_MAX, because a size query must not
    // read the input.
    const std::uint8_t in[1] = {0};
    const Bytes key(16, 0x01);
    for (const auto& c : cases) {
        MarkedRoundKeys marked;
        std::int32_t outLen = -1;
        EXPECT_EQ(AesEncrypt(in, c.inLen, key.data(), 16, nullptr, &outLen), c.result) << c.inLen;
        EXPECT_EQ(outLen, c.outLen) << c.inLen;
        EXPECT_TRUE(MarkedRoundKeys::untouched());
    }
}

// For a success, outLen is 16 times blocks minus the last byte's value: two blocks ending in 01
// give 31. Failure rows hold 0 there, which the test does not use.
struct PaddingCase {
    const char* name;
    std::size_t blocks;     // ciphertext length in blocks
    const char* lastBlock;  // the last plaintext block, hexadecimal
    CipherResult result;
    std::int32_t outLen;  // on success
};

// Ciphertexts made by OpenSSL without padding, so the last plaintext block is ours to
// choose. Every outcome leaves all decrypted blocks in out; a failure leaves outLen alone.
void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class AesPaddingTest : public testing::TestWithParam<PaddingCase> {};

TEST_P(AesPaddingTest, ChecksTheLastBlock) {
    const PaddingCase& c = GetParam();
    const Bytes key(16, 0x3C);
    // Filler for the blocks before the last, empty when blocks is 1. blocks must be at least 1,
    // since the unsigned subtraction would wrap at 0.
    Bytes plain(16 * (c.blocks - 1), 0x77);
    const Bytes last = testsupport::fromHex(c.lastBlock);
    plain.insert(plain.end(), last.begin(), last.end());
    // With padding off OpenSSL needs whole blocks, so lastBlock must be exactly 32 hexadecimal
    // digits.
    const Bytes cipher = opensslEcbEncrypt(key, plain, false);

    Bytes out(cipher.size(), 0);
    std::int32_t outLen = -1;
    EXPECT_EQ(AesDecrypt(cipher.data(), static_cast<std::int32_t>(cipher.size()), key.data(), 16,
                         out.data(), &outLen),
              c.result);
    // On failure outLen must still be the -1 set above.
    EXPECT_EQ(outLen, c.result == CIPHER_OK ? c.outLen : -1);
    EXPECT_EQ(toHex(out), toHex(plain));
}

// The failing rows each break a different part of the check: a count of 0, counts above 16 (0x11
// is 17, although all bytes agree), and a padding byte that differs from the count.
// SixteenWithOneOdd has its odd byte first, so a check that stops short of all sixteen would miss
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AesPaddingTest,
    testing::Values(
        PaddingCase{"One", 2, "77777777777777777777777777777701", CIPHER_OK, 31},
        PaddingCase{"ThreeThrees", 2, "77777777777777777777777777030303", CIPHER_OK, 29},
        PaddingCase{"WholeBlockAlone", 1, "10101010101010101010101010101010", CIPHER_OK, 0},
        PaddingCase{"WholeBlockAfterData", 2, "10101010101010101010101010101010", CIPHER_OK, 16},
        PaddingCase{"LastByteZero", 2, "77777777777777777777777777777700", CIPHER_ERR_PADDING, 0},
        PaddingCase{"LastByte17", 2, "11111111111111111111111111111111", CIPHER_ERR_PADDING, 0},
        PaddingCase{"LastByteFF", 2, "777777777777777777777777777777ff", CIPHER_ERR_PADDING, 0},
        PaddingCase{"ThreeAfterATwo", 2, "77777777777777777777777777020303", CIPHER_ERR_PADDING, 0},
        PaddingCase{"SixteenWithOneOdd", 2, "11101010101010101010101010101010", CIPHER_ERR_PADDING,
                    0}),
    [](const testing::TestParamInfo<PaddingCase>& info) { return std::string(info.param.name); });

// A wrong key is noticed only through the padding, and a random last block passes that check about
// once in 256 times. The inputs are therefore fixed; changing the text or a key byte could make
// this test fail with a correct cipher.
TEST(AesCipherTest, WrongKeyFailsThePaddingCheck) {
    const Bytes plain(67, 0x42);
    for (std::int32_t keyLen : kKeyLens) {
        Bytes key(static_cast<std::size_t>(keyLen), 0x24);
        const Bytes cipher = encrypt(key, plain);
        // Flips a single key bit after encrypting, so decryption runs with a key that is valid in
        // form but different.
        key[0] ^= 0x01;
        Bytes out(cipher.size());
        std::int32_t outLen = -1;
        EXPECT_EQ(AesDecrypt(cipher.data(), 80, key.data(), keyLen, out.data(), &outLen),
                  CIPHER_ERR_PADDING)
            << keyLen;
        EXPECT_EQ(outLen, -1);
    }
}

// Calls with different keys and directions in any order: each sets up its own schedule.
TEST(AesCipherTest, NoCallDependsOnAnEarlierOne) {
    std::mt19937 rng(7);
    const Bytes plain = randomBytes(rng, 67);
    const Bytes key1 = randomBytes(rng, 32);
    const Bytes key2 = randomBytes(rng, 16);
    // The 100 bytes are padded to 112, which also makes out large enough for the 80-byte
    // decryption later in the test.
    const Bytes reply = opensslEcbEncrypt(key2, randomBytes(rng, 100), true);

    const Bytes first = encrypt(key1, plain);
    Bytes out(reply.size());
    std::int32_t outLen = -1;
    ASSERT_EQ(AesDecrypt(reply.data(), static_cast<std::int32_t>(reply.size()), key2.data(), 16,
                         out.data(), &outLen),
              CIPHER_OK);
    EXPECT_EQ(outLen, 100);
    // The table now holds the decryption schedule of a shorter key, so this repeats the first
    // ciphertext only if encryption expands key1 again.
    EXPECT_EQ(encrypt(key1, plain), first);
    // Here the key stays the same and only the direction changes, so a schedule kept because the
    // key matched would be the wrong one.
    ASSERT_EQ(AesDecrypt(first.data(), 80, key1.data(), 32, out.data(), &outLen), CIPHER_OK);
    out.resize(67);
    EXPECT_EQ(out, plain);
    // Compares with OpenSSL as well, since two equal results of our own could both be wrong in the
    // same way.
    EXPECT_EQ(first, opensslEcbEncrypt(key1, plain, true));
}

}  // namespace
