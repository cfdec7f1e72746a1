#pragma once

// Text for printers whose character set is ASCII: each character outside ASCII is mapped to
// what ASCII can show of it before a line is padded or cut, so that a row's columns stand
// where they belong ("Crème brûlée" prints as "Creme brulee", not as "Crme brle" one column
// short). The decomposition primitive comes from each platform's own text library; the
// mapping is written once above it.

#include <string>
#include <string_view>

namespace quillbarrow::text {

// The text with each character outside ASCII replaced: a letter by the ASCII letters of its
// canonical decomposition ("é" → "e", "Ü" → "U"), or from a table for Latin letters that have
// none ("ß" → "ss", "æ" → "ae", "ø" → "o", "Ł" → "L"); white space by a space; anything else
// (combining marks, other scripts, symbols) by nothing. ASCII, control characters included,
// stays as it is, so ASCII text comes back unchanged. Ill-formed UTF-8 counts as U+FFFD.
std::string ascii_fold(std::string_view utf8);

// The canonical decomposition (Unicode normalization form D) of valid UTF-8 text. Throws
// std::runtime_error when the platform's library fails. One unit per platform.
std::string canonical_decomposition(std::string_view utf8);

}  // namespace quillbarrow::text
