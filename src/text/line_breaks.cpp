#include "text/line_breaks.hpp"

#include <algorithm>

#include "text/graphemes.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::text {
namespace {

// More bytes than nearly any grapheme cluster takes: the window of the rest that one line is
// looked for in is at most this many bytes a cluster.
constexpr std::size_t WINDOW_BYTES_PER_CLUSTER = 32;

std::string_view trim_end(std::string_view utf8) {
    const std::string_view trimmed = trim(utf8);
    if (trimmed.empty()) return utf8.substr(0, 0);
    return utf8.substr(0, static_cast<std::size_t>(trimmed.data() - utf8.data()) + trimmed.size());
}

// The offset of the first code point at or after `at` that is not white space.
std::size_t skip_space(std::string_view utf8, std::size_t at) {
    while (at < utf8.size()) {
        std::size_t next = at;
        if (!is_space(next_code_point(utf8, next))) break;
        at = next;
    }
    return at;
}

// The first `max_clusters` whole clusters of `rest`, found in a bounded prefix of it: when the
// prefix is shorter than the rest, its last cluster may continue past it and is left out.
std::string_view window_of(std::string_view rest, std::size_t max_clusters) {
    std::size_t bytes = std::min(rest.size(), max_clusters * WINDOW_BYTES_PER_CLUSTER);
    while (bytes < rest.size() && (static_cast<unsigned char>(rest[bytes]) & 0xC0) == 0x80) {
        ++bytes;  // to a code point's start
    }
    const std::string_view prefix = rest.substr(0, bytes);
    const std::vector<std::size_t> starts = grapheme_starts(prefix);
    std::size_t clusters = std::min(max_clusters, starts.size());
    if (bytes < rest.size() && clusters == starts.size() && clusters > 1) --clusters;
    return clusters < starts.size() ? prefix.substr(0, starts[clusters]) : prefix;
}

}  // namespace

void wrap_lines(std::string_view paragraph, std::size_t max_clusters,
                const std::function<bool(std::string_view)>& fits,
                const std::function<void(std::string_view)>& emit) {
    max_clusters = std::max<std::size_t>(max_clusters, 1);
    if (paragraph.size() <= max_clusters * WINDOW_BYTES_PER_CLUSTER && fits(paragraph) &&
        grapheme_count(paragraph) <= max_clusters) {
        emit(paragraph);
        return;
    }
    const std::vector<std::size_t> breaks = line_break_opportunities(paragraph);
    std::size_t start = 0;
    while (start < paragraph.size()) {
        const std::string_view rest = paragraph.substr(start);
        const std::string_view window = window_of(rest, max_clusters);
        const std::size_t window_end = start + window.size();
        if (window_end == paragraph.size() && fits(trim_end(rest))) {
            emit(trim_end(rest));
            return;
        }
        // The break opportunities whose lines end inside the window (a break after the spaces
        // that follow it included), and among them the furthest whose line fits: fitting is
        // monotonic, so a binary search finds it.
        const auto first = std::upper_bound(breaks.begin(), breaks.end(), start);
        const auto last = std::upper_bound(first, breaks.end(), skip_space(paragraph, window_end));
        const auto line_to = [&](std::vector<std::size_t>::const_iterator at) {
            return trim_end(paragraph.substr(start, *at - start));
        };
        auto fitting = breaks.end();
        auto low = first;
        auto high = last;
        while (low != high) {
            const auto middle = low + (high - low) / 2;
            const std::string_view line = line_to(middle);
            if (!line.empty() && fits(line)) {
                fitting = middle;
                low = middle + 1;
            } else if (line.empty()) {
                low = middle + 1;  // only white space before it: look further
            } else {
                high = middle;
            }
        }
        std::string_view line;
        std::size_t next = 0;
        if (fitting != breaks.end()) {
            line = line_to(fitting);
            next = *fitting;
        } else {
            // No break leaves a line that fits: the word is cut at a cluster boundary.
            const std::vector<std::size_t> starts = grapheme_starts(window);
            line = longest_fitting_start(window, starts, fits);
            if (line.empty())
                line = window.substr(0, starts.size() > 1 ? starts[1] : window.size());
            next = start + line.size();
            line = trim_end(line);
        }
        if (!line.empty()) emit(line);
        start = skip_space(paragraph, next);
    }
}

}  // namespace quillbarrow::text
