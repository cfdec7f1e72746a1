#include "printing/gdi_device_context.hpp"

#include "text/wide_text.hpp"

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillbarrow::printing {
namespace {

static_assert(text_format::left == DT_LEFT);
static_assert(text_format::center == DT_CENTER);
static_assert(text_format::right == DT_RIGHT);
static_assert(text_format::vertical_center == DT_VCENTER);
static_assert(text_format::single_line == DT_SINGLELINE);

// Throws the last error of a failed call; GDI calls that set none are named instead.
[[noreturn]] void fail(std::string_view call) {
    const DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) throw std::runtime_error(std::string(call) + " failed");
    throw std::runtime_error(text::system_message(code));
}

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;
using DcHandle = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

class GdiFont : public Font {
public:
    GdiFont(const FontAttributes& attributes, FontHandle handle)
        : Font(attributes), handle_(std::move(handle)) {}
    HFONT handle() const { return handle_.get(); }

private:
    FontHandle handle_;
};

class GdiDeviceContext : public DeviceContext {
public:
    explicit GdiDeviceContext(DcHandle dc) : owner_(std::move(dc)), dc_(owner_.get()) {}

    int device_caps(DeviceCap cap) override {
        switch (cap) {
            case DeviceCap::horizontal_resolution:
                return GetDeviceCaps(dc_, HORZRES);
            case DeviceCap::pixels_per_inch_x:
                return GetDeviceCaps(dc_, LOGPIXELSX);
            case DeviceCap::pixels_per_inch_y:
                return GetDeviceCaps(dc_, LOGPIXELSY);
        }
        throw std::invalid_argument("unknown device capability");
    }

    std::unique_ptr<Font> create_font(const FontAttributes& attributes) override {
        // Everything but height, weight and face keeps the LOGFONT defaults.
        LOGFONTW request{};
        request.lfHeight = attributes.height;
        request.lfWeight = attributes.weight;
        const std::wstring face = text::to_wide(attributes.face).substr(0, LF_FACESIZE - 1);
        face.copy(request.lfFaceName, face.size());
        FontHandle handle(CreateFontIndirectW(&request));
        if (!handle) fail("CreateFont");
        return std::make_unique<GdiFont>(attributes, std::move(handle));
    }

    void select_font(const Font& font) override {
        const auto* gdi_font = dynamic_cast<const GdiFont*>(&font);
        if (gdi_font == nullptr) throw std::invalid_argument("font of another device context");
        const HGDIOBJ previous = SelectObject(dc_, gdi_font->handle());
        if (previous == nullptr || previous == HGDI_ERROR) fail("SelectObject");
        if (original_font_ == nullptr) original_font_ = previous;
    }

    void restore_font() noexcept override {
        if (original_font_ != nullptr) SelectObject(dc_, original_font_);
    }

    void draw_text(std::string_view utf8, const Rect& box, unsigned format) override {
        std::wstring wide = text::to_wide(utf8);
        RECT rect{box.left, box.top, box.right, box.bottom};
        SetLastError(ERROR_SUCCESS);
        // DrawText returns 0 on failure; only an error code tells it apart from nothing drawn.
        if (DrawTextW(dc_, wide.data(), static_cast<int>(wide.size()), &rect, format) == 0 &&
            GetLastError() != ERROR_SUCCESS) {
            fail("DrawText");
        }
    }

    void move_to(int x, int y) override {
        if (!MoveToEx(dc_, x, y, nullptr)) fail("MoveToEx");
    }

    void line_to(int x, int y) override {
        if (!LineTo(dc_, x, y)) fail("LineTo");
    }

    void start_document(std::string_view name) override {
        const std::wstring wide_name = text::to_wide(name);
        DOCINFOW info{};
        info.cbSize = sizeof info;
        info.lpszDocName = wide_name.c_str();
        if (StartDocW(dc_, &info) <= 0) fail("StartDoc");
    }

    void start_page() override {
        if (StartPage(dc_) <= 0) fail("StartPage");
    }

    void end_page() override {
        if (EndPage(dc_) <= 0) fail("EndPage");
    }

    void end_document() override {
        if (EndDoc(dc_) <= 0) fail("EndDoc");
    }

    void abort_document() override {
        if (AbortDoc(dc_) <= 0) fail("AbortDoc");
    }

private:
    DcHandle owner_;
    HDC dc_;
    HGDIOBJ original_font_ = nullptr;
};

class GdiDeviceContextFactory : public DeviceContextFactory {
public:
    std::unique_ptr<DeviceContext> create(const std::string& printer) override {
        // CreateDC reads a C string: a name with a NUL in it would name another printer.
        if (printer.find('\0') != std::string::npos) {
            throw std::runtime_error("Invalid printer name");
        }
        const std::wstring name = text::to_wide(printer);
        DcHandle dc(CreateDCW(L"WINSPOOL", name.c_str(), nullptr, nullptr));
        if (!dc) fail("CreateDC");
        return std::make_unique<GdiDeviceContext>(std::move(dc));
    }
};

}  // namespace

std::unique_ptr<DeviceContextFactory> make_gdi_device_context_factory() {
    return std::make_unique<GdiDeviceContextFactory>();
}

}  // namespace quillbarrow::printing
