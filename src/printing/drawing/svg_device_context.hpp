#pragma once

// A device context that draws into an SVG document, one SVG user unit per device unit, so that
// the A4 invoice can be looked at without a printer. Text keeps GDI's DrawText behaviour for
// the flags the invoice uses: its box, alignment, vertical centring and clipping at the box; it
// is drawn as given, "&" included. Text is measured with Arial's own advance widths (see
// arial_metrics.hpp), so the same receipt lays out the same on every system.
//
// A document of one page is that page. A document of several pages shows them one below the
// other, a gap of grey between them, each page a group of its own (<g>) moved down by the pages
// above it, so that every page keeps its own device coordinates.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/drawing/device_context.hpp"

namespace quillbarrow::printing {

struct SvgPage {
    int width = 0;   // device units (HORZRES)
    int height = 0;  // device units (VERTRES)
    int dots_per_inch = 96;
};

// A page of the given size in millimetres: ⌊mm × dpi / 25.4⌋ device units each way.
SvgPage svg_page(double width_mm, double height_mm, int dots_per_inch);

// The document is taken with take_document once end_document has run.
class SvgDeviceContext : public DocumentDeviceContext {
public:
    explicit SvgDeviceContext(const SvgPage& page);

    int device_caps(DeviceCap cap) override;
    std::unique_ptr<Font> create_font(const FontAttributes& attributes) override;
    void select_font(const Font& font) override;
    void restore_font() noexcept override;
    int text_width(std::string_view utf8, const Font& font) override;
    void draw_text(std::string_view utf8, const Rect& box, unsigned format) override;
    void move_to(int x, int y) override;
    void line_to(int x, int y) override;
    void start_document(std::string_view name) override;
    void start_page() override;
    void end_page() override;
    void end_document() override;
    void abort_document() override;

private:
    // The drawing of the page being drawn (one is begun when drawing starts outside a page).
    std::string& body();

    SvgPage page_;
    std::optional<FontAttributes> selected_;
    std::string title_;
    std::vector<std::string> pages_;  // each page's drawing, in order
    int clip_count_ = 0;              // clip paths made, for their document-wide ids
    int x_ = 0;
    int y_ = 0;
};

}  // namespace quillbarrow::printing
