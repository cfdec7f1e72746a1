#include "text/ascii_fold.hpp"

#include <algorithm>
#include <iterator>

#include "text/utf8.hpp"

namespace quillbarrow::text {
namespace {

struct LetterSpelling {
    char32_t letter;
    std::string_view ascii;
};

// Latin letters that have no canonical decomposition, spelt as their languages write them
// without the letter, sorted by code point.
constexpr LetterSpelling LETTERS_WITHOUT_DECOMPOSITION[] = {
    {0x00C6, "AE"},  // Æ
    {0x00D0, "D"},   // Ð
    {0x00D8, "O"},   // Ø
    {0x00DE, "Th"},  // Þ
    {0x00DF, "ss"},  // ß
    {0x00E6, "ae"},  // æ
    {0x00F0, "d"},   // ð
    {0x00F8, "o"},   // ø
    {0x00FE, "th"},  // þ
    {0x0110, "D"},   // Đ
    {0x0111, "d"},   // đ
    {0x0126, "H"},   // Ħ
    {0x0127, "h"},   // ħ
    {0x0131, "i"},   // ı
    {0x0141, "L"},   // Ł
    {0x0142, "l"},   // ł
    {0x014A, "N"},   // Ŋ
    {0x014B, "n"},   // ŋ
    {0x0152, "OE"},  // Œ
    {0x0153, "oe"},  // œ
    {0x0166, "T"},   // Ŧ
    {0x0167, "t"},   // ŧ
    {0x017F, "s"},   // ſ
    {0x0180, "b"},   // ƀ
    {0x0192, "f"},   // ƒ
    {0x01E4, "G"},   // Ǥ
    {0x01E5, "g"},   // ǥ
    {0x0248, "J"},   // Ɉ
    {0x0249, "j"},   // ɉ
    {0x1E9E, "SS"},  // ẞ
};

constexpr bool letters_are_sorted() {
    for (std::size_t i = 0; i + 1 < std::size(LETTERS_WITHOUT_DECOMPOSITION); ++i) {
        if (LETTERS_WITHOUT_DECOMPOSITION[i].letter >= LETTERS_WITHOUT_DECOMPOSITION[i + 1].letter)
            return false;
    }
    return true;
}
static_assert(letters_are_sorted(), "LETTERS_WITHOUT_DECOMPOSITION must be in code point order");

// Appends what ASCII shows of one code point of a decomposed text.
void append_folded(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
        return;
    }
    const auto* entry = std::lower_bound(
        std::begin(LETTERS_WITHOUT_DECOMPOSITION), std::end(LETTERS_WITHOUT_DECOMPOSITION),
        code_point,
        [](const LetterSpelling& spelling, char32_t point) { return spelling.letter < point; });
    if (entry != std::end(LETTERS_WITHOUT_DECOMPOSITION) && entry->letter == code_point) {
        out += entry->ascii;
    } else if (is_space(code_point)) {
        out.push_back(' ');
    }
}

}  // namespace

std::string ascii_fold(std::string_view utf8) {
    if (is_ascii(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    // Each run of characters outside ASCII is decomposed on its own: a decomposition never
    // reaches across an ASCII character, and a combining mark after an ASCII letter is dropped
    // alone. The run is re-encoded from its code points, so the platform gets valid UTF-8.
    std::string run;
    const auto flush_run = [&] {
        if (run.empty()) return;
        for_each_code_point(canonical_decomposition(run),
                            [&](char32_t code_point) { append_folded(out, code_point); });
        run.clear();
    };
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t code_point = next_code_point(utf8, pos);
        if (code_point < 0x80) {
            flush_run();
            out.push_back(static_cast<char>(code_point));
        } else {
            append_utf8(run, code_point);
        }
    }
    flush_run();
    return out;
}

}  // namespace quillbarrow::text
