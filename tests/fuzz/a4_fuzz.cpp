// The A4 invoice renderer on JSON receipts, drawn on the recording device context.
//
// Input: an optional control line, then the receipt's JSON text. The control line
//   #<failing call> <dpi x> <dpi y> <page width>
// picks a device call that fails (an index into FAILING_CALLS, 0 for none) and the device's
// metrics, all optional decimal numbers kept to what a real printer reports.
//
// Whatever happens, the device context is deleted, a started document is either ended or
// aborted (never both), no font outlives the call or is released while selected, nothing is
// drawn outside a page, every text is drawn as one vertically centred line in valid UTF-8 with
// "&" as it is, and the caller gets the first failure. No value, date or invoice number, and no
// line of the shop block, the payment or the footer, is wider than its box, nor does its box
// leave the page's margins. Without an injected failure, the invoice fails exactly
// when the ESC/POS renderer refuses the same receipt: both apply the same receipt rules.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/transport/print_receipt.hpp"
#include "support/fake_printers.hpp"
#include "support/recording_device_context.hpp"
#include "text/utf8.hpp"

namespace json = quillbarrow::json;
namespace printing = quillbarrow::printing;
using quillbarrow::testing::DeviceMetrics;
using quillbarrow::testing::FakePrinters;
using quillbarrow::testing::RecordingDeviceContextFactory;

