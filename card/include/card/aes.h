// The AES cipher of the CMS exchange: FIPS-197 AES with 128-, 192- or 256-bit keys, in
// ECB mode (each 16-byte block on its own) with PKCS#7 padding to whole blocks. The
// module carries its own tables, key expansion and rounds and calls no crypto library.
//
// Both entry points set up the round-key schedule of their own key in one module-wide
// table, so they are not re-entrant: one thread at a time. Each wipes the table before it
// returns (the schedule gives the key back), so nothing of a key stays between calls.
// Argument failures are reported before anything is written.
#pragma once

#include <cstdint>

using CipherResult = std::int32_t;

constexpr CipherResult CIPHER_OK = 0;
constexpr CipherResult CIPHER_ERR_PADDING = 0x55000002;
constexpr CipherResult CIPHER_ERR_NULL_ARG = 0x55000003;
constexpr CipherResult CIPHER_ERR_BLOCK_LENGTH = 0x55000004;
constexpr CipherResult CIPHER_ERR_EMPTY_INPUT = 0x55000005;
constexpr CipherResult CIPHER_ERR_KEY_SIZE = 0x55000006;
// The ciphertext of inLen >= 0x7FFFFFF0 bytes would not have a 32-bit length.
constexpr CipherResult CIPHER_ERR_TOO_LONG = 0x55000007;

// Encrypts inLen bytes of in under the keyLen-byte key (16, 24 or 32) into out, which
// needs room for (inLen / 16 + 1) * 16 bytes; that length is written to outLen. A null
// out asks only for the length.
CipherResult AesEncrypt(const unsigned char* in, std::int32_t inLen, const unsigned char* key,
                        std::int32_t keyLen, unsigned char* out, std::int32_t* outLen);

// Decrypts inLen bytes (a multiple of 16) of in into out, which needs room for inLen
// bytes; the plaintext length, without the padding, is written to outLen. The padding
// stays in out behind the plaintext, and out is not terminated. A padding failure
// (CIPHER_ERR_PADDING: a wrong key or damaged data, almost always) leaves the decrypted
// blocks in out and outLen unwritten.
CipherResult AesDecrypt(const unsigned char* in, std::int32_t inLen, const unsigned char* key,
                        std::int32_t keyLen, unsigned char* out, std::int32_t* outLen);
