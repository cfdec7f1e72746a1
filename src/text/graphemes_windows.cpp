// Grapheme breaks from Uniscribe: ScriptItemize splits the text into script runs, and
// ScriptBreak marks each run's character stops (fCharStop), the places a caret may rest.

#include "text/graphemes.hpp"
#include "text/uniscribe_windows.hpp"

namespace quillbarrow::text {

std::vector<std::size_t> platform_grapheme_starts(std::string_view utf8) {
    std::vector<std::size_t> starts;
    if (utf8.empty()) return starts;
    const Utf16Text text = utf16_text(utf8);
    const ScriptBreaks breaks = script_breaks(text.wide);
    starts.push_back(0);
    for (std::size_t i = 1; i < text.wide.size(); ++i) {
        if (breaks.attributes[i].fCharStop && !is_low_surrogate(text.wide[i])) {
            starts.push_back(text.utf8_offset[i]);
        }
    }
    return starts;
}

}  // namespace quillbarrow::text
