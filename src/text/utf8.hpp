#pragma once

// UTF-8 text by code points: the length, cut and trim rules that every part of the connector
// shares.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillbarrow::text {

// True when every byte is below 0x80: ASCII text, where code points are bytes.
bool is_ascii(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Appends the UTF-8 form of one code point (U+FFFD for surrogates and values past U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The number of code points in valid UTF-8 text (in ill-formed text, each U+FFFD that
// decode_lossy would write counts as one).
std::size_t length(std::string_view utf8);

// The first `count` code points of valid UTF-8 text (the whole text when it is shorter).
std::string_view cut(std::string_view utf8, std::size_t count);

// Unicode white space, including the information separators U+001C..U+001F.
bool is_space(char32_t code_point);

// The text without leading and trailing white space.
std::string_view trim(std::string_view utf8);

// Calls f(code_point) for each code point of valid UTF-8 text.
template <typename F>
void for_each_code_point(std::string_view utf8, F&& f);

// Decodes the code point at `pos`, advancing `pos` past it. Ill-formed bytes decode as U+FFFD,
// one for each maximal ill-formed subpart, so that no caller can overrun or loop on bad input.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

template <typename F>
void for_each_code_point(std::string_view utf8, F&& f) {
    std::size_t pos = 0;
    while (pos < utf8.size()) f(next_code_point(utf8, pos));
}

}  // namespace quillbarrow::text
