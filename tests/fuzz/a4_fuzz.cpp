// The A4 invoice renderer on JSON receipts, drawn on the recording device context.
//
// Input: an optional control line, then the receipt's JSON text. The control line
//   #<failing call> <dpi x> <dpi y> <page width> <page height>
// picks a device call that fails (an index into FAILING_CALLS, 0 for none) and the device's
// metrics, all optional decimal numbers kept to what a real printer reports.
//
// Whatever happens, the device context is deleted, a started document is either ended or
// aborted (never both), no font outlives the call or is released while selected, nothing is
// drawn outside a page, every text is drawn as one vertically centred line in valid UTF-8 with
// "&" as it is, and the caller gets the first failure. No value, date or invoice number, and no
// line of the shop block, the payment, the footer or the page number, is wider than its box,
// nor does its box leave the page's margins. Without an injected failure, the invoice fails
// exactly when the ESC/POS renderer refuses the same receipt: both apply the same receipt rules.
//
// Pages: an invoice of several pages, and any invoice on a page at least 8 inches tall (room
// for a continuation page at every resolution), draws nothing above the top margin or below
// the bottom one; each page of several carries "Page N of M" once on its last line, a single
// page none. A finished invoice on a page at least 8 inches wide and tall (room for any total
// beside its label) draws its TOTAL once, on its last page.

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
#include <vector>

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

    std::array<long, 5> fields = {0, 600, 600, 4760, 7015};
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
    control.metrics.vertical_resolution = static_cast<int>(fields[4] % 150001);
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

void check_drawing(const RecordingDeviceContextFactory& factory, const DeviceMetrics& metrics,
                   bool finished) {
    namespace tf = printing::text_format;
    constexpr unsigned fixed = tf::single_line | tf::vertical_center | tf::no_prefix;
    const auto alignment_of = [&](const quillbarrow::testing::DrawnText& text) {
        return text.format & ~fixed;
    };
    const auto& drawn = factory.drawn();
    if (drawn.empty()) return;
    // The shop name comes first, in a box from margin to margin.
    const printing::Rect page = drawn.front().box;
    const long long bottom = static_cast<long long>(metrics.vertical_resolution) - page.top;
    const int pages = factory.count("start_page");
    // On each page the invoice number follows the first left-aligned text, its label; all
    // before it on the first page are centred.
    std::vector<const quillbarrow::testing::DrawnText*> bill_ids;
    int labelled_page = -1;
    for (auto text = drawn.begin(); text + 1 < drawn.end(); ++text) {
        if (alignment_of(*text) != tf::left || text->page == labelled_page) continue;
        labelled_page = text->page;
        bill_ids.push_back(&*(text + 1));
    }
    const auto is_bill_id = [&](const quillbarrow::testing::DrawnText& text) {
        return std::find(bill_ids.begin(), bill_ids.end(), &text) != bill_ids.end();
    };
    const auto is_page_number = [&](const quillbarrow::testing::DrawnText& text) {
        return alignment_of(text) == tf::right && text.box.bottom == bottom &&
               text.text.starts_with("Page ");
    };
    for (const auto& text : drawn) {
        const unsigned alignment = alignment_of(text);
        if ((text.format & fixed) != fixed ||
            (alignment != tf::left && alignment != tf::center && alignment != tf::right)) {
            fail("text drawn with other format flags", factory);
        }
        if (!quillbarrow::text::is_valid_utf8(text.text)) fail("drawn text is not UTF-8", factory);
        // Texts that are drawn whole, in a smaller size of their font when too wide: the centred
        // lines, the right-aligned values, date and page number, the invoice number, the payment
        // line. Labels and descriptions keep the invoice's sizes.
        const bool whole =
            alignment != tf::left || is_bill_id(text) ||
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

    const int dpi_x = std::max(72, metrics.pixels_per_inch_x);
    const int dpi_y = std::max(72, metrics.pixels_per_inch_y);
    const bool tall = metrics.vertical_resolution >= 8LL * dpi_y;
    if (pages > 1 || tall) {
        for (const auto& text : drawn) {
            if (text.box.top < page.top || text.box.bottom > bottom) {
                fail("a text leaves the page's top or bottom margin", factory);
            }
        }
        for (const auto& line : factory.lines()) {
            if (std::min(line.y1, line.y2) < page.top || std::max(line.y1, line.y2) >= bottom) {
                fail("a rule leaves the page's top or bottom margin", factory);
            }
        }
        // A document that failed may lack its later pages, never the ones it names.
        std::vector<int> numbers(static_cast<std::size_t>(pages) + 1, 0);
        const auto names_its_page = [&](const quillbarrow::testing::DrawnText& text) {
            const std::string prefix = "Page " + std::to_string(text.page) + " of ";
            if (!text.text.starts_with(prefix)) return false;
            const std::string count = text.text.substr(prefix.size());
            if (finished) return count == std::to_string(pages);
            return !count.empty() && count.size() <= 6 &&
                   count.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoi(count) >= std::max(2, pages);
        };
        for (const auto& text : drawn) {
            if (!is_page_number(text)) continue;
            if (text.page < 1 || text.page > pages || !names_its_page(text) ||
                (finished && pages == 1)) {
                fail("a page number that names another page or count", factory);
            }
            ++numbers[static_cast<std::size_t>(text.page)];
        }
        for (int number = 1; number <= pages; ++number) {
            if (numbers[static_cast<std::size_t>(number)] > 1 ||
                (finished && pages > 1 && numbers[static_cast<std::size_t>(number)] != 1)) {
                fail("a page of several without its page number once", factory);
            }
        }
    }
    if (finished && tall && metrics.horizontal_resolution >= 8LL * dpi_x) {
        int totals = 0;
        for (const auto& text : drawn) {
            if (text.text != "TOTAL" || alignment_of(text) != tf::left || text.font.weight != 700) {
                continue;
            }
            ++totals;
            if (text.page != pages) fail("TOTAL drawn before the last page", factory);
        }
        if (totals != 1) fail("TOTAL not drawn exactly once", factory);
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
    check_drawing(factory, control.metrics, !failure && recorded(factory, "end_document"));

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
