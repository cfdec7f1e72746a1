/*
 * Turns drawing calls into SVG markup, collected as one string per page and joined into a single
 * picture when the document ends. Text is measured with Arial's metrics instead of a loaded font,
 * and the same em size serves text_width and draw_text, so measured and drawn sizes agree. The
 * selected font, the pen position and the clip counter carry over from call to call.
 * start_document drops earlier pages, start_page opens a new one, and end_document passes the
 * finished text to finish, while abort_document discards the pages.
 */
#include "printing/drawing/svg_device_context.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "printing/drawing/arial_metrics.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

// Arial's vertical metrics per em: GDI centres the cell, ascent plus descent, in the box and
// puts the baseline at the ascent.
constexpr double ASCENT = static_cast<double>(ARIAL_ASCENT) / ARIAL_UNITS_PER_EM;
constexpr double DESCENT = static_cast<double>(ARIAL_DESCENT) / ARIAL_UNITS_PER_EM;
constexpr double MILLIMETRES_PER_INCH = 25.4;

// Formats with at most two decimals: 12.50 becomes "12.5" and 3.00 becomes "3". The zero-stripping
// loop stops at the point at the latest, so 100.00 keeps the zeros of its whole part. A small
// negative such as -0.001 is reduced to "-0" and comes out as "0".
std::string decimal(double value) {
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    // Trailing zeros say nothing in SVG.
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// Appends one code point as XML character data. Code points that XML can't carry come out
// as U+FFFD.
void append_xml(std::string& out, char32_t code_point) {
    switch (code_point) {
        case U'&':
            out += "&amp;";
            return;
        case U'<':
            out += "&lt;";
            return;
        case U'>':
            out += "&gt;";
            return;
        case U'"':
            // Quotes are escaped because the font family goes through here into a quoted
            // attribute.
            out += "&quot;";
            return;
        default:
            break;
    }
    // Tabs and line breaks are below 0x20 as well, so they are replaced too.
    if (code_point < 0x20 || code_point == 0xFFFE || code_point == 0xFFFF) code_point = 0xFFFD;
    text::append_utf8(out, code_point);
}

std::string xml_text(std::string_view utf8) {
    std::string out;
    text::for_each_code_point(utf8, [&](char32_t code_point) { append_xml(out, code_point); });
    return out;
}

}  // namespace

SvgPage svg_page(double width_mm, double height_mm, int dots_per_inch) {
    const auto units = [&](double mm) {
        // The cast drops the fraction, so the page never exceeds the paper: 210 mm at 600 dots per
        // inch is 4960.6 and gives 4960 units.
        return static_cast<int>(mm * dots_per_inch / MILLIMETRES_PER_INCH);
    };
    return SvgPage{units(width_mm), units(height_mm), dots_per_inch};
}

SvgDeviceContext::SvgDeviceContext(const SvgPage& page) : page_(page) {}

int SvgDeviceContext::device_caps(DeviceCap cap) {
    switch (cap) {
        case DeviceCap::horizontal_resolution:
            return page_.width;
        case DeviceCap::vertical_resolution:
            return page_.height;
        case DeviceCap::pixels_per_inch_x:
        case DeviceCap::pixels_per_inch_y:
            return page_.dots_per_inch;
    }
    throw std::invalid_argument("unknown device capability");
}

std::unique_ptr<Font> SvgDeviceContext::create_font(const FontAttributes& attributes) {
    return std::make_unique<Font>(attributes);
}

void SvgDeviceContext::select_font(const Font& font) {
    // Keeps the attributes rather than a pointer to the font, so the caller may destroy the font
    // while it is selected.
    selected_ = font.attributes();
}

void SvgDeviceContext::restore_font() noexcept {
    selected_.reset();
}

int SvgDeviceContext::text_width(std::string_view utf8, const Font& font) {
    const FontAttributes& attributes = font.attributes();
    const double size = arial_em_size(attributes.height, page_.dots_per_inch);
    // Scales the advance from font units to device units and rounds up, so that the reported width
    // is not less than the computed one: 12.5 gives 13.
    return static_cast<int>(std::ceil(static_cast<double>(arial_advance(utf8, attributes.weight)) *
                                      size / ARIAL_UNITS_PER_EM));
}

