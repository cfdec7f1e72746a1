#pragma once

// Text from outside the connector (a service's error, a printer's or a job's state message,
// what lp or a driver wrote) is cut once, where it enters, so that no log line, journal record
// or answer carries more than about a kilobyte of it, whatever the other side sends.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbarrow::text {

inline constexpr std::size_t MAX_OUTSIDE_TEXT_BYTES = 1024;

// What a cut text ends with: "…".
inline constexpr std::string_view CUT_MARK = "\xE2\x80\xA6";

// The text as it is when it holds at most `max_bytes` bytes; otherwise its longest beginning
// that ends between two code points and leaves room for CUT_MARK, then CUT_MARK, so the result
// never holds more than `max_bytes` bytes (nor a partial code point, even in ill-formed text).
// Only the kept beginning is read.
std::string bounded(std::string_view text, std::size_t max_bytes = MAX_OUTSIDE_TEXT_BYTES);

}  // namespace quillbarrow::text
