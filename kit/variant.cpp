#include "kit/variant.h"

#include <cstdio>

namespace FB {

bad_variant_cast::bad_variant_cast(const char* fromName, const char* toName)
    : from(fromName),
      to(toName),
      message(std::string("cannot convert ") + fromName + " to " + toName) {}

const char* variant::kindName(Kind kind) {
    switch (kind) {
    case Kind::Empty: return "FB::FBVoid";
    case Kind::Null: return "FB::FBNull";
    case Kind::Bool: return "bool";
    case Kind::Int8: return "int8_t";
    case Kind::UInt8: return "uint8_t";
    case Kind::Int16: return "int16_t";
    case Kind::UInt16: return "uint16_t";
    case Kind::Int32: return "int32_t";
    case Kind::UInt32: return "uint32_t";
    case Kind::Int64: return "int64_t";
    case Kind::UInt64: return "uint64_t";
    case Kind::Float: return "float";
    case Kind::Double: return "double";
    case Kind::String: return "std::string";
    case Kind::WString: return "std::u16string";
    case Kind::Object: return "FB::JSAPIPtr";
    case Kind::List: return "FB::VariantList";
    }
    return "unknown";
}

namespace {

// %g keeps six significant digits, so 1234567.0 becomes 1.23457e+06 and 0.5 stays 0.5.
std::string generalNotation(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string variant::convertToString() const {
    return std::visit(
        [this](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The order of the branches matters: bool and the 8-bit types are integral too, so
            // they must be tested before std::to_string, or true would give 1 and an int8_t of 65
            // would give 65 instead of A.
            if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, std::u16string>) return utf16ToUtf8(v);
            else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>)
                return std::string(1, static_cast<char>(v));
            else if constexpr (std::is_integral_v<T>) return std::to_string(v);
            else if constexpr (std::is_floating_point_v<T>) return generalNotation(v);
            else throw bad_variant_cast(typeName(), typeNameOf<std::string>());
        },
        value);
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                throw utf16_error("unpaired UTF-16 surrogate in wide text");
            // Joins a surrogate pair and steps over its second unit: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            throw utf16_error("unpaired UTF-16 surrogate in wide text");
        }
        // The value's size sets the byte count, with six bits in each byte after the first: U+20AC
        // becomes E2 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        std::size_t len = lead < 0x80         ? 1
                          : (lead >> 5) == 6  ? 2
                          : (lead >> 4) == 14 ? 3
                          : (lead >> 3) == 30 ? 4
                                              : 0;
        char32_t c = len == 1   ? lead
                     : len == 2 ? (lead & 0x1F)
                     : len == 3 ? (lead & 0x0F)
                                : (lead & 0x07);
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

}  // namespace FB
