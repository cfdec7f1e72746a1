#pragma once

// Where a line of text may break, by Unicode's line breaking algorithm (UAX #14): after the
// spaces between words, after a hyphen before a letter, between ideographs, but never inside a
// word or before a closing bracket. Receipt header lines wrap there. The break primitive comes
// from each platform's own text library; wrapping is written once above it.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace quillbarrow::text {

// The byte offsets, in increasing order, at which a new line may start in valid UTF-8 text:
// each greater than 0 and less than the text's size (a break after a space starts the new
// line at the next word). One unit per platform.
std::vector<std::size_t> line_break_opportunities(std::string_view utf8);

// Breaks one paragraph of valid UTF-8 text (without line feeds) into lines for which `fits`
// holds and calls emit(line) for each, in order. A paragraph that fits is one line, as it is.
// Otherwise each line is the longest start of the rest that ends at a break opportunity and
// fits; the white space at each break belongs to no line. A word that fits no line alone is
// cut at grapheme cluster boundaries, at least one cluster a line. No line holds more than
// `max_clusters` grapheme clusters, so that a long text costs time in proportion to its length.
// `fits` must hold for every shorter start of a text it holds for, as a width within a bound
// does. Exceptions from `fits` and `emit` end the wrapping.
void wrap_lines(std::string_view paragraph, std::size_t max_clusters,
                const std::function<bool(std::string_view)>& fits,
                const std::function<void(std::string_view)>& emit);

}  // namespace quillbarrow::text
