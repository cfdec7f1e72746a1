#include "text/graphemes.hpp"

namespace quillbarrow::text {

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
