// Script values as the page hands them over: any kind, nested lists, narrow text that is not
// UTF-8 and wide text with unpaired surrogates, through the kit's conversions. The input is
// read as a stream of values, each one kind byte and its content.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kit/jsapi.h"
#include "kit/variant.h"

namespace {

struct Reader {
    const std::uint8_t* at;
    std::size_t left;

    template <class T>
    T take() {
        T value{};
        const std::size_t n = left < sizeof value ? left : sizeof value;
        std::memcpy(&value, at, n);
        at += n;
        left -= n;
        return value;
    }
    std::string bytes() {
        std::size_t n = take<std::uint8_t>();
        if (n > left) n = left;
        std::string text(reinterpret_cast<const char*>(at), n);
        at += n;
        left -= n;
        return text;
    }
};

FB::variant readValue(Reader& in, int depth) {
    switch (in.take<std::uint8_t>() % 17) {
    case 0: return FB::variant();
    case 1: return FB::variant(FB::FBNull());
    case 2: return FB::variant((in.take<std::uint8_t>() & 1) != 0);
    case 3: return FB::variant(in.take<std::int8_t>());
    case 4: return FB::variant(in.take<std::uint8_t>());
    case 5: return FB::variant(in.take<std::int16_t>());
    case 6: return FB::variant(in.take<std::uint16_t>());
    case 7: return FB::variant(in.take<std::int32_t>());
    case 8: return FB::variant(in.take<std::uint32_t>());
    case 9: return FB::variant(in.take<std::int64_t>());
    case 10: return FB::variant(in.take<std::uint64_t>());
    case 11: return FB::variant(in.take<float>());
    case 12: return FB::variant(in.take<double>());
    case 13: return FB::variant(in.bytes());
    case 14: {
        const std::string raw = in.bytes();
        std::u16string wide(raw.size() / 2, u'\0');
        std::memcpy(wide.data(), raw.data(), wide.size() * 2);
        return FB::variant(wide);
    }
    case 15: return FB::variant(FB::utf8ToUtf16(in.bytes()));
    default: {
        FB::VariantList list;
        const unsigned count = in.take<std::uint8_t>() % 8;
        for (unsigned i = 0; i < count && depth < 4; ++i) list.push_back(readValue(in, depth + 1));
        return FB::variant(list);
    }
    }
}

void convert(const FB::variant& value) {
    try {
        const std::string text = value.convertToString();
        // Narrow text from a conversion goes back to wide text and out again unchanged, once
        // malformed sequences have become U+FFFD.
        const std::u16string wide = FB::utf8ToUtf16(text);
        if (FB::utf8ToUtf16(FB::utf16ToUtf8(wide)) != wide) __builtin_trap();
    } catch (const FB::bad_variant_cast&) {
    } catch (const FB::utf16_error&) {
    }
    try {
        FB::convertArgumentToString(value);
    } catch (const FB::invalid_arguments&) {
    } catch (const FB::utf16_error&) {
    }
    if (value.is_of_type<FB::VariantList>())
        for (const FB::variant& item : value.cast<FB::VariantList>()) convert(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    while (in.left > 0) convert(readValue(in, 0));
    return 0;
}
