#include "printing/documents/a4_invoice.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "printing/documents/receipt.hpp"
#include "text/graphemes.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

constexpr std::string_view FONT_FACE = "Arial";
constexpr std::string_view EM_DASH = "\u2014";
constexpr std::size_t MAX_NAME_LENGTH = 70;
constexpr std::size_t SHORTENED_NAME_LENGTH = 67;
constexpr std::string_view ELLIPSIS = "...";
// The space the table's column boxes leave between neighbouring cells; a cell that grows keeps
// at least half an em from its neighbour.
constexpr int CELL_GAP = 8;
// The closing rows' gaps, in device units at every resolution: between the last item and the
// summary, around the total's double rule, below the total and the payment line, and above
// the footer. The pages are planned with the same gaps that the rows are drawn with.
constexpr int GAP_BEFORE_SUMMARY = 16;
constexpr int GAP_ABOVE_TOTAL_RULE = 4;
constexpr int GAP_BELOW_TOTAL_RULE = 8;
constexpr int GAP_BELOW_TOTAL = 16;
constexpr int GAP_BELOW_PAYMENT = 8;
constexpr int GAP_ABOVE_FOOTER = 20;

// A product of device values, truncated toward zero.
int scaled(double value, double factor) {
    return static_cast<int>(value * factor);
}

struct PageLayout {
    int dpi_y = 0;
    int margin_y = 0;
    int left = 0;
    int right = 0;
    long long bottom = 0;  // the page's height less the bottom margin

    int title_h = 0;
    int small_h = 0;
    int row_h = 0;
    int meta_h = 0;
    int header_h = 0;
    int total_h = 0;

    int mid = 0;
    int bill_end = 0;
    int date_label_x = 0;
    int date_value_x = 0;
    int qty_x = 0;
    int rate_x = 0;
    int amount_x = 0;
    int summary_x = 0;
    int summary_value_x = 0;
};

// Reads the page metrics once and derives every position from them.
PageLayout read_layout(DeviceContext& context) {
    const int page_width = context.device_caps(DeviceCap::horizontal_resolution);
    const int dpi_x = std::max(72, context.device_caps(DeviceCap::pixels_per_inch_x));
    const int dpi_y = std::max(72, context.device_caps(DeviceCap::pixels_per_inch_y));
    const int page_height = context.device_caps(DeviceCap::vertical_resolution);
    const int margin_x = std::max(40, scaled(dpi_x, 0.55));

    PageLayout layout;
    layout.dpi_y = dpi_y;
    layout.margin_y = std::max(40, scaled(dpi_y, 0.5));
    layout.bottom = static_cast<long long>(page_height) - layout.margin_y;
    layout.left = margin_x;
    layout.right = page_width - margin_x;

    layout.title_h = std::max(32, scaled(dpi_y, 0.55));
    layout.small_h = std::max(24, scaled(dpi_y, 0.34));
    layout.row_h = std::max(26, scaled(dpi_y, 0.36));
    layout.meta_h = std::max(34, scaled(dpi_y, 0.45));
    layout.header_h = std::max(30, scaled(dpi_y, 0.42));
    layout.total_h = std::max(34, scaled(dpi_y, 0.48));

    const int table_w = layout.right - layout.left;
    const auto column = [&](double fraction) { return layout.left + scaled(table_w, fraction); };
    layout.mid = column(0.16);
    layout.bill_end = column(0.48);
    layout.date_label_x = column(0.58);
    layout.date_value_x = column(0.68);
    layout.qty_x = column(0.7);
    layout.rate_x = column(0.79);
    layout.amount_x = column(0.89);
    layout.summary_x = column(0.62);
    layout.summary_value_x = column(0.82);
    return layout;
}

std::unique_ptr<Font> make_font(DeviceContext& context, int dpi_y, int size_pt, bool bold) {
    const int height = std::max(9, static_cast<int>(size_pt * static_cast<double>(dpi_y) / 72));
    return context.create_font(FontAttributes{-height, bold ? 700 : 400, std::string(FONT_FACE)});
}

