// AES (FIPS-197) for the CMS exchange, table-driven: each block is a 16-byte state held
// in four 32-bit column words, and every round but the last is four table look-ups and
// exclusive-ors per output column. Column words are loaded in the machine's byte order
// from the standard's byte order (row 0 is the lowest byte on this little-endian
// target), and every table entry is stored the same way, so no byte swapping is needed.
// The tables are computed at compile time from the field GF(2^8) with the polynomial
// x^8 + x^4 + x^3 + x + 1; the cipher's tests check them against the standard's vectors.
#include "card/aes.h"

#include <cstring>

#include "card/aes_internal.h"
#include "platform/secret.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "column words assume little-endian");

alignas(16) std::uint8_t aesRoundKeys[kAesMaxRoundKeys][kAesBlockBytes];

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

constexpr u16 kZeroLog = 2 * 255;

struct Tables {
    // te[r][x]: the column that state row r holding x contributes after SubBytes and
    // MixColumns; td[r][x] the same for InvSubBytes and InvMixColumns. First, so each
    // starts on a cache line.
    u32 te[4][256];
    u32 td[4][256];
    u8 sbox[256];
    u8 invSbox[256];
    // Logarithms to the generator 03; serve only the decryption key set-up. The
    // antilogarithms run over two periods, so a sum of two logarithms needs no reduction
    // mod 255, and are followed by zeros that the logarithm given to 0 leads into: a
    // product with a zero factor is 0 without a test on the (key) bytes.
    u16 gfLog[256];
    u8 gfAntilog[2 * kZeroLog + 1];
    u8 rcon[10];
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
        t.gfAntilog[i + 255] = x;
        t.gfLog[x] = static_cast<u16>(i);
        x = static_cast<u8>(x ^ xtime(x));  // times 03
    }
    t.gfLog[0] = kZeroLog;
    auto mul = [&t](u8 a, u8 b) -> u8 { return t.gfAntilog[t.gfLog[a] + t.gfLog[b]]; };
    for (int i = 0; i < 256; ++i) {
        u8 inv = i == 0 ? 0 : t.gfAntilog[255 - t.gfLog[i]];
        u8 s = static_cast<u8>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^
                               0x63);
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

}  // namespace

