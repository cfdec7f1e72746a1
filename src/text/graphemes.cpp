#include "text/graphemes.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "text/utf8.hpp"

namespace quillbarrow::text {
namespace {

// Indic_Conjunct_Break, as Unicode 15.1 derives it, for the code points that can stand in a
// conjunct of the six scripts: their consonants, their viramas (the linkers), and the marks
// that may come between (nuktas and the other combining marks of those scripts, the Vedic
// signs, the general combining diacritics, and the zero-width joiner). A mark outside the
// table ends the sequence, so the platform's break there stays.
enum class Conjunct { none, consonant, linker, extend };

// A joiner never starts a cluster (GB9); Wine's Uniscribe starts one there, which would cut a
// half form from its virama.
constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;

struct ConjunctRange {
    char32_t first;
    char32_t last;
    Conjunct kind;
};

// clang-format off
constexpr ConjunctRange CONJUNCT_TABLE[] = {
    {0x0300, 0x034E, Conjunct::extend},    {0x0350, 0x036F, Conjunct::extend},
    // Devanagari
    {0x0915, 0x0939, Conjunct::consonant}, {0x093C, 0x093C, Conjunct::extend},
    {0x094D, 0x094D, Conjunct::linker},    {0x0951, 0x0954, Conjunct::extend},
    {0x0958, 0x095F, Conjunct::consonant}, {0x0978, 0x097F, Conjunct::consonant},
    // Bengali
    {0x0995, 0x09A8, Conjunct::consonant}, {0x09AA, 0x09B0, Conjunct::consonant},
    {0x09B2, 0x09B2, Conjunct::consonant}, {0x09B6, 0x09B9, Conjunct::consonant},
    {0x09BC, 0x09BC, Conjunct::extend},    {0x09CD, 0x09CD, Conjunct::linker},
    {0x09DC, 0x09DD, Conjunct::consonant}, {0x09DF, 0x09DF, Conjunct::consonant},
    {0x09F0, 0x09F1, Conjunct::consonant}, {0x09FE, 0x09FE, Conjunct::extend},
    // Gujarati
    {0x0A95, 0x0AA8, Conjunct::consonant}, {0x0AAA, 0x0AB0, Conjunct::consonant},
    {0x0AB2, 0x0AB3, Conjunct::consonant}, {0x0AB5, 0x0AB9, Conjunct::consonant},
    {0x0ABC, 0x0ABC, Conjunct::extend},    {0x0ACD, 0x0ACD, Conjunct::linker},
    {0x0AF9, 0x0AF9, Conjunct::consonant},
    // Oriya
    {0x0B15, 0x0B28, Conjunct::consonant}, {0x0B2A, 0x0B30, Conjunct::consonant},
    {0x0B32, 0x0B33, Conjunct::consonant}, {0x0B35, 0x0B39, Conjunct::consonant},
    {0x0B3C, 0x0B3C, Conjunct::extend},    {0x0B4D, 0x0B4D, Conjunct::linker},
    {0x0B5C, 0x0B5D, Conjunct::consonant}, {0x0B5F, 0x0B5F, Conjunct::consonant},
    {0x0B71, 0x0B71, Conjunct::consonant},
    // Telugu
    {0x0C15, 0x0C28, Conjunct::consonant}, {0x0C2A, 0x0C39, Conjunct::consonant},
    {0x0C3C, 0x0C3C, Conjunct::extend},    {0x0C4D, 0x0C4D, Conjunct::linker},
    {0x0C55, 0x0C56, Conjunct::extend},    {0x0C58, 0x0C5A, Conjunct::consonant},
    // Malayalam
    {0x0D15, 0x0D3A, Conjunct::consonant}, {0x0D3B, 0x0D3C, Conjunct::extend},
    {0x0D4D, 0x0D4D, Conjunct::linker},
    // Vedic extensions, combining diacritics supplement, the joiner, Devanagari extended
    {0x1CD0, 0x1CD2, Conjunct::extend},    {0x1CD4, 0x1CE0, Conjunct::extend},
    {0x1CE2, 0x1CE8, Conjunct::extend},    {0x1CED, 0x1CED, Conjunct::extend},
    {0x1CF4, 0x1CF4, Conjunct::extend},    {0x1CF8, 0x1CF9, Conjunct::extend},
    {0x1DC0, 0x1DFF, Conjunct::extend},    {0x200D, 0x200D, Conjunct::extend},
    {0xA8E0, 0xA8F1, Conjunct::extend},
};
// clang-format on

constexpr bool table_is_sorted() {
    for (std::size_t i = 0; i + 1 < std::size(CONJUNCT_TABLE); ++i) {
        if (CONJUNCT_TABLE[i].first > CONJUNCT_TABLE[i].last ||
            CONJUNCT_TABLE[i].last >= CONJUNCT_TABLE[i + 1].first)
            return false;
    }
    return true;
}
static_assert(table_is_sorted(), "CONJUNCT_TABLE's ranges must be ascending and apart");

Conjunct conjunct_kind(char32_t code_point) {
    const auto* range = std::upper_bound(
        std::begin(CONJUNCT_TABLE), std::end(CONJUNCT_TABLE), code_point,
        [](char32_t point, const ConjunctRange& entry) { return point < entry.first; });
    if (range == std::begin(CONJUNCT_TABLE)) return Conjunct::none;
    --range;
    return code_point <= range->last ? range->kind : Conjunct::none;
}

// The code point that ends just before `end`; `end` moves to its start.
char32_t code_point_before(std::string_view utf8, std::size_t& end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t code_point = next_code_point(utf8, pos);
    end = start;
    return code_point;
}

// Whether the text before `at` ends in a consonant, then linkers and extending marks with at
// least one linker among them.
bool follows_linked_consonant(std::string_view utf8, std::size_t at) {
    bool linked = false;
    while (at > 0) {
        switch (conjunct_kind(code_point_before(utf8, at))) {
            case Conjunct::linker:
                linked = true;
                break;
            case Conjunct::extend:
                break;
            case Conjunct::consonant:
                return linked;
            case Conjunct::none:
                return false;
        }
    }
    return false;
}

}  // namespace

std::vector<std::size_t> join_conjuncts(std::string_view utf8, std::vector<std::size_t> starts) {
    const auto joined = [&](std::size_t start) {
        if (start == 0) return false;
        std::size_t pos = start;
        const char32_t code_point = next_code_point(utf8, pos);
        if (code_point == ZERO_WIDTH_JOINER) return true;
        return conjunct_kind(code_point) == Conjunct::consonant &&
               follows_linked_consonant(utf8, start);
    };
    starts.erase(std::remove_if(starts.begin(), starts.end(), joined), starts.end());
    return starts;
}

std::vector<std::size_t> grapheme_starts(std::string_view utf8) {
    return join_conjuncts(utf8, platform_grapheme_starts(utf8));
}

std::size_t grapheme_count(std::string_view utf8) {
    return grapheme_starts(utf8).size();
}

std::string_view grapheme_cut(std::string_view utf8, std::size_t count) {
    if (count == 0) return utf8.substr(0, 0);
    const std::vector<std::size_t> starts = grapheme_starts(utf8);
    if (count >= starts.size()) return utf8;
    return utf8.substr(0, starts[count]);
}

}  // namespace quillbarrow::text