// The six fonts of the invoice, released together when the invoice is done.
struct InvoiceFonts {
    InvoiceFonts(DeviceContext& context, int dpi_y)
        : title(make_font(context, dpi_y, 18, true)),
          heading(make_font(context, dpi_y, 15, true)),
          total(make_font(context, dpi_y, 12, true)),
          value(make_font(context, dpi_y, 10, false)),
          label(make_font(context, dpi_y, 9, true)),
          body(make_font(context, dpi_y, 9, false)) {}

    std::unique_ptr<Font> title;
    std::unique_ptr<Font> heading;
    std::unique_ptr<Font> total;
    std::unique_ptr<Font> value;
    std::unique_ptr<Font> label;
    std::unique_ptr<Font> body;
};

// The header and footer texts, taken before the document starts; the invoice shows "—" for
// a missing bill number.
receipt::Header read_fields(const json::Object& receipt) {
    receipt::Header fields = receipt::read_header(receipt);
    if (fields.bill_id.empty()) fields.bill_id = EM_DASH;
    return fields;
}

std::string rupees(double value) {
    return "Rs " + text::grouped_fixed2(value);
}

std::string display_name(const std::string& name) {
    if (name.empty()) return "Item";
    if (text::length(name) > MAX_NAME_LENGTH) {
        return std::string(text::cut(name, SHORTENED_NAME_LENGTH)) + "...";
    }
    return name;
}

// Where each page's rows end, one entry a page: page p holds the items from ends[p - 1] (0 on
// the first page) up to, and not including, ends[p].
using PageEnds = std::vector<std::size_t>;

// Draws the invoice page by page, from each page's top margin down.
class InvoiceDrawer {
public:
    InvoiceDrawer(DeviceContext& context, const PageLayout& layout, const InvoiceFonts& fonts,
                  const json::Object& receipt, const receipt::Header& fields)
        : context_(context), layout_(layout), fonts_(fonts), receipt_(receipt), fields_(fields) {}

    // Starts and ends every page. The first page is drawn as far as the table's heading before
    // the items are looked at, so that a receipt with bad items fails on its page.
    void draw() {
        const json::Array* items = nullptr;
        PageEnds ends;
        context_.start_page();
        {
            const FontRestorer restorer(context_);
            int y = draw_header(layout_.margin_y);
            y = draw_invoice_data(y);
            y = draw_table_heading(y);
            items = receipt::items(receipt_);
            ends = plan_pages(items != nullptr ? items->size() : 0, y);
            finish_page(items, ends, 0, y);
        }
        context_.end_page();
        for (std::size_t page = 1; page < ends.size(); ++page) {
            context_.start_page();
            {
                const FontRestorer restorer(context_);
                // A continuation names its invoice and repeats the table's heading.
                int y = draw_invoice_data(layout_.margin_y);
                y = draw_table_heading(y);
                finish_page(items, ends, page, y);
            }
            context_.end_page();
        }
    }

private:
    // The height that the summary, the total, the payment line and the footer take below the
    // last item's row, down to the footer's bottom.
    long long closing_height() const {
        const PageLayout& page = layout_;
        long long height =
            GAP_BEFORE_SUMMARY + static_cast<long long>(receipt::SUMMARY_ROWS.size()) * page.row_h;
        height += GAP_ABOVE_TOTAL_RULE + GAP_BELOW_TOTAL_RULE + page.total_h + GAP_BELOW_TOTAL;
        if (!fields_.payment.empty()) height += page.row_h + GAP_BELOW_PAYMENT;
        return height + GAP_ABOVE_FOOTER + page.row_h;
    }

