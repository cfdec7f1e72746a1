#include "printing/pdf_device_context.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "printing/arial_metrics.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

constexpr double POINTS_PER_INCH = 72.0;
constexpr double UNITS_TO_POINTS = POINTS_PER_INCH / PDF_DOTS_PER_INCH;
constexpr int PAGE_WIDTH_UNITS = static_cast<int>(PDF_PAGE_WIDTH_PT / UNITS_TO_POINTS);
constexpr std::string_view CREATOR = "Quillbarrow Printer Connector";

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontOptionsDeleter {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};
struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* description) const {
        pango_font_description_free(description);
    }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
using FontMap = std::unique_ptr<PangoFontMap, GObjectDeleter>;
using PangoContextHandle = std::unique_ptr<PangoContext, GObjectDeleter>;
using Layout = std::unique_ptr<PangoLayout, GObjectDeleter>;
using FontOptions = std::unique_ptr<cairo_font_options_t, FontOptionsDeleter>;
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;

[[noreturn]] void fail(std::string_view what, cairo_status_t status) {
    throw std::runtime_error("PDF " + std::string(what) +
                             " failed: " + cairo_status_to_string(status));
}

void check(cairo_t* cairo, std::string_view what) {
    const cairo_status_t status = cairo_status(cairo);
    if (status != CAIRO_STATUS_SUCCESS) fail(what, status);
}

// The family list for a face the layout names: the face first, then the fonts that share its
// metrics, so that text measures the same as under GDI.
std::string families(const std::string& face) {
    if (face == "Arial" || face.empty()) return "Arial,Liberation Sans,Arimo";
    return face;
}

FontDescription font_description(const FontAttributes& attributes) {
    FontDescription description(pango_font_description_new());
    pango_font_description_set_family(description.get(), families(attributes.face).c_str());
    pango_font_description_set_weight(
        description.get(), static_cast<PangoWeight>(std::clamp(attributes.weight, 100, 1000)));
    pango_font_description_set_absolute_size(
        description.get(), arial_em_size(attributes.height, PDF_DOTS_PER_INCH) * PANGO_SCALE);
    return description;
}

// Control characters have no glyphs; they show as U+FFFD, as in the SVG preview.
std::string printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    text::for_each_code_point(utf8, [&](char32_t code_point) {
        text::append_utf8(out, code_point < 0x20 ? U'\uFFFD' : code_point);
    });
    return out;
}

class PdfFont : public Font {
public:
    explicit PdfFont(const FontAttributes& attributes)
        : Font(attributes), description_(font_description(attributes)) {}
    const PangoFontDescription* description() const { return description_.get(); }

private:
    FontDescription description_;
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

class PdfDeviceContext : public DocumentDeviceContext {
public:
    PdfDeviceContext()
        : surface_(cairo_pdf_surface_create_for_stream(append_bytes, &bytes_, PDF_PAGE_WIDTH_PT,
                                                       PDF_PAGE_HEIGHT_PT)),
          cairo_(cairo_create(surface_.get())),
          default_font_(FontAttributes{0, 400, "Arial"}) {
        check(cairo_.get(), "surface");
        cairo_scale(cairo_.get(), UNITS_TO_POINTS, UNITS_TO_POINTS);

        // A font map of this context's own: Pango objects are never shared between threads.
        font_map_.reset(pango_cairo_font_map_new());
        pango_.reset(pango_font_map_create_context(font_map_.get()));
        // Unhinted metrics at unrounded positions, so that a text is as wide as its font's
        // advance widths say: the widths the layout's columns were made for.
        const FontOptions options(cairo_font_options_create());
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(pango_.get(), options.get());
        pango_context_set_round_glyph_positions(pango_.get(), FALSE);
        pango_cairo_update_context(cairo_.get(), pango_.get());
        layout_.reset(pango_layout_new(pango_.get()));
        pango_layout_set_single_paragraph_mode(layout_.get(), TRUE);
        // GDI's DrawText neither kerns nor forms ligatures; the layout's widths assume it.
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_font_features_new("kern 0, liga 0, clig 0"));
        pango_layout_set_attributes(layout_.get(), attributes);
        pango_attr_list_unref(attributes);
    }