int AesSetEncryptKey(const u8* key, int keyBits) {
    if (!validKeyBits(keyBits)) return -1;
    const std::size_t nk = static_cast<std::size_t>(keyBits) / 32;
    const std::size_t words = 4 * static_cast<std::size_t>(roundsFor(keyBits / 8) + 1);
    // The schedule is expanded in place: aesRoundKeys is the work area.
    u8* w = reinterpret_cast<u8*>(aesRoundKeys);
    AesLoadKey(key, keyBits, w);
    u32 temp = load32(w + 4 * static_cast<std::size_t>(nk - 1));
    // column counts i mod Nk, and group i div Nk - 1, without dividing.
    for (std::size_t i = nk, column = 0, group = 0; i < words; ++i) {
        if (column == 0) {
            // RotWord moves byte 0 to the end: a right rotation of the column word.
            temp = subWord((temp >> 8) | (temp << 24)) ^ kTables.rcon[group++];
        } else if (nk > 6 && column == 4) {
            temp = subWord(temp);
        }
        temp ^= load32(w + 4 * (i - nk));
        store32(w + 4 * i, temp);
        if (++column == nk) column = 0;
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

// One table round from state s into t under round key rk: output column c takes row r
// from column c + r (ShiftRows), through the table of row r.
#define AES_ENC_ROUND(t, s, rk)                                                                    \
    do {                                                                                           \
        t##0 = kTables.te[0][s##0 & 0xFF] ^ kTables.te[1][(s##1 >> 8) & 0xFF] ^                    \
               kTables.te[2][(s##2 >> 16) & 0xFF] ^ kTables.te[3][s##3 >> 24] ^ load32((rk) + 0);  \
        t##1 = kTables.te[0][s##1 & 0xFF] ^ kTables.te[1][(s##2 >> 8) & 0xFF] ^                    \
               kTables.te[2][(s##3 >> 16) & 0xFF] ^ kTables.te[3][s##0 >> 24] ^ load32((rk) + 4);  \
        t##2 = kTables.te[0][s##2 & 0xFF] ^ kTables.te[1][(s##3 >> 8) & 0xFF] ^                    \
               kTables.te[2][(s##0 >> 16) & 0xFF] ^ kTables.te[3][s##1 >> 24] ^ load32((rk) + 8);  \
        t##3 = kTables.te[0][s##3 & 0xFF] ^ kTables.te[1][(s##0 >> 8) & 0xFF] ^                    \
               kTables.te[2][(s##1 >> 16) & 0xFF] ^ kTables.te[3][s##2 >> 24] ^ load32((rk) + 12); \
    } while (0)

// The same for the equivalent inverse cipher: row r comes from column c - r.
#define AES_DEC_ROUND(t, s, rk)                                                                    \
    do {                                                                                           \
        t##0 = kTables.td[0][s##0 & 0xFF] ^ kTables.td[1][(s##3 >> 8) & 0xFF] ^                    \
               kTables.td[2][(s##2 >> 16) & 0xFF] ^ kTables.td[3][s##1 >> 24] ^ load32((rk) + 0);  \
        t##1 = kTables.td[0][s##1 & 0xFF] ^ kTables.td[1][(s##0 >> 8) & 0xFF] ^                    \
               kTables.td[2][(s##3 >> 16) & 0xFF] ^ kTables.td[3][s##2 >> 24] ^ load32((rk) + 4);  \
        t##2 = kTables.td[0][s##2 & 0xFF] ^ kTables.td[1][(s##1 >> 8) & 0xFF] ^                    \
               kTables.td[2][(s##0 >> 16) & 0xFF] ^ kTables.td[3][s##3 >> 24] ^ load32((rk) + 8);  \
        t##3 = kTables.td[0][s##3 & 0xFF] ^ kTables.td[1][(s##2 >> 8) & 0xFF] ^                    \
               kTables.td[2][(s##1 >> 16) & 0xFF] ^ kTables.td[3][s##0 >> 24] ^ load32((rk) + 12); \
    } while (0)

// The last round: SubBytes and ShiftRows through the byte table (sbox or invSbox), then
// the round key; no MixColumns. Rows come from column c + r, or c - r when decrypting.
#define AES_LAST_COLUMN(box, c0, c1, c2, c3, rk)                                     \
    (column((box)[(c0)&0xFF], (box)[((c1) >> 8) & 0xFF], (box)[((c2) >> 16) & 0xFF], \
            (box)[(c3) >> 24]) ^                                                     \
     load32(rk))

// The rounds are written out, so the state stays in registers throughout: 10, 12 or 14
// rounds, the table rounds alternating between the word sets s and t and ending in t.
int AesEncryptBlock(u8 state[kAesBlockBytes], int keyBytes, const u8 roundKeys[][kAesBlockBytes]) {
    const int rounds = roundsFor(keyBytes);
    u32 s0 = load32(state) ^ load32(roundKeys[0]);
    u32 s1 = load32(state + 4) ^ load32(roundKeys[0] + 4);
    u32 s2 = load32(state + 8) ^ load32(roundKeys[0] + 8);
    u32 s3 = load32(state + 12) ^ load32(roundKeys[0] + 12);
    u32 t0, t1, t2, t3;
    AES_ENC_ROUND(t, s, roundKeys[1]);
    AES_ENC_ROUND(s, t, roundKeys[2]);
    AES_ENC_ROUND(t, s, roundKeys[3]);
    AES_ENC_ROUND(s, t, roundKeys[4]);
    AES_ENC_ROUND(t, s, roundKeys[5]);
    AES_ENC_ROUND(s, t, roundKeys[6]);
    AES_ENC_ROUND(t, s, roundKeys[7]);
    AES_ENC_ROUND(s, t, roundKeys[8]);
    AES_ENC_ROUND(t, s, roundKeys[9]);
    if (rounds > 10) {
        AES_ENC_ROUND(s, t, roundKeys[10]);
        AES_ENC_ROUND(t, s, roundKeys[11]);
        if (rounds > 12) {
            AES_ENC_ROUND(s, t, roundKeys[12]);
            AES_ENC_ROUND(t, s, roundKeys[13]);
        }
    }
    const u8* rk = roundKeys[rounds];
    const u8* box = kTables.sbox;
    store32(state, AES_LAST_COLUMN(box, t0, t1, t2, t3, rk));
    store32(state + 4, AES_LAST_COLUMN(box, t1, t2, t3, t0, rk + 4));
    store32(state + 8, AES_LAST_COLUMN(box, t2, t3, t0, t1, rk + 8));
    store32(state + 12, AES_LAST_COLUMN(box, t3, t0, t1, t2, rk + 12));
    return 0;
}

int AesDecryptBlock(u8 state[kAesBlockBytes], int keyBytes, const u8 roundKeys[][kAesBlockBytes]) {
    const int rounds = roundsFor(keyBytes);
    const u8* rk = roundKeys[rounds];
    u32 s0 = load32(state) ^ load32(rk);
    u32 s1 = load32(state + 4) ^ load32(rk + 4);
    u32 s2 = load32(state + 8) ^ load32(rk + 8);
    u32 s3 = load32(state + 12) ^ load32(rk + 12);
    u32 t0, t1, t2, t3;
    AES_DEC_ROUND(t, s, roundKeys[rounds - 1]);
    AES_DEC_ROUND(s, t, roundKeys[rounds - 2]);
    AES_DEC_ROUND(t, s, roundKeys[rounds - 3]);
    AES_DEC_ROUND(s, t, roundKeys[rounds - 4]);
    AES_DEC_ROUND(t, s, roundKeys[rounds - 5]);
    AES_DEC_ROUND(s, t, roundKeys[rounds - 6]);
    AES_DEC_ROUND(t, s, roundKeys[rounds - 7]);
    AES_DEC_ROUND(s, t, roundKeys[rounds - 8]);
    AES_DEC_ROUND(t, s, roundKeys[rounds - 9]);
    if (rounds > 10) {
        AES_DEC_ROUND(s, t, roundKeys[rounds - 10]);
        AES_DEC_ROUND(t, s, roundKeys[rounds - 11]);
        if (rounds > 12) {
            AES_DEC_ROUND(s, t, roundKeys[rounds - 12]);
            AES_DEC_ROUND(t, s, roundKeys[rounds - 13]);
        }
    }
    rk = roundKeys[0];
    const u8* box = kTables.invSbox;
    store32(state, AES_LAST_COLUMN(box, t0, t3, t2, t1, rk));
    store32(state + 4, AES_LAST_COLUMN(box, t1, t0, t3, t2, rk + 4));
    store32(state + 8, AES_LAST_COLUMN(box, t2, t1, t0, t3, rk + 8));
    store32(state + 12, AES_LAST_COLUMN(box, t3, t2, t1, t0, rk + 12));
    return 0;
}

#undef AES_ENC_ROUND
#undef AES_DEC_ROUND
#undef AES_LAST_COLUMN

void AesPad(int n, const u8* source, u8* destination) {
    const int pad = kAesBlockBytes - n % kAesBlockBytes;
    std::memcpy(destination, source, static_cast<std::size_t>(n));
    std::memset(destination + n, pad, static_cast<std::size_t>(pad));
}

// Word by word, as the block functions load and store the state: a 16-byte load of four
// 4-byte stores just made would stall on store forwarding.
void AesCopyBlock(const u8* source, u8* destination) {
    const u32 w0 = load32(source), w1 = load32(source + 4);
    const u32 w2 = load32(source + 8), w3 = load32(source + 12);
    store32(destination, w0);
    store32(destination + 4, w1);
    store32(destination + 8, w2);
    store32(destination + 12, w3);
}

void AesLoadKey(const u8* key, int keyBits, u8* destination) {
    std::memcpy(destination, key, static_cast<std::size_t>(keyBits / 32) * 4);
}

void AesInvMixRoundKey(u8 roundKey[kAesBlockBytes]) {
    for (u8* b = roundKey; b < roundKey + kAesBlockBytes; b += 4) {
        const u8 b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
        // All four bytes are computed before any is stored back, so the compiler can keep
        // the operands in registers.
        const u8 n0 =
            AesGfMul(b0, 0x0E) ^ AesGfMul(b1, 0x0B) ^ AesGfMul(b2, 0x0D) ^ AesGfMul(b3, 0x09);
        const u8 n1 =
            AesGfMul(b1, 0x0E) ^ AesGfMul(b2, 0x0B) ^ AesGfMul(b3, 0x0D) ^ AesGfMul(b0, 0x09);
        const u8 n2 =
            AesGfMul(b2, 0x0E) ^ AesGfMul(b3, 0x0B) ^ AesGfMul(b0, 0x0D) ^ AesGfMul(b1, 0x09);
        const u8 n3 =
            AesGfMul(b3, 0x0E) ^ AesGfMul(b0, 0x0B) ^ AesGfMul(b1, 0x0D) ^ AesGfMul(b2, 0x09);
        b[0] = n0;
        b[1] = n1;
        b[2] = n2;
        b[3] = n3;
    }
}

u8 AesGfMul(u8 a, u8 b) {
    return kTables.gfAntilog[std::size_t{kTables.gfLog[a]} + kTables.gfLog[b]];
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
    const std::size_t whole = static_cast<std::size_t>(fullBlocks) * kAesBlockBytes;
    for (std::size_t offset = 0; offset < whole; offset += kAesBlockBytes) {
        AesCopyBlock(in + offset, state);
        AesEncryptBlock(state, keyLen, aesRoundKeys);
        AesCopyBlock(state, out + offset);
    }
    AesPad(inLen % kAesBlockBytes, in + whole, state);
    AesEncryptBlock(state, keyLen, aesRoundKeys);
    AesCopyBlock(state, out + whole);
    // The schedule gives the key back, and the key opens the answer that the same key
    // encrypts: neither outlives the call.
    platform::wipe(aesRoundKeys);
    platform::wipe(state);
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
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(inLen);
         offset += kAesBlockBytes) {
        AesCopyBlock(in + offset, state);
        AesDecryptBlock(state, keyLen, aesRoundKeys);
        AesCopyBlock(state, out + offset);
    }
    // The last plaintext block (the SO PIN, in a CMS reply) must not stay on the stack,
    // nor the schedule, from which the key and so the reply can be had, in the table.
    platform::wipe(aesRoundKeys);
    platform::wipe(state);
    const int pad = out[inLen - 1];
    if (pad < 1 || pad > kAesBlockBytes) return CIPHER_ERR_PADDING;
    for (int i = 1; i <= pad; ++i) {
        if (out[inLen - i] != pad) return CIPHER_ERR_PADDING;
    }
    *outLen = inLen - pad;
    return CIPHER_OK;
}
