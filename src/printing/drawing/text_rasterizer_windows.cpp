// Raster text with GDI and Uniscribe: each stretch of text gets the first font of a chain of
// Windows' Indic fonts (then the Noto fonts that Wine finds on its host) that has its
// characters, ScriptStringAnalyse shapes it, ScriptStringOut draws it into a DIB section, and
// dots darker than mid-grey print black.

#include <usp10.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "platform/utf16_windows.hpp"
#include "printing/drawing/font_runs.hpp"
#include "printing/drawing/text_rasterizer.hpp"

namespace quillbarrow::printing {
namespace {

// Nirmala UI has every script of India and Latin letters (Windows 8 and later); the older
// fonts of single scripts follow, then Noto, then Arial for anything else.
constexpr const wchar_t* CHAIN[] = {L"Nirmala UI",
                                    L"Segoe UI",
                                    L"Mangal",
                                    L"Latha",
                                    L"Shruti",
                                    L"Vrinda",
                                    L"Raavi",
                                    L"Kartika",
                                    L"Tunga",
                                    L"Gautami",
                                    L"Kalinga",
                                    L"Iskoola Pota",
                                    L"Noto Sans",
                                    L"Noto Sans Devanagari",
                                    L"Noto Sans Bengali",
                                    L"Noto Sans Gurmukhi",
                                    L"Noto Sans Gujarati",
                                    L"Noto Sans Oriya",
                                    L"Noto Sans Tamil",
                                    L"Noto Sans Telugu",
                                    L"Noto Sans Kannada",
                                    L"Noto Sans Malayalam",
                                    L"Noto Sans Sinhala",
                                    L"Arial"};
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

// One shaped text in the selected font, freed with ScriptStringFree. Uniscribe's own font
// fallback (SSA_FALLBACK) stays off: the chain has chosen a font that has every character, and
// Wine's fallback replaced it after punctuation with one that has none of them.
class ShapedText {
public:
    ShapedText(HDC dc, const std::wstring& text) {
        if (text.empty()) return;
        const int length = static_cast<int>(text.size());
        const HRESULT result =
            ScriptStringAnalyse(dc, text.data(), length, length * 3 / 2 + 16, -1, SSA_GLYPHS, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, &analysis_);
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

// Characters of no script of their own, which stay with the font of the text before them.
bool is_script_neutral(char32_t c) {
    if (c < 0x80) return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    return (c >= 0xA0 && c <= 0xBF) || (c >= 0x0300 && c <= 0x036F) || c == 0x0964 || c == 0x0965 ||
           (c >= 0x2000 && c <= 0x206F) || (c >= 0x20A0 && c <= 0x20CF) || c == 0x25CC;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// One installed font of the chain at both scales, and which characters it has.
struct ChainFont {
    ObjectHandle sizes[2];
    std::unordered_map<char32_t, bool> has;
};

class GdiRasterizer : public TextRasterizer {
public:
    GdiRasterizer() : dc_(CreateCompatibleDC(nullptr)) {
        if (!dc_) throw std::runtime_error("Raster text: CreateCompatibleDC failed");
        for (const wchar_t* face : CHAIN) {
            ChainFont font;
            for (int scale = 1; scale <= 2; ++scale) {
                font.sizes[scale - 1].reset(
                    CreateFontW(-raster_font_pixels(scale), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                                ANTIALIASED_QUALITY, DEFAULT_PITCH, face));
                if (!font.sizes[scale - 1])
                    throw std::runtime_error("Raster text: CreateFontW failed");
            }
            // GDI maps a missing face to another one; only installed faces join the chain.
            Selection selected(dc_.get(), font.sizes[0].get());
            if (lower(face_name()) != lower(face) &&
                !(fonts_.empty() && face == CHAIN[std::size(CHAIN) - 1])) {
                continue;
            }
            names_.push_back(platform::to_utf8(face));
            fonts_.push_back(std::move(font));
        }
        if (fonts_.empty())
            throw std::runtime_error("Raster text: no font of the chain is installed");
    }

    int measure(std::string_view utf8, int scale) override {
        std::lock_guard lock(mutex_);
        int width = 0;
        for (const FontRun& run : runs(utf8)) {
            Selection font(dc_.get(), sized(run.font, scale));
            width += ShapedText(dc_.get(), platform::to_wide(utf8.substr(run.start, run.length)))
                         .width();
        }
        return width;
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
        SetBkMode(dc_.get(), TRANSPARENT);
        SetTextColor(dc_.get(), RGB(0, 0, 0));
        int pen = x;
        for (const FontRun& run : runs(utf8)) {
            Selection font(dc_.get(), sized(run.font, scale));
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc_.get(), &metrics);
            const ShapedText shaped(dc_.get(),
                                    platform::to_wide(utf8.substr(run.start, run.length)));
            shaped.draw(pen, baseline - metrics.tmAscent);
            pen += shaped.width();
        }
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

    std::vector<std::string> fonts_for(std::string_view utf8) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const FontRun& run : runs(utf8)) {
            const std::string& name = names_[static_cast<std::size_t>(run.font)];
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        return names;
    }

private:
    std::wstring face_name() const {
        wchar_t face[LF_FACESIZE] = {};
        if (GetTextFaceW(dc_.get(), LF_FACESIZE, face) <= 0) return {};
        return std::wstring(face, std::wcslen(face));
    }

    HGDIOBJ sized(int font, int scale) const {
        return fonts_[static_cast<std::size_t>(font)].sizes[scale >= 2 ? 1 : 0].get();
    }

    bool has(int font, char32_t code_point) {
        ChainFont& chain = fonts_[static_cast<std::size_t>(font)];
        if (const auto known = chain.has.find(code_point); known != chain.has.end()) {
            return known->second;
        }
        bool found = false;
        if (code_point < 0x10000) {  // GDI looks glyphs up by UTF-16 unit
            Selection selected(dc_.get(), chain.sizes[0].get());
            const wchar_t unit = static_cast<wchar_t>(code_point);
            WORD glyph = 0xFFFF;
            found =
                GetGlyphIndicesW(dc_.get(), &unit, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 &&
                glyph != 0xFFFF;
        }
        chain.has.emplace(code_point, found);
        return found;
    }

    std::vector<FontRun> runs(std::string_view utf8) {
        return font_runs(
            utf8,
            [&](char32_t code_point) {
                for (std::size_t i = 0; i < fonts_.size(); ++i) {
                    if (has(static_cast<int>(i), code_point)) return static_cast<int>(i);
                }
                return 0;  // Uniscribe's own fallback, or boxes
            },
            [&](int font, char32_t code_point) { return has(font, code_point); },
            is_script_neutral);
    }

    std::mutex mutex_;  // guards the device context, the objects selected into it and the caches
    DcHandle dc_;
    std::vector<ChainFont> fonts_;
    std::vector<std::string> names_;
};

}  // namespace

TextRasterizer& text_rasterizer() {
    static GdiRasterizer rasterizer;
    return rasterizer;
}

}  // namespace quillbarrow::printing
