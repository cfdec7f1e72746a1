/*
 * Draws documents on a Windows printer through GDI. make_gdi_device_context() asks the driver for
 * A4 portrait settings, creates a device context with them and hands it to a GdiDeviceContext,
 * which owns it from then on. Text goes from UTF-8 to UTF-16 before each call, and a failed call
 * becomes an exception that names it. Fonts come from create_font() and are selected into the
 * context for drawing, or just for the length of a measurement. StartDoc gives the job id that
 * system_job() later reports.
 */
#include "printing/transport/gdi_device_context.hpp"

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "printing/transport/spooler.hpp"
#include "printing/transport/winspool_windows.hpp"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillbarrow::printing {
namespace {

// draw_text() passes its format flags to DrawTextW unchanged, so the portable constants must equal
// the Windows ones. A mismatch stops the build here.
static_assert(text_format::left == DT_LEFT);
static_assert(text_format::center == DT_CENTER);
static_assert(text_format::right == DT_RIGHT);
static_assert(text_format::vertical_center == DT_VCENTER);
static_assert(text_format::single_line == DT_SINGLELINE);
static_assert(text_format::no_prefix == DT_NOPREFIX);

// Every failure names its call, as the spooler's do: "StartDoc failed: <the system's message>".
[[noreturn]] void fail(std::string_view call) {
    platform::throw_last_windows_error(call);
}

// GDI objects are released by their own calls, not by delete; these deleters let unique_ptr do so
// on every path, exceptions included.
struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;
using DcHandle = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// Ties the portable attributes to the GDI font made from them. The HFONT is deleted with this
// object, so the object must outlive its use in a device context.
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
            case DeviceCap::vertical_resolution:
                return GetDeviceCaps(dc_, VERTRES);
            case DeviceCap::pixels_per_inch_x:
                return GetDeviceCaps(dc_, LOGPIXELSX);
            case DeviceCap::pixels_per_inch_y:
                return GetDeviceCaps(dc_, LOGPIXELSY);
        }
        // Reached only by a value outside the enumeration, as each case above returns.
        throw std::invalid_argument("unknown device capability");
    }

    std::unique_ptr<Font> create_font(const FontAttributes& attributes) override {
        // Everything but height, weight and face keeps the LOGFONT defaults.
        LOGFONTW request{};
        request.lfHeight = attributes.height;
        request.lfWeight = attributes.weight;
        // lfFaceName has room for LF_FACESIZE (32) characters with the closing NUL, so a longer
        // name is cut to 31. copy() writes no NUL; the zeroed LOGFONTW supplies it.
        const std::wstring face = platform::to_wide(attributes.face).substr(0, LF_FACESIZE - 1);
        face.copy(request.lfFaceName, face.size());
        FontHandle handle(CreateFontIndirectW(&request));
        if (!handle) fail("CreateFont");
        return std::make_unique<GdiFont>(attributes, std::move(handle));
    }

    void select_font(const Font& font) override {
        const HGDIOBJ previous = select(font);
        // Only the first selection records the font the context came with. After selecting A and
        // then B, the font replaced second is A, which must not be taken for the original.
        if (original_font_ == nullptr) original_font_ = previous;
    }

    // Does nothing when no font was ever selected. It can't throw, so it fits in cleanup code.
    void restore_font() noexcept override {
        if (original_font_ != nullptr) SelectObject(dc_, original_font_);
    }

    int text_width(std::string_view utf8, const Font& font) override {
        const std::wstring wide = platform::to_wide(utf8);
        // GetTextExtentPoint32 measures in the selected font: select the font for the call only.
        const HGDIOBJ previous = select(font);
        SIZE size{};
        const BOOL measured =
            GetTextExtentPoint32W(dc_, wide.data(), static_cast<int>(wide.size()), &size);
        // Saved at once, because the SelectObject that puts the old font back may change the last
        // error. It is set again below so that fail() reports the measurement's own error.
        const DWORD error = GetLastError();
        SelectObject(dc_, previous);
        if (!measured) {
            SetLastError(error);
            fail("GetTextExtentPoint32");
        }
        return size.cx;
    }

    void draw_text(std::string_view utf8, const Rect& box, unsigned format) override {
        std::wstring wide = platform::to_wide(utf8);
        RECT rect{box.left, box.top, box.right, box.bottom};
        // Cleared first, so that an error left by an earlier call isn't blamed on a DrawText that
        // merely drew nothing.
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
        const std::wstring wide_name = platform::to_wide(name);
        DOCINFOW info{};
        info.cbSize = sizeof info;
        info.lpszDocName = wide_name.c_str();
        // wide_name must stay alive through this call, as DOCINFOW only points at its characters.
        // StartDoc returns the job id, which is positive, or zero or less on failure.
        const int job_id = StartDocW(dc_, &info);
        if (job_id <= 0) fail("StartDoc");
        // The spooler's id for the document, followed like a raw job's once it is ended.
        job_id_ = static_cast<std::uint32_t>(job_id);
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

    std::string system_job() const override { return spooler_system_job(job_id_); }

private:
    // Selects the font (one of this context's) and returns the one it replaced.
    HGDIOBJ select(const Font& font) {
        // Font is a portable base class, so the cast checks that this one really carries an HFONT
        // before it is used.
        const auto* gdi_font = dynamic_cast<const GdiFont*>(&font);
        if (gdi_font == nullptr) throw std::invalid_argument("font of another device context");
        const HGDIOBJ previous = SelectObject(dc_, gdi_font->handle());
        if (previous == nullptr || previous == HGDI_ERROR) fail("SelectObject");
        return previous;
    }

    // Declared before dc_, because members are initialised in this order and the constructor reads
    // dc_ out of owner_.
    DcHandle owner_;
    HDC dc_;
    HGDIOBJ original_font_ = nullptr;
    // Stays 0 until start_document() succeeds.
    std::uint32_t job_id_ = 0;
};

