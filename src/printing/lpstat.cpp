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

}  // namespace

std::vector<std::string> lpstat_printer_names(std::string_view standard_output) {
    std::vector<std::string> names;
    if (!text::is_valid_utf8(standard_output)) return names;

    // Walks the text once, collecting the first two fields of the current line.
    std::string_view fields[2];
    std::size_t field_count = 0;
    std::size_t field_start = 0;
    bool in_field = false;
    const auto end_line = [&] {
        if (field_count == 2 && fields[0] == "printer") names.emplace_back(fields[1]);
        field_count = 0;
    };

    std::size_t pos = 0;
    while (pos < standard_output.size()) {
        const std::size_t start = pos;
        const char32_t code_point = text::next_code_point(standard_output, pos);
        const bool separates = text::is_space(code_point) || is_line_break(code_point);
        if (separates && in_field) {
            if (field_count < 2)
                fields[field_count++] = standard_output.substr(field_start, start - field_start);
            in_field = false;
        } else if (!separates && !in_field) {
            field_start = start;
            in_field = true;
        }
        if (is_line_break(code_point)) end_line();
    }
    if (in_field && field_count < 2) {
        fields[field_count++] = standard_output.substr(field_start);
    }
    end_line();
    return names;
}

}  // namespace quillbarrow::printing