    int device_caps(DeviceCap cap) override {
        switch (cap) {
            case DeviceCap::horizontal_resolution:
                return PAGE_WIDTH_UNITS;
            case DeviceCap::pixels_per_inch_x:
            case DeviceCap::pixels_per_inch_y:
                return PDF_DOTS_PER_INCH;
        }
        throw std::invalid_argument("unknown device capability");
    }

    std::unique_ptr<Font> create_font(const FontAttributes& attributes) override {
        return std::make_unique<PdfFont>(attributes);
    }

    void select_font(const Font& font) override { selected_ = &own(font); }

    void restore_font() noexcept override { selected_ = nullptr; }

    int text_width(std::string_view utf8, const Font& font) override {
        return static_cast<int>(std::ceil(lay_out(utf8, own(font)).width));
    }

    void draw_text(std::string_view utf8, const Rect& box, unsigned format) override {
        const Extent extent = lay_out(utf8, selected_ ? *selected_ : default_font_);
        const unsigned alignment = format & (text_format::center | text_format::right);
        double x = box.left;
        if (alignment == text_format::center) x = (box.left + box.right - extent.width) / 2.0;
        if (alignment == text_format::right) x = box.right - extent.width;
        double y = box.top;
        if ((format & text_format::vertical_center) != 0) {
            y = (box.top + box.bottom - extent.height) / 2.0;
        }

        cairo_t* cairo = cairo_.get();
        cairo_save(cairo);
        cairo_rectangle(cairo, box.left, box.top, std::max(0, box.right - box.left),
                        std::max(0, box.bottom - box.top));
        cairo_clip(cairo);
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_move_to(cairo, x, y);
        pango_cairo_show_layout(cairo, layout_.get());
        cairo_restore(cairo);
        check(cairo, "text");
    }

    void move_to(int x, int y) override {
        x_ = x;
        y_ = y;
    }

    void line_to(int x, int y) override {
        // A one-unit pen covers the device pixels from the point on: stroke through their centres.
        cairo_t* cairo = cairo_.get();
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_set_line_width(cairo, 1.0);
        cairo_set_line_cap(cairo, CAIRO_LINE_CAP_BUTT);
        cairo_move_to(cairo, x_ + 0.5, y_ + 0.5);
        cairo_line_to(cairo, x + 0.5, y + 0.5);
        cairo_stroke(cairo);
        check(cairo, "line");
        x_ = x;
        y_ = y;
    }

    void start_document(std::string_view name) override {
        cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE,
                                       printable(name).c_str());
        cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR,
                                       std::string(CREATOR).c_str());
    }

    void start_page() override {}

    void end_page() override {
        cairo_show_page(cairo_.get());
        check(cairo_.get(), "page");
    }

    void end_document() override {
        cairo_surface_finish(surface_.get());
        const cairo_status_t status = cairo_surface_status(surface_.get());
        if (status != CAIRO_STATUS_SUCCESS) fail("document", status);
        finish(std::move(bytes_));
        bytes_.clear();
    }

    void abort_document() override {
        cairo_surface_finish(surface_.get());
        bytes_.clear();
    }

private:
    struct Extent {
        double width = 0;
        double height = 0;
    };

    static const PdfFont& own(const Font& font) {
        const auto* pdf_font = dynamic_cast<const PdfFont*>(&font);
        if (pdf_font == nullptr) throw std::invalid_argument("font of another device context");
        return *pdf_font;
    }

    // Puts the text into the layout in the font; returns its logical size in device units.
    Extent lay_out(std::string_view utf8, const PdfFont& font) {
        const std::string text = printable(utf8);
        pango_layout_set_font_description(layout_.get(), font.description());
        pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
        PangoRectangle logical{};
        pango_layout_get_extents(layout_.get(), nullptr, &logical);
        return {static_cast<double>(logical.width) / PANGO_SCALE,
                static_cast<double>(logical.height) / PANGO_SCALE};
    }

    std::string bytes_;  // written by the surface; declared before it, so it outlives it
    Surface surface_;
    Cairo cairo_;
    FontMap font_map_;
    PangoContextHandle pango_;
    Layout layout_;
    PdfFont default_font_;
    const PdfFont* selected_ = nullptr;
    int x_ = 0;
    int y_ = 0;
};

}  // namespace

std::unique_ptr<DocumentDeviceContext> make_pdf_device_context() {
    return std::make_unique<PdfDeviceContext>();
}

}  // namespace quillbarrow::printing
