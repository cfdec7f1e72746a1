#include "printing/transport/lpstat.hpp"

#include <cstddef>
#include <functional>
#include <set>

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

using LineVisitor = std::function<void(std::string_view line)>;

// Splits valid UTF-8 text at the line breaks beyond ASCII (U+0085, U+2028, U+2029).
void visit_segment(std::string_view segment, const LineVisitor& visit) {
    std::size_t line_start = 0;
    std::size_t pos = 0;
    while (pos < segment.size()) {
        const std::size_t start = pos;
        if (is_line_break(text::next_code_point(segment, pos))) {
            visit(segment.substr(line_start, start - line_start));
            line_start = pos;
        }
    }
    visit(segment.substr(line_start));
}

// Every valid UTF-8 line of the output, without its line break.
void visit_lines(std::string_view output, const LineVisitor& visit) {
    std::size_t segment_start = 0;
    for (std::size_t pos = 0; pos <= output.size(); ++pos) {
        if (pos < output.size() && !is_ascii_line_break(output[pos])) continue;
        const std::string_view segment = output.substr(segment_start, pos - segment_start);
        // One undecodable state message must not hide every printer.
        if (text::is_valid_utf8(segment)) visit_segment(segment, visit);
        segment_start = pos + 1;
    }
}

bool is_continuation(std::string_view line) {
    std::size_t pos = 0;
    return !line.empty() && text::is_space(text::next_code_point(line, pos));
}

// The line's fields, at most `limit` of them (the last one stops at its own end).
std::vector<std::string_view> fields_of(std::string_view line, std::size_t limit = 64) {
    std::vector<std::string_view> fields;
    std::size_t field_start = 0;
    bool in_field = false;
    std::size_t pos = 0;
    while (pos < line.size() && fields.size() < limit) {
        const std::size_t start = pos;
        const bool separates = text::is_space(text::next_code_point(line, pos));
        if (separates && in_field) {
            fields.push_back(line.substr(field_start, start - field_start));
            in_field = false;
        } else if (!separates && !in_field) {
            field_start = start;
            in_field = true;
        }
    }
    if (in_field && fields.size() < limit) fields.push_back(line.substr(field_start));
    return fields;
}

}  // namespace

std::vector<std::string> lpstat_printer_names(std::string_view standard_output) {
    std::vector<std::string> names;
    visit_lines(standard_output, [&names](std::string_view line) {
        if (is_continuation(line)) return;
        const auto fields = fields_of(line, 2);
        if (fields.size() == 2 && fields[0] == "printer") names.emplace_back(fields[1]);
    });
    return names;
}

std::vector<std::string> lpstat_destination_names(std::string_view standard_output) {
    std::vector<std::string> names;
    visit_lines(standard_output, [&names](std::string_view line) {
        if (is_continuation(line)) return;
        const auto fields = fields_of(line, 1);
        if (!fields.empty()) names.emplace_back(fields[0]);
    });
    return names;
}

std::vector<std::string> lpstat_queue_names(std::string_view printers_output,
                                            std::string_view destinations_output) {
    const std::vector<std::string> printers = lpstat_printer_names(printers_output);
    const std::set<std::string_view> listed(printers.begin(), printers.end());
    std::vector<std::string> names;
    std::set<std::string, std::less<>> taken;
    for (std::string& name : lpstat_destination_names(destinations_output)) {
        if (!listed.contains(name) || taken.contains(name)) continue;
        taken.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

std::string lp_request_id(std::string_view standard_output) {
    std::string id;
    visit_lines(standard_output, [&id](std::string_view line) {
        const auto fields = fields_of(line, 4);
        if (id.empty() && fields.size() == 4 && fields[0] == "request" && fields[1] == "id" &&
            fields[2] == "is") {
            id = fields[3];
        }
    });
    return id;
}

}  // namespace quillbarrow::printing
