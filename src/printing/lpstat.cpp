#include "printing/lpstat.hpp"

#include <cstddef>

#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

bool is_line_break(char32_t code_point) {
    switch (code_point) {
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U'\x1c':
        case U'\x1d':
        case U'\x1e':
        case U'\x85':
        case U'\u2028':
        case U'\u2029':
            return true;
        default:
            return false;
    }
}

// The line breaks that are single bytes. No byte of a multi-byte UTF-8 sequence is below 0x80,
// so splitting at these first confines an ill-formed sequence to the line that holds it.
bool is_ascii_line_break(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x80 && is_line_break(value);
}

// Adds the printer that one valid UTF-8 line without line breaks names, if any.
void read_line(std::string_view line, std::vector<std::string>& names) {
    std::string_view fields[2];
    std::size_t field_count = 0;
    std::size_t field_start = 0;
    bool in_field = false;
    std::size_t pos = 0;
    while (pos < line.size() && field_count < 2) {
        const std::size_t start = pos;
        const bool separates = text::is_space(text::next_code_point(line, pos));
        // A continuation: the state message or description of the printer above.
        if (separates && start == 0) return;
        if (separates && in_field) {
            fields[field_count++] = line.substr(field_start, start - field_start);
            in_field = false;
        } else if (!separates && !in_field) {
            field_start = start;
            in_field = true;
        }
    }
    if (in_field && field_count < 2) fields[field_count++] = line.substr(field_start);
    if (field_count == 2 && fields[0] == "printer") names.emplace_back(fields[1]);
}

// Splits valid UTF-8 text at the line breaks beyond ASCII (U+0085, U+2028, U+2029).
void read_segment(std::string_view segment, std::vector<std::string>& names) {
    std::size_t line_start = 0;
    std::size_t pos = 0;
    while (pos < segment.size()) {
        const std::size_t start = pos;
        if (is_line_break(text::next_code_point(segment, pos))) {
            read_line(segment.substr(line_start, start - line_start), names);
            line_start = pos;
        }
    }
    read_line(segment.substr(line_start), names);
}

}  // namespace

std::vector<std::string> lpstat_printer_names(std::string_view standard_output) {
    std::vector<std::string> names;
    std::size_t segment_start = 0;
    for (std::size_t pos = 0; pos <= standard_output.size(); ++pos) {
        if (pos < standard_output.size() && !is_ascii_line_break(standard_output[pos])) continue;
        const std::string_view segment = standard_output.substr(segment_start, pos - segment_start);
        // One undecodable state message must not hide every printer.
        if (text::is_valid_utf8(segment)) read_segment(segment, names);
        segment_start = pos + 1;
    }
    return names;
}

}  // namespace quillbarrow::printing
