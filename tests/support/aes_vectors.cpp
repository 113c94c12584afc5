/*
 * Turns hex text into bytes and back, and reads known-answer files into a list of AES records. The
 * reader goes line by line, trims each part, decodes values with fromHex and gathers them in one
 * current record until key, plaintext and ciphertext are all present. Errors in a value are thrown
 * again with the file and line in front, so a bad vector can be found from the message.
 */
#include "support/aes_vectors.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
}

std::string trim(const std::string& s) {
    // "\r" is in the set so that files with CRLF line ends read the same as those with LF.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}
}  // namespace

Bytes fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length: " + hex);
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The first digit is the high half: "3a" gives 3 << 4 | 10 = 58.
        out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

std::string toHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

std::vector<AesVector> readAesVectors(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::vector<AesVector> vectors;
    AesVector current;
    int fields = 0;  // bit 0 key, 1 plaintext, 2 ciphertext
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        line = trim(line);
        // Section headings are skipped, so a record does not tell which section it came from.
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": no '='");
        }
        const std::string name = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        const std::string where = path + ":" + std::to_string(number);
        try {
            if (name == "KEY") {
                current.key = fromHex(value);
                fields |= 1;
            } else if (name == "PLAINTEXT") {
                current.plaintext = fromHex(value);
                fields |= 2;
            } else if (name == "CIPHERTEXT") {
                current.ciphertext = fromHex(value);
                fields |= 4;
            } else if (name != "COUNT") {
                // COUNT is accepted and ignored. Any other name stops the reading, so a misspelt
                // field cannot pass unnoticed.
                throw std::runtime_error("unknown field " + name);
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(where + ": " + e.what());
        }
        // The record closes once all three bits are set (1 + 2 + 4), in whatever order the lines
        // came. A field repeated before that overwrites the earlier value.
        if (fields == 7) {
            current.where = where;
            vectors.push_back(current);
            current = AesVector{};
            fields = 0;
        }
    }
    // Bits left over mean that the file ended inside a record.
    if (fields != 0) throw std::runtime_error(path + ": incomplete last record");
    return vectors;
}

}  // namespace testsupport
