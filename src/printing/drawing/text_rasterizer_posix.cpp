// Raster text with HarfBuzz (shaping), FreeType (glyph pictures), fontconfig (which font
// draws which character) and FriBidi (in which order and direction). Fonts come from a
// fallback chain: each character is drawn with the first font of fontconfig's sorted list for
// the families below that has it, so that Latin text uses Noto Sans, Devanagari Noto Sans
// Devanagari, Tamil Noto Sans Tamil and so on, whatever the machine's default font is, and any
// other installed font after them. The configuration is checked for changes at a bounded pace
// and loaded again when its files or font directories changed, so that a font installed while
// the connector runs draws its next receipt.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <unictype.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "printing/drawing/font_chain_posix.hpp"
#include "printing/drawing/text_rasterizer.hpp"

namespace quillbarrow::printing {
namespace {

// The sans-serif Noto families of the scripts of India and its neighbours, in the order the
// chain tries them (fontconfig would otherwise sort a serif face of some scripts first).
constexpr const char* FAMILIES =
    "Noto Sans,Noto Sans Devanagari,Noto Sans Bengali,Noto Sans Gurmukhi,Noto Sans Gujarati,"
    "Noto Sans Oriya,Noto Sans Tamil,Noto Sans Telugu,Noto Sans Kannada,Noto Sans Malayalam,"
    "Noto Sans Sinhala,Noto Sans Arabic,Noto Nastaliq Urdu,Noto Sans Hebrew,Noto Sans Thai,"
    "Noto Sans Lao,Noto Sans Myanmar,Noto Sans Khmer:style=Regular";
// Grey levels of FreeType's anti-aliased glyphs from which a dot prints black.
constexpr unsigned char BLACK_FROM = 128;

struct FcConfigFree {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct FtLibraryFree {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FtFaceFree {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct HbFontFree {
    void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct HbBufferFree {
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

using FtFace = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceFree>;
using HbFont = std::unique_ptr<hb_font_t, HbFontFree>;

// A glyph's black dots, placed relative to the pen position on the baseline.
struct GlyphPicture {
    int left = 0;  // dots right of the pen
    int top = 0;   // dots above the baseline
    MonoBitmap dots;
};

// One font file at one scale, with its HarfBuzz font and the glyph pictures drawn so far.
struct SizedFace {
    FtFace face;
    HbFont font;
    std::unordered_map<unsigned, GlyphPicture> glyphs;
};

// The script a character belongs to, by its Unicode name ("Tamil"); "" for characters of
// none (Common), and for combining marks (Inherited) that of the character they follow.
std::string script_name(char32_t code_point, const std::string& before) {
    const uc_script_t* script = uc_script(code_point);
    if (script == nullptr) return {};
    const std::string_view name = script->name;
    if (name == "Inherited") return before;
    if (name == "Common") return {};
    return std::string(name);
}

// Characters that take no glyph: spaces (HarfBuzz draws any missing one as the font's space)
// and the invisible format characters (joiners, marks of direction, variation selectors).
bool needs_glyph(char32_t code_point) {
    return !uc_is_property_default_ignorable_code_point(code_point) &&
           !uc_is_general_category(code_point, UC_SPACE_SEPARATOR) &&
           !uc_is_general_category(code_point, UC_CONTROL);
}

// The fonts of one fontconfig configuration: the chain and each of its fonts' faces.
struct LoadedFonts {
    std::unique_ptr<FcConfig, FcConfigFree> config;
    std::optional<FontChain> chain;
    std::vector<std::map<int, SizedFace>> sizes;  // each chain font's faces per scale
};

// The environment's configuration (FONTCONFIG_FILE, else the system's) and the chain for
// FAMILIES in it.
LoadedFonts load_fonts() {
    LoadedFonts fonts;
    fonts.config.reset(FcInitLoadConfigAndFonts());
    if (!fonts.config) {
        throw std::runtime_error("Raster text: fontconfig could not load its fonts");
    }
    fonts.chain.emplace(fonts.config.get(), FcNameParse(reinterpret_cast<const FcChar8*>(FAMILIES)),
                        "Raster text");
    fonts.sizes.resize(static_cast<std::size_t>(fonts.chain->size()));
    return fonts;
}

class HarfBuzzRasterizer : public TextRasterizer {
public:
    explicit HarfBuzzRasterizer(std::chrono::milliseconds rescan_pause)
        : rescan_pause_(rescan_pause) {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) {
            throw std::runtime_error("Raster text: FreeType could not start");
        }
        library_.reset(library);
        fonts_ = load_fonts();
        next_rescan_ = std::chrono::steady_clock::now() + rescan_pause_;
    }

    int measure(std::string_view utf8, int scale) override {
        std::lock_guard lock(mutex_);
        refresh_fonts();
        hb_position_t width = 0;
        shape_runs(utf8, scale,
                   [&](SizedFace&, const hb_glyph_info_t&, const hb_glyph_position_t& position) {
                       width += position.x_advance;
                   });
        return static_cast<int>((width + 63) / 64);
    }

    void draw(std::string_view utf8, int x, int baseline, int scale, MonoBitmap& picture) override {
        std::lock_guard lock(mutex_);
        refresh_fonts();
        hb_position_t pen = 0;  // 26.6 fixed point, so that rounding never drifts
        shape_runs(
            utf8, scale,
            [&](SizedFace& face, const hb_glyph_info_t& info, const hb_glyph_position_t& position) {
                const GlyphPicture& glyph = glyph_picture(face, info.codepoint);
                const int origin_x =
                    x + static_cast<int>(std::lround((pen + position.x_offset) / 64.0));
                const int origin_y =
                    baseline - static_cast<int>(std::lround(position.y_offset / 64.0));
                for (int row = 0; row < glyph.dots.height(); ++row) {
                    for (int column = 0; column < glyph.dots.width(); ++column) {
                        if (glyph.dots.black(column, row)) {
                            picture.set_black(origin_x + glyph.left + column,
                                              origin_y - glyph.top + row);
                        }
                    }
                }
                pen += position.x_advance;
            });
    }

    std::vector<std::string> fonts_for(std::string_view utf8) override {
        std::lock_guard lock(mutex_);
        refresh_fonts();
        std::vector<std::string> names;
        FontChain& chain = *fonts_.chain;
        for (const FontRun& run : chain.runs(utf8)) {
            const std::string name = std::filesystem::path(chain.file(run.font)).filename();
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        return names;
    }

    std::vector<UndrawnCharacter> undrawn(std::string_view utf8) override {
        std::lock_guard lock(mutex_);
        refresh_fonts();
        std::vector<UndrawnCharacter> found;
        std::string script;  // the script of the character before, for combining marks
        text::for_each_code_point(utf8, [&](char32_t code_point) {
            script = script_name(code_point, script);
            if (needs_glyph(code_point) && !fonts_.chain->any_font_has(code_point)) {
                found.push_back({code_point, script});
            }
        });
        return found;
    }

private:
    // Loads the configuration again when fontconfig says that its files or font directories
    // changed, looking at most once every rescan_pause_. A configuration that no longer loads
    // (every font removed) leaves the fonts as they were.
    void refresh_fonts() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_rescan_) return;
        next_rescan_ = now + rescan_pause_;
        if (FcConfigUptoDate(fonts_.config.get())) return;
        try {
            fonts_ = load_fonts();
        } catch (const std::runtime_error&) {
        }
    }

