#include "printing/documents/escpos.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "printing/documents/escpos_commands.hpp"
#include "printing/documents/raster_line.hpp"
#include "printing/documents/receipt.hpp"
#include "printing/drawing/text_rasterizer.hpp"
#include "text/ascii_fold.hpp"
#include "text/line_breaks.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {

namespace {

// The three line feeds before the cut.
constexpr std::string_view FEED_BEFORE_CUT = "\n\n\n";

constexpr std::size_t QTY_WIDTH = 4;
constexpr std::size_t MONEY_WIDTH = 10;
// The narrowest the name column gets to make room for a wide quantity or amount.
constexpr std::size_t NARROWEST_NAME = 8;
// Bytes of header, separators, money rows and footer beyond the item rows, for reserve().
constexpr std::size_t FIXED_PART_ESTIMATE = 1024;

// Money rows print the label, then its separator (" -" before a deducted value, else " ") to
// fill 16 columns, then the value right-justified in 10.
constexpr std::size_t MONEY_LABEL_WIDTH = 16;

// A value at the right of a row, after its separator, right-justified in at least `width`.
struct RowValue {
    std::string_view separator;
    std::string text;
    std::size_t width;
};

// Printable ASCII and line feeds only, so receipt data can never carry printer commands.
bool is_printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\n' || (byte >= 0x20 && byte < 0x7f);
}

// Receipt rows are nearly always ASCII, where code points are bytes: these skip the UTF-8
// decoding of the general text rules then, with the same results.
using text::is_ascii;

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

void check_size(const std::string& out) {
    if (out.size() > MAX_ESCPOS_RECEIPT_BYTES) {
        throw receipt::RenderError("Receipt is too large to print (limit " +
                                   std::to_string(MAX_ESCPOS_RECEIPT_BYTES / (1024 * 1024)) +
                                   " MiB)");
    }
}

// Calls f(paragraph) for each part of the value between line feeds.
template <typename F>
void for_each_paragraph(std::string_view value, F&& f) {
    while (true) {
        const std::size_t end = value.find('\n');
        f(value.substr(0, end));
        if (end == std::string_view::npos) return;
        value.remove_prefix(end + 1);
    }
}

// The text of a picture line: no control characters (C0, DEL and C1), line feeds kept.
std::string printable_text(std::string_view value) {
    std::string kept;
    kept.reserve(value.size());
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t at = pos;
        const char32_t code_point = text::next_code_point(value, pos);
        if (code_point == '\n' || (code_point >= 0x20 && code_point < 0x7f) || code_point >= 0xa0) {
            kept.append(value.substr(at, pos - at));
        }
    }
    return kept;
}

// The receipt's byte stream at one line width, with the renderer's local steps.
class Writer {
public:
    Writer(EscposRendering& rendering, std::size_t width, TextMode mode)
        : out_(rendering.stream),
          picture_texts_(rendering.picture_texts),
          width_(width),
          mode_(mode),
          separator_(width, '-') {}

    // Bytes as they are; the justification and size commands are followed, so that picture
    // lines are drawn as the printer would print text.
    void send(std::string_view bytes) {
        if (bytes == escpos::ALIGN_CENTRE) centred_ = true;
        if (bytes == escpos::ALIGN_LEFT) centred_ = false;
        if (bytes == escpos::DOUBLE_SIZE) scale_ = 2;
        if (bytes == escpos::NORMAL_SIZE) scale_ = 1;
        out_ += bytes;
    }

    // The first `width` characters of an ASCII row, trimmed, as a line.
    void row(std::string_view value) { emit(text::trim(cut(value, width_))); }

    // A header value as printed lines, wrapped at line-break opportunities (between words) to
    // the line's width, half of it at double size. A line feed inside the value starts a new
    // line; a word longer than a line is cut at a grapheme cluster boundary. Characters outside
    // ASCII are mapped to ASCII first; in raster mode the value's paragraphs that hold them are
    // drawn instead, each line as wide as fits the paper's dots.
    void wrapped(std::string_view value) {
        if (draws_as_picture(value)) {
            const std::string kept = printable_text(text::trim(value));
            for_each_paragraph(kept, [&](std::string_view paragraph) {
                paragraph = text::trim(paragraph);
                if (is_ascii(paragraph)) return wrapped_text(paragraph);
                wrapped_picture(paragraph);
            });
            return;
        }
        const std::string folded = text::ascii_fold(value);
        for_each_paragraph(text::trim(folded),
                           [&](std::string_view paragraph) { wrapped_text(paragraph); });
    }

