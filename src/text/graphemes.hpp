#pragma once

// Grapheme clusters: what a reader sees as one character ("कि" is two code points, one
// cluster). Raster receipt lines count and cut text by them, so that a vowel sign or an accent
// never loses its letter. The break primitive comes from each platform's own text library; the
// conjunct rule, counting and cutting are written once above it.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillbarrow::text {

// The byte offsets at which the grapheme clusters of valid UTF-8 text start, in increasing
// order; empty for empty text, else starting with 0: the platform's starts, less those that
// the conjunct rule joins.
std::vector<std::size_t> grapheme_starts(std::string_view utf8);

// The platform's own cluster starts, of the same form. One unit per platform.
std::vector<std::size_t> platform_grapheme_starts(std::string_view utf8);

// Unicode 15.1's conjunct rule (GB9c), which older text libraries lack (libunistring 1.0
// follows Unicode 14): no cluster starts at a consonant that follows a virama joining it to an
// earlier consonant, in the Devanagari, Bengali, Gujarati, Oriya, Telugu and Malayalam scripts.
// So "क्ष" is one cluster, and a cut never leaves a visible virama. Nor does a cluster start at
// a zero-width joiner, which some platforms get wrong. Takes and returns starts as above; keeps
// every other start.
std::vector<std::size_t> join_conjuncts(std::string_view utf8, std::vector<std::size_t> starts);

// The number of grapheme clusters in valid UTF-8 text.
std::size_t grapheme_count(std::string_view utf8);

// The first `count` grapheme clusters of valid UTF-8 text (the whole text when it is shorter).
std::string_view grapheme_cut(std::string_view utf8, std::size_t count);

// The longest start of whole clusters (from `starts`, of `utf8`) for which `fits(start)` holds:
// the whole text when it fits, empty when not even its first cluster does. `fits` must hold for
// every shorter start when it holds for a longer one, as a width within a bound does.
template <typename Fits>
std::string_view longest_fitting_start(std::string_view utf8,
                                       const std::vector<std::size_t>& starts, Fits&& fits) {
    if (fits(utf8)) return utf8;
    const auto start = [&](std::size_t clusters) {
        return clusters < starts.size() ? utf8.substr(0, starts[clusters]) : utf8;
    };
    std::size_t fitting = 0;
    std::size_t too_long = starts.size();
    while (too_long - fitting > 1) {
        const std::size_t middle = fitting + (too_long - fitting) / 2;
        if (fits(start(middle))) {
            fitting = middle;
        } else {
            too_long = middle;
        }
    }
    return start(fitting);
}

template <typename Fits>
std::string_view longest_fitting_start(std::string_view utf8, Fits&& fits) {
    return longest_fitting_start(utf8, grapheme_starts(utf8), fits);
}

}  // namespace quillbarrow::text
