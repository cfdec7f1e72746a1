#include "printing/escpos.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "printing/receipt.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {

namespace {

using namespace std::string_view_literals;

// The only printer commands a receipt uses, byte by byte (sv literals keep the zero bytes).
namespace command {
constexpr std::string_view INITIALISE = "\x1b\x40"sv;        // ESC @
constexpr std::string_view ALIGN_CENTRE = "\x1b\x61\x01"sv;  // ESC a 1
constexpr std::string_view ALIGN_LEFT = "\x1b\x61\x00"sv;    // ESC a 0
constexpr std::string_view DOUBLE_SIZE = "\x1d\x21\x11"sv;   // GS ! 0x11
constexpr std::string_view NORMAL_SIZE = "\x1d\x21\x00"sv;   // GS ! 0x00
constexpr std::string_view EMPHASIS_ON = "\x1b\x45\x01"sv;   // ESC E 1
constexpr std::string_view EMPHASIS_OFF = "\x1b\x45\x00"sv;  // ESC E 0
constexpr std::string_view FEED_BEFORE_CUT = "\n\n\n"sv;
constexpr std::string_view FULL_CUT = "\x1d\x56\x00"sv;  // GS V 0
}  // namespace command

constexpr std::size_t QTY_WIDTH = 4;
constexpr std::size_t MONEY_WIDTH = 10;
constexpr std::size_t GSTIN_LABEL_WIDTH = 7;  // "GSTIN: "
// Bytes of header, separators, money rows and footer beyond the item rows, for reserve().
constexpr std::size_t FIXED_PART_ESTIMATE = 1024;

struct MoneyRow {
    std::string_view label;
    std::string_view key;
};
constexpr std::array<MoneyRow, 5> MONEY_ROWS{{
    {"Subtotal        ", "subtotal"},
    {"Discount       -", "discount"},
    {"Taxable Value   ", "taxable_value"},
    {"CGST            ", "cgst"},
    {"SGST            ", "sgst"},
}};
constexpr std::string_view TOTAL_LABEL = "TOTAL           ";

// Printable ASCII and line feeds only, so receipt data can never carry printer commands.
bool is_printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\n' || (byte >= 0x20 && byte < 0x7f);
}

// Receipt rows are nearly always ASCII, where code points are bytes: these skip the UTF-8
// decoding of the general text rules then, with the same results.
bool is_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view cut(std::string_view value, std::size_t count) {
    if (value.size() <= count) return value;  // never more code points than bytes
    if (is_ascii(value.substr(0, count))) return value.substr(0, count);
    return text::cut(value, count);
}

std::size_t length(std::string_view value) {
    return is_ascii(value) ? value.size() : text::length(value);
}

void pad(std::string& out, std::size_t used, std::size_t width) {
    if (used < width) out.append(width - used, ' ');
}

void append_right(std::string& out, std::string_view value, std::size_t width) {
    pad(out, length(value), width);
    out += value;
}

// The receipt's byte stream at one line width, with the renderer's local steps.
class Writer {
public:
    Writer(std::string& out, std::size_t width)
        : out_(out), width_(width), separator_(width, '-') {}

    void send(std::string_view bytes) { out_ += bytes; }

    // One value as one printed line: trimmed, filtered to printable ASCII, then a line feed.
    void text(std::string_view value) {
        for (char c : text::trim(value)) {
            if (is_printable(c)) out_.push_back(c);
        }
        out_.push_back('\n');
    }

    // The first `width` code points of a row, as a line.
    void row(std::string_view value) { text(cut(value, width_)); }

    void line() { text(separator_); }

    void center(std::string_view value) {
        if (value.empty()) return;
        send(command::ALIGN_CENTRE);
        row(value);
        send(command::ALIGN_LEFT);
    }

    // A label followed by a two-decimal money value right-justified in its column.
    void money_row(std::string_view label, double value) {
        std::string& composed = compose(label);
        append_right(composed, text::fixed2(value), MONEY_WIDTH);
        row(composed);
    }

