#pragma once

// A fallback chain of fonts from fontconfig, shared by the raster text and the PDF invoice:
// fontconfig's sorted list of every installed font for a pattern, each character going to the
// first font of the list that has it, and text split into runs of one font each (font_runs.hpp)
// for HarfBuzz to shape. POSIX only.

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "printing/drawing/font_runs.hpp"

namespace quillbarrow::printing {

struct FcFontSetFree {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct FcCharSetFree {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

// Not thread-safe: its owner serialises the calls.
class FontChain {
public:
    // The fonts of `config` (nullptr: fontconfig's current one) sorted for `pattern`, which the
    // chain takes. Throws std::runtime_error, naming `user`, when no font is installed or none
    // has Latin letters.
    FontChain(FcConfig* config, FcPattern* pattern, std::string_view user);

    int size() const { return static_cast<int>(fonts_.size()); }
    // The font file of chain index `font` and the face's index in it.
    const std::string& file(int font) { return entry(font).file; }
    int face_index(int font) { return entry(font).index; }

    // The index of the first font that has the character; the chain's first Latin font (which
    // draws it as a box) when none has it.
    int font_for(char32_t code_point);

    // The text's runs of one font each; neutral characters (spaces, digits, punctuation, marks)
    // stay with the font before them when it has them.
    std::vector<FontRun> runs(std::string_view utf8);

private:
    struct Entry {
        std::string file;  // "" until read, "?" for a font with no file
        int index = 0;
        std::unique_ptr<FcCharSet, FcCharSetFree> characters;
    };
    Entry& entry(int font);
    bool has(int font, char32_t code_point);

    std::string user_;
    std::unique_ptr<FcFontSet, FcFontSetFree> sorted_;
    std::vector<Entry> fonts_;
    std::unordered_map<char32_t, int> font_of_;
    int fallback_ = -1;
};

}  // namespace quillbarrow::printing
