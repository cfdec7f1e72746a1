// Raster text with HarfBuzz (shaping), FreeType (glyph pictures) and fontconfig (which font
// draws which character). Fonts come from a fallback chain: each character is drawn with the
// first font of fontconfig's sorted list for the families below that has it, so that Latin
// text uses Noto Sans, Devanagari Noto Sans Devanagari, Tamil Noto Sans Tamil and so on,
// whatever the machine's default font is, and any other installed font after them.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "printing/font_runs.hpp"
#include "printing/raster_line.hpp"
#include "printing/text_rasterizer.hpp"

namespace quillbarrow::printing {
namespace {

// The sans-serif Noto families of the scripts of India and its neighbours, in the order the
// chain tries them (fontconfig would otherwise sort a serif face of some scripts first).
constexpr const char* FAMILIES =
    "Noto Sans,Noto Sans Devanagari,Noto Sans Bengali,Noto Sans Gurmukhi,Noto Sans Gujarati,"
    "Noto Sans Oriya,Noto Sans Tamil,Noto Sans Telugu,Noto Sans Kannada,Noto Sans Malayalam,"
    "Noto Sans Sinhala,Noto Sans Arabic,Noto Nastaliq Urdu:style=Regular";
// Grey levels of FreeType's anti-aliased glyphs from which a dot prints black.
constexpr unsigned char BLACK_FROM = 128;

struct FcPatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FcFontSetFree {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct FcCharSetFree {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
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

// A font file of the chain and its faces per scale.
struct ChainFont {
    std::string file;
    int index = 0;
    std::unique_ptr<FcCharSet, FcCharSetFree> characters;
    std::map<int, SizedFace> sizes;
};

bool keeps_neighbour_font(char32_t code_point) {
    const hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), code_point);
    return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
           script == HB_SCRIPT_UNKNOWN;
}

class HarfBuzzRasterizer : public TextRasterizer {
public:
    HarfBuzzRasterizer() {
        config_.reset(FcInitLoadConfigAndFonts());
        if (!config_) throw std::runtime_error("Raster text: fontconfig could not load its fonts");
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) {
            throw std::runtime_error("Raster text: FreeType could not start");
        }
        library_.reset(library);

        std::unique_ptr<FcPattern, FcPatternFree> pattern(
            FcNameParse(reinterpret_cast<const FcChar8*>(FAMILIES)));
        FcConfigSubstitute(config_.get(), pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        sorted_.reset(FcFontSort(config_.get(), pattern.get(), FcFalse, nullptr, &result));
        if (!sorted_ || sorted_->nfont == 0) {
            throw std::runtime_error("Raster text: no fonts are installed");
        }
        fonts_.resize(static_cast<std::size_t>(sorted_->nfont));
        font_for('A');  // the chain's first Latin font draws what no font has, as boxes
    }

    int measure(std::string_view utf8, int scale) override {
        std::lock_guard lock(mutex_);
        hb_position_t width = 0;
        shape_runs(utf8, scale,
                   [&](SizedFace&, const hb_glyph_info_t&, const hb_glyph_position_t& position) {
                       width += position.x_advance;
                   });
        return static_cast<int>((width + 63) / 64);
    }

    void draw(std::string_view utf8, int x, int baseline, int scale, MonoBitmap& picture) override {
        std::lock_guard lock(mutex_);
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
        std::vector<std::string> names;
        for (const FontRun& run : runs(utf8)) {
            const std::string name =
                std::filesystem::path(fonts_[static_cast<std::size_t>(run.font)].file).filename();
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        return names;
    }

private:
    // The index in the chain of the first font that has the character, loading it on first
    // use; the first Latin font when none has it.
    int font_for(char32_t code_point) {
        if (const auto known = font_of_.find(code_point); known != font_of_.end()) {
            return known->second;
        }
        int found = fallback_;
        for (int i = 0; i < sorted_->nfont; ++i) {
            ChainFont& font = chain_font(i);
            if (font.characters && FcCharSetHasChar(font.characters.get(), code_point)) {
                found = i;
                break;
            }
        }
        if (fallback_ < 0) {
            if (found < 0) throw std::runtime_error("Raster text: no font has Latin letters");
            fallback_ = found;
        }
        font_of_.emplace(code_point, found);
        return found;
    }

    ChainFont& chain_font(int i) {
        ChainFont& font = fonts_[static_cast<std::size_t>(i)];
        if (font.file.empty()) {
            FcPattern* pattern = sorted_->fonts[i];
            FcChar8* file = nullptr;
            FcCharSet* characters = nullptr;
            int index = 0;
            if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) {
                font.file = "?";
                return font;
            }
            FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
            font.file = reinterpret_cast<const char*>(file);
            font.index = index;
            if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &characters) == FcResultMatch) {
                font.characters.reset(FcCharSetCopy(characters));
            }
        }
        return font;
    }

    SizedFace& sized_face(int font_index, int scale) {
        ChainFont& font = fonts_[static_cast<std::size_t>(font_index)];
        if (const auto found = font.sizes.find(scale); found != font.sizes.end()) {
            return found->second;
        }
        FT_Face face = nullptr;
        if (FT_New_Face(library_.get(), font.file.c_str(), font.index, &face) != 0) {
            throw std::runtime_error("Raster text: cannot load the font " + font.file);
        }
        FtFace owned(face);
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(raster_font_pixels(scale))) != 0) {
            throw std::runtime_error("Raster text: cannot size the font " + font.file);
        }
        HbFont hb_font(hb_ft_font_create_referenced(face));
        SizedFace& sized = font.sizes[scale];
        sized.face = std::move(owned);
        sized.font = std::move(hb_font);
        return sized;
    }

    std::vector<FontRun> runs(std::string_view utf8) {
        return font_runs(
            utf8, [&](char32_t code_point) { return font_for(code_point); },
            [&](int font, char32_t code_point) {
                const ChainFont& chain = fonts_[static_cast<std::size_t>(font)];
                return chain.characters && FcCharSetHasChar(chain.characters.get(), code_point);
            },
            keeps_neighbour_font);
    }

    template <typename OnGlyph>
    void shape_runs(std::string_view utf8, int scale, OnGlyph&& on_glyph) {
        for (const FontRun& run : runs(utf8)) {
            SizedFace& face = sized_face(run.font, scale);
            hb_buffer_clear_contents(buffer_.get());
            hb_buffer_add_utf8(buffer_.get(), utf8.data(), static_cast<int>(utf8.size()),
                               static_cast<unsigned>(run.start), static_cast<int>(run.length));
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

    std::mutex mutex_;  // guards everything below: FreeType and the caches are not thread-safe
    std::unique_ptr<FcConfig, FcConfigFree> config_;
    std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryFree> library_;
    std::unique_ptr<FcFontSet, FcFontSetFree> sorted_;
    std::vector<ChainFont> fonts_;
    std::unordered_map<char32_t, int> font_of_;
    int fallback_ = -1;
    std::unique_ptr<hb_buffer_t, HbBufferFree> buffer_{hb_buffer_create()};
};

}  // namespace

TextRasterizer& text_rasterizer() {
    static HarfBuzzRasterizer rasterizer;
    return rasterizer;
}

}  // namespace quillbarrow::printing
