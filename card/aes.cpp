// AES (FIPS-197) for the CMS exchange, table-driven: each block is a 16-byte state held
// in four 32-bit column words, and every round but the last is four table look-ups and
// exclusive-ors per output column. Column words are loaded in the machine's byte order
// from the standard's byte order (row 0 is the lowest byte on this little-endian
// target), and every table entry is stored the same way, so no byte swapping is needed.
// The tables are computed at compile time from the field GF(2^8) with the polynomial
// x^8 + x^4 + x^3 + x + 1; the cipher's tests check them against the standard's vectors.
#include "card/aes.h"

#include <cstring>
#include <string.h>  // explicit_bzero

#include "card/aes_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "column words assume little-endian");

alignas(16) std::uint8_t aesRoundKeys[kAesMaxRoundKeys][kAesBlockBytes];

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

struct Tables {
    // Logarithms to the generator 03; serve only the decryption key set-up.
    u8 gfLog[256];
    u8 gfAntilog[256];
    u8 sbox[256];
    u8 invSbox[256];
    u8 rcon[10];
    // te[r][x]: the column that state row r holding x contributes after SubBytes and
    // MixColumns; td[r][x] the same for InvSubBytes and InvMixColumns.
    u32 te[4][256];
    u32 td[4][256];
};

constexpr u8 xtime(u8 x) { return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
constexpr u8 rotl8(u8 x, int n) { return static_cast<u8>((x << n) | (x >> (8 - n))); }
constexpr u32 rotl32(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr u32 column(u8 b0, u8 b1, u8 b2, u8 b3) {
    return u32{b0} | (u32{b1} << 8) | (u32{b2} << 16) | (u32{b3} << 24);
}

constexpr Tables makeTables() {
    Tables t{};
    u8 x = 1;
    for (int i = 0; i < 255; ++i) {
        t.gfAntilog[i] = x;
        t.gfLog[x] = static_cast<u8>(i);
        x = static_cast<u8>(x ^ xtime(x));  // times 03
    }
    t.gfAntilog[255] = t.gfAntilog[0];
    auto mul = [&t](u8 a, u8 b) -> u8 {
        return (a == 0 || b == 0) ? 0 : t.gfAntilog[(t.gfLog[a] + t.gfLog[b]) % 255];
    };
    for (int i = 0; i < 256; ++i) {
        u8 inv = i == 0 ? 0 : t.gfAntilog[(255 - t.gfLog[i]) % 255];
        u8 s = static_cast<u8>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                               rotl8(inv, 4) ^ 0x63);
        t.sbox[i] = s;
        t.invSbox[s] = static_cast<u8>(i);
    }
    u8 rc = 1;
    for (u8& r : t.rcon) {
        r = rc;
        rc = xtime(rc);
    }
    for (int i = 0; i < 256; ++i) {
        u8 s = t.sbox[i];
        u8 is = t.invSbox[i];
        u32 e = column(mul(s, 2), s, s, mul(s, 3));
        u32 d = column(mul(is, 0x0E), mul(is, 0x09), mul(is, 0x0D), mul(is, 0x0B));
        for (int r = 0; r < 4; ++r) {
            // Rotating the column down by one row moves each byte one place up.
            t.te[r][i] = r == 0 ? e : rotl32(e, 8 * r);
            t.td[r][i] = r == 0 ? d : rotl32(d, 8 * r);
        }
    }
    return t;
}

alignas(64) constexpr Tables kTables = makeTables();

static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xED);
static_assert(kTables.invSbox[0x63] == 0x00 && kTables.rcon[9] == 0x36);

inline u32 load32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store32(u8* p, u32 v) { std::memcpy(p, &v, sizeof v); }

inline u32 subWord(u32 w) {
    const u8* s = kTables.sbox;
    return column(s[w & 0xFF], s[(w >> 8) & 0xFF], s[(w >> 16) & 0xFF], s[w >> 24]);
}

inline int roundsFor(int keyBytes) { return keyBytes / 4 + 6; }

bool validKeyBits(int keyBits) { return keyBits == 128 || keyBits == 192 || keyBits == 256; }

// Wiped with explicit_bzero rather than OPENSSL_cleanse: the cipher links no crypto library.
void wipe(void* p, std::size_t n) { explicit_bzero(p, n); }

}  // namespace

