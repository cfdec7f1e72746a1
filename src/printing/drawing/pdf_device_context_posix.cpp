#include "printing/drawing/pdf_device_context.hpp"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "printing/drawing/arial_metrics.hpp"
#include "printing/drawing/font_chain_posix.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

constexpr double POINTS_PER_INCH = 72.0;
constexpr double UNITS_TO_POINTS = POINTS_PER_INCH / PDF_DOTS_PER_INCH;
constexpr int PAGE_WIDTH_UNITS = static_cast<int>(PDF_PAGE_WIDTH_PT / UNITS_TO_POINTS);
constexpr int PAGE_HEIGHT_UNITS = static_cast<int>(PDF_PAGE_HEIGHT_PT / UNITS_TO_POINTS);

// Owns a library object: the deleter calls the library's own function for it.
template <auto destroy>
struct Destroy {
    template <typename T>
    void operator()(T* object) const {
        destroy(object);
    }
};

using Surface = std::unique_ptr<cairo_surface_t, Destroy<cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Destroy<cairo_destroy>>;
using FontOptions = std::unique_ptr<cairo_font_options_t, Destroy<cairo_font_options_destroy>>;
using CairoFontFace = std::unique_ptr<cairo_font_face_t, Destroy<cairo_font_face_destroy>>;
using Pattern = std::unique_ptr<FcPattern, Destroy<FcPatternDestroy>>;
using HbBlob = std::unique_ptr<hb_blob_t, Destroy<hb_blob_destroy>>;
using HbFace = std::unique_ptr<hb_face_t, Destroy<hb_face_destroy>>;
using HbFont = std::unique_ptr<hb_font_t, Destroy<hb_font_destroy>>;
using HbBuffer = std::unique_ptr<hb_buffer_t, Destroy<hb_buffer_destroy>>;

[[noreturn]] void fail(std::string_view what, cairo_status_t status) {
    throw std::runtime_error("PDF " + std::string(what) +
                             " failed: " + cairo_status_to_string(status));
}

void check(cairo_t* cairo, std::string_view what) {
    const cairo_status_t status = cairo_status(cairo);
    if (status != CAIRO_STATUS_SUCCESS) fail(what, status);
}

// The family list for a face the layout names: the face first, then the fonts that share its
// metrics, so that text measures the same as under GDI. fontconfig sorts every other installed
// font after them, for the characters they lack.
std::string families(const std::string& face) {
    if (face == "Arial" || face.empty()) return "Arial,Liberation Sans,Arimo";
    return face;
}

FcPattern* chain_pattern(const FontAttributes& attributes) {
    FcPattern* pattern = FcPatternCreate();
    std::string list = families(attributes.face);
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string family = list.substr(start, end - start);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        start = end + 1;
    }
    FcPatternAddInteger(pattern, FC_WEIGHT,
                        FcWeightFromOpenType(std::clamp(attributes.weight, 100, 1000)));
    return pattern;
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

// GDI's DrawText neither kerns nor forms ligatures; the layout's widths assume it.
const std::vector<hb_feature_t>& plain_features() {
    static const std::vector<hb_feature_t> features = [] {
        std::vector<hb_feature_t> list;
        for (const char* name : {"kern=0", "liga=0", "clig=0"}) {
            hb_feature_t feature{};
            if (hb_feature_from_string(name, -1, &feature)) list.push_back(feature);
        }
        return list;
    }();
    return features;
}

// One font file of a chain: cairo's face for drawing it, HarfBuzz's for shaping it in font
// units.
struct LoadedFace {
    CairoFontFace cairo;
    HbFont shaper;
    double units_per_em = 1000;
    double ascender = 0;   // font units above the baseline
    double descender = 0;  // font units below it
};

LoadedFace load_face(const std::string& file, int index) {
    LoadedFace loaded;
    const Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
    FcPatternAddInteger(pattern.get(), FC_INDEX, index);
    loaded.cairo.reset(cairo_ft_font_face_create_for_pattern(pattern.get()));
    if (cairo_font_face_status(loaded.cairo.get()) != CAIRO_STATUS_SUCCESS) {
        fail("font " + file, cairo_font_face_status(loaded.cairo.get()));
    }
    const HbBlob blob(hb_blob_create_from_file(file.c_str()));
    const HbFace face(hb_face_create(blob.get(), static_cast<unsigned>(index)));
    loaded.units_per_em = std::max(1u, hb_face_get_upem(face.get()));
    loaded.shaper.reset(hb_font_create(face.get()));
    hb_font_extents_t extents{};
    hb_font_get_h_extents(loaded.shaper.get(), &extents);
    loaded.ascender = extents.ascender;
    loaded.descender = -static_cast<double>(extents.descender);
    return loaded;
}