void SvgDeviceContext::draw_text(std::string_view utf8, const Rect& box, unsigned format) {
    const FontAttributes font = selected_.value_or(FontAttributes{0, 400, "Arial"});
    const double size = arial_em_size(font.height, page_.dots_per_inch);

    // Alignment is left to the viewer through text-anchor, so the text stays centred or flush
    // right even if the viewer draws it in a font of other widths.
    const unsigned alignment = format & (text_format::center | text_format::right);
    double x = box.left;
    std::string_view anchor = "start";
    if (alignment == text_format::center) {
        x = (box.left + box.right) / 2.0;
        anchor = "middle";
    } else if (alignment == text_format::right) {
        x = box.right;
        anchor = "end";
    }
    double baseline = box.top + size * ASCENT;
    if ((format & text_format::vertical_center) != 0) {
        // The cell's top is the box's middle minus size * (ASCENT + DESCENT) / 2, and the baseline
        // lies size * ASCENT below that, which leaves half the difference. With an ascent of 0.9,
        // a descent of 0.2, size 100 and a box from 0 to 200, the baseline is 135 and the cell
        // runs from 45 to 155.
        baseline = (box.top + box.bottom) / 2.0 + size * (ASCENT - DESCENT) / 2.0;
    }

    // Pages end up in one XML document, where ids must be unique, so the counter runs on from page
    // to page instead of starting again.
    const std::string clip_id = "box" + std::to_string(++clip_count_);
    std::string& out = body();
    out += "<clipPath id=\"" + clip_id + "\"><rect x=\"" + std::to_string(box.left) + "\" y=\"" +
           std::to_string(box.top) + "\" width=\"" +
           std::to_string(std::max(0, box.right - box.left)) + "\" height=\"" +
           std::to_string(std::max(0, box.bottom - box.top)) + "\"/></clipPath>\n";
    // xml:space="preserve" keeps leading and repeated spaces, which SVG would otherwise collapse.
    out += "<text clip-path=\"url(#" + clip_id + ")\" x=\"" + decimal(x) + "\" y=\"" +
           decimal(baseline) + "\" font-family=\"" + xml_text(font.face) + "\" font-size=\"" +
           decimal(size) + "\" font-weight=\"" + std::to_string(font.weight) + "\" text-anchor=\"" +
           std::string(anchor) + "\" xml:space=\"preserve\">" + xml_text(utf8) + "</text>\n";
}

void SvgDeviceContext::move_to(int x, int y) {
    x_ = x;
    y_ = y;
}

void SvgDeviceContext::line_to(int x, int y) {
    body() += "<line x1=\"" + std::to_string(x_) + "\" y1=\"" + std::to_string(y_) + "\" x2=\"" +
              std::to_string(x) + "\" y2=\"" + std::to_string(y) +
              "\" stroke=\"#000\" stroke-width=\"1\"/>\n";
    // The end becomes the next start, so successive calls draw a connected path.
    x_ = x;
    y_ = y;
}

std::string& SvgDeviceContext::body() {
    // Drawing before any start_page opens the first page here, so back() always has an element.
    if (pages_.empty()) pages_.emplace_back();
    return pages_.back();
}

void SvgDeviceContext::start_document(std::string_view name) {
    // Escaped once here; end_document inserts the title as it stands.
    title_ = xml_text(name);
    pages_.clear();
}

void SvgDeviceContext::start_page() {
    pages_.emplace_back();
}

void SvgDeviceContext::end_page() {}

void SvgDeviceContext::end_document() {
    // A document without pages still comes out as one blank sheet.
    const std::size_t count = std::max<std::size_t>(1, pages_.size());
    // A quarter of an inch between pages.
    const long long gap = std::max(1, page_.dots_per_inch / 4);
    const long long pitch = page_.height + gap;
    // No gap follows the last page: three pages of 1000 units at 200 dots per inch have a gap of
    // 50 and a pitch of 1050, so the height is 3 * 1050 - 50 = 3100.
    const long long height =
        count == 1 ? page_.height : static_cast<long long>(count) * pitch - gap;
    // Width and height are given in millimetres for true print size, while the viewBox stays in
    // device units, so page markup needs no scaling.
    const double mm_per_unit = MILLIMETRES_PER_INCH / page_.dots_per_inch;
    const std::string width_units = std::to_string(page_.width);
    const std::string page_rect = "<rect width=\"" + width_units + "\" height=\"" +
                                  std::to_string(page_.height) + "\" fill=\"#fff\"/>\n";

    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    document += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                decimal(page_.width * mm_per_unit) + "mm\" height=\"" +
                decimal(static_cast<double>(height) * mm_per_unit) + "mm\" viewBox=\"0 0 " +
                width_units + " " + std::to_string(height) + "\">\n";
    document += "<title>" + title_ + "</title>\n";
    if (count == 1) {
        document += page_rect;
        if (!pages_.empty()) document += pages_.front();
    } else {
        // SVG paints in document order, so this grey sheet has to come before the white pages and
        // shows only in the gaps between them.
        document += "<rect width=\"" + width_units + "\" height=\"" + std::to_string(height) +
                    "\" fill=\"#999\"/>\n";
        for (std::size_t page = 0; page < count; ++page) {
            // Page markup counts from its own top edge; the group moves it down by whole pitches.
            document += "<g transform=\"translate(0 " +
                        std::to_string(static_cast<long long>(page) * pitch) + ")\">\n";
            document += page_rect;
            document += pages_[page];
            document += "</g>\n";
        }
    }
    document += "</svg>\n";
    pages_.clear();
    finish(std::move(document));
}

void SvgDeviceContext::abort_document() {
    // finish is not called here, so an aborted document yields no output.
    pages_.clear();
}

}  // namespace quillbarrow::printing