    // Where each page's rows end, given `count` items and the first page's rows starting at
    // `first_rows_top`. An invoice whose closing rows fit below its items on the first page is
    // one page, drawn as it always was. Else the rows continue on further pages, each with the
    // invoice data, the table's heading and "Page N of M" at its foot, and the closing rows
    // follow the last item on the last page: a page that would hold them but not the item
    // before them sends some of its items on to the next. A page too short to hold a
    // continuation's heading, one item and the closing rows can't be split like that, and the
    // invoice is drawn as one page, cut where the page ends.
    PageEnds plan_pages(std::size_t count, int first_rows_top) const {
        const PageLayout& page = layout_;
        const long long row = page.row_h;
        const long long closing = closing_height();
        const auto rows = static_cast<long long>(count);
        if (first_rows_top + rows * row + closing <= page.bottom) return {count};

        const long long rows_bottom = page.bottom - page_number_height();
        const long long continued_top =
            static_cast<long long>(page.margin_y) + invoice_data_height() + page.header_h;
        if (first_rows_top > rows_bottom || continued_top + row + closing > rows_bottom) {
            return {count};
        }
        PageEnds ends;
        std::size_t done = 0;
        long long top = first_rows_top;
        while (true) {
            const auto left = static_cast<long long>(count - done);
            if (top + left * row + closing <= rows_bottom) break;
            long long take = std::min(left, (rows_bottom - top) / row);
            if (take == left && left > 0) --take;  // the last item goes on with the closing rows
            done += static_cast<std::size_t>(take);
            ends.push_back(done);
            top = continued_top;
        }
        ends.push_back(count);
        return ends;
    }

    // The item rows of page `page`, then on the last page the closing rows, and on an invoice of
    // several pages the page number.
    void finish_page(const json::Array* items, const PageEnds& ends, std::size_t page, int y) {
        const std::size_t first = page == 0 ? 0 : ends[page - 1];
        y = draw_rows(items, first, ends[page], y);
        if (page + 1 == ends.size()) {
            y = draw_summary(y + GAP_BEFORE_SUMMARY);
            draw_closing(y);
        }
        if (ends.size() > 1) draw_page_number(page + 1, ends.size());
    }

    int invoice_data_height() const { return layout_.meta_h + 10; }
    int page_number_height() const { return layout_.small_h + 8; }

    // "Page N of M", right-aligned on the last line above the bottom margin.
    void draw_page_number(std::size_t number, std::size_t count) {
        const PageLayout& page = layout_;
        const auto bottom = static_cast<int>(page.bottom);
        draw_whole("Page " + std::to_string(number) + " of " + std::to_string(count),
                   {page.left, bottom - page.small_h, page.right, bottom}, *fonts_.body,
                   text_format::right);
    }

    // One text of a row, in the box its column gives it.
    struct Cell {
        std::string text;
        Rect box;
    };

    // A row of the table or the summary: a leading text (a description or a label), then the
    // right-aligned values.
    struct Row {
        Cell leading;  // left-aligned
        std::vector<Cell> values;
        int leftmost = 0;            // how far left the row's texts may go
        bool leading_whole = false;  // a label, which the values must leave room for
    };

    // Where a row's values go, and the font they are drawn in.
    struct PlacedValues {
        std::vector<Rect> boxes;
        std::unique_ptr<Font> smaller_font;  // set only when the row's own font is too large
    };

    // The width texts need in one size of a font, and whether they fit.
    struct Fit {
        long long needed = 0;
        bool fits = false;
    };

    // The centred shop block and the title; returns the y below them.
    int draw_header(int y) {
        const PageLayout& page = layout_;
        const receipt::Header& fields = fields_;
        draw_whole(fields.shop_name, {page.left, y, page.right, y + page.title_h}, *fonts_.title,
                   text_format::center);
        y += page.title_h + 4;
        for (const std::string* contact : {&fields.address, &fields.phone, &fields.website}) {
            if (contact->empty()) continue;
            draw_whole(*contact, {page.left, y, page.right, y + page.small_h}, *fonts_.body,
                       text_format::center);
            y += page.small_h;
        }
        if (!fields.gstin.empty()) {
            draw_whole("GSTIN: " + fields.gstin, {page.left, y, page.right, y + page.small_h},
                       *fonts_.body, text_format::center);
            y += page.small_h;
        }
        y += 8;
        rule(y, true);
        y += 14;
        draw_whole("TAX INVOICE", {page.left, y, page.right, y + page.title_h}, *fonts_.heading,
                   text_format::center);
        return y + page.title_h + 8;
    }

