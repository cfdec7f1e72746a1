#include "printing/transport/lpstat.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>

#include "text/bounded.hpp"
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

// The details that `lpstat -l -p` lists under every printer, after its state message.
bool is_long_listing_detail(std::string_view text) {
    static constexpr std::array<std::string_view, 18> DETAILS = {"Form mounted:",
                                                                 "Content types:",
                                                                 "Printer types:",
                                                                 "Description:",
                                                                 "Alerts:",
                                                                 "Location:",
                                                                 "Connection:",
                                                                 "Interface:",
                                                                 "On fault:",
                                                                 "After fault:",
                                                                 "Users allowed:",
                                                                 "Users denied:",
                                                                 "Forms allowed:",
                                                                 "Banner required",
                                                                 "Charset sets:",
                                                                 "Default pitch:",
                                                                 "Default page size:",
                                                                 "Default port settings:"};
    return std::any_of(DETAILS.begin(), DETAILS.end(),
                       [text](std::string_view detail) { return text.starts_with(detail); });
}

// CUPS's backends' messages for a device that can't be reached (socket, ipp, lpd, usb).
bool says_unreachable(std::string_view message) {
    static constexpr std::array<std::string_view, 8> MESSAGES = {
        "The printer may not exist or is unavailable at this time.",
        "The printer is unreachable at this time.",
        "The printer is not responding.",
        "The printer is not connected.",
        "Unable to locate printer",
        "Unable to connect to printer",
        "Unable to contact printer",
        "Waiting for printer to become available.",
    };
    return std::any_of(MESSAGES.begin(), MESSAGES.end(),
                       [message](std::string_view known) { return message.starts_with(known); });
}

bool is_offline_reason(std::string_view reason) {
    // "-report", "-warning" and "-error" suffixes all mean the same state here.
    for (std::string_view offline : {"offline", "connecting-to-device", "timed-out", "shutdown"}) {
        if (reason.starts_with(offline)) return true;
    }
    return false;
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

std::vector<LpstatPrinter> lpstat_printers(std::string_view standard_output) {
    std::vector<LpstatPrinter> printers;
    bool message_may_follow = false;  // the line before was a printer's own line
    visit_lines(standard_output, [&](std::string_view line) {
        if (!is_continuation(line)) {
            const auto fields = fields_of(line, 4);
            message_may_follow = fields.size() >= 2 && fields[0] == "printer";
            if (!message_may_follow) return;
            LpstatPrinter& printer = printers.emplace_back();
            printer.name = fields[1];
            printer.disabled = fields.size() >= 3 && fields[2] == "disabled";
            printer.printing = fields.size() >= 4 && fields[2] == "now" && fields[3] == "printing";
            return;
        }
        const bool right_after_printer = message_may_follow;
        message_may_follow = false;
        if (printers.empty()) return;
        LpstatPrinter& printer = printers.back();
        const std::string_view detail = text::trim(line);
        if (detail.starts_with("Alerts:")) {
            for (std::string_view reason : fields_of(detail.substr(7))) {
                if (reason != "none") printer.reasons.push_back(text::bounded(reason));
            }
        } else if (right_after_printer && !is_long_listing_detail(detail)) {
            printer.message = text::bounded(detail);
        }
    });
    return printers;
}

std::vector<std::string> lpstat_refusing_queues(std::string_view standard_output) {
    std::vector<std::string> queues;
    visit_lines(standard_output, [&queues](std::string_view line) {
        if (is_continuation(line)) return;
        const auto fields = fields_of(line, 3);
        if (fields.size() == 3 && fields[1] == "not" && fields[2] == "accepting") {
            queues.emplace_back(fields[0]);
        }
    });
    return queues;
}

std::vector<std::string> lpstat_job_ids(std::string_view standard_output) {
    std::vector<std::string> ids;
    visit_lines(standard_output, [&ids](std::string_view line) {
        if (is_continuation(line)) return;
        const auto fields = fields_of(line, 1);
        if (!fields.empty()) ids.emplace_back(fields[0]);
    });
    return ids;
}

std::string_view cups_job_queue(std::string_view job_id) {
    const std::size_t dash = job_id.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == job_id.size()) return {};
    const std::string_view number = job_id.substr(dash + 1);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return job_id.substr(0, dash);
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

PrinterState cups_printer_state(const LpstatPrinter& printer, bool accepting,
                                std::size_t jobs_waiting) {
    PrinterState state{printer.name, PrinterCondition::ready, printer.message, jobs_waiting};
    const auto has_reason = [&printer](const auto& test) {
        return std::any_of(printer.reasons.begin(), printer.reasons.end(), test);
    };
    if (printer.disabled) {
        state.condition = PrinterCondition::paused;
    } else if (!accepting) {
        state.condition = PrinterCondition::not_accepting;
    } else if (has_reason(is_offline_reason) || says_unreachable(printer.message)) {
        state.condition = PrinterCondition::offline;
    } else if (has_reason([](std::string_view reason) { return reason.ends_with("-error"); })) {
        state.condition = PrinterCondition::error;
    } else if (printer.printing) {
        state.condition = PrinterCondition::printing;
    }
    return state;
}

}  // namespace quillbarrow::printing
