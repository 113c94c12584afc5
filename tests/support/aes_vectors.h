// Reader of the AES known-answer files in tests/data/aes: records of KEY, PLAINTEXT and
// CIPHERTEXT lines ("NAME = hex"), with "#" comments, "[section]" headings and COUNT
// lines, as NIST's response files have them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Throws std::invalid_argument on an odd length or a non-hex character.
Bytes fromHex(const std::string& hex);
std::string toHex(const std::uint8_t* data, std::size_t size);
inline std::string toHex(const Bytes& data) { return toHex(data.data(), data.size()); }

struct AesVector {
    std::string where;  // file:line of the record's last line, for failure messages
    Bytes key;
    Bytes plaintext;
    Bytes ciphertext;
};

// Throws std::runtime_error for a missing file or a malformed or incomplete record.
std::vector<AesVector> readAesVectors(const std::string& path);

}  // namespace testsupport