    // The invoice number and date. A number too wide for its box takes the free room on its
    // right, up to a gap before the "Date" label; a date too wide grows left toward the label's
    // text. Either is drawn smaller when that is still not enough.
    int draw_invoice_data(int y) {
        const PageLayout& page = layout_;
        const receipt::Header& fields = fields_;
        const int bottom = y + page.meta_h;
        const Font& value = *fonts_.value;
        const int gap = cell_gap(value);
        draw("Invoice No.", {page.left, y, page.mid, bottom}, *fonts_.label, text_format::left);
        Rect bill{page.mid, y, page.bill_end, bottom};
        if (context_.text_width(fields.bill_id, value) > bill.right - bill.left) {
            bill.right = std::max(bill.right, page.date_label_x - gap);
        }
        draw_whole(fields.bill_id, bill, value, text_format::left);

        const std::string date =
            fields.created_at.empty() ? std::string(EM_DASH) : fields.created_at;
        Rect label{page.date_label_x, y, page.date_value_x, bottom};
        Rect date_box{page.date_value_x, y, page.right, bottom};
        if (context_.text_width(date, value) > date_box.right - date_box.left) {
            const int label_end = label.left + context_.text_width("Date", *fonts_.label);
            if (label_end + gap < date_box.left) {
                date_box.left = label_end + gap;
                label.right = label_end;
            }
        }
        draw("Date", label, *fonts_.label, text_format::left);
        draw_whole(date, date_box, value, text_format::right);
        return y + invoice_data_height();
    }

    // The item table's heading between rules.
    int draw_table_heading(int y) {
        const PageLayout& page = layout_;
        rule(y, false);
        draw_table_row("Item Description", {"Qty", "Rate", "Amount"}, y, page.header_h,
                       *fonts_.label);
        y += page.header_h;
        rule(y, false);
        return y;
    }

    // The items from `first` up to `end`, each row above a rule. Each item is read as its row
    // is drawn, so a bad one fails at its own row.
    int draw_rows(const json::Array* items, std::size_t first, std::size_t end, int y) {
        const PageLayout& page = layout_;
        for (std::size_t index = first; index < end; ++index) {
            const receipt::ItemRow item = receipt::read_item((*items)[index]);
            draw_table_row(
                display_name(item.name),
                {text::quantity_text(item.quantity), rupees(item.price), rupees(item.amount)}, y,
                page.row_h, *fonts_.body);
            y += page.row_h;
            rule(y, false);
        }
        return y;
    }

    // The summary rows and the total under a double rule. Each value is read as its row is
    // drawn, so a bad one fails at its own row.
    int draw_summary(int y) {
        const PageLayout& page = layout_;
        const json::Object& receipt = receipt_;
        for (const receipt::SummaryRow& row : receipt::SUMMARY_ROWS) {
            const double value = receipt::money(receipt, row.key);
            draw_summary_row(std::string(row.label), row.deducted ? -value : value, y, page.row_h,
                             *fonts_.body);
            y += page.row_h;
        }
        y += GAP_ABOVE_TOTAL_RULE;
        rule(y, true);
        y += GAP_BELOW_TOTAL_RULE;
        draw_summary_row(std::string(receipt::TOTAL_ROW.label),
                         receipt::money(receipt, receipt::TOTAL_ROW.key), y, page.total_h,
                         *fonts_.total);
        return y + page.total_h + GAP_BELOW_TOTAL;
    }

    // The payment line, when there is one, and the centred footer.
    void draw_closing(int y) {
        const PageLayout& page = layout_;
        const receipt::Header& fields = fields_;
        if (!fields.payment.empty()) {
            draw_whole("Payment Method: " + fields.payment,
                       {page.left, y, page.right, y + page.row_h}, *fonts_.body, text_format::left);
            y += page.row_h + GAP_BELOW_PAYMENT;
        }
        y += GAP_ABOVE_FOOTER;
        draw_whole(fields.footer, {page.left, y, page.right, y + page.row_h}, *fonts_.body,
                   text_format::center);
    }

    void draw(std::string_view text, const Rect& box, const Font& font, unsigned alignment) {
        context_.select_font(font);
        context_.draw_text(text, box,
                           alignment | text_format::single_line | text_format::vertical_center |
                               text_format::no_prefix);
    }