namespace {

constexpr std::string_view PRINTER = "Office Laser";
constexpr std::string_view INJECTED = "injected device failure";

// Prefixes of recorded calls; the first call that matches fails.
constexpr std::array<std::string_view, 18> FAILING_CALLS = {
    "",  // none
    "create",
    "device_caps",
    "create_font",
    "select_font",
    "draw_text",
    "draw_text \"TOTAL\"",
    "draw_text \"Rs ",
    "move_to",
    "line_to",
    "start_document",
    "start_page",
    "end_page",
    "end_document",
    "abort_document",
    "create_font Arial -",
    "draw_text \"Item Description\"",
    "text_width",
};

[[noreturn]] void fail(const char* what, const RecordingDeviceContextFactory& factory) {
    std::fprintf(stderr, "a4 fuzz invariant broken: %s\n", what);
    std::size_t shown = 0;
    for (const std::string& call : factory.calls()) {
        if (++shown > 400) break;
        std::fprintf(stderr, "  %s\n", call.c_str());
    }
    for (const std::string& fault : factory.faults()) {
        std::fprintf(stderr, "  fault: %s\n", fault.c_str());
    }
    std::abort();
}

struct Control {
    std::size_t failing_call = 0;
    DeviceMetrics metrics;
};

// Reads "#a b c d" off the front of the input; returns the rest.
std::string_view read_control(std::string_view input, Control& control) {
    if (!input.starts_with('#')) return input;
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(1, end == std::string_view::npos ? input.npos : end - 1);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    std::array<long, 4> fields = {0, 600, 600, 4760};
    for (long& field : fields) {
        while (line.starts_with(' ')) line.remove_prefix(1);
        if (line.empty() || line.front() < '0' || line.front() > '9') break;
        long number = 0;
        while (!line.empty() && line.front() >= '0' && line.front() <= '9') {
            number = std::min(number * 10 + (line.front() - '0'), 1000000L);
            line.remove_prefix(1);
        }
        field = number;
    }
    control.failing_call = static_cast<std::size_t>(fields[0]) % FAILING_CALLS.size();
    // A printer reports up to a few thousand dots per inch on pages a few feet wide.
    control.metrics.pixels_per_inch_x = static_cast<int>(fields[1] % 4801);
    control.metrics.pixels_per_inch_y = static_cast<int>(fields[2] % 4801);
    control.metrics.horizontal_resolution = static_cast<int>(fields[3] % 100001);
    return input;
}

bool recorded(const RecordingDeviceContextFactory& factory, std::string_view prefix) {
    for (const auto* calls : {&factory.calls(), &factory.measurements()}) {
        for (const std::string& call : *calls) {
            if (call.starts_with(prefix)) return true;
        }
    }
    return false;
}

bool escpos_refuses(const json::Value& receipt) {
    try {
        printing::escpos_receipt(receipt);
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

void check_drawing(const RecordingDeviceContextFactory& factory) {
    namespace tf = printing::text_format;
    constexpr unsigned fixed = tf::single_line | tf::vertical_center | tf::no_prefix;
    const auto alignment_of = [&](const quillbarrow::testing::DrawnText& text) {
        return text.format & ~fixed;
    };
    const auto& drawn = factory.drawn();
    if (drawn.empty()) return;
    // The shop name comes first, in a box from margin to margin.
    const printing::Rect page = drawn.front().box;
    // The invoice number follows the first left-aligned text, its label; all before are centred.
    const auto label = std::find_if(drawn.begin(), drawn.end(), [&](const auto& text) {
        return alignment_of(text) == tf::left;
    });
    const auto* const bill_id =
        label != drawn.end() && label + 1 != drawn.end() ? &*(label + 1) : nullptr;
    for (const auto& text : drawn) {
        const unsigned alignment = alignment_of(text);
        if ((text.format & fixed) != fixed ||
            (alignment != tf::left && alignment != tf::center && alignment != tf::right)) {
            fail("text drawn with other format flags", factory);
        }
        if (!quillbarrow::text::is_valid_utf8(text.text)) fail("drawn text is not UTF-8", factory);
        // Texts that are drawn whole, in a smaller size of their font when too wide: the centred
        // lines, the right-aligned values and date, the invoice number, the payment line. Labels
        // and descriptions keep the invoice's sizes.
        const bool whole =
            alignment != tf::left || &text == bill_id ||
            (text.box.left == page.left && text.text.starts_with("Payment Method: "));
        if (text.font.face != "Arial" || text.font.height > (whole ? -1 : -9) ||
            (text.font.weight != 400 && text.font.weight != 700)) {
            fail("text drawn in a font the invoice doesn't use", factory);
        }
        // Never clipped, unless not even a one-unit font fits it.
        if (!whole || text.font.height >= -1) continue;
        if (factory.width_of(text.text, text.font) > text.box.right - text.box.left) {
            fail("a text drawn whole is wider than its box", factory);
        }
        if (page.left <= page.right && (text.box.left < page.left || text.box.right > page.right)) {
            fail("a text drawn whole leaves the page's margins", factory);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Control control;
    const std::string_view text =
        read_control(std::string_view(reinterpret_cast<const char*>(data), size), control);
    json::Value receipt;
    try {
        receipt = json::parse(text);
    } catch (const json::ParseError&) {
        return 0;
    }

    FakePrinters printers({}, control.metrics);
    RecordingDeviceContextFactory& factory = printers.pages();
    const std::string_view failing = FAILING_CALLS[control.failing_call];
    if (!failing.empty()) factory.fail_at(std::string(failing), std::string(INJECTED));

    std::optional<std::string> failure;
    try {
        printing::print_a4_invoice(printers, receipt, std::string(PRINTER));
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    // Anything other than std::runtime_error escapes to libFuzzer as a crash.

    if (!factory.faults().empty()) fail("device-context rules broken", factory);
    if (factory.live_contexts() != 0) fail("device context not deleted", factory);
    if (factory.live_fonts() != 0) fail("font not released", factory);
    check_drawing(factory);

    const bool created = recorded(factory, "create \"");
    const bool deleted = recorded(factory, "delete_context");
    // A start_document that failed started nothing.
    const bool started = recorded(factory, "start_document") && failing != "start_document";
    const bool ended = recorded(factory, "end_document");
    const bool aborted = recorded(factory, "abort_document");
    if (!created) fail("no device context created for a named printer", factory);
    if (factory.calls().front() != "create \"" + std::string(PRINTER) + "\"") {
        fail("the device context is not the first thing created, for the printer", factory);
    }
    const bool creation_failed = failing == "create";
    if (!creation_failed && !deleted) fail("device context never deleted", factory);
    if (creation_failed && deleted) fail("deleted a device context that was never made", factory);
    if (started && ended == aborted) fail("document neither ended nor aborted, or both", factory);
    if (!started && (ended || aborted)) fail("ended or aborted a document never started", factory);
    if (deleted) {
        bool after_delete = false;
        for (const std::string& call : factory.calls()) {
            if (after_delete && !call.starts_with("delete_font")) {
                fail("device used after it was deleted", factory);
            }
            after_delete = after_delete || call == "delete_context";
        }
    }

    // The first failure reaches the caller; the abort's own failure is dropped.
    const bool injected_hit = !failing.empty() && recorded(factory, failing);
    if (injected_hit && failing != "abort_document") {
        if (failure != INJECTED) fail("the injected failure is not the one reported", factory);
    }
    if (failing == "abort_document" && failure == INJECTED) {
        fail("a failure of the abort replaced the first failure", factory);
    }
    if (!injected_hit || failing == "abort_document") {
        const bool refused = escpos_refuses(receipt);
        if (refused != failure.has_value()) {
            fail(refused ? "A4 accepts a receipt that ESC/POS refuses"
                         : "A4 refuses a receipt that ESC/POS renders",
                 factory);
        }
    }
    // Bad items and amounts are met while drawing; a receipt that isn't an object at all may be
    // refused before the document starts.
    if (failure && !injected_hit && receipt.is_object() && !(started && aborted)) {
        fail("a refused receipt did not fail while its page was drawn", factory);
    }
    if (!failure && (!ended || aborted)) fail("success without an ended document", factory);
    return 0;
}
