// Base64 decoding of a text from the CMS: any bytes, any length.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "workflows/pki_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
    const int textLength = static_cast<int>(size);
    workflows::SecretBytes decoded;
    int decodedLength = 0;
    // Kept in a buffer of its own size, so a read past the counted text is caught.
    if (workflows::base64Decode(&decoded, textLength, reinterpret_cast<const char*>(data),
                                &decodedLength) != 0)
        return 0;
    if (decodedLength > textLength) __builtin_trap();
    if (decodedLength > 0) {
        // Every decoded byte must be readable; the result goes back through the encoder.
        workflows::AnsiText text;
        int encodedLength = 0;
        if (workflows::base64Encode(&text, decoded.get(), decodedLength, &encodedLength) == 0 &&
            encodedLength != (decodedLength + 2) / 3 * 4)
            __builtin_trap();
    }
    return 0;
}
