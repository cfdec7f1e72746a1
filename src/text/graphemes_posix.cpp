// Grapheme breaks from libunistring, which follows the extended grapheme cluster rules of
// Unicode's text segmentation annex.

#include <unigbrk.h>

#include <cstdint>

#include "text/graphemes.hpp"

namespace quillbarrow::text {

std::vector<std::size_t> platform_grapheme_starts(std::string_view utf8) {
    std::vector<std::size_t> starts;
    if (utf8.empty()) return starts;
    std::vector<char> breaks(utf8.size());
    u8_grapheme_breaks(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(),
                       breaks.data());
    starts.push_back(0);  // libunistring marks the start of the text as a break too
    for (std::size_t i = 1; i < breaks.size(); ++i) {
        if (breaks[i]) starts.push_back(i);
    }
    return starts;
}

}  // namespace quillbarrow::text
