// Raster text with GDI and Uniscribe: ScriptStringAnalyse shapes the text and falls back to
// other fonts for scripts the chosen one lacks, ScriptStringOut draws it into a DIB section,
// and dots darker than mid-grey print black.

#include <usp10.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "printing/raster_line.hpp"
#include "printing/text_rasterizer.hpp"
#include "text/wide_text.hpp"

namespace quillbarrow::printing {
namespace {

// Windows' font for the scripts of India (Windows 8 and later), with Latin letters too.
constexpr const wchar_t* FACE = L"Nirmala UI";
constexpr int BLACK_BELOW = 128;  // luminance of a drawn dot that prints black

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct ObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using DcHandle = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
using ObjectHandle = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, ObjectDeleter>;

// Selects an object into a device context for one scope.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() { SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// One shaped text, freed with ScriptStringFree.
class ShapedText {
public:
    ShapedText(HDC dc, const std::wstring& text) {
        if (text.empty()) return;
        const int length = static_cast<int>(text.size());
        const HRESULT result = ScriptStringAnalyse(dc, text.data(), length, length * 3 / 2 + 16, -1,
                                                   SSA_GLYPHS | SSA_FALLBACK, 0, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, &analysis_);
        if (FAILED(result)) throw std::runtime_error("Raster text: ScriptStringAnalyse failed");
    }
    ~ShapedText() {
        if (analysis_ != nullptr) ScriptStringFree(&analysis_);
    }
    ShapedText(const ShapedText&) = delete;
    ShapedText& operator=(const ShapedText&) = delete;

    int width() const {
        if (analysis_ == nullptr) return 0;
        const SIZE* size = ScriptString_pSize(analysis_);
        return size != nullptr ? static_cast<int>(size->cx) : 0;
    }
    void draw(int x, int y) const {
        if (analysis_ == nullptr) return;
        if (FAILED(ScriptStringOut(analysis_, x, y, 0, nullptr, 0, 0, FALSE))) {
            throw std::runtime_error("Raster text: ScriptStringOut failed");
        }
    }

private:
    SCRIPT_STRING_ANALYSIS analysis_ = nullptr;
};

class GdiRasterizer : public TextRasterizer {
public:
    GdiRasterizer() : dc_(CreateCompatibleDC(nullptr)) {
        if (!dc_) throw std::runtime_error("Raster text: CreateCompatibleDC failed");
        for (int scale = 1; scale <= 2; ++scale) {
            fonts_[scale - 1].reset(CreateFontW(-raster_font_pixels(scale), 0, 0, 0, FW_NORMAL,
                                                FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                                                CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                                DEFAULT_PITCH, FACE));
            if (!fonts_[scale - 1]) throw std::runtime_error("Raster text: CreateFontW failed");
        }
    }

    int measure(std::string_view utf8, int scale) override {
        std::lock_guard lock(mutex_);
        Selection font(dc_.get(), font_for(scale));
        return ShapedText(dc_.get(), text::to_wide(utf8)).width();
    }

    void draw(std::string_view utf8, int x, int baseline, int scale, MonoBitmap& picture) override {
        std::lock_guard lock(mutex_);
        if (utf8.empty() || picture.width() == 0 || picture.height() == 0) return;
        // A white 32-bit DIB as large as the picture, drawn on, then read back.
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = picture.width();
        info.bmiHeader.biHeight = -picture.height();  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        ObjectHandle dib(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (!dib || bits == nullptr)
            throw std::runtime_error("Raster text: CreateDIBSection failed");
        auto* pixels = static_cast<std::uint32_t*>(bits);
        const std::size_t count =
            static_cast<std::size_t>(picture.width()) * static_cast<std::size_t>(picture.height());
        std::fill(pixels, pixels + count, 0x00FFFFFFu);

        Selection bitmap(dc_.get(), dib.get());
        Selection font(dc_.get(), font_for(scale));
        SetBkMode(dc_.get(), TRANSPARENT);
        SetTextColor(dc_.get(), RGB(0, 0, 0));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc_.get(), &metrics);
        ShapedText(dc_.get(), text::to_wide(utf8)).draw(x, baseline - metrics.tmAscent);
        GdiFlush();

        for (int y = 0; y < picture.height(); ++y) {
            for (int column = 0; column < picture.width(); ++column) {
                const std::uint32_t pixel =
                    pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width()) +
                           static_cast<std::size_t>(column)];
                const int luminance = (static_cast<int>((pixel >> 16) & 0xFF) * 30 +
                                       static_cast<int>((pixel >> 8) & 0xFF) * 59 +
                                       static_cast<int>(pixel & 0xFF) * 11) /
                                      100;
                if (luminance < BLACK_BELOW) picture.set_black(column, y);
            }
        }
    }

    std::vector<std::string> fonts_for(std::string_view) override {
        std::lock_guard lock(mutex_);
        Selection font(dc_.get(), font_for(1));
        wchar_t face[LF_FACESIZE] = {};
        if (GetTextFaceW(dc_.get(), LF_FACESIZE, face) <= 0) return {};
        return {text::to_utf8(std::wstring_view(face, std::wcslen(face)))};
    }

private:
    HGDIOBJ font_for(int scale) const { return fonts_[scale >= 2 ? 1 : 0].get(); }

    std::mutex mutex_;  // guards the device context and the objects selected into it
    DcHandle dc_;
    ObjectHandle fonts_[2];
};

}  // namespace

TextRasterizer& text_rasterizer() {
    static GdiRasterizer rasterizer;
    return rasterizer;
}

}  // namespace quillbarrow::printing
