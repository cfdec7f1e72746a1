// Line break opportunities from libunistring, which follows Unicode's line breaking algorithm.

#include <unilbrk.h>

#include <cstdint>

#include "text/line_breaks.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::text {

std::vector<std::size_t> line_break_opportunities(std::string_view utf8) {
    std::vector<std::size_t> opportunities;
    if (utf8.empty()) return opportunities;
    std::vector<char> breaks(utf8.size());
    u8_possible_linebreaks(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), "UTF-8",
                           breaks.data());
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        std::size_t at = i;
        if (breaks[i] == UC_BREAK_MANDATORY) {
            next_code_point(utf8, at);  // a line break character: the new line starts after it
        } else if (breaks[i] != UC_BREAK_POSSIBLE) {
            continue;
        }
        if (at > 0 && at < utf8.size() && (opportunities.empty() || at > opportunities.back())) {
            opportunities.push_back(at);
        }
    }
    return opportunities;
}

}  // namespace quillbarrow::text
