#pragma once

// A printer device context, reduced to what the A4 invoice draws with. The Windows build wraps
// GDI, CUPS systems draw PDF, the preview draws SVG (or PDF); tests record the calls.
//
// Coordinates are device units (the printer's pixels). Every call that can fail throws
// std::runtime_error with the system's message. Destroying the context deletes it.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quillbarrow::printing {

// The device capabilities the invoice reads (GDI's GetDeviceCaps indexes).
enum class DeviceCap {
    horizontal_resolution,  // HORZRES: printable page width in device units
    vertical_resolution,    // VERTRES: printable page height in device units
    pixels_per_inch_x,      // LOGPIXELSX
    pixels_per_inch_y,      // LOGPIXELSY
};

// DrawText format flags, with GDI's values so that the Windows context passes them through.
namespace text_format {
inline constexpr unsigned left = 0x00;             // DT_LEFT
inline constexpr unsigned center = 0x01;           // DT_CENTER
inline constexpr unsigned right = 0x02;            // DT_RIGHT
inline constexpr unsigned vertical_center = 0x04;  // DT_VCENTER
inline constexpr unsigned single_line = 0x20;      // DT_SINGLELINE
inline constexpr unsigned no_prefix = 0x800;       // DT_NOPREFIX: "&" is drawn, not an underline
}  // namespace text_format

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A logical font request. A negative height asks for that character height in device units, a
// positive one for that cell height.
struct FontAttributes {
    int height = 0;
    int weight = 400;
    std::string face;
    friend bool operator==(const FontAttributes&, const FontAttributes&) = default;
};

// A font created by a device context. Destroying it releases it, so it must not be selected
// into the context at that time: see FontRestorer.
class Font {
public:
    explicit Font(FontAttributes attributes) : attributes_(std::move(attributes)) {}
    virtual ~Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FontAttributes& attributes() const { return attributes_; }

private:
    FontAttributes attributes_;
};

class DeviceContext {
public:
    virtual ~DeviceContext() = default;

    virtual int device_caps(DeviceCap cap) = 0;

    virtual std::unique_ptr<Font> create_font(const FontAttributes& attributes) = 0;
    // Makes `font` (created by this context) the one that draw_text uses.
    virtual void select_font(const Font& font) = 0;
    // Selects the font the context had before the first select_font again, if any was selected.
    // Never fails.
    virtual void restore_font() noexcept = 0;

    // The width in device units that draw_text gives `utf8` on one line in `font` (created by
    // this context). It leaves the selected font as it was, so measuring never shows in what is
    // drawn.
    virtual int text_width(std::string_view utf8, const Font& font) = 0;

    // Draws UTF-8 text in `box` with the given text_format flags, exactly as given, clipped at
    // the box.
    virtual void draw_text(std::string_view utf8, const Rect& box, unsigned format) = 0;
    virtual void move_to(int x, int y) = 0;
    // A line with the default pen from the current point to (x, y), which becomes current.
    virtual void line_to(int x, int y) = 0;

    virtual void start_document(std::string_view name) = 0;
    // A document holds one or more pages, each drawn between start_page and end_page, from
    // (0, 0) at its printable area's top left corner.
    virtual void start_page() = 0;
    virtual void end_page() = 0;
    virtual void end_document() = 0;
    virtual void abort_document() = 0;

    // The system's id for the job that the finished document became, in the form that
    // PrinterAccess::job_progress follows ("37" on the Windows spooler). "" for a context that
    // makes no system job of its own (a document drawn in memory).
    virtual std::string system_job() const { return {}; }
};

// Puts the context's original font back when it goes out of scope. Declare it after the fonts
// it covers, so that it runs before they are released.
class FontRestorer {
public:
    explicit FontRestorer(DeviceContext& context) : context_(context) {}
    ~FontRestorer() { context_.restore_font(); }
    FontRestorer(const FontRestorer&) = delete;
    FontRestorer& operator=(const FontRestorer&) = delete;

private:
    DeviceContext& context_;
};

// A device context that draws a document in memory (SVG, PDF) and keeps it once end_document
// has finished it.
class DocumentDeviceContext : public DeviceContext {
public:
    // The finished document, handed over once. Throws std::runtime_error when no document was
    // finished.
    std::string take_document() {
        if (!finished_) throw std::runtime_error("The invoice drew no document");
        std::string document = std::move(*finished_);
        finished_.reset();
        return document;
    }

protected:
    void finish(std::string document) { finished_ = std::move(document); }

private:
    std::optional<std::string> finished_;
};

}  // namespace quillbarrow::printing