    // Draws `text` in `box` in `font` when it fits, else in a smaller size of `font` that does.
    void draw_whole(std::string_view text, const Rect& box, const Font& font, unsigned alignment) {
        const long long room = static_cast<long long>(box.right) - box.left;
        const int width = context_.text_width(text, font);
        std::unique_ptr<Font> smaller;
        if (width > room) {
            smaller = smaller_font(font, room, width, [&](const Font& with) {
                const int needed = context_.text_width(text, with);
                return Fit{needed, needed <= room};
            });
        }
        if (!smaller) {
            draw(text, box, font, alignment);
            return;
        }
        draw_in_smaller(font, [&] { draw(text, box, *smaller, alignment); });
    }

    // Runs `draw_texts`, which draws in a smaller size of `font`, and selects `font` again:
    // the smaller font is released once drawn, so it must not stay selected, not even when a
    // draw fails.
    template <typename Draw>
    void draw_in_smaller(const Font& font, Draw draw_texts) {
        try {
            draw_texts();
        } catch (...) {
            context_.restore_font();
            throw;
        }
        context_.select_font(font);
    }

    // Tries smaller sizes of `font` until `measure` says one fits (or the font is one unit high),
    // each in proportion to `room` over the width the last size needed (`needed` in `font`);
    // null when `font` is one unit high already. A smaller amount or name is still the right
    // one, a clipped one is not.
    template <typename Measure>
    std::unique_ptr<Font> smaller_font(const Font& font, long long room, long long needed,
                                       Measure measure) {
        const FontAttributes& attributes = font.attributes();
        int height = std::max(1, std::abs(attributes.height));
        std::unique_ptr<Font> smaller;
        while (height > 1) {
            const long long scaled_height = needed > 0 && room > 0 ? height * room / needed : 1;
            height = static_cast<int>(std::clamp<long long>(scaled_height, 1, height - 1));
            smaller =
                context_.create_font(FontAttributes{-height, attributes.weight, attributes.face});
            const Fit fit = measure(*smaller);
            if (fit.fits) break;
            needed = fit.needed;
        }
        return smaller;
    }

    // What a cell that grows keeps from its neighbour.
    static int cell_gap(const Font& font) {
        return std::max(CELL_GAP, std::abs(font.attributes().height) / 2);
    }

    void rule(int y, bool twice) {
        context_.move_to(layout_.left, y);
        context_.line_to(layout_.right, y);
        if (twice) {
            context_.move_to(layout_.left, y + 2);
            context_.line_to(layout_.right, y + 2);
        }
    }

    void draw_table_row(std::string description, const std::vector<std::string>& values, int y,
                        int height, const Font& font) {
        const PageLayout& page = layout_;
        const int bottom = y + height;
        const int item_left = page.left + 6;
        draw_row({{std::move(description), {item_left, y, page.qty_x - 8, bottom}},
                  {{values[0], {page.qty_x, y, page.rate_x - 8, bottom}},
                   {values[1], {page.rate_x, y, page.amount_x - 8, bottom}},
                   {values[2], {page.amount_x, y, page.right - 6, bottom}}},
                  item_left,
                  false},
                 font);
    }

    void draw_summary_row(std::string label, double value, int y, int height, const Font& font) {
        const PageLayout& page = layout_;
        const int bottom = y + height;
        draw_row({{std::move(label), {page.summary_x, y, page.summary_value_x, bottom}},
                  {{rupees(value), {page.summary_value_x, y, page.right, bottom}}},
                  page.left,
                  true},
                 font);
    }

    // Draws a row in its column boxes when its values fit them. A value is never clipped: one
    // wider than its box grows to the left, and the cells on its left move left in turn, a
    // little apart from it. The leading text keeps what is left: it moves left as far as
    // `leftmost`, and is then cut short with "..." (as it is when wider than its own box).
    // Values too wide for the row's whole width
    // are drawn in a smaller size of their font that fits.
    void draw_row(Row row, const Font& font) {
        const int gap = cell_gap(font);
        int values_limit = row.leftmost;
        if (row.leading_whole) {
            values_limit += context_.text_width(row.leading.text, font) + gap;
        }
        const PlacedValues placed = place_values(row.values, font, values_limit, gap);
        const bool pushed = placed.boxes.front().left < row.values.front().box.left;
        if (pushed) {
            make_room(row.leading, font, placed.boxes.front().left - gap, row.leftmost);
        } else if (!row.leading_whole) {
            // A description wider than its own column is cut as well, never clipped.
            make_room(row.leading, font, row.leading.box.right, row.leading.box.left);
        }
        if (!pushed || !row.leading.text.empty()) {
            draw(row.leading.text, row.leading.box, font, text_format::left);
        }
        const auto draw_values = [&](const Font& value_font) {
            for (std::size_t i = 0; i < row.values.size(); ++i) {
                draw(row.values[i].text, placed.boxes[i], value_font, text_format::right);
            }
        };
        if (placed.smaller_font) {
            draw_in_smaller(font, [&] { draw_values(*placed.smaller_font); });
        } else {
            draw_values(font);
        }
    }