    SizedFace& sized_face(int font_index, int scale) {
        std::map<int, SizedFace>& sizes = fonts_.sizes[static_cast<std::size_t>(font_index)];
        if (const auto found = sizes.find(scale); found != sizes.end()) return found->second;
        const std::string& file = fonts_.chain->file(font_index);
        FT_Face face = nullptr;
        if (FT_New_Face(library_.get(), file.c_str(), fonts_.chain->face_index(font_index),
                        &face) != 0) {
            throw std::runtime_error("Raster text: cannot load the font " + file);
        }
        FtFace owned(face);
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(raster_font_pixels(scale))) != 0) {
            throw std::runtime_error("Raster text: cannot size the font " + file);
        }
        HbFont hb_font(hb_ft_font_create_referenced(face));
        SizedFace& sized = sizes[scale];
        sized.face = std::move(owned);
        sized.font = std::move(hb_font);
        return sized;
    }

    // Shapes the text's runs in the order they stand on the line, each in its own direction,
    // and calls on_glyph for each glyph from left to right.
    template <typename OnGlyph>
    void shape_runs(std::string_view utf8, int scale, OnGlyph&& on_glyph) {
        for (const DirectedRun& directed : fonts_.chain->visual_runs(utf8)) {
            const FontRun& run = directed.run;
            SizedFace& face = sized_face(run.font, scale);
            hb_buffer_clear_contents(buffer_.get());
            hb_buffer_add_utf8(buffer_.get(), utf8.data(), static_cast<int>(utf8.size()),
                               static_cast<unsigned>(run.start), static_cast<int>(run.length));
            hb_buffer_set_direction(buffer_.get(),
                                    directed.right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_buffer_guess_segment_properties(buffer_.get());
            hb_shape(face.font.get(), buffer_.get(), nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer_.get(), &count);
            const hb_glyph_position_t* positions =
                hb_buffer_get_glyph_positions(buffer_.get(), &count);
            for (unsigned i = 0; i < count; ++i) on_glyph(face, infos[i], positions[i]);
        }
    }

    const GlyphPicture& glyph_picture(SizedFace& face, unsigned glyph) {
        if (const auto found = face.glyphs.find(glyph); found != face.glyphs.end()) {
            return found->second;
        }
        GlyphPicture picture;
        if (FT_Load_Glyph(face.face.get(), glyph, FT_LOAD_DEFAULT) == 0 &&
            FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_GlyphSlot slot = face.face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            picture.left = slot->bitmap_left;
            picture.top = slot->bitmap_top;
            picture.dots =
                MonoBitmap(static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows));
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const unsigned char* line =
                    bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    if (line[column] >= BLACK_FROM) {
                        picture.dots.set_black(static_cast<int>(column), static_cast<int>(row));
                    }
                }
            }
        }
        return face.glyphs.emplace(glyph, std::move(picture)).first->second;
    }

    const std::chrono::milliseconds rescan_pause_;
    std::mutex mutex_;  // guards everything below: FreeType and the caches are not thread-safe
    std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryFree> library_;
    LoadedFonts fonts_;  // declared after the library, so that its faces go first
    std::chrono::steady_clock::time_point next_rescan_;
    std::unique_ptr<hb_buffer_t, HbBufferFree> buffer_{hb_buffer_create()};
};

}  // namespace

TextRasterizer& text_rasterizer() {
    static HarfBuzzRasterizer rasterizer(FONT_RESCAN_PAUSE);
    return rasterizer;
}

std::unique_ptr<TextRasterizer> make_text_rasterizer(std::chrono::milliseconds rescan_pause) {
    return std::make_unique<HarfBuzzRasterizer>(rescan_pause);
}

}  // namespace quillbarrow::printing
