// Raster text with GDI and Uniscribe: ScriptItemize splits the text into runs of one script and
// one embedding level of the bidirectional algorithm (the paragraph's direction from its first
// strong character) and ScriptLayout puts them in the order they stand on the line; each run's
// stretches get the first font of a chain of Windows' fonts (then the Noto fonts that Wine
// finds on its host) that has their characters, ScriptShape and ScriptPlace shape each once in
// its direction, ScriptTextOut draws those glyphs into a DIB section, and dots darker than
// mid-grey print black. A character that no font of the chain has prints as a box, and undrawn()
// names it.

#include <usp10.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/utf16_windows.hpp"
#include "printing/drawing/font_runs.hpp"
#include "printing/drawing/text_rasterizer.hpp"
#include "text/uniscribe_windows.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

// Nirmala UI has every script of India and Latin letters (Windows 8 and later); Segoe UI has
// Arabic and Hebrew, Leelawadee UI and Tahoma Thai, then the fonts of Chinese, Japanese and
// Korean; the older fonts of single scripts follow, then Noto, then Arial for anything else.
constexpr const wchar_t* CHAIN[] = {L"Nirmala UI",
                                    L"Segoe UI",
                                    L"Leelawadee UI",
                                    L"Tahoma",
                                    L"Microsoft YaHei",
                                    L"Yu Gothic",
                                    L"Malgun Gothic",
                                    L"SimSun",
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
                                    L"Noto Sans Arabic",
                                    L"Noto Sans Hebrew",
                                    L"Noto Sans Thai",
                                    L"Noto Sans CJK SC",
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

// A Uniscribe cache of one font's shaping tables, freed with ScriptFreeCache.
class ScriptCache {
public:
    ScriptCache() = default;
    ~ScriptCache() {
        if (cache_ != nullptr) ScriptFreeCache(&cache_);
    }
    ScriptCache(ScriptCache&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)) {}
    ScriptCache& operator=(ScriptCache&&) = delete;
    SCRIPT_CACHE* get() { return &cache_; }

private:
    SCRIPT_CACHE cache_ = nullptr;
};

// One run of text shaped and placed in the selected font with the analysis of its Uniscribe
// item (its script and direction): its glyphs in the order they stand on paper, so that a run
// of one direction is drawn without being analysed again. Uniscribe's own font fallback stays
// off: the chain has chosen a font that has every character.
class ShapedText {
public:
    ShapedText(HDC dc, SCRIPT_CACHE* cache, std::wstring_view text, SCRIPT_ANALYSIS analysis)
        : dc_(dc), cache_(cache), analysis_(analysis) {
        if (text.empty()) return;
        const int length = static_cast<int>(text.size());
        std::vector<WORD> clusters(text.size());
        std::vector<SCRIPT_VISATTR> attributes;
        for (std::size_t room = text.size() * 3 / 2 + 16;; room *= 2) {
            glyphs_.resize(room);
            attributes.resize(room);
            int count = 0;
            const HRESULT shaped =
                ScriptShape(dc_, cache_, text.data(), length, static_cast<int>(room), &analysis_,
                            glyphs_.data(), clusters.data(), attributes.data(), &count);
            if (shaped == E_OUTOFMEMORY && room < 65536) continue;
            if (shaped == USP_E_SCRIPT_NOT_IN_FONT && analysis_.eScript != SCRIPT_UNDEFINED) {
                analysis_.eScript = SCRIPT_UNDEFINED;  // the font's own glyphs, unshaped
                continue;
            }
            if (FAILED(shaped)) throw std::runtime_error("Raster text: ScriptShape failed");
            glyphs_.resize(static_cast<std::size_t>(count));
            attributes.resize(static_cast<std::size_t>(count));
            break;
        }
        advances_.resize(glyphs_.size());
        offsets_.resize(glyphs_.size());
        ABC abc{};
        if (FAILED(ScriptPlace(dc_, cache_, glyphs_.data(), static_cast<int>(glyphs_.size()),
                               attributes.data(), &analysis_, advances_.data(), offsets_.data(),
                               &abc))) {
            throw std::runtime_error("Raster text: ScriptPlace failed");
        }
        width_ = abc.abcA + static_cast<int>(abc.abcB) + abc.abcC;
    }

