// What a secret leaves in a running process, for the tests that a run wipes its secrets:
// the round keys of both AES schedules of a key (what an expanded key leaves in memory) and
// a search of another process's memory for byte strings.
//
// The key expansion is FIPS-197's own, written out here apart from the cipher's, byte by
// byte; the equivalent inverse cipher's schedule applies InvMixColumns to round keys
// 1..Nr-1 (FIPS-197 section 5.3.5). Reading another process's memory needs the right to
// trace it: its parent, or root.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vedoro_test {

using Bytes = std::vector<std::uint8_t>;

namespace aes_schedule {

inline std::uint8_t xtime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

inline std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    for (; b != 0; b >>= 1, a = xtime(a))
        if (b & 1) product ^= a;
    return product;
}

// The S-box: the multiplicative inverse (0 for 0), then the affine map.
inline std::uint8_t sbox(std::uint8_t x) {
    std::uint8_t inverse = 0;
    for (int y = 1; y < 256 && x != 0; ++y)
        if (mul(x, static_cast<std::uint8_t>(y)) == 1) inverse = static_cast<std::uint8_t>(y);
    std::uint8_t s = 0x63;
    for (int i = 0; i < 5; ++i)
        s ^= static_cast<std::uint8_t>((inverse << i) | (inverse >> ((8 - i) & 7)));
    return s;
}

}  // namespace aes_schedule

// The round keys of a 16-, 24- or 32-byte key: those of the encryption schedule (Nr + 1),
// then the InvMixColumns forms of round keys 1..Nr-1, which only the decryption schedule
// holds. 16 bytes each.
inline std::vector<Bytes> aesRoundKeys(const Bytes& key) {
    using namespace aes_schedule;
    const std::size_t nk = key.size() / 4;
    const std::size_t rounds = nk + 6;
    std::vector<std::array<std::uint8_t, 4>> w(4 * (rounds + 1));
    for (std::size_t i = 0; i < nk; ++i)
        for (std::size_t b = 0; b < 4; ++b) w[i][b] = key[4 * i + b];
    std::uint8_t rcon = 1;
    for (std::size_t i = nk; i < w.size(); ++i) {
        std::array<std::uint8_t, 4> temp = w[i - 1];
        if (i % nk == 0) {
            temp = {static_cast<std::uint8_t>(sbox(temp[1]) ^ rcon), sbox(temp[2]), sbox(temp[3]),
                    sbox(temp[0])};
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            for (std::uint8_t& b : temp) b = sbox(b);
        }
        for (std::size_t b = 0; b < 4; ++b) w[i][b] = w[i - nk][b] ^ temp[b];
    }
    std::vector<Bytes> keys;
    for (std::size_t r = 0; r <= rounds; ++r) {
        Bytes roundKey;
        for (std::size_t c = 0; c < 4; ++c)
            roundKey.insert(roundKey.end(), w[4 * r + c].begin(), w[4 * r + c].end());
        keys.push_back(roundKey);
    }
    for (std::size_t r = 1; r < rounds; ++r) {
        Bytes mixed(16);
        for (std::size_t c = 0; c < 4; ++c) {
            const std::uint8_t* a = &keys[r][4 * c];
            for (std::size_t row = 0; row < 4; ++row)
                mixed[4 * c + row] = mul(a[row], 0x0E) ^ mul(a[(row + 1) % 4], 0x0B) ^
                                     mul(a[(row + 2) % 4], 0x0D) ^ mul(a[(row + 3) % 4], 0x09);
        }
        keys.push_back(mixed);
    }
    return keys;
}

struct Needle {
    std::string label;  // says what was found, without showing the secret
    Bytes bytes;
};

// The labels of the needles found anywhere in the readable memory of process pid (every
// mapping but the kernel's own pages and the sanitizers' reserved ranges, which are
// terabytes of nothing); one entry per needle found. "cannot read" when the memory cannot
// be read at all.
inline std::vector<std::string> foundInProcessMemory(pid_t pid,
                                                     const std::vector<Needle>& needles) {
    constexpr std::size_t kChunk = 1 << 20;
    constexpr unsigned long long kLargestMapping = 1ull << 32;
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return {"cannot read"};
    std::size_t overlap = 0;
    // Needles by their first two bytes, so each offset costs one look-up.
    std::vector<std::vector<std::size_t>> byPrefix(1 << 16);
    for (std::size_t n = 0; n < needles.size(); ++n) {
        if (needles[n].bytes.size() < 2) continue;
        byPrefix[needles[n].bytes[0] | (needles[n].bytes[1] << 8)].push_back(n);
        if (needles[n].bytes.size() - 1 > overlap) overlap = needles[n].bytes.size() - 1;
    }
    std::vector<bool> found(needles.size(), false);
    std::vector<std::uint8_t> buffer(kChunk + overlap);
    std::ifstream maps(proc + "/maps");
    bool readAny = false;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3) continue;
        if (perms[0] != 'r' || end - start > kLargestMapping) continue;
        if (line.find("[vvar]") != std::string::npos ||
            line.find("[vsyscall]") != std::string::npos)
            continue;
        for (unsigned long long at = start; at < end; at += kChunk) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<unsigned long long>(kChunk + overlap, end - at));
            const ssize_t got = pread(mem, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            readAny = true;
            const auto size = static_cast<std::size_t>(got);
            for (std::size_t i = 0; i + 1 < size; ++i) {
                const auto& candidates = byPrefix[buffer[i] | (buffer[i + 1] << 8)];
                for (std::size_t n : candidates) {
                    const Bytes& b = needles[n].bytes;
                    if (i + b.size() <= size && std::memcmp(&buffer[i], b.data(), b.size()) == 0)
                        found[n] = true;
                }
            }
        }
    }
    close(mem);
    if (!readAny) return {"cannot read"};
    std::vector<std::string> labels;
    for (std::size_t n = 0; n < needles.size(); ++n)
        if (found[n]) labels.push_back(needles[n].label);
    return labels;
}

}  // namespace vedoro_test
