// The ESC/POS renderer on JSON receipts.
//
// A receipt that renders must be a well-formed stream: it starts with ESC @ (then the drawer
// pulse when open_drawer is true) and ends with three line feeds and the cut, holds no command
// but the nine the renderer uses (in the order the layout gives) and the QR code the qr text
// asks for after the footer, no control byte but LF outside them and nothing outside ASCII, no
// printed line wider than the paper, whose width the first separator shows, and the whole
// total. The only failure allowed is std::runtime_error, and rendering is a function of the
// receipt's value alone.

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
        const std::string block = std::string("\x1b\x61\x01", 3) +
                                  escpos::qr_code(qr, quillbarrow::printing::paper_dots(width)) +
                                  std::string("\x1b\x61\x00", 3);
        static constexpr std::string_view END("\n\n\n\x1d\x56\x00", 6);
        if (!std::string_view(out).substr(0, out.size() - END.size()).ends_with(block)) {
            fail("the QR code does not stand between the footer and the cut", out);
        }
        out.erase(out.size() - END.size() - block.size(), block.size());
    }
    return out;
}

void check_stream(const std::string& out, const std::string& total_value) {
    static constexpr std::string_view START("\x1b\x40", 2);
    static constexpr std::string_view END("\n\n\n\x1d\x56\x00", 6);
    if (!out.starts_with(START)) fail("stream does not start with ESC @", out);
    if (!out.ends_with(END)) fail("stream does not end with three LF and GS V 0", out);

    // Split into commands and printed lines; the three final feeds are the last "lines".
    std::vector<Command> commands;
    std::vector<std::string> lines(1);
    for (std::size_t pos = 0; pos < out.size();) {
        const auto byte = static_cast<unsigned char>(out[pos]);
        if (byte == 0x1b || byte == 0x1d) {
            bool matched = false;
            for (const KnownCommand& known : COMMANDS) {
                if (std::string_view(out).substr(pos).starts_with(known.bytes)) {
                    commands.push_back(known.command);
                    pos += known.bytes.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) fail("unknown command sequence", out.substr(pos, 8));
            continue;
        }
        if (byte == '\n') {
            lines.emplace_back();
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
    for (const std::string& line : lines) {
        if (line.size() > width) fail("printed line wider than the paper", out);
    }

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
    const std::size_t footer_end = out.rfind(std::string_view("\x1b\x61\x00", 3));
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
    check_stream(without_drawer_and_qr(out, receipt),
                 quillbarrow::text::fixed2(quillbarrow::printing::receipt::money(fields, "total")));

    // The same value gives the same bytes, also after a trip through the JSON writer.
    if (quillbarrow::printing::escpos_receipt(receipt) != out) fail("rendering is not repeatable");
    if (!has_infinity(receipt) &&
        quillbarrow::printing::escpos_receipt(json::parse(json::write_compact(receipt))) != out) {
        fail("the receipt's JSON copy renders differently", out);
    }
    return 0;
}
