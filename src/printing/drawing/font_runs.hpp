#pragma once

// Splitting text into stretches that one font each draws, for the fallback chains of both
// rasterizers: each character takes the first font of the chain that has it, but characters of
// no script of their own (spaces, digits, punctuation, combining marks, joiners) stay with the
// font before them when it has them, so that a word in one script is shaped as one piece.

#include <cstddef>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"

namespace quillbarrow::printing {

struct FontRun {
    std::size_t start = 0;   // bytes into the text
    std::size_t length = 0;  // bytes
    int font = 0;            // index in the chain
};

// `first_font(code_point)` gives the chain index of the first font that has the character (a
// fallback font when none has it), `has(font, code_point)` whether a font has it, and
// `is_neutral(code_point)` whether it belongs to no script of its own.
template <typename FirstFont, typename Has, typename IsNeutral>
std::vector<FontRun> font_runs(std::string_view utf8, FirstFont&& first_font, Has&& has,
                               IsNeutral&& is_neutral) {
    std::vector<FontRun> runs;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::size_t at = pos;
        const char32_t code_point = text::next_code_point(utf8, pos);
        int font = -1;
        if (!runs.empty() && is_neutral(code_point) && has(runs.back().font, code_point)) {
            font = runs.back().font;
        }
        if (font < 0) font = first_font(code_point);
        if (!runs.empty() && runs.back().font == font) {
            runs.back().length = pos - runs.back().start;
        } else {
            runs.push_back({at, pos - at, font});
        }
    }
    return runs;
}

}  // namespace quillbarrow::printing
