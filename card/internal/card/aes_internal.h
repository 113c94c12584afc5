// Inner functions of the AES cipher, used by AesEncrypt and AesDecrypt (and by the
// cipher's own tests). Not part of the card library's interface.
#pragma once

#include <cstdint>

constexpr int kAesBlockBytes = 16;
constexpr int kAesMaxRoundKeys = 15;  // Nr + 1, Nr at most 14

// The schedule of the key in use: round key r is FIPS-197 key-schedule words 4r..4r+3 in
// the standard's byte order, one state column per word. AesSetEncryptKey sets up the
// encryption schedule, AesSetDecryptKey that of the equivalent inverse cipher; AesEncrypt
// and AesDecrypt wipe it before they return, so between their calls it is all zero.
alignas(16) extern std::uint8_t aesRoundKeys[kAesMaxRoundKeys][kAesBlockBytes];

// Key set-up takes the key length in bits; the block functions take it in bytes.
int AesSetEncryptKey(const std::uint8_t* key, int keyBits);  // 0, or -1 for a bad length
int AesSetDecryptKey(const std::uint8_t* key, int keyBits);  // 0, or -3 for a bad length
int AesEncryptBlock(std::uint8_t state[kAesBlockBytes], int keyBytes,
                    const std::uint8_t roundKeys[][kAesBlockBytes]);
int AesDecryptBlock(std::uint8_t state[kAesBlockBytes], int keyBytes,
                    const std::uint8_t roundKeys[][kAesBlockBytes]);

// Copies n bytes and appends PKCS#7 padding up to the next block boundary: p = 16 - n % 16
// bytes of value p, a whole block of 0x10 when n is a multiple of 16.
void AesPad(int n, const std::uint8_t* source, std::uint8_t* destination);
void AesCopyBlock(const std::uint8_t* source, std::uint8_t* destination);
void AesLoadKey(const std::uint8_t* key, int keyBits, std::uint8_t* destination);
void AesInvMixRoundKey(std::uint8_t roundKey[kAesBlockBytes]);
std::uint8_t AesGfMul(std::uint8_t a, std::uint8_t b);