    // An emptied buffer for composing one row, starting with `start`. It is reused, so that
    // item rows allocate nothing once it has grown.
    std::string& compose(std::string_view start) {
        scratch_.assign(start);
        return scratch_;
    }

private:
    std::string& out_;
    std::size_t width_;
    std::string separator_;
    std::string scratch_;
};

}  // namespace

std::size_t escpos_line_width(std::string_view paper_width) {
    if (paper_width == "80") return 48;
    if (paper_width == "110" || paper_width == "112") return 64;
    return 32;
}

std::string escpos_receipt(const json::Value& receipt_value) {
    const json::Object& receipt = receipt::as_receipt(receipt_value);
    const std::size_t width = escpos_line_width(receipt::paper_width(receipt));
    const std::size_t name_width = std::max<std::size_t>(8, width - 18);
    const json::Array* items = receipt::items(receipt);

    std::string out;
    out.reserve(FIXED_PART_ESTIMATE + (items ? items->size() * (width + 1) : 0));
    Writer writer(out, width);

    writer.send(command::INITIALISE);

    writer.send(command::ALIGN_CENTRE);
    writer.send(command::DOUBLE_SIZE);
    writer.row(receipt::shop_name(receipt));
    writer.send(command::NORMAL_SIZE);
    for (const std::string& value :
         {receipt::address(receipt), receipt::phone(receipt), receipt::website(receipt)}) {
        if (!value.empty()) writer.row(value);
    }
    if (const std::string gstin = receipt::gstin(receipt); !gstin.empty()) {
        std::string& line = writer.compose("GSTIN: ");
        line += cut(gstin, std::max<std::size_t>(1, width - GSTIN_LABEL_WIDTH));
        writer.text(line);
    }
    writer.send(command::ALIGN_LEFT);
    writer.line();

    const std::string bill_id = receipt::bill_id(receipt);
    const std::string created_at = receipt::created_at(receipt);
    if (!bill_id.empty() || !created_at.empty()) {
        writer.row("Bill No: " + bill_id + "  " + created_at);
    }
    writer.line();

    std::string& heading = writer.compose("Item");
    pad(heading, 4, name_width);
    heading += ' ';
    append_right(heading, "Qty", QTY_WIDTH);
    heading += ' ';
    append_right(heading, "Amount", MONEY_WIDTH);
    writer.row(heading);
    writer.line();

    if (items != nullptr) {
        for (const json::Value& item_value : *items) {
            const json::Object& item = receipt::item_object(item_value);
            const std::string name = receipt::item_name(item);
            const std::string_view shown_name = cut(name, name_width);
            std::string& row = writer.compose(shown_name);
            pad(row, length(shown_name), name_width);
            row += ' ';
            // The amount is quantity × price; the quantity is converted once for both columns.
            const double quantity = receipt::quantity(item);
            append_right(row, text::quantity_text(quantity), QTY_WIDTH);
            row += ' ';
            append_right(row, text::fixed2(quantity * receipt::price(item)), MONEY_WIDTH);
            writer.row(row);
        }
    }
    writer.line();

    for (const MoneyRow& money_row : MONEY_ROWS) {
        writer.money_row(money_row.label, receipt::money(receipt, money_row.key));
    }

    writer.line();
    writer.send(command::EMPHASIS_ON);
    writer.money_row(TOTAL_LABEL, receipt::money(receipt, "total"));
    writer.send(command::EMPHASIS_OFF);
    writer.line();

    if (const std::string payment = receipt::payment(receipt); !payment.empty()) {
        writer.row("Payment: " + payment);
    }
    writer.center(receipt::footer(receipt));

    writer.send(command::FEED_BEFORE_CUT);
    writer.send(command::FULL_CUT);
    return out;
}

}  // namespace quillbarrow::printing