    // True when `wrapped` would print the value on one line.
    bool fits_one_line(std::string_view value) {
        if (draws_as_picture(value)) {
            const std::string kept = printable_text(text::trim(value));
            return kept.find('\n') == std::string::npos &&
                   text_rasterizer().measure(kept, scale_) <= line_dots(width_);
        }
        const std::string folded = text::ascii_fold(value);
        const std::string_view shown = text::trim(folded);
        return shown.find('\n') == std::string_view::npos && text::length(shown) <= line_columns();
    }

    // True when the value holds characters outside ASCII and the printer takes pictures.
    bool draws_as_picture(std::string_view value) const {
        return mode_ == TextMode::raster && !is_ascii(value) && !is_ascii(printable_text(value));
    }

    // The row of value_row as one picture: the text in its slot, and each value (with what its
    // separator shows) one character a column, where the text row has it.
    void picture_value_row(std::string_view left, std::size_t slot,
                           std::span<const RowValue> values) {
        std::vector<LineField> fields{{left, 0, slot, FieldAlign::left}};
        std::size_t column = slot;
        for (const RowValue& value : values) {
            if (const std::string_view mark = text::trim(value.separator); !mark.empty()) {
                fields.push_back({mark, column, value.separator.size(), FieldAlign::right, true});
            }
            column += value.separator.size();
            const std::size_t width = std::max(value.width, value.text.size());
            fields.push_back({value.text, column, width, FieldAlign::right, true});
            column += width;
        }
        picture_row(fields);
    }

    // A line of fields drawn as one picture (line feeds inside fields print as spaces).
    void picture_row(std::span<const LineField> fields) {
        std::vector<LineField> shown(fields.begin(), fields.end());
        std::vector<std::string> texts;
        texts.reserve(shown.size());  // the fields view these strings: they must not move
        for (LineField& field : shown) {
            std::string& text = texts.emplace_back(printable_text(field.text));
            std::replace(text.begin(), text.end(), '\n', ' ');
            field.text = text;
        }
        send_pictures(raster_lines(text_rasterizer(), shown, width_, scale_));
    }

    void line() { emit(separator_); }

    void center(std::string_view value) {
        if (value.empty()) return;
        send(escpos::ALIGN_CENTRE);
        wrapped(value);
        send(escpos::ALIGN_LEFT);
    }

    // A text in a column of `slot` code points (cut to it), then values that are never cut.
    // When the row is wider than the line, the text's column narrows, down to `narrowest`, so
    // that the last value ends at the line's end; when even that is too wide, the last value
    // moves to lines of its own and the rest of the row is laid out again by the same rule.
    // Rows that fit are as they always were: a wide value widens its row up to the line width.
    // The text's characters outside ASCII are mapped to ASCII before it is cut and padded, so
    // the values stand in their columns whatever the text holds.
    void value_row(std::string_view left, std::size_t slot, std::size_t narrowest,
                   std::span<const RowValue> values) {
        std::size_t tail = 0;
        for (const RowValue& value : values) {
            tail += value.separator.size() + std::max(value.width, value.text.size());
        }
        slot = std::min(slot, width_);
        if (slot + tail > width_ && std::min(narrowest, slot) + tail <= width_) {
            slot = width_ - tail;
        }
        if (slot + tail <= width_ && draws_as_picture(left)) {
            picture_value_row(left, slot, values);
            return;
        }
        if (slot + tail <= width_) {
            std::string folded;
            std::string_view name = left;
            if (!is_ascii(left)) {
                folded = text::ascii_fold(left);
                name = text::trim(folded);
            }
            const std::string_view shown = cut(name, slot);
            std::string& composed = compose(shown);
            pad(composed, length(shown), slot);
            for (const RowValue& value : values) {
                composed += value.separator;
                append_right(composed, value.text, value.width);
            }
            // A text that maps to nothing leaves its column blank; only a row that has no text
            // at all starts at its first value.
            if (name.empty() && !left.empty()) return emit(cut(composed, width_));
            row(composed);
            return;
        }
        value_row(left, slot, narrowest, values.first(values.size() - 1));
        const RowValue& last = values.back();
        right_aligned(std::string(text::trim(last.separator)) + last.text);
    }

