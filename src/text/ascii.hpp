#pragma once

// Letter case for protocol text (header names, URL schemes, file extensions): ASCII only and
// independent of the locale, as those protocols define it.

#include <cstddef>
#include <string_view>

namespace quillbarrow::text {

// `c` with A-Z turned into a-z; every other byte unchanged.
constexpr char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` differ at most in the case of ASCII letters.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

}  // namespace quillbarrow::text