    int width() const { return width_; }
    void draw(int x, int y) {
        if (glyphs_.empty()) return;
        if (FAILED(ScriptTextOut(dc_, cache_, x, y, 0, nullptr, &analysis_, nullptr, 0,
                                 glyphs_.data(), static_cast<int>(glyphs_.size()), advances_.data(),
                                 nullptr, offsets_.data()))) {
            throw std::runtime_error("Raster text: ScriptTextOut failed");
        }
    }

private:
    HDC dc_;
    SCRIPT_CACHE* cache_;
    SCRIPT_ANALYSIS analysis_;
    std::vector<WORD> glyphs_;
    std::vector<int> advances_;
    std::vector<GOFFSET> offsets_;
    int width_ = 0;
};

// Characters of no script of their own, which stay with the font of the text before them.
bool is_script_neutral(char32_t c) {
    if (c < 0x80) return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    return (c >= 0xA0 && c <= 0xBF) || (c >= 0x0300 && c <= 0x036F) || c == 0x0964 || c == 0x0965 ||
           (c >= 0x2000 && c <= 0x206F) || (c >= 0x20A0 && c <= 0x20CF) || c == 0x25CC;
}

// Unicode's default-ignorable code points (joiners, marks of direction, variation selectors,
// tags): invisible, so no font needs a glyph for them. Windows has no call that says so.
bool is_default_ignorable(char32_t c) {
    constexpr std::array<std::pair<char32_t, char32_t>, 17> RANGES{{{0x00AD, 0x00AD},
                                                                    {0x034F, 0x034F},
                                                                    {0x061C, 0x061C},
                                                                    {0x115F, 0x1160},
                                                                    {0x17B4, 0x17B5},
                                                                    {0x180B, 0x180F},
                                                                    {0x200B, 0x200F},
                                                                    {0x202A, 0x202E},
                                                                    {0x2060, 0x206F},
                                                                    {0x3164, 0x3164},
                                                                    {0xFE00, 0xFE0F},
                                                                    {0xFEFF, 0xFEFF},
                                                                    {0xFFA0, 0xFFA0},
                                                                    {0xFFF0, 0xFFF8},
                                                                    {0x1BCA0, 0x1BCA3},
                                                                    {0x1D173, 0x1D17A},
                                                                    {0xE0000, 0xE0FFF}}};
    return std::any_of(RANGES.begin(), RANGES.end(),
                       [&](const auto& range) { return c >= range.first && c <= range.second; });
}

