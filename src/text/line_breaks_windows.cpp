// Line break opportunities from Uniscribe: ScriptBreak marks, within each script run, the
// characters before which a line may break (fSoftBreak). Runs meet where the script changes;
// a break there is allowed after white space, as between words of one script.

#include "text/line_breaks.hpp"
#include "text/uniscribe_windows.hpp"

namespace quillbarrow::text {

std::vector<std::size_t> line_break_opportunities(std::string_view utf8) {
    std::vector<std::size_t> opportunities;
    if (utf8.empty()) return opportunities;
    const Utf16Text text = utf16_text(utf8);
    const ScriptBreaks breaks = script_breaks(text.wide);
    std::vector<bool> run_start(text.wide.size(), false);
    for (const int start : breaks.item_starts) run_start[static_cast<std::size_t>(start)] = true;
    for (std::size_t i = 1; i < text.wide.size(); ++i) {
        if (is_low_surrogate(text.wide[i])) continue;
        const bool soft = breaks.attributes[i].fSoftBreak;
        const bool after_space_at_run_start = run_start[i] &&
                                              breaks.attributes[i - 1].fWhiteSpace &&
                                              !breaks.attributes[i].fWhiteSpace;
        const std::size_t at = text.utf8_offset[i];
        if ((soft || after_space_at_run_start) &&
            (opportunities.empty() || at > opportunities.back())) {
            opportunities.push_back(at);
        }
    }
    return opportunities;
}

}  // namespace quillbarrow::text
