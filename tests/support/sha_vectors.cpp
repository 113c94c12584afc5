/*
 * Turns a text file of "Name = value" lines into hash test vectors in a single pass. Len and Msg
 * are held in local state until an MD line checks them, stores the vector and clears them, so each
 * record needs its own Len and Msg before its MD. An error met while a field is handled is
 * rethrown with the file and line in front.
 */
#include "support/sha_vectors.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}
}  // namespace

std::vector<ShaVector> readShaVectors(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::vector<ShaVector> vectors;
    // -1 means no Len is held; 0 is a real length, that of the empty message.
    long bits = -1;
    Bytes message;
    bool haveMessage = false;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const std::string where = path + ":" + std::to_string(number);
        const auto eq = line.find('=');
        if (eq == std::string::npos) throw std::runtime_error(where + ": no '='");
        const std::string name = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        try {
            if (name == "Len") {
                bits = std::stol(value);
                if (bits < 0 || bits % 8 != 0) throw std::runtime_error("Len not whole bytes");
            } else if (name == "Msg") {
                message = fromHex(value);
                haveMessage = true;
            } else if (name == "MD") {
                if (bits < 0 || !haveMessage) throw std::runtime_error("MD before Len and Msg");
                const auto size = static_cast<std::size_t>(bits / 8);
                if (message.size() < size) throw std::runtime_error("Msg shorter than Len");
                // Len decides how much of Msg counts: with Len = 0 a one-byte Msg is cut to no
                // bytes, which gives the empty message.
                message.resize(size);
                vectors.push_back(ShaVector{where, message, fromHex(value)});
                bits = -1;
                haveMessage = false;
            } else {
                throw std::runtime_error("unknown field " + name);
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(where + ": " + e.what());
        }
    }
    // A Len or Msg still held here never got its MD line.
    if (bits >= 0 || haveMessage) throw std::runtime_error(path + ": incomplete last record");
    return vectors;
}

}  // namespace testsupport
