// The cipher against the standard's vectors: FIPS-197 and the AESAVS known-answer files.
#include "support/aes_vectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "card/aes.h"
#include "card/aes_internal.h"

namespace {

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

struct VectorFile {
    const char* name;
    std::size_t records;  // guards against a truncated or misread file
};

void PrintTo(const VectorFile& f, std::ostream* os) { *os << f.name; }

class AesVectorFileTest : public testing::TestWithParam<VectorFile> {};

// Each vector goes through the entry points: the first ciphertext block of the padded
// plaintext is the vector's ciphertext, and the vector's ciphertext, followed by our
// encryption of the padding block, decrypts to its plaintext.
TEST_P(AesVectorFileTest, EncryptsAndDecryptsEveryRecord) {
    const std::string path = std::string(VEDORO_TEST_SOURCE_DIR) + "/data/aes/" + GetParam().name;
    const auto vectors = testsupport::readAesVectors(path);
    ASSERT_EQ(vectors.size(), GetParam().records) << path;
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.where);
        ASSERT_EQ(v.plaintext.size(), 16u);
        const auto keyLen = static_cast<std::int32_t>(v.key.size());
        Bytes out(32);
        std::int32_t outLen = 0;
        ASSERT_EQ(AesEncrypt(v.plaintext.data(), 16, v.key.data(), keyLen, out.data(), &outLen),
                  CIPHER_OK);
        ASSERT_EQ(outLen, 32);
        EXPECT_EQ(toHex(out.data(), 16), toHex(v.ciphertext));

        Bytes in = v.ciphertext;
        in.insert(in.end(), out.begin() + 16, out.end());
        Bytes plain(32);
        ASSERT_EQ(AesDecrypt(in.data(), 32, v.key.data(), keyLen, plain.data(), &outLen),
                  CIPHER_OK);
        EXPECT_EQ(outLen, 16);
        EXPECT_EQ(toHex(plain.data(), 16), toHex(v.plaintext));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AesVectorFileTest,
                         testing::Values(VectorFile{"fips197.txt", 4}, VectorFile{"gfsbox.txt", 18},
                                         VectorFile{"keysbox.txt", 57},
                                         VectorFile{"vartxt.txt", 384},
                                         VectorFile{"varkey.txt", 576}),
                         [](const testing::TestParamInfo<VectorFile>& info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

// FIPS-197 Appendix A: the key expansion lands in aesRoundKeys in the standard's byte
// order. The decryption schedule of the equivalent inverse cipher keeps round keys 0 and
// Nr and transforms only those between. (The entry points wipe the table before they
// return, so the set-up functions are looked at themselves.)
TEST(AesKeyScheduleTest, AppendixAFirstAndLastRoundKeys) {
    struct Case {
        const char* key;
        int rounds;
        const char* lastRoundKey;
        const char* decryptRoundKey1;  // InvMixColumns of round key 1
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 10, "d014f9a8c9ee2589e13f0cc8b6630ca6",
         "2b3708a7f262d405bc3ebdbf4b617d62"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12, "e98ba06f448c773c8ecc720401002202",
         "9eb149c479d69c5dfeb4a27ceab6d7fd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
         "fe4890d1e6188d0b046df344706c631e", "8ec6bff6829ca03b9e49af7edba96125"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = fromHex(c.key);
        const int keyBits = static_cast<int>(8 * key.size());
        ASSERT_EQ(AesSetEncryptKey(key.data(), keyBits), 0);
        const auto* schedule = reinterpret_cast<const std::uint8_t*>(aesRoundKeys);
        const Bytes encryptSchedule(schedule, schedule + 16 * (c.rounds + 1));
        EXPECT_EQ(toHex(encryptSchedule.data(), key.size()), c.key);
        EXPECT_EQ(toHex(aesRoundKeys[c.rounds], 16), c.lastRoundKey);

        ASSERT_EQ(AesSetDecryptKey(key.data(), keyBits), 0);
        EXPECT_EQ(toHex(aesRoundKeys[0], 16), toHex(encryptSchedule.data(), 16));
        EXPECT_EQ(toHex(aesRoundKeys[c.rounds], 16), c.lastRoundKey);
        EXPECT_EQ(toHex(aesRoundKeys[1], 16), c.decryptRoundKey1);
    }
}

// FIPS-197 section 4.2: the field multiplication of the decryption key set-up.
TEST(AesGfMulTest, StandardProductsAndZero) {
    struct Case {
        std::uint8_t a, b, product;
    };
    const Case cases[] = {{0x57, 0x83, 0xC1}, {0x57, 0x13, 0xFE}, {0x83, 0x57, 0xC1},
                          {0x01, 0xB7, 0xB7}, {0x00, 0x0E, 0x00}, {0x0B, 0x00, 0x00},
                          {0x80, 0x02, 0x1B}, {0xFF, 0xFF, 0x13}, {0x00, 0x00, 0x00}};
    for (const auto& c : cases) {
        EXPECT_EQ(AesGfMul(c.a, c.b), c.product) << std::hex << int{c.a} << " * " << int{c.b};
    }
}

}  // namespace
