#include "text/bounded.hpp"

#include "text/utf8.hpp"

namespace quillbarrow::text {

std::string bounded(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    const std::size_t room = max_bytes > CUT_MARK.size() ? max_bytes - CUT_MARK.size() : 0;
    // next_code_point steps over a whole sequence, or over one maximal ill-formed part.
    std::size_t kept = 0;
    while (kept < text.size()) {
        std::size_t next = kept;
        next_code_point(text, next);
        if (next > room) break;
        kept = next;
    }
    std::string result(text.substr(0, kept));
    if (max_bytes >= CUT_MARK.size()) result += CUT_MARK;
    return result;
}

}  // namespace quillbarrow::text
