#include "printing/a4_invoice.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "printing/printers.hpp"
#include "printing/receipt.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

constexpr std::string_view DOCUMENT_NAME = "Quillbarrow A4 Invoice";
constexpr std::string_view FONT_FACE = "Arial";
constexpr std::string_view EM_DASH = "\u2014";
constexpr std::size_t MAX_NAME_LENGTH = 70;
constexpr std::size_t SHORTENED_NAME_LENGTH = 67;

// A product of device values, truncated toward zero.
int scaled(double value, double factor) {
    return static_cast<int>(value * factor);
}

struct PageLayout {
    int dpi_y = 0;
    int margin_y = 0;
    int left = 0;
    int right = 0;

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
    const int margin_x = std::max(40, scaled(dpi_x, 0.55));

    PageLayout layout;
    layout.dpi_y = dpi_y;
    layout.margin_y = std::max(40, scaled(dpi_y, 0.5));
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

// The header and footer texts, taken before the document starts.
struct InvoiceFields {
    std::string shop_name;
    std::string address;
    std::string phone;
    std::string website;
    std::string gstin;
    std::string bill_id;
    std::string created_at;
    std::string payment;
    std::string footer;
};

InvoiceFields read_fields(const json::Object& receipt) {
    InvoiceFields fields;
    fields.shop_name = receipt::shop_name(receipt);
    fields.address = receipt::address(receipt);
    fields.phone = receipt::phone(receipt);
    fields.website = receipt::website(receipt);
    fields.gstin = receipt::gstin(receipt);
    fields.bill_id = receipt::bill_id(receipt);
    if (fields.bill_id.empty()) fields.bill_id = EM_DASH;
    fields.created_at = receipt::created_at(receipt);
    fields.payment = receipt::payment(receipt);
    fields.footer = receipt::footer(receipt);
    return fields;
}

std::string rupees(double value) {
    return "Rs " + text::grouped_fixed2(value);
}

std::string display_name(const json::Object& item) {
    std::string name = receipt::item_name(item);
    if (name.empty()) return "Item";
    if (text::length(name) > MAX_NAME_LENGTH) {
        return std::string(text::cut(name, SHORTENED_NAME_LENGTH)) + "...";
    }
    return name;
}

// Draws one page of the invoice from the top margin down.
class PageDrawer {
public:
    PageDrawer(DeviceContext& context, const PageLayout& layout, const InvoiceFonts& fonts)
        : context_(context), layout_(layout), fonts_(fonts) {}

    void draw_page(const json::Object& receipt, const InvoiceFields& fields) {
        const PageLayout& page = layout_;
        int y = page.margin_y;

        draw(fields.shop_name, {page.left, y, page.right, y + page.title_h}, *fonts_.title,
             text_format::center);
        y += page.title_h + 4;
        for (const std::string* contact : {&fields.address, &fields.phone, &fields.website}) {
            if (contact->empty()) continue;
            draw(*contact, {page.left, y, page.right, y + page.small_h}, *fonts_.body,
                 text_format::center);
            y += page.small_h;
        }
        if (!fields.gstin.empty()) {
            draw("GSTIN: " + fields.gstin, {page.left, y, page.right, y + page.small_h},
                 *fonts_.body, text_format::center);
            y += page.small_h;
        }
        y += 8;
        rule(y, true);
        y += 14;
        draw("TAX INVOICE", {page.left, y, page.right, y + page.title_h}, *fonts_.heading,
             text_format::center);
        y += page.title_h + 8;

        const int meta_bottom = y + page.meta_h;
        draw("Invoice No.", {page.left, y, page.mid, meta_bottom}, *fonts_.label,
             text_format::left);
        draw(fields.bill_id, {page.mid, y, page.bill_end, meta_bottom}, *fonts_.value,
             text_format::left);
        draw("Date", {page.date_label_x, y, page.date_value_x, meta_bottom}, *fonts_.label,
             text_format::left);
        draw(fields.created_at.empty() ? std::string(EM_DASH) : fields.created_at,
             {page.date_value_x, y, page.right, meta_bottom}, *fonts_.value, text_format::right);
        y += page.meta_h + 10;

        rule(y, false);
        draw_table_row({"Item Description", "Qty", "Rate", "Amount"}, y, page.header_h,
                       *fonts_.label);
        y += page.header_h;
        rule(y, false);

        if (const json::Array* items = receipt::items(receipt)) {
            for (const json::Value& value : *items) {
                const json::Object& item = receipt::item_object(value);
                draw_table_row({display_name(item), text::quantity_text(receipt::quantity(item)),
                                rupees(receipt::price(item)), rupees(receipt::amount(item))},
                               y, page.row_h, *fonts_.body);
                y += page.row_h;
                rule(y, false);
            }
        }

        y += 16;
        draw_summary_row("Subtotal", receipt::money(receipt, "subtotal"), y);
        y += page.row_h;
        draw_summary_row("Discount", -receipt::money(receipt, "discount"), y);
        y += page.row_h;
        draw_summary_row("Taxable Value", receipt::money(receipt, "taxable_value"), y);
        y += page.row_h;
        draw_summary_row("CGST", receipt::money(receipt, "cgst"), y);
        y += page.row_h;
        draw_summary_row("SGST", receipt::money(receipt, "sgst"), y);
        y += page.row_h;

        y += 4;
        rule(y, true);
        y += 8;
        draw("TOTAL", {page.summary_x, y, page.summary_value_x, y + page.total_h}, *fonts_.total,
             text_format::left);
        draw(rupees(receipt::money(receipt, "total")),
             {page.summary_value_x, y, page.right, y + page.total_h}, *fonts_.total,
             text_format::right);
        y += page.total_h + 16;

        if (!fields.payment.empty()) {
            draw("Payment Method: " + fields.payment, {page.left, y, page.right, y + page.row_h},
                 *fonts_.body, text_format::left);
            y += page.row_h + 8;
        }
        y += 20;
        draw(fields.footer, {page.left, y, page.right, y + page.row_h}, *fonts_.body,
             text_format::center);
    }

private:
    struct TableCells {
        std::string description;
        std::string quantity;
        std::string rate;
        std::string amount;
    };