// The fonts that one FontAttributes draws with: its chain and the files loaded from it.
class FontStack {
public:
    explicit FontStack(const FontAttributes& attributes)
        : chain_(nullptr, chain_pattern(attributes), "PDF text") {}

    FontChain& chain() { return chain_; }
    LoadedFace& face(int font) {
        const auto found = faces_.find(font);
        if (found != faces_.end()) return found->second;
        return faces_.emplace(font, load_face(chain_.file(font), chain_.face_index(font)))
            .first->second;
    }

private:
    FontChain chain_;
    std::map<int, LoadedFace> faces_;
};

class PdfFont : public Font {
public:
    PdfFont(const FontAttributes& attributes, FontStack& stack)
        : Font(attributes),
          stack_(stack),
          em_(arial_em_size(attributes.height, PDF_DOTS_PER_INCH)) {}
    FontStack& stack() const { return stack_; }
    double em() const { return em_; }  // device units

private:
    FontStack& stack_;
    double em_;
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

// One run of text in one font, shaped: its glyphs at their device positions from the run's
// start, and the clusters that tie them to the text, for the PDF's text layer.
struct ShapedRun {
    LoadedFace* face = nullptr;
    std::string_view text;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;  // empty when they don't cover the text
    cairo_text_cluster_flags_t cluster_flags{};
    double advance = 0;
};

// The text's clusters, in text order as cairo takes them (from the end of the glyphs when they
// run backward, right to left), from HarfBuzz's byte offsets; none when they don't account for
// every byte of the run once.
std::vector<cairo_text_cluster_t> text_clusters(const hb_glyph_info_t* infos, unsigned count,
                                                std::size_t start, std::size_t end, bool backward) {
    struct Group {
        std::size_t cluster;
        int glyphs;
    };
    std::vector<Group> groups;
    for (unsigned i = 0; i < count; ++i) {
        if (groups.empty() || groups.back().cluster != infos[i].cluster) {
            groups.push_back({infos[i].cluster, 0});
        }
        ++groups.back().glyphs;
    }
    if (backward) std::reverse(groups.begin(), groups.end());
    std::vector<cairo_text_cluster_t> clusters;
    if (groups.empty() || groups.front().cluster != start) return clusters;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const std::size_t next = k + 1 < groups.size() ? groups[k + 1].cluster : end;
        if (next <= groups[k].cluster) return {};
        clusters.push_back({static_cast<int>(next - groups[k].cluster), groups[k].glyphs});
    }
    return clusters;
}

class PdfDeviceContext : public DocumentDeviceContext {
public:
    PdfDeviceContext()
        : surface_(cairo_pdf_surface_create_for_stream(append_bytes, &bytes_, PDF_PAGE_WIDTH_PT,
                                                       PDF_PAGE_HEIGHT_PT)),
          cairo_(cairo_create(surface_.get())),
          default_font_(default_font_attributes(), stack_for(default_font_attributes())) {
        check(cairo_.get(), "surface");
        cairo_scale(cairo_.get(), UNITS_TO_POINTS, UNITS_TO_POINTS);
        // Unhinted outlines at unrounded positions, so that a text is as wide as its font's
        // advance widths say: the widths the layout's columns were made for.
        const FontOptions options(cairo_font_options_create());
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
        cairo_set_font_options(cairo_.get(), options.get());
    }

    int device_caps(DeviceCap cap) override {
        switch (cap) {
            case DeviceCap::horizontal_resolution:
                return PAGE_WIDTH_UNITS;
            case DeviceCap::vertical_resolution:
                return PAGE_HEIGHT_UNITS;
            case DeviceCap::pixels_per_inch_x:
            case DeviceCap::pixels_per_inch_y:
                return PDF_DOTS_PER_INCH;
        }
        throw std::invalid_argument("unknown device capability");
    }

    std::unique_ptr<Font> create_font(const FontAttributes& attributes) override {
        return std::make_unique<PdfFont>(attributes, stack_for(attributes));
    }

    void select_font(const Font& font) override { selected_ = &own(font); }

    void restore_font() noexcept override { selected_ = nullptr; }

    int text_width(std::string_view utf8, const Font& font) override {
        return static_cast<int>(std::ceil(lay_out(printable(utf8), own(font)).width));
    }

