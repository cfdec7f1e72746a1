#pragma once

// Grapheme clusters: what a reader sees as one character ("कि" is two code points, one
// cluster). Raster receipt lines count and cut text by them, so that a vowel sign or an accent
// never loses its letter. The break primitive comes from each platform's own text library; the
// counting and cutting are written once above it.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillbarrow::text {

// The byte offsets at which the grapheme clusters of valid UTF-8 text start, in increasing
// order; empty for empty text, else starting with 0. One unit per platform.
std::vector<std::size_t> grapheme_starts(std::string_view utf8);

// The number of grapheme clusters in valid UTF-8 text.
std::size_t grapheme_count(std::string_view utf8);

// The first `count` grapheme clusters of valid UTF-8 text (the whole text when it is shorter).
std::string_view grapheme_cut(std::string_view utf8, std::size_t count);

}  // namespace quillbarrow::text
