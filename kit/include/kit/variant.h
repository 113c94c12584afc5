// FB::variant: one script value of a kind the kit tracks, as page script and the scriptable
// objects exchange them. Wide text is UTF-16; narrow text from the page is UTF-8.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

namespace FB {

class JSAPI;
using JSAPIPtr = boost::shared_ptr<JSAPI>;

struct FBVoid {};  // the empty value: undefined in the page
struct FBNull {};  // the null value

class variant;
using VariantList = std::vector<variant>;
using VariantMap = std::map<std::string, variant>;

// Wide text that has no UTF-8 form (an unpaired surrogate).
class utf16_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value asked for as a kind it does not convert to.
class bad_variant_cast : public std::bad_cast {
public:
    bad_variant_cast(const char* from, const char* to);
    const char* what() const noexcept override { return message.c_str(); }
    const char* from;
    const char* to;

private:
    std::string message;
};

class variant {
public:
    enum class Kind {
        Empty,
        Null,
        Bool,
        Int8,
        UInt8,
        Int16,
        UInt16,
        Int32,
        UInt32,
        Int64,
        UInt64,
        Float,
        Double,
        String,
        WString,
        Object,
        List
    };

    variant() = default;
    variant(FBVoid) {}
    variant(FBNull v) : value(v) {}
    variant(bool v) : value(v) {}
    variant(int8_t v) : value(v) {}
    variant(uint8_t v) : value(v) {}
    variant(int16_t v) : value(v) {}
    variant(uint16_t v) : value(v) {}
    variant(int32_t v) : value(v) {}
    variant(uint32_t v) : value(v) {}
    variant(int64_t v) : value(v) {}
    variant(uint64_t v) : value(v) {}
    variant(float v) : value(v) {}
    variant(double v) : value(v) {}
    variant(std::string v) : value(std::move(v)) {}
    variant(const char* v) : value(std::string(v)) {}
    variant(std::u16string v) : value(std::move(v)) {}
    variant(const char16_t* v) : value(std::u16string(v)) {}
    variant(JSAPIPtr v) : value(std::move(v)) {}
    template <class T>
    variant(const boost::shared_ptr<T>& v) : value(JSAPIPtr(v)) {}
    variant(VariantList v) : value(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool empty() const { return kind() == Kind::Empty; }
    bool is_null() const { return kind() == Kind::Null; }

    template <class T>
    bool is_of_type() const {
        return std::holds_alternative<T>(value);
    }

    // The stored value as exactly its own type; bad_variant_cast for any other.
    template <class T>
    const T& cast() const {
        if (const T* v = std::get_if<T>(&value)) return *v;
        throw bad_variant_cast(typeName(), typeNameOf<T>());
    }

    // The kit's conversion to narrow text: the same bytes for narrow text, UTF-8 for wide
    // text (utf16_error for an unpaired surrogate), "true"/"false", decimal digits for
    // integers of 16 to 64 bits, the character itself for 8-bit integers, %g for floating
    // point. bad_variant_cast for the empty and null values, objects and lists.
    std::string convertToString() const;

    // The run-time type name of the stored kind, as conversion failures name it.
    const char* typeName() const { return kindName(kind()); }
    static const char* kindName(Kind kind);
    template <class T>
    static const char* typeNameOf();

private:
    using Storage = std::variant<FBVoid, FBNull, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t,
                                 uint32_t, int64_t, uint64_t, float, double, std::string,
                                 std::u16string, JSAPIPtr, VariantList>;
    template <class T, std::size_t I = 0>
    static constexpr std::size_t indexOf() {
        if constexpr (std::is_same_v<T, std::variant_alternative_t<I, Storage>>) return I;
        else return indexOf<T, I + 1>();
    }
    Storage value;
};

template <class T>
const char* variant::typeNameOf() {
    return kindName(static_cast<Kind>(indexOf<T>()));
}

// Strict UTF-16 <-> UTF-8. utf16ToUtf8 raises utf16_error on an unpaired surrogate;
// utf8ToUtf16 turns each malformed sequence into U+FFFD.
std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf8ToUtf16(const std::string& text);

}  // namespace FB
