// ASCII case, as the protocols and stores the system speaks define it: only A-Z and a-z
// change, whatever the process's locale says of other bytes. For narrow and wide (UTF-16)
// text alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::ascii {

template <class Char>
constexpr Char lower(Char c) noexcept {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
std::basic_string<Char> lowered(std::basic_string<Char> text) {
    for (Char& c : text) c = lower(c);
    return text;
}

namespace detail {
template <class Char>
constexpr bool equalNoCase(std::basic_string_view<Char> a,
                           std::basic_string_view<Char> b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}
}  // namespace detail

constexpr bool equalNoCase(std::string_view a, std::string_view b) noexcept {
    return detail::equalNoCase(a, b);
}
constexpr bool equalNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    return detail::equalNoCase(a, b);
}

constexpr bool startsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

// Order without regard to case, by the lower-cased bytes taken as unsigned.
constexpr bool lessNoCase(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(lower(a[i]));
        const auto y = static_cast<unsigned char>(lower(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

}  // namespace platform::ascii
