// Reader of the SHA known-answer files in tests/data/sha1: records of Len (bits), Msg and
// MD lines ("Name = value"), with "#" comments and "[section]" headings, as NIST's SHAVS
// response files have them.
#pragma once

#include <string>
#include <vector>

#include "support/aes_vectors.h"

namespace testsupport {

struct ShaVector {
    std::string where;  // file:line of the record's last line, for failure messages
    Bytes message;      // Len / 8 bytes of Msg
    Bytes digest;
};

// Throws std::runtime_error for a missing file or a malformed or incomplete record.
std::vector<ShaVector> readShaVectors(const std::string& path);

}  // namespace testsupport
