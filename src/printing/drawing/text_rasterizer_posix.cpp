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
    "Noto Sans Sinhala,Noto Sans Arabic,Noto Nastaliq Urdu:style=Regular";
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

        chain_.emplace(config_.get(), FcNameParse(reinterpret_cast<const FcChar8*>(FAMILIES)),
                       "Raster text");
        sizes_.resize(static_cast<std::size_t>(chain_->size()));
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
        for (const FontRun& run : chain_->runs(utf8)) {
            const std::string name = std::filesystem::path(chain_->file(run.font)).filename();
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        return names;
    }

private:
    SizedFace& sized_face(int font_index, int scale) {
        std::map<int, SizedFace>& sizes = sizes_[static_cast<std::size_t>(font_index)];
        if (const auto found = sizes.find(scale); found != sizes.end()) return found->second;
        const std::string& file = chain_->file(font_index);
        FT_Face face = nullptr;
        if (FT_New_Face(library_.get(), file.c_str(), chain_->face_index(font_index), &face) != 0) {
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

    template <typename OnGlyph>
    void shape_runs(std::string_view utf8, int scale, OnGlyph&& on_glyph) {
        for (const FontRun& run : chain_->runs(utf8)) {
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
    std::optional<FontChain> chain_;
    std::vector<std::map<int, SizedFace>> sizes_;  // each chain font's faces per scale
    std::unique_ptr<hb_buffer_t, HbBufferFree> buffer_{hb_buffer_create()};
};

}  // namespace

TextRasterizer& text_rasterizer() {
    static HarfBuzzRasterizer rasterizer;
    return rasterizer;
}

}  // namespace quillbarrow::printing
