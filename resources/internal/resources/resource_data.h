// The embedded bytes, generated at build time (embed.cmake).
#pragma once

#include <cstddef>

namespace resources::data {

extern const unsigned char registry101[];
extern const std::size_t registry101Size;
extern const unsigned char registry103[];
extern const std::size_t registry103Size;
extern const unsigned char typeLibrary[];
extern const std::size_t typeLibrarySize;

}  // namespace resources::data