struct PrinterCloser {
    void operator()(HANDLE printer) const { winspool().close_printer(printer); }
};
using PrinterHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, PrinterCloser>;

// The printer's own settings with A4 portrait paper asked for, merged by its driver. The
// DEVMODE is kept in 8-byte aligned storage, since drivers append their private part to it.
std::vector<std::uint64_t> a4_settings(const std::wstring& name) {
    // A writable copy, since the calls below take a pointer to non-const characters.
    std::wstring mutable_name = name;
    HANDLE opened = nullptr;
    if (!winspool().open_printer(mutable_name.data(), &opened, nullptr)) fail("OpenPrinter");
    const PrinterHandle printer(opened);

    const auto document_properties = winspool().document_properties;
    // With no buffers and mode 0 the driver answers how many bytes its DEVMODE needs. That may
    // exceed sizeof(DEVMODEW); a smaller or negative answer is a failure.
    const LONG size =
        document_properties(nullptr, printer.get(), mutable_name.data(), nullptr, nullptr, 0);
    if (size < static_cast<LONG>(sizeof(DEVMODEW))) fail("DocumentProperties");
    // Rounds up to whole 8-byte units: 220 bytes become 28 units, which is 224 bytes.
    std::vector<std::uint64_t> storage((static_cast<std::size_t>(size) + 7) / 8);
    auto* settings = reinterpret_cast<DEVMODEW*>(storage.data());
    // Reads the current settings first, so that whatever isn't changed below keeps the printer's
    // own value.
    if (document_properties(nullptr, printer.get(), mutable_name.data(), settings, nullptr,
                            DM_OUT_BUFFER) != IDOK) {
        fail("DocumentProperties");
    }
    // The driver heeds only the fields flagged in dmFields, so the flags go with the two values.
    settings->dmFields |= DM_PAPERSIZE | DM_ORIENTATION;
    settings->dmPaperSize = DMPAPER_A4;
    settings->dmOrientation = DMORIENT_PORTRAIT;
    // The same buffer is input and output: the driver merges the request into its settings and may
    // adjust related fields, including its private part.
    if (document_properties(nullptr, printer.get(), mutable_name.data(), settings, settings,
                            DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK) {
        fail("DocumentProperties");
    }
    return storage;
}

}  // namespace

std::unique_ptr<DeviceContext> make_gdi_device_context(const std::string& printer) {
    // CreateDC reads a C string: a name with a NUL in it would name another printer.
    if (printer.find('\0') != std::string::npos) {
        throw std::runtime_error("CreateDC failed: the printer name contains a NUL character");
    }
    const std::wstring name = platform::to_wide(printer);
    const std::vector<std::uint64_t> settings = a4_settings(name);
    // The settings vector has to live until this call returns, as CreateDCW gets a bare pointer
    // into it.
    DcHandle dc(CreateDCW(L"WINSPOOL", name.c_str(), nullptr,
                          reinterpret_cast<const DEVMODEW*>(settings.data())));
    if (!dc) fail("CreateDC");
    return std::make_unique<GdiDeviceContext>(std::move(dc));
}

}  // namespace quillbarrow::printing
