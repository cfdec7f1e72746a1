/*
 * Measures text from fixed tables of Arial widths, so the result depends on no installed font.
 * arial_advance decodes the UTF-8 and sums one table width per code point, with no kerning or
 * shaping between neighbours. That sum is in font units; arial_em_size turns a font height into
 * the em size in device units, and sum * em size / ARIAL_UNITS_PER_EM gives the width on the
 * device. Nothing here keeps state, so calls may come in any order.
 */
#include "printing/drawing/arial_metrics.hpp"

#include <array>
#include <cstdint>

#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

// U+0020 to U+007E.
constexpr std::array<std::uint16_t, 95> REGULAR_ASCII = {
    569,  569,  727,  1139, 1139, 1821, 1366, 391,  682,  682,  797,  1196, 569,  682,  569,  569,
    1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 569,  569,  1196, 1196, 1196, 1139,
    2079, 1366, 1366, 1479, 1479, 1366, 1251, 1593, 1479, 569,  1024, 1366, 1139, 1706, 1479, 1593,
    1366, 1593, 1479, 1366, 1251, 1479, 1366, 1933, 1366, 1366, 1251, 569,  569,  569,  961,  1139,
    682,  1139, 1139, 1024, 1139, 1139, 569,  1139, 1139, 455,  455,  1024, 455,  1706, 1139, 1139,
    1139, 1139, 682,  1024, 569,  1139, 1024, 1479, 1024, 1024, 1024, 684,  532,  684,  1196,
};

// U+00A0 to U+00FF.
constexpr std::array<std::uint16_t, 96> REGULAR_LATIN1 = {
    569,  682,  1139, 1139, 1139, 1139, 532,  1139, 682,  1509, 758,  1139, 1196, 682,  1509, 1131,
    819,  1124, 682,  682,  682,  1180, 1100, 569,  682,  682,  748,  1139, 1708, 1708, 1708, 1251,
    1366, 1366, 1366, 1366, 1366, 1366, 2048, 1479, 1366, 1366, 1366, 1366, 569,  569,  569,  569,
    1479, 1479, 1593, 1593, 1593, 1593, 1593, 1196, 1593, 1479, 1479, 1479, 1479, 1366, 1366, 1251,
    1139, 1139, 1139, 1139, 1139, 1139, 1821, 1024, 1139, 1139, 1139, 1139, 569,  569,  569,  569,
    1139, 1139, 1139, 1139, 1139, 1139, 1139, 1124, 1251, 1139, 1139, 1139, 1139, 1024, 1139, 1024,
};

// Indexed exactly like the regular tables: a slot must mean the same character in both weights,
// since advance() picks the table first and then applies one offset.
constexpr std::array<std::uint16_t, 95> BOLD_ASCII = {
    569,  682,  971,  1139, 1139, 1821, 1479, 487,  682,  682,  797,  1196, 569,  682,  569,  569,
    1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 682,  682,  1196, 1196, 1196, 1251,
    1997, 1479, 1479, 1479, 1479, 1366, 1251, 1593, 1479, 569,  1139, 1479, 1251, 1706, 1479, 1593,
    1366, 1593, 1479, 1366, 1251, 1479, 1366, 1933, 1366, 1366, 1251, 682,  569,  682,  1196, 1139,
    682,  1139, 1251, 1139, 1251, 1139, 682,  1251, 1251, 569,  569,  1139, 569,  1821, 1251, 1251,
    1251, 1251, 797,  1139, 682,  1251, 1139, 1593, 1139, 1139, 1024, 797,  573,  797,  1196,
};

constexpr std::array<std::uint16_t, 96> BOLD_LATIN1 = {
    569,  682,  1139, 1139, 1139, 1139, 573,  1139, 682,  1509, 758,  1139, 1196, 682,  1509, 1131,
    819,  1124, 682,  682,  682,  1180, 1139, 569,  682,  682,  748,  1139, 1708, 1708, 1708, 1251,
    1479, 1479, 1479, 1479, 1479, 1479, 2048, 1479, 1366, 1366, 1366, 1366, 569,  569,  569,  569,
    1479, 1479, 1593, 1593, 1593, 1593, 1593, 1196, 1593, 1479, 1479, 1479, 1479, 1366, 1366, 1251,
    1139, 1139, 1139, 1139, 1139, 1139, 1821, 1139, 1139, 1139, 1139, 1139, 569,  569,  569,  569,
    1251, 1251, 1251, 1251, 1251, 1251, 1251, 1124, 1251, 1251, 1251, 1251, 1251, 1139, 1251, 1139,
};

struct Advance {
    char32_t code_point;
    std::uint16_t regular;
    std::uint16_t bold;
};

// Searched from front to back by code point, so the order is free, but the array size must grow
// with each new entry.
constexpr std::array<Advance, 10> PUNCTUATION = {{
    {U'\u2013', 1139, 1139},  // en dash
    {U'\u2014', 2048, 2048},  // em dash
    {U'\u2018', 455, 569},
    {U'\u2019', 455, 569},
    {U'\u201C', 682, 1024},
    {U'\u201D', 682, 1024},
    {U'\u2022', 717, 717},    // bullet
    {U'\u2026', 2048, 2048},  // ellipsis
    {U'\u20AC', 1139, 1139},  // euro
    {U'\u2212', 1196, 1196},  // minus
}};

// The offset is the code point less the first one of its table: 'A' (0x41) is slot 33, giving 1366
// regular and 1479 bold. The range checks keep the index inside the arrays.
int advance(char32_t code_point, bool bold) {
    if (code_point >= 0x20 && code_point <= 0x7E) {
        return (bold ? BOLD_ASCII : REGULAR_ASCII)[code_point - 0x20];
    }
    if (code_point >= 0xA0 && code_point <= 0xFF) {
        return (bold ? BOLD_LATIN1 : REGULAR_LATIN1)[code_point - 0xA0];
    }
    for (const Advance& entry : PUNCTUATION) {
        if (entry.code_point == code_point) return bold ? entry.bold : entry.regular;
    }
    // Control characters (below U+0020 and U+007F to U+009F) also end up here, so a line feed or
    // tab in the text adds a whole em.
    return ARIAL_UNITS_PER_EM;
}

}  // namespace

double arial_em_size(int height, int dots_per_inch) {
    if (height < 0) return -static_cast<double>(height);
    if (height > 0) {
        // The cast comes first so that the product is computed in double, without integer overflow
        // or truncation. A cell height of 143 gives 143 * 2048 / 2288 = 128.
        return static_cast<double>(height) * ARIAL_UNITS_PER_EM / (ARIAL_ASCENT + ARIAL_DESCENT);
    }
    // A point is 1/72 inch, so 600 dots per inch give an em of 100 units.
    return 12.0 * dots_per_inch / 72.0;
}

// "A" followed by a euro sign at weight 400 is 1366 + 1139 = 2505 units; at an em size of 100 that
// is about 122 device units. Empty text measures 0.
long long arial_advance(std::string_view utf8, int weight) {
    const bool bold = weight >= 600;
    long long total = 0;
    text::for_each_code_point(utf8,
                              [&](char32_t code_point) { total += advance(code_point, bold); });
    return total;
}

}  // namespace quillbarrow::printing