    // A value alone, ending at the line's end; one longer than the line continues on full
    // lines below its first part. These lines keep their leading spaces.
    void right_aligned(std::string_view value) {
        if (value.empty()) return;
        std::size_t first = value.size() % width_;
        if (first == 0) first = width_;
        out_.append(width_ - first, ' ');
        for (std::size_t start = 0, end = first; start < value.size(); start = end, end += width_) {
            for (char c : value.substr(start, end - start)) {
                if (is_printable(c)) out_.push_back(c);
            }
            out_.push_back('\n');
        }
    }

    // A summary row: its label and its two-decimal money value.
    void money_row(const receipt::SummaryRow& summary_row, double value) {
        const RowValue row_value{summary_row.deducted ? " -" : " ", text::fixed2(value),
                                 MONEY_WIDTH};
        value_row(summary_row.label, MONEY_LABEL_WIDTH - row_value.separator.size(),
                  summary_row.label.size(), {&row_value, 1});
    }

    // An emptied buffer for composing one row, starting with `start`. It is reused, so that
    // item rows allocate nothing once it has grown.
    std::string& compose(std::string_view start) {
        scratch_.assign(start);
        return scratch_;
    }

private:
    // The columns of a text line in the current character size.
    std::size_t line_columns() const { return width_ / static_cast<std::size_t>(scale_); }

    // A line as it is: its printable ASCII, then a line feed.
    void emit(std::string_view line) {
        for (char c : line) {
            if (is_printable(c)) out_.push_back(c);
        }
        out_.push_back('\n');
    }

    // One paragraph of text (no line feeds), wrapped to the line's columns.
    void wrapped_text(std::string_view paragraph) {
        const std::size_t columns = line_columns();
        text::wrap_lines(
            paragraph, columns,
            [columns](std::string_view line) { return text::length(line) <= columns; },
            [this](std::string_view line) {
                emit(line);
                check_size(out_);  // a header line may be long enough to pass the limit alone
            });
    }

    // One paragraph drawn as pictures, each line as wide as fits a picture line, justified as
    // the printer would justify text.
    void wrapped_picture(std::string_view paragraph) {
        const LineField field{paragraph, 0, width_,
                              centred_ ? FieldAlign::centre : FieldAlign::left};
        send_pictures(raster_lines(text_rasterizer(), {&field, 1}, width_, scale_));
    }

    void send_pictures(std::vector<RasterLine> lines) {
        for (RasterLine& line : lines) {
            out_ += escpos::raster_image(line.picture);
            picture_texts_.push_back(std::move(line.text));
            check_size(out_);
        }
    }

    std::string& out_;
    std::vector<std::string>& picture_texts_;
    std::size_t width_;
    TextMode mode_;
    std::string separator_;
    std::string scratch_;
    bool centred_ = false;
    int scale_ = 1;
};

}  // namespace

std::size_t escpos_line_width(std::string_view paper_width) {
    if (paper_width == "80") return 48;
    if (paper_width == "110" || paper_width == "112") return 64;
    return 32;
}

std::string escpos_receipt(const json::Value& receipt, const EscposOptions& options) {
    return escpos_rendering(receipt, options).stream;
}

