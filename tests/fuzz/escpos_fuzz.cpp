// The ESC/POS renderer on JSON receipts.
//
// A receipt that renders must be a well-formed stream: it starts with ESC @ (then the drawer
// pulse when open_drawer is true) and ends with three line feeds and the cut, holds no command
// but the nine the renderer uses (in the order the layout gives) and the QR code the qr text
// asks for after the footer, fed by at least its quiet zone above and below, no control byte
// but LF outside them and nothing outside ASCII, no printed line wider than the paper, whose
// width the first separator shows (no double-size line wider than half of it), the shop name
// and the footer whole (wrapped, never cut), item rows of plain values whose amounts end in the
// amount column whatever letters their names hold, and the whole total. The only failure
// allowed is std::runtime_error, and rendering is a function of the receipt's value alone.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/documents/escpos_commands.hpp"
#include "printing/documents/raster_line.hpp"
#include "printing/documents/receipt.hpp"
#include "text/ascii_fold.hpp"
#include "text/numbers.hpp"

namespace json = quillbarrow::json;

namespace {

[[noreturn]] void fail(const char* what, std::string_view output = {}) {
    std::fprintf(stderr, "escpos fuzz invariant broken: %s\n", what);
    for (std::size_t i = 0; i < output.size() && i < 4000; ++i) {
        const auto byte = static_cast<unsigned char>(output[i]);
        if (byte == '\n') {
            std::fputs("\\n\n", stderr);
        } else if (byte < 0x20 || byte >= 0x7f) {
            std::fprintf(stderr, "<%02x>", byte);
        } else {
            std::fputc(byte, stderr);
        }
    }
    std::fputc('\n', stderr);
    std::abort();
}

enum class Command {
    initialise,
    centre,
    left,
    double_size,
    normal_size,
    emphasis_on,
    emphasis_off,
    cut,
};

struct KnownCommand {
    std::string_view bytes;
    Command command;
};

constexpr std::array<KnownCommand, 8> COMMANDS = {{
    {std::string_view("\x1b\x40", 2), Command::initialise},
    {std::string_view("\x1b\x61\x01", 3), Command::centre},
    {std::string_view("\x1b\x61\x00", 3), Command::left},
    {std::string_view("\x1d\x21\x11", 3), Command::double_size},
    {std::string_view("\x1d\x21\x00", 3), Command::normal_size},
    {std::string_view("\x1b\x45\x01", 3), Command::emphasis_on},
    {std::string_view("\x1b\x45\x00", 3), Command::emphasis_off},
    {std::string_view("\x1d\x56\x00", 3), Command::cut},
}};

// The layout's command order: shop block, separators and columns, TOTAL, footer, cut.
constexpr std::array<Command, 10> EXPECTED_ORDER = {
    Command::initialise, Command::centre,      Command::double_size,  Command::normal_size,
    Command::left,       Command::emphasis_on, Command::emphasis_off, Command::centre,
    Command::left,       Command::cut,
};

bool has_infinity(const json::Value& value) {
    switch (value.kind()) {
        case json::Value::Kind::number:
            return !std::isfinite(value.as_double());
        case json::Value::Kind::array:
            for (const json::Value& item : value.as_array()) {
                if (has_infinity(item)) return true;
            }
            return false;
        case json::Value::Kind::object:
            for (const auto& member : value.as_object()) {
                if (has_infinity(member.second)) return true;
            }
            return false;
        default:
            return false;
    }
}

// Takes the drawer pulse and the QR code out of the stream, checking where they stand, so
// that the rest is the plain receipt.
std::string without_drawer_and_qr(std::string out, const json::Value& receipt) {
    namespace escpos = quillbarrow::printing::escpos;
    namespace fields = quillbarrow::printing::receipt;
    const json::Object& object = receipt.as_object();
    static constexpr std::string_view START("\x1b\x40", 2);
    if (fields::opens_drawer(object)) {
        if (out.substr(START.size(), escpos::DRAWER_PULSE.size()) != escpos::DRAWER_PULSE) {
            fail("no drawer pulse right after ESC @", out);
        }
        out.erase(START.size(), escpos::DRAWER_PULSE.size());
    }
    const std::string qr = fields::qr_text(object);
    if (!qr.empty()) {
        const std::size_t width =
            quillbarrow::printing::escpos_line_width(fields::paper_width(object));
        const int dots = quillbarrow::printing::paper_dots(width);
        const std::string code = escpos::qr_code(qr, dots);
        // The module size the code asks for (GS ( k function 67, its parameter at byte 7 of
        // the second function).
        const std::size_t size_function = code.find(std::string_view("\x31\x43", 2));
        const int module = static_cast<unsigned char>(code[size_function + 2]);
        static constexpr std::string_view END("\n\n\n\x1d\x56\x00", 6);
        static constexpr std::string_view CENTRE("\x1b\x61\x01", 3);
        static constexpr std::string_view LEFT("\x1b\x61\x00", 3);
        // ESC a 1, ESC J n (n at least 4 modules), the code, ESC J n, ESC a 0, then the end.
        const std::size_t block_size = CENTRE.size() + 3 + code.size() + 3 + LEFT.size();
        if (out.size() < block_size + END.size()) {
            fail("the QR code does not stand between the footer and the cut", out);
        }
        const std::size_t block = out.size() - END.size() - block_size;
        const std::string_view framed = std::string_view(out).substr(block, block_size);
        if (!framed.starts_with(CENTRE) || framed.substr(CENTRE.size() + 3, code.size()) != code ||
            !framed.ends_with(LEFT)) {
            fail("the QR code does not stand between the footer and the cut", out);
        }
        for (const std::size_t at : {CENTRE.size(), CENTRE.size() + 3 + code.size()}) {
            if (framed[at] != '\x1b' || framed[at + 1] != '\x4a') {
                fail("the QR code is not fed by its quiet zone above and below", out);
            }
            if (static_cast<unsigned char>(framed[at + 2]) < 4 * module) {
                fail("the QR code's quiet zone is less than 4 modules", out);
            }
        }
        out.erase(block, block_size);
    }
    return out;
}

// The printable characters of a text as ASCII mode prints them, without spaces.
std::string visible(std::string_view value) {
    std::string shown;
    for (const char c : quillbarrow::text::ascii_fold(value)) {
        if (c > 0x20 && c < 0x7f) shown.push_back(c);
    }
    return shown;
}

// The item rows of a receipt whose items print one row each with values in their columns:
// every amount ends in the amount column, the quantity in its own.
void check_item_rows(const std::vector<std::string>& lines, const json::Value& receipt,
                     std::size_t width, const std::string& out) {
    namespace fields = quillbarrow::printing::receipt;
    const json::Array* items = fields::items(receipt.as_object());
    if (items == nullptr) return;
    const std::size_t names = std::max<std::size_t>(8, width - 18);
    std::vector<fields::ItemRow> rows;
    for (const json::Value& item : *items) {
        fields::ItemRow row = fields::read_item(item);
        const bool plain = std::none_of(row.name.begin(), row.name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
        if (!plain || quillbarrow::text::quantity_text(row.quantity).size() > 4 ||
            quillbarrow::text::fixed2(row.amount).size() > 10) {
            return;  // a row that may take more lines, or prints fewer characters than it holds
        }
        rows.push_back(std::move(row));
    }
    // The table is the heading, a separator, the rows and a separator. Should a header line
    // read like the heading too, the table is any place where the rows stand right.
    const std::string heading = "Item" + std::string(names - 4, ' ') + "  Qty     Amount";
    const std::string separator(width, '-');
    const auto rows_stand_right = [&](std::size_t first) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string& line = lines[first + i];
            if (rows[i].name.empty()) continue;  // trimmed: it starts at its quantity
            const std::string quantity = quillbarrow::text::quantity_text(rows[i].quantity);
            const std::string amount = quillbarrow::text::fixed2(rows[i].amount);
            if (line.size() != names + 16 ||
                line.substr(names, 5) != std::string(5 - quantity.size(), ' ') + quantity ||
                line.substr(names + 5) != std::string(11 - amount.size(), ' ') + amount) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t at = 0; at + rows.size() + 2 < lines.size(); ++at) {
        if (lines[at] == heading && lines[at + 1] == separator &&
            lines[at + 2 + rows.size()] == separator && rows_stand_right(at + 2)) {
            return;
        }
    }
    fail("the item rows' values are out of their columns", out);
}

void check_stream(const std::string& out, const json::Value& receipt,
                  const std::string& total_value) {
    static constexpr std::string_view START("\x1b\x40", 2);
    static constexpr std::string_view END("\n\n\n\x1d\x56\x00", 6);
    if (!out.starts_with(START)) fail("stream does not start with ESC @", out);
    if (!out.ends_with(END)) fail("stream does not end with three LF and GS V 0", out);

    // Split into commands and printed lines; the three final feeds are the last "lines". Each
    // line records whether it was printed in double size.
    std::vector<Command> commands;
    std::vector<std::string> lines(1);
    std::vector<bool> double_size(1, false);
    bool big = false;
    for (std::size_t pos = 0; pos < out.size();) {
        const auto byte = static_cast<unsigned char>(out[pos]);
        if (byte == 0x1b || byte == 0x1d) {
            bool matched = false;
            for (const KnownCommand& known : COMMANDS) {
                if (std::string_view(out).substr(pos).starts_with(known.bytes)) {
                    commands.push_back(known.command);
                    if (known.command == Command::double_size) big = true;
                    if (known.command == Command::normal_size) big = false;
                    pos += known.bytes.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) fail("unknown command sequence", out.substr(pos, 8));
            continue;
        }
        if (byte == '\n') {
            double_size.back() = big;
            lines.emplace_back();
            double_size.push_back(false);
        } else if (byte < 0x20 || byte >= 0x7f) {
            fail("control or non-ASCII byte in printed text", out);
        } else {
            lines.back().push_back(static_cast<char>(byte));
        }
        ++pos;
    }
    if (commands.size() != EXPECTED_ORDER.size() ||
        !std::equal(commands.begin(), commands.end(), EXPECTED_ORDER.begin())) {
        fail("commands out of the layout's order", out);
    }

    // The shop block ends with ESC a 0, and a separator of W hyphens follows.
    const std::size_t shop_end = out.find(std::string_view("\x1b\x61\x00", 3));
    const std::string_view separator =
        std::string_view(out).substr(shop_end + 3, out.find('\n', shop_end + 3) - shop_end - 3);
    const std::size_t width = separator.size();
    if (separator.find_first_not_of('-') != std::string_view::npos ||
        (width != 32 && width != 48 && width != 64)) {
        fail("first line after the shop block is not a separator of 32, 48 or 64", out);
    }
    // Values are cut to W before they are filtered; a line feed inside one starts a new line.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > width) fail("printed line wider than the paper", out);
        if (double_size[i] && lines[i].size() > width / 2) {
            fail("double-size line wider than the paper", out);
        }
    }

    // The shop name and the footer wrap onto as many lines as they need: nothing of them is
    // lost but spaces.
    namespace fields = quillbarrow::printing::receipt;
    const fields::Header header = fields::read_header(receipt.as_object());
    const auto visible_between = [&](std::size_t from, std::size_t to) {
        std::string shown;
        for (std::size_t i = from; i < to; ++i) {
            const char c = out[i];
            if (c > 0x20 && c < 0x7f) shown.push_back(c);
        }
        return shown;
    };
    const std::size_t name_start = out.find(std::string_view("\x1d\x21\x11", 3)) + 3;
    const std::size_t name_end = out.find(std::string_view("\x1d\x21\x00", 3));
    if (visible_between(name_start, name_end) != visible(header.shop_name)) {
        fail("the shop name is not printed whole", out);
    }
    const std::size_t footer_start = out.rfind(std::string_view("\x1b\x61\x01", 3)) + 3;
    const std::size_t footer_end = out.rfind(std::string_view("\x1b\x61\x00", 3));
    if (visible_between(footer_start, footer_end) != visible(header.footer)) {
        fail("the footer is not printed whole", out);
    }
    check_item_rows(lines, receipt, width, out);

    // The emphasised text is the TOTAL row, on one line or more, and the total is never cut:
    // without its spaces and line feeds it reads TOTAL and the total's whole two-decimal text.
    const std::size_t on = out.find(std::string_view("\x1b\x45\x01", 3));
    const std::size_t off = out.find(std::string_view("\x1b\x45\x00", 3));
    const std::string_view total = std::string_view(out).substr(on + 3, off - on - 3);
    if (!total.starts_with("TOTAL") || !total.ends_with('\n')) {
        fail("the emphasised text is not the TOTAL row", out);
    }
    std::string total_text;
    for (char c : total) {
        if (c != ' ' && c != '\n') total_text.push_back(c);
    }
    if (total_text != "TOTAL" + total_value)
        fail("the TOTAL row does not show the whole total", out);
    // After the footer: three feeds and the cut, nothing else.
    if (out.substr(footer_end + 3) != END) fail("bytes between the footer and the cut", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    json::Value receipt;
    try {
        receipt = json::parse(input);
    } catch (const json::ParseError&) {
        return 0;
    }

    std::string out;
    try {
        out = quillbarrow::printing::escpos_receipt(receipt);
    } catch (const std::runtime_error&) {
        // An unrenderable receipt. Its copy must be refused too.
        if (!has_infinity(receipt)) {
            bool refused = false;
            try {
                quillbarrow::printing::escpos_receipt(json::parse(json::write_compact(receipt)));
            } catch (const std::runtime_error&) {
                refused = true;
            }
            if (!refused) fail("a receipt's JSON copy renders although the receipt did not");
        }
        return 0;
    }
    const auto& fields = quillbarrow::printing::receipt::as_receipt(receipt);
    check_stream(without_drawer_and_qr(out, receipt), receipt,
                 quillbarrow::text::fixed2(quillbarrow::printing::receipt::money(fields, "total")));

    // The same value gives the same bytes, also after a trip through the JSON writer.
    if (quillbarrow::printing::escpos_receipt(receipt) != out) fail("rendering is not repeatable");
    if (!has_infinity(receipt) &&
        quillbarrow::printing::escpos_receipt(json::parse(json::write_compact(receipt))) != out) {
        fail("the receipt's JSON copy renders differently", out);
    }
    return 0;
}