    // Lays the values out from the right, each in its box unless its text is wider; returns the
    // left edge of the first.
    static int place_from_right(const std::vector<Cell>& values, const std::vector<int>& widths,
                                int gap, std::vector<Rect>& boxes) {
        boxes.assign(values.size(), Rect{});
        int edge = INT_MAX;
        for (std::size_t i = values.size(); i-- > 0;) {
            const Rect& box = values[i].box;
            const int right = std::min(box.right, edge);
            const int left = std::min(box.left, right - widths[i]);
            boxes[i] = {left, box.top, right, box.bottom};
            // Only a value that grew out of its box moves the cells on its left.
            edge = left < box.left ? left - gap : INT_MAX;
        }
        return boxes.front().left;
    }

    // Values that don't fit right of `limit` are placed again in a smaller size of their font
    // that fits.
    PlacedValues place_values(const std::vector<Cell>& values, const Font& font, int limit,
                              int gap) {
        PlacedValues placed;
        std::vector<int> widths;
        const auto measure = [&](const Font& with) {
            widths.clear();
            long long needed = 0;
            for (const Cell& value : values) {
                widths.push_back(context_.text_width(value.text, with));
                needed += widths.back();
            }
            return Fit{needed, place_from_right(values, widths, gap, placed.boxes) >= limit};
        };
        const Fit fit = measure(font);
        if (fit.fits) return placed;

        const long long room =
            static_cast<long long>(values.back().box.right) - limit -
            static_cast<long long>(gap) * static_cast<long long>(values.size() - 1);
        placed.smaller_font = smaller_font(font, room, fit.needed, measure);
        return placed;
    }

    // Gives the leading text the room left of `right`: moved left as far as `leftmost` when it
    // fits there, else cut to the longest start that fits with "...", or to nothing.
    void make_room(Cell& cell, const Font& font, int right, int leftmost) {
        const int width = context_.text_width(cell.text, font);
        const int left = std::max(leftmost, std::min(cell.box.left, right - width));
        cell.box.left = left;
        cell.box.right = right;
        if (width > right - left) cell.text = cut_to_fit(cell.text, font, right - left);
    }

    // The longest start of whole characters (grapheme clusters: a vowel sign keeps its
    // letter) that fits `room` with "..." after it.
    std::string cut_to_fit(std::string_view text, const Font& font, int room) {
        const auto shortened = [](std::string_view start) {
            start = text::trim(start);
            return start.empty() ? std::string() : std::string(start) + std::string(ELLIPSIS);
        };
        return shortened(text::longest_fitting_start(text, [&](std::string_view start) {
            return context_.text_width(shortened(start), font) <= room;
        }));
    }

    DeviceContext& context_;
    const PageLayout& layout_;
    const InvoiceFonts& fonts_;
    const json::Object& receipt_;
    const receipt::Header& fields_;
};

}  // namespace

void draw_a4_invoice(const json::Value& receipt, DeviceContext& context) {
    const PageLayout layout = read_layout(context);
    const json::Object& fields_source = receipt::as_receipt(receipt);
    const receipt::Header fields = read_fields(fields_source);
    // Destruction runs in reverse: the restorer runs before the fonts are released.
    const InvoiceFonts fonts(context, layout.dpi_y);

    context.start_document(A4_INVOICE_TITLE);
    try {
        InvoiceDrawer(context, layout, fonts, fields_source, fields).draw();
    } catch (...) {
        try {
            context.abort_document();
        } catch (...) {
            // The first failure is the one reported.
        }
        throw;
    }
    context.end_document();
}

}  // namespace quillbarrow::printing