// Characters that take no glyph: spaces, controls and the invisible format characters.
bool needs_glyph(char32_t code_point) {
    if (is_default_ignorable(code_point)) return false;
    if (code_point >= 0x10000) return true;
    const wchar_t unit = static_cast<wchar_t>(code_point);
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE1, &unit, 1, &type)) return true;
    return (type & (C1_SPACE | C1_CNTRL)) == 0;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Whether the first character of a strong direction reads right to left (the bidirectional
// algorithm's rules P2 and P3); left to right when none has a direction.
bool reads_right_to_left(const std::wstring& units) {
    std::vector<WORD> types(units.size());
    if (units.empty() ||
        !GetStringTypeW(CT_CTYPE2, units.data(), static_cast<int>(units.size()), types.data())) {
        return false;
    }
    for (const WORD type : types) {
        if (type == C2_LEFTTORIGHT) return false;
        if (type == C2_RIGHTTOLEFT) return true;
    }
    return false;
}

// The English name of the language Uniscribe gives a script ("Tamil", "Hindi" for Devanagari,
// "Chinese" for Han); "" for a script of no language (digits, punctuation, symbols).
std::string script_language_name(const SCRIPT_ANALYSIS& analysis) {
    const SCRIPT_PROPERTIES** properties = nullptr;
    int count = 0;
    if (FAILED(ScriptGetProperties(&properties, &count)) || analysis.eScript >= count) return {};
    const WORD language = properties[analysis.eScript]->langid;
    if (language == LANG_NEUTRAL) return {};
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID locale = MAKELCID(MAKELANGID(language, SUBLANG_DEFAULT), SORT_DEFAULT);
    if (GetLocaleInfoW(locale, LOCALE_SENGLISHLANGUAGENAME, name, LOCALE_NAME_MAX_LENGTH) <= 0) {
        return {};
    }
    return platform::to_utf8(name);
}

// A stretch of one font and one Uniscribe item (one script, one direction), in UTF-16 units.
struct DirectedRun {
    std::size_t start = 0;
    std::size_t length = 0;
    int font = 0;
    SCRIPT_ANALYSIS analysis{};
};

// A run shaped in its font, ready to measure and to draw.
struct ShapedRun {
    int font = 0;
    ShapedText text;
};

// One installed font of the chain at both scales, and which characters it has.
struct ChainFont {
    ObjectHandle sizes[2];
    ScriptCache caches[2];  // Uniscribe's, one for each size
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
        for (const ShapedRun& run : shaped_runs(utf8, scale)) width += run.text.width();
        return width;
    }

    void draw(std::string_view utf8, int x, int baseline, int scale, MonoBitmap& picture) override {
        std::lock_guard lock(mutex_);
        if (utf8.empty() || picture.width() == 0 || picture.height() == 0) return;
        std::vector<ShapedRun> runs = shaped_runs(utf8, scale);
        int advance = 0;
        for (const ShapedRun& run : runs) advance += run.text.width();
        // A white 32-bit DIB over the picture's rows where the text goes, with room for
        // glyphs that reach past their advance, drawn on, then read back.
        const int overhang = raster_font_pixels(scale);
        const int left = std::clamp(x - overhang, 0, picture.width());
        const int right = std::clamp(x + advance + overhang, left, picture.width());
        const int width = right - left;
        if (width == 0) return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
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
            static_cast<std::size_t>(width) * static_cast<std::size_t>(picture.height());
        std::fill(pixels, pixels + count, 0x00FFFFFFu);

        Selection bitmap(dc_.get(), dib.get());
        SetBkMode(dc_.get(), TRANSPARENT);
        SetTextColor(dc_.get(), RGB(0, 0, 0));
        int pen = x - left;
        for (ShapedRun& run : runs) {
            Selection font(dc_.get(), sized(run.font, scale));
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc_.get(), &metrics);
            run.text.draw(pen, baseline - metrics.tmAscent);
            pen += run.text.width();
        }
        GdiFlush();

        for (int y = 0; y < picture.height(); ++y) {
            for (int column = 0; column < width; ++column) {
                const std::uint32_t pixel =
                    pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(column)];
                const int luminance = (static_cast<int>((pixel >> 16) & 0xFF) * 30 +
                                       static_cast<int>((pixel >> 8) & 0xFF) * 59 +
                                       static_cast<int>(pixel & 0xFF) * 11) /
                                      100;
                if (luminance < BLACK_BELOW) picture.set_black(left + column, y);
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

    std::vector<UndrawnCharacter> undrawn(std::string_view utf8) override {
        std::lock_guard lock(mutex_);
        std::vector<UndrawnCharacter> found;
        const text::Utf16Text utf16 = text::utf16_text(utf8);
        if (utf16.wide.empty()) return found;
        const std::vector<SCRIPT_ITEM> items =
            text::script_items(utf16.wide, text::ItemLevels::left_to_right_paragraph);
        for (std::size_t item = 0; item + 1 < items.size(); ++item) {
            const std::size_t from =
                utf16.utf8_offset[static_cast<std::size_t>(items[item].iCharPos)];
            const std::size_t to =
                utf16.utf8_offset[static_cast<std::size_t>(items[item + 1].iCharPos)];
            std::optional<std::string> script;  // the item's, looked up at its first need
            text::for_each_code_point(utf8.substr(from, to - from), [&](char32_t code_point) {
                if (!needs_glyph(code_point) || first_font_with(code_point).has_value()) return;
                if (!script) script = script_language_name(items[item].a);
                found.push_back({code_point, *script});
            });
        }
        return found;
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

    // The first font of the chain that has the character; none when no font has it.
    std::optional<int> first_font_with(char32_t code_point) {
        for (std::size_t i = 0; i < fonts_.size(); ++i) {
            if (has(static_cast<int>(i), code_point)) return static_cast<int>(i);
        }
        return std::nullopt;
    }

    std::vector<FontRun> runs(std::string_view utf8) {
        return font_runs(
            utf8,
            // A character that no font has: Uniscribe's own fallback, or a box.
            [&](char32_t code_point) { return first_font_with(code_point).value_or(0); },
            [&](int font, char32_t code_point) { return has(font, code_point); },
            is_script_neutral);
    }

    // The font runs of `utf16` (the text `utf8` as UTF-16) in the order they stand on the
    // line: Uniscribe's items in the visual order ScriptLayout gives their levels, each item's
    // font runs reversed when it reads right to left.
    std::vector<DirectedRun> visual_runs(std::string_view utf8, const text::Utf16Text& utf16) {
        std::vector<DirectedRun> directed;
        if (utf16.wide.empty()) return directed;
        const std::vector<SCRIPT_ITEM> items =
            text::script_items(utf16.wide, reads_right_to_left(utf16.wide)
                                               ? text::ItemLevels::right_to_left_paragraph
                                               : text::ItemLevels::left_to_right_paragraph);
        const int count = static_cast<int>(items.size()) - 1;
        std::vector<BYTE> levels(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            levels[static_cast<std::size_t>(i)] =
                static_cast<BYTE>(items[static_cast<std::size_t>(i)].a.s.uBidiLevel);
        }
        std::vector<int> visual_to_logical(static_cast<std::size_t>(count));
        if (FAILED(ScriptLayout(count, levels.data(), visual_to_logical.data(), nullptr))) {
            throw std::runtime_error("Raster text: ScriptLayout failed");
        }
        // The unit at which the character starting at a byte of the text starts (or the text's
        // length in units, for its end).
        const auto unit_at = [&](std::size_t byte) {
            return static_cast<std::size_t>(
                std::lower_bound(utf16.utf8_offset.begin(), utf16.utf8_offset.end(), byte) -
                utf16.utf8_offset.begin());
        };
        for (const int logical : visual_to_logical) {
            const SCRIPT_ITEM& item = items[static_cast<std::size_t>(logical)];
            const std::size_t from = utf16.utf8_offset[static_cast<std::size_t>(item.iCharPos)];
            const std::size_t to = utf16.utf8_offset[static_cast<std::size_t>(
                items[static_cast<std::size_t>(logical) + 1].iCharPos)];
            std::vector<FontRun> item_runs = runs(utf8.substr(from, to - from));
            if (item.a.fRTL) std::reverse(item_runs.begin(), item_runs.end());
            for (const FontRun& run : item_runs) {
                const std::size_t start = unit_at(from + run.start);
                directed.push_back(
                    {start, unit_at(from + run.start + run.length) - start, run.font, item.a});
            }
        }
        return directed;
    }

    // The text's runs in the order they stand on the line, each shaped once in its font at
    // `scale`: measuring sums their widths, and drawing draws these same glyphs.
    std::vector<ShapedRun> shaped_runs(std::string_view utf8, int scale) {
        const text::Utf16Text utf16 = text::utf16_text(utf8);
        const std::wstring_view wide = utf16.wide;
        std::vector<ShapedRun> shaped;
        for (const DirectedRun& directed : visual_runs(utf8, utf16)) {
            Selection font(dc_.get(), sized(directed.font, scale));
            ScriptCache& cache =
                fonts_[static_cast<std::size_t>(directed.font)].caches[scale >= 2 ? 1 : 0];
            shaped.push_back(
                {directed.font,
                 ShapedText(dc_.get(), cache.get(), wide.substr(directed.start, directed.length),
                            directed.analysis)});
        }
        return shaped;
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

std::unique_ptr<TextRasterizer> make_text_rasterizer(std::chrono::milliseconds) {
    return std::make_unique<GdiRasterizer>();
}

}  // namespace quillbarrow::printing