    void draw_text(std::string_view utf8, const Rect& box, unsigned format) override {
        const std::string text = printable(utf8);
        Line line = lay_out(text, selected_ ? *selected_ : default_font_);
        const unsigned alignment = format & (text_format::center | text_format::right);
        double x = box.left;
        if (alignment == text_format::center) x = (box.left + box.right - line.width) / 2.0;
        if (alignment == text_format::right) x = box.right - line.width;
        double top = box.top;
        if ((format & text_format::vertical_center) != 0) {
            top = (box.top + box.bottom - line.ascent - line.descent) / 2.0;
        }

        cairo_t* cairo = cairo_.get();
        cairo_save(cairo);
        cairo_rectangle(cairo, box.left, box.top, std::max(0, box.right - box.left),
                        std::max(0, box.bottom - box.top));
        cairo_clip(cairo);
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_set_font_size(cairo, line.em);
        for (ShapedRun& run : line.runs) {
            for (cairo_glyph_t& glyph : run.glyphs) {
                glyph.x += x;
                glyph.y += top + line.ascent;
            }
            x += run.advance;
            cairo_set_font_face(cairo, run.face->cairo.get());
            if (run.clusters.empty()) {
                cairo_show_glyphs(cairo, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
            } else {
                cairo_show_text_glyphs(cairo, run.text.data(), static_cast<int>(run.text.size()),
                                       run.glyphs.data(), static_cast<int>(run.glyphs.size()),
                                       run.clusters.data(), static_cast<int>(run.clusters.size()),
                                       run.cluster_flags);
            }
        }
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
                                       build::PRODUCT_NAME);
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
    // A line of text shaped in its fonts, in device units from its left edge and its top.
    struct Line {
        std::vector<ShapedRun> runs;
        double em = 0;
        double width = 0;
        double ascent = 0;   // the tallest of its fonts'
        double descent = 0;  // the deepest of its fonts'
    };

    static FontAttributes default_font_attributes() { return FontAttributes{0, 400, "Arial"}; }

    static const PdfFont& own(const Font& font) {
        const auto* pdf_font = dynamic_cast<const PdfFont*>(&font);
        if (pdf_font == nullptr) throw std::invalid_argument("font of another device context");
        return *pdf_font;
    }

    // One stack per face and weight: the six fonts of the invoice share two.
    FontStack& stack_for(const FontAttributes& attributes) {
        const auto key = std::make_pair(attributes.face, attributes.weight);
        auto found = stacks_.find(key);
        if (found == stacks_.end()) {
            found = stacks_.emplace(key, std::make_unique<FontStack>(attributes)).first;
        }
        return *found->second;
    }

    // Shapes each run of the text in the font of the chain that has its characters.
    Line lay_out(const std::string& text, const PdfFont& font) {
        Line line;
        line.em = font.em();
        FontStack& stack = font.stack();
        std::vector<DirectedRun> items = stack.chain().visual_runs(text);
        if (items.empty()) items.push_back({{0, 0, stack.chain().font_for('A')}});
        for (const DirectedRun& item : items) {
            LoadedFace& face = stack.face(item.run.font);
            const double scale = line.em / face.units_per_em;
            line.ascent = std::max(line.ascent, face.ascender * scale);
            line.descent = std::max(line.descent, face.descender * scale);
            if (item.run.length == 0) continue;
            line.runs.push_back(shape(text, item, face, scale));
            line.width += line.runs.back().advance;
        }
        return line;
    }

    ShapedRun shape(const std::string& text, const DirectedRun& item, LoadedFace& face,
                    double scale) {
        const FontRun& run = item.run;
        hb_buffer_t* buffer = buffer_.get();
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()),
                           static_cast<unsigned>(run.start), static_cast<int>(run.length));
        hb_buffer_set_direction(buffer, item.right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_guess_segment_properties(buffer);
        const std::vector<hb_feature_t>& features = plain_features();
        hb_shape(face.shaper.get(), buffer, features.data(),
                 static_cast<unsigned>(features.size()));
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);

        ShapedRun shaped;
        shaped.face = &face;
        shaped.text = std::string_view(text).substr(run.start, run.length);
        double pen = 0;
        for (unsigned i = 0; i < count; ++i) {
            shaped.glyphs.push_back({infos[i].codepoint, pen + positions[i].x_offset * scale,
                                     -positions[i].y_offset * scale});
            pen += positions[i].x_advance * scale;
        }
        shaped.advance = pen;
        const bool backward = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer));
        shaped.clusters = text_clusters(infos, count, run.start, run.start + run.length, backward);
        shaped.cluster_flags = backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD
                                        : static_cast<cairo_text_cluster_flags_t>(0);
        return shaped;
    }

    std::string bytes_;  // written by the surface; declared before it, so it outlives it
    Surface surface_;
    Cairo cairo_;
    // Each context has its own fonts and shaping buffer: none is shared between threads.
    std::map<std::pair<std::string, int>, std::unique_ptr<FontStack>> stacks_;
    HbBuffer buffer_{hb_buffer_create()};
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