int AesSetEncryptKey(const u8* key, int keyBits) {
    if (!validKeyBits(keyBits)) return -1;
    const int nk = keyBits / 32;
    const int words = 4 * (roundsFor(keyBits / 8) + 1);
    // The schedule is expanded in place: aesRoundKeys is the work area.
    u8* w = &aesRoundKeys[0][0];
    AesLoadKey(key, keyBits, w);
    for (int i = nk; i < words; ++i) {
        u32 temp = load32(w + 4 * (i - 1));
        if (i % nk == 0) {
            // RotWord moves byte 0 to the end: a right rotation of the column word.
            temp = subWord((temp >> 8) | (temp << 24)) ^ kTables.rcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        store32(w + 4 * i, load32(w + 4 * (i - nk)) ^ temp);
    }
    return 0;
}

int AesSetDecryptKey(const u8* key, int keyBits) {
    if (!validKeyBits(keyBits)) return -3;
    AesSetEncryptKey(key, keyBits);
    const int rounds = roundsFor(keyBits / 8);
    for (int r = 1; r < rounds; ++r) AesInvMixRoundKey(aesRoundKeys[r]);
    return 0;
}

// One table round; s[] is the state before it, in column words.
#define AES_ENC_ROUND(t, s, rk)                                                            \
    do {                                                                                   \
        t##0 = te0[s##0 & 0xFF] ^ te1[(s##1 >> 8) & 0xFF] ^ te2[(s##2 >> 16) & 0xFF] ^     \
               te3[s##3 >> 24] ^ load32((rk) + 0);                                         \
        t##1 = te0[s##1 & 0xFF] ^ te1[(s##2 >> 8) & 0xFF] ^ te2[(s##3 >> 16) & 0xFF] ^     \
               te3[s##0 >> 24] ^ load32((rk) + 4);                                         \
        t##2 = te0[s##2 & 0xFF] ^ te1[(s##3 >> 8) & 0xFF] ^ te2[(s##0 >> 16) & 0xFF] ^     \
               te3[s##1 >> 24] ^ load32((rk) + 8);                                         \
        t##3 = te0[s##3 & 0xFF] ^ te1[(s##0 >> 8) & 0xFF] ^ te2[(s##1 >> 16) & 0xFF] ^     \
               te3[s##2 >> 24] ^ load32((rk) + 12);                                        \
    } while (0)

#define AES_DEC_ROUND(t, s, rk)                                                            \
    do {                                                                                   \
        t##0 = td0[s##0 & 0xFF] ^ td1[(s##3 >> 8) & 0xFF] ^ td2[(s##2 >> 16) & 0xFF] ^     \
               td3[s##1 >> 24] ^ load32((rk) + 0);                                         \
        t##1 = td0[s##1 & 0xFF] ^ td1[(s##0 >> 8) & 0xFF] ^ td2[(s##3 >> 16) & 0xFF] ^     \
               td3[s##2 >> 24] ^ load32((rk) + 4);                                         \
        t##2 = td0[s##2 & 0xFF] ^ td1[(s##1 >> 8) & 0xFF] ^ td2[(s##0 >> 16) & 0xFF] ^     \
               td3[s##3 >> 24] ^ load32((rk) + 8);                                         \
        t##3 = td0[s##3 & 0xFF] ^ td1[(s##2 >> 8) & 0xFF] ^ td2[(s##1 >> 16) & 0xFF] ^     \
               td3[s##0 >> 24] ^ load32((rk) + 12);                                        \
    } while (0)

int AesEncryptBlock(u8 state[kAesBlockBytes], int keyBytes, const u8 roundKeys[][kAesBlockBytes]) {
    const u32* te0 = kTables.te[0];
    const u32* te1 = kTables.te[1];
    const u32* te2 = kTables.te[2];
    const u32* te3 = kTables.te[3];
    const int rounds = roundsFor(keyBytes);
    const u8* rk = roundKeys[0];
    u32 s0 = load32(state) ^ load32(rk);
    u32 s1 = load32(state + 4) ^ load32(rk + 4);
    u32 s2 = load32(state + 8) ^ load32(rk + 8);
    u32 s3 = load32(state + 12) ^ load32(rk + 12);
    u32 t0, t1, t2, t3;
    // Two rounds per pass, so the state changes registers without copies; the last pass
    // leaves the table round before the last in t.
    for (int r = rounds / 2;; ) {
        AES_ENC_ROUND(t, s, rk + 16);
        rk += 32;
        if (--r == 0) break;
        AES_ENC_ROUND(s, t, rk);
    }
    const u8* sb = kTables.sbox;
    store32(state, column(sb[t0 & 0xFF], sb[(t1 >> 8) & 0xFF], sb[(t2 >> 16) & 0xFF], sb[t3 >> 24]) ^
                       load32(rk));
    store32(state + 4, column(sb[t1 & 0xFF], sb[(t2 >> 8) & 0xFF], sb[(t3 >> 16) & 0xFF],
                              sb[t0 >> 24]) ^ load32(rk + 4));
    store32(state + 8, column(sb[t2 & 0xFF], sb[(t3 >> 8) & 0xFF], sb[(t0 >> 16) & 0xFF],
                              sb[t1 >> 24]) ^ load32(rk + 8));
    store32(state + 12, column(sb[t3 & 0xFF], sb[(t0 >> 8) & 0xFF], sb[(t1 >> 16) & 0xFF],
                               sb[t2 >> 24]) ^ load32(rk + 12));
    return 0;
}

int AesDecryptBlock(u8 state[kAesBlockBytes], int keyBytes, const u8 roundKeys[][kAesBlockBytes]) {
    const u32* td0 = kTables.td[0];
    const u32* td1 = kTables.td[1];
    const u32* td2 = kTables.td[2];
    const u32* td3 = kTables.td[3];
    const int rounds = roundsFor(keyBytes);
    const u8* rk = roundKeys[rounds];
    u32 s0 = load32(state) ^ load32(rk);
    u32 s1 = load32(state + 4) ^ load32(rk + 4);
    u32 s2 = load32(state + 8) ^ load32(rk + 8);
    u32 s3 = load32(state + 12) ^ load32(rk + 12);
    u32 t0, t1, t2, t3;
    for (int r = rounds / 2;; ) {
        AES_DEC_ROUND(t, s, rk - 16);
        rk -= 32;
        if (--r == 0) break;
        AES_DEC_ROUND(s, t, rk);
    }
    const u8* isb = kTables.invSbox;
    store32(state, column(isb[t0 & 0xFF], isb[(t3 >> 8) & 0xFF], isb[(t2 >> 16) & 0xFF],
                          isb[t1 >> 24]) ^ load32(rk));
    store32(state + 4, column(isb[t1 & 0xFF], isb[(t0 >> 8) & 0xFF], isb[(t3 >> 16) & 0xFF],
                              isb[t2 >> 24]) ^ load32(rk + 4));
    store32(state + 8, column(isb[t2 & 0xFF], isb[(t1 >> 8) & 0xFF], isb[(t0 >> 16) & 0xFF],
                              isb[t3 >> 24]) ^ load32(rk + 8));
    store32(state + 12, column(isb[t3 & 0xFF], isb[(t2 >> 8) & 0xFF], isb[(t1 >> 16) & 0xFF],
                               isb[t0 >> 24]) ^ load32(rk + 12));
    return 0;
}

#undef AES_ENC_ROUND
#undef AES_DEC_ROUND

void AesPad(int n, const u8* source, u8* destination) {
    const int pad = kAesBlockBytes - n % kAesBlockBytes;
    std::memcpy(destination, source, static_cast<std::size_t>(n));
    std::memset(destination + n, pad, static_cast<std::size_t>(pad));
}

void AesCopyBlock(const u8* source, u8* destination) {
    std::memcpy(destination, source, kAesBlockBytes);
}

void AesLoadKey(const u8* key, int keyBits, u8* destination) {
    std::memcpy(destination, key, static_cast<std::size_t>(keyBits / 32) * 4);
}

void AesInvMixRoundKey(u8 roundKey[kAesBlockBytes]) {
    for (int c = 0; c < 4; ++c) {
        u8* b = roundKey + 4 * c;
        const u8 b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
        b[0] = AesGfMul(b0, 0x0E) ^ AesGfMul(b1, 0x0B) ^ AesGfMul(b2, 0x0D) ^ AesGfMul(b3, 0x09);
        b[1] = AesGfMul(b1, 0x0E) ^ AesGfMul(b2, 0x0B) ^ AesGfMul(b3, 0x0D) ^ AesGfMul(b0, 0x09);
        b[2] = AesGfMul(b2, 0x0E) ^ AesGfMul(b3, 0x0B) ^ AesGfMul(b0, 0x0D) ^ AesGfMul(b1, 0x09);
        b[3] = AesGfMul(b3, 0x0E) ^ AesGfMul(b0, 0x0B) ^ AesGfMul(b1, 0x0D) ^ AesGfMul(b2, 0x09);
    }
}

u8 AesGfMul(u8 a, u8 b) {
    if (a == 0 || b == 0) return 0;
    unsigned sum = unsigned{kTables.gfLog[a]} + kTables.gfLog[b];
    return kTables.gfAntilog[sum >= 255 ? sum - 255 : sum];
}

CipherResult AesEncrypt(const unsigned char* in, std::int32_t inLen, const unsigned char* key,
                        std::int32_t keyLen, unsigned char* out, std::int32_t* outLen) {
    if (in == nullptr || key == nullptr || outLen == nullptr) return CIPHER_ERR_NULL_ARG;
    if (inLen <= 0) return CIPHER_ERR_EMPTY_INPUT;
    if (keyLen != 16 && keyLen != 24 && keyLen != 32) return CIPHER_ERR_KEY_SIZE;
    const std::int32_t fullBlocks = inLen / kAesBlockBytes;
    if (fullBlocks >= INT32_MAX / kAesBlockBytes) return CIPHER_ERR_TOO_LONG;
    const std::int32_t total = (fullBlocks + 1) * kAesBlockBytes;
    if (out == nullptr) {
        *outLen = total;
        return CIPHER_OK;
    }
    AesSetEncryptKey(key, keyLen * 8);
    // The whole blocks go straight from in; only the last one, with its padding, is
    // assembled apart. Same output as padding a copy of the whole text, without a heap
    // buffer that could fail.
    alignas(16) u8 state[kAesBlockBytes];
    for (std::int32_t i = 0; i < fullBlocks; ++i) {
        AesCopyBlock(in + kAesBlockBytes * i, state);
        AesEncryptBlock(state, keyLen, aesRoundKeys);
        AesCopyBlock(state, out + kAesBlockBytes * i);
    }
    AesPad(inLen % kAesBlockBytes, in + kAesBlockBytes * fullBlocks, state);
    AesEncryptBlock(state, keyLen, aesRoundKeys);
    AesCopyBlock(state, out + kAesBlockBytes * fullBlocks);
    *outLen = total;
    return CIPHER_OK;
}

CipherResult AesDecrypt(const unsigned char* in, std::int32_t inLen, const unsigned char* key,
                        std::int32_t keyLen, unsigned char* out, std::int32_t* outLen) {
    if (out == nullptr || key == nullptr || in == nullptr || outLen == nullptr) {
        return CIPHER_ERR_NULL_ARG;
    }
    if (inLen <= 0) return CIPHER_ERR_EMPTY_INPUT;
    if (keyLen != 16 && keyLen != 24 && keyLen != 32) return CIPHER_ERR_KEY_SIZE;
    if (inLen % kAesBlockBytes != 0) return CIPHER_ERR_BLOCK_LENGTH;
    AesSetDecryptKey(key, keyLen * 8);
    alignas(16) u8 state[kAesBlockBytes];
    for (std::int32_t offset = 0; offset < inLen; offset += kAesBlockBytes) {
        AesCopyBlock(in + offset, state);
        AesDecryptBlock(state, keyLen, aesRoundKeys);
        AesCopyBlock(state, out + offset);
    }
    // The last plaintext block (the SO PIN, in a CMS reply) must not stay on the stack.
    wipe(state, sizeof state);
    const int pad = out[inLen - 1];
    if (pad < 1 || pad > kAesBlockBytes) return CIPHER_ERR_PADDING;
    for (int i = 1; i <= pad; ++i) {
        if (out[inLen - i] != pad) return CIPHER_ERR_PADDING;
    }
    *outLen = inLen - pad;
    return CIPHER_OK;
}
