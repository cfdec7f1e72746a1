/*
 * Turns the connector's parsed answers into a look and a two-line tooltip. running_state finds the
 * main printer once and passes it to attention_reason, whose first reason found wins; only without
 * one does it choose between not paired and paired. Each state is built by state_of, which puts
 * the product's name on the first line. For a connector that has ended, last_start_failure takes a
 * reason out of the log's tail, of the kind that stopped_state shows. Nothing is kept between
 * calls.
 */
#include "tray/tray_state.hpp"

#include <string>
#include <vector>

#include "build_config.hpp"
#include "json/value_text.hpp"
#include "monitor/event_log.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::tray {
namespace {

// Bounds for texts from outside, so that the most useful part of a tooltip survives its cut.
constexpr std::size_t NAME_LENGTH = 40;
constexpr std::size_t MESSAGE_LENGTH = 80;

std::string text_member(const json::Value& value, std::string_view key) {
    return json::text_of(value.find(key));
}

bool true_member(const json::Value& value, std::string_view key) {
    return json::is_true(value.find(key));
}

// Gives null for a missing key and for a value of another type alike, so callers test once. The
// pointer leads into `value`, which must outlive it.
const json::Array* array_member(const json::Value& value, std::string_view key) {
    const json::Value* found = value.find(key);
    if (found == nullptr || !found->is_array()) return nullptr;
    return &found->as_array();
}

// Only the name is cut, so the closing quote survives: at most 42 characters in all.
std::string quoted_name(const std::string& name) {
    std::string quoted = "\"";
    quoted += cut_to_characters(name, NAME_LENGTH);
    quoted += '"';
    return quoted;
}

// "Paused", "offline: The printer is not responding."
std::string with_message(std::string_view what, const std::string& message) {
    std::string text(what);
    if (!message.empty()) {
        // The separator comes with the message, so that an empty one leaves no dangling colon.
        text += ": ";
        text += cut_to_characters(message, MESSAGE_LENGTH);
    }
    return text;
}

TrayState state_of(TrayLook look, std::string_view line) {
    return {look, std::string(build::PRODUCT_NAME) + "\n" + std::string(line)};
}

// True for a non-negative integer of at least `count`.
bool at_least(const json::Value& integer, std::uint64_t count) {
    // Its digits: "" for 0, a '-' first for a negative one.
    const std::string digits = json::text_of(&integer);
    // Zero has to be answered before the parse, because std::stoull throws on an empty string;
    // against a count of 3 it gives false.
    if (digits.empty() || digits[0] == '-') return count == 0;
    // Up to 18 digits fit in 64 bits. A longer number would risk an out_of_range exception, so it
    // counts as large enough without being parsed.
    return digits.size() > 18 || std::stoull(digits) >= count;
}

// Why the connector needs someone, or "" when it doesn't.
std::string attention_reason(const json::Value& diagnostics, const json::Value* main_printer,
                             const json::Value& jobs) {
    // Printer and job trouble come before the pairing check, so an unpaired connector with a
    // paused main printer shows attention, not "not paired".
    if (main_printer != nullptr) {
        const std::string state = text_member(*main_printer, "state");
        if (state == "paused" || state == "not accepting" || state == "offline" ||
            state == "error") {
            return with_message(
                "Main printer " + quoted_name(text_member(*main_printer, "name")) + " is " + state,
                text_member(*main_printer, "message"));
        }
    }
    if (const json::Array* records = array_member(jobs, "jobs"); records && !records->empty()) {
        // Relies on the list being newest first: one later print that succeeds ends the attention.
        const json::Value& newest = records->front();
        const std::string outcome = text_member(newest, "outcome");
        if (outcome == "failed" || outcome == "stuck") {
            return with_message(outcome == "failed" ? "The last print failed"
                                                    : "The last print is stuck in the queue",
                                text_member(newest, "message"));
        }
    }
    if (!true_member(diagnostics, "paired")) return {};
    // running_state depends on this return: it dereferences the main printer once a paired
    // connector has no reason for attention.
    if (main_printer == nullptr) return "No main printer among this computer's printers";
    const json::Value* failed = diagnostics.find("failed_cycles");
    if (failed != nullptr && failed->is_integer() && at_least(*failed, SERVICE_FAILED_CYCLES)) {
        return with_message("The service is not answering",
                            text_member(diagnostics, "last_failure"));
    }
    return {};
}

}  // namespace

// Decodes before counting, so that the cut falls between code points. The ellipsis takes one of
// the `count` places: "Kitchen" cut to 5 becomes "Kitc" and the ellipsis. The test for zero keeps
// the unsigned subtraction from wrapping.
std::string cut_to_characters(std::string_view text, std::size_t count) {
    const std::string whole = text::decode_lossy(text);
    if (text::length(whole) <= count) return whole;
    std::string cut(text::cut(whole, count > 0 ? count - 1 : 0));
    cut += "\u2026";
    return cut;
}

TrayState running_state(const json::Value& diagnostics, const json::Value& printers,
                        const json::Value& jobs) {
    const json::Value* main_printer = nullptr;
    if (const json::Array* listed = array_member(printers, "printers")) {
        for (const json::Value& printer : *listed) {
            if (true_member(printer, "main")) {
                // Points into `printers`; the first printer marked as main wins.
                main_printer = &printer;
                break;
            }
        }
    }
    if (const std::string reason = attention_reason(diagnostics, main_printer, jobs);
        !reason.empty()) {
        return state_of(TrayLook::attention, "Needs attention: " + reason);
    }
    if (!true_member(diagnostics, "paired")) {
        return state_of(TrayLook::not_paired,
                        "Running, not paired: pair it from the point-of-sale page");
    }
    // Not null here: paired without a main printer has already returned as attention.
    const std::string name = quoted_name(text_member(*main_printer, "name"));
    const std::string state = text_member(*main_printer, "state");
    return state_of(TrayLook::paired,
                    "Running and paired; main printer " + name +
                        (state == "unknown" ? ": its state can't be read" : " " + state));
}

TrayState starting_state() {
    return state_of(TrayLook::starting, "Starting");
}

TrayState stopped_state(std::string_view reason) {
    if (reason.empty()) return state_of(TrayLook::stopped, "Stopped");
    return state_of(TrayLook::stopped, "Stopped: " + cut_to_characters(reason, MESSAGE_LENGTH));
}

std::optional<std::string> last_start_failure(std::string_view log_tail) {
    // Without this, a tail that ends in a line break would have an empty last line. "a\nb\r\n" is
    // read as "b".
    while (!log_tail.empty() && (log_tail.back() == '\n' || log_tail.back() == '\r')) {
        log_tail.remove_suffix(1);
    }
    const std::size_t line_start = log_tail.find_last_of("\r\n");
    const std::string_view line =
        line_start == std::string_view::npos ? log_tail : log_tail.substr(line_start + 1);
    const std::optional<monitor::LoggedEvent> logged = monitor::logged_event(line);
    // Only the last line counts, so an older failed start followed by another event isn't given as
    // the reason.
    if (!logged || logged->event != monitor::START_FAILED_EVENT || logged->text.empty()) {
        return std::nullopt;
    }
    return std::string(logged->text);
}

}  // namespace quillbarrow::tray