    void draw(std::string_view text, const Rect& box, const Font& font, unsigned alignment) {
        context_.select_font(font);
        context_.draw_text(text, box,
                           alignment | text_format::single_line | text_format::vertical_center);
    }

    void rule(int y, bool twice) {
        context_.move_to(layout_.left, y);
        context_.line_to(layout_.right, y);
        if (twice) {
            context_.move_to(layout_.left, y + 2);
            context_.line_to(layout_.right, y + 2);
        }
    }

    void draw_table_row(const TableCells& cells, int y, int height, const Font& font) {
        const PageLayout& page = layout_;
        const int bottom = y + height;
        draw(cells.description, {page.left + 6, y, page.qty_x - 8, bottom}, font,
             text_format::left);
        draw(cells.quantity, {page.qty_x, y, page.rate_x - 8, bottom}, font, text_format::right);
        draw(cells.rate, {page.rate_x, y, page.amount_x - 8, bottom}, font, text_format::right);
        draw(cells.amount, {page.amount_x, y, page.right - 6, bottom}, font, text_format::right);
    }

    void draw_summary_row(std::string_view label, double value, int y) {
        const PageLayout& page = layout_;
        const int bottom = y + page.row_h;
        draw(label, {page.summary_x, y, page.summary_value_x, bottom}, *fonts_.body,
             text_format::left);
        draw(rupees(value), {page.summary_value_x, y, page.right, bottom}, *fonts_.body,
             text_format::right);
    }

    DeviceContext& context_;
    const PageLayout& layout_;
    const InvoiceFonts& fonts_;
};

}  // namespace

void print_a4_document(const json::Value& receipt, const std::optional<std::string>& printer,
                       DeviceContextFactory* factory) {
    const std::string& name = selected_printer(printer);
    if (factory == nullptr) {
        throw std::runtime_error("A4 document printing is currently supported on Windows");
    }

    // Destruction runs in reverse: fonts are released, then the context is deleted.
    const std::unique_ptr<DeviceContext> context = factory->create(name);
    if (!context) throw std::runtime_error("Could not create a device context for " + name);
    const PageLayout layout = read_layout(*context);
    const json::Object& fields_source = receipt::as_receipt(receipt);
    const InvoiceFields fields = read_fields(fields_source);
    const InvoiceFonts fonts(*context, layout.dpi_y);

    context->start_document(DOCUMENT_NAME);
    try {
        context->start_page();
        {
            const FontRestorer restorer(*context);
            PageDrawer(*context, layout, fonts).draw_page(fields_source, fields);
        }
        context->end_page();
    } catch (...) {
        try {
            context->abort_document();
        } catch (...) {
            // The first failure is the one reported.
        }
        throw;
    }
    context->end_document();
}

}  // namespace quillbarrow::printing