namespace {

// The centred shop block: the name in double size, the contact lines and the GSTIN.
void write_shop_block(Writer& writer, const receipt::Header& header) {
    writer.send(escpos::ALIGN_CENTRE);
    writer.send(escpos::DOUBLE_SIZE);
    writer.wrapped(header.shop_name);
    writer.send(escpos::NORMAL_SIZE);
    for (const std::string* value : {&header.address, &header.phone, &header.website}) {
        if (!value->empty()) writer.wrapped(*value);
    }
    if (!header.gstin.empty()) writer.wrapped("GSTIN: " + header.gstin);
    writer.send(escpos::ALIGN_LEFT);
    writer.line();
}

// The bill line, when there is a bill number or a time, and the item table's heading. A bill
// line too long for the paper puts the time on a line of its own, so that it is never broken.
void write_bill_and_heading(Writer& writer, const receipt::Header& header, std::size_t name_width) {
    if (!header.bill_id.empty() || !header.created_at.empty()) {
        const std::string bill = "Bill No: " + header.bill_id;
        const std::string line = bill + "  " + header.created_at;
        if (header.created_at.empty() || writer.fits_one_line(line)) {
            writer.wrapped(line);
        } else {
            writer.wrapped(bill);
            writer.wrapped(header.created_at);
        }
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
}

void write_items(Writer& writer, const json::Array* items, std::size_t name_width,
                 const std::string& stream) {
    if (items != nullptr) {
        std::array<RowValue, 2> values{RowValue{" ", {}, QTY_WIDTH},
                                       RowValue{" ", {}, MONEY_WIDTH}};
        for (const json::Value& item_value : *items) {
            const receipt::ItemRow item = receipt::read_item(item_value);
            values[0].text = text::quantity_text(item.quantity);
            values[1].text = text::fixed2(item.amount);
            writer.value_row(item.name, name_width, NARROWEST_NAME, values);
            check_size(stream);
        }
    }
    writer.line();
}

// The summary rows, then the emphasised total between separators.
void write_totals(Writer& writer, const json::Object& receipt) {
    for (const receipt::SummaryRow& row : receipt::SUMMARY_ROWS) {
        writer.money_row(row, receipt::money(receipt, row.key));
    }
    writer.line();
    writer.send(escpos::EMPHASIS_ON);
    writer.money_row(receipt::TOTAL_ROW, receipt::money(receipt, receipt::TOTAL_ROW.key));
    writer.send(escpos::EMPHASIS_OFF);
    writer.line();
}

// The payment line, the centred footer, the QR code in its quiet zone, and the feed and cut.
void write_closing(Writer& writer, const receipt::Header& header, const std::string& qr,
                   std::size_t width) {
    if (!header.payment.empty()) writer.wrapped("Payment: " + header.payment);
    writer.center(header.footer);
    if (!qr.empty()) {
        // Printers leave no blank paper around the symbol, and a reader needs its quiet zone:
        // the paper is fed by that much above and below it (the sides are free on the roll).
        const int dots = paper_dots(width);
        const std::string quiet_zone = escpos::feed_dots(escpos::QR_QUIET_ZONE_MODULES *
                                                         escpos::qr_module_dots(qr.size(), dots));
        writer.send(escpos::ALIGN_CENTRE);
        writer.send(quiet_zone);
        writer.send(escpos::qr_code(qr, dots));
        writer.send(quiet_zone);
        writer.send(escpos::ALIGN_LEFT);
    }
    writer.send(FEED_BEFORE_CUT);
    writer.send(escpos::FULL_CUT);
}

}  // namespace

EscposRendering escpos_rendering(const json::Value& receipt_value, const EscposOptions& options) {
    const json::Object& receipt = receipt::as_receipt(receipt_value);
    const std::size_t width = escpos_line_width(receipt::paper_width(receipt));
    const std::size_t name_width = std::max<std::size_t>(8, width - 18);
    const json::Array* items = receipt::items(receipt);
    const std::string qr = receipt::qr_text(receipt);
    const receipt::Header header = receipt::read_header(receipt);

    EscposRendering rendering;
    rendering.stream.reserve(FIXED_PART_ESTIMATE + (items ? items->size() * (width + 1) : 0));
    Writer writer(rendering, width, options.text);

    writer.send(escpos::INITIALISE);
    // Straight after initialising, so that the drawer opens while the receipt prints.
    if (receipt::opens_drawer(receipt)) writer.send(escpos::DRAWER_PULSE);
    write_shop_block(writer, header);
    write_bill_and_heading(writer, header, name_width);
    write_items(writer, items, name_width, rendering.stream);
    write_totals(writer, receipt);
    write_closing(writer, header, qr, width);
    check_size(rendering.stream);
    return rendering;
}

}  // namespace quillbarrow::printing
