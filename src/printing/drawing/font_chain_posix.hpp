#pragma once

// A fallback chain of fonts from fontconfig, shared by the raster text and the PDF invoice:
// fontconfig's sorted list of every installed font for a pattern, each character going to the
// first font of the list that has it, and text split into runs of one font each (font_runs.hpp)
// for HarfBuzz to shape, in the order the bidirectional algorithm puts them on the line. POSIX
// only.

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

// A run of one font and one direction, for HarfBuzz to shape in that direction.
struct DirectedRun {
    FontRun run;
    bool right_to_left = false;
};

// Not thread-safe: its owner serialises the calls.
class FontChain {
public:
    // The fonts of `config` sorted for `pattern`, which the chain takes. With a null `config`,
    // fontconfig's current one, loaded again first when its files or font directories changed,
    // so that fonts installed since the last chain join the next one. Throws std::runtime_error,
    // naming `user`, when no font is installed or none has Latin letters.
    FontChain(FcConfig* config, FcPattern* pattern, std::string_view user);

    int size() const { return static_cast<int>(fonts_.size()); }
    // The font file of chain index `font` and the face's index in it.
    const std::string& file(int font) { return entry(font).file; }
    int face_index(int font) { return entry(font).index; }

    // The index of the first font that has the character; the chain's first Latin font (which
    // draws it as a box) when none has it.
    int font_for(char32_t code_point);
    // Whether some font of the chain, and so of the system, has the character.
    bool any_font_has(char32_t code_point);

    // The text's runs of one font each; neutral characters (spaces, digits, punctuation, marks)
    // stay with the font before them when it has them.
    std::vector<FontRun> runs(std::string_view utf8);

    // The text's runs of one font and one direction each, in the order they stand on the line:
    // the bidirectional algorithm's levels (FriBidi, the paragraph's direction from its first
    // strong character) split into font runs, then reordered as its rule L2 says, so that
    // Arabic, Hebrew and Urdu read right to left with their numbers and Latin words left to
    // right.
    std::vector<DirectedRun> visual_runs(std::string_view utf8);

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
    std::unordered_map<char32_t, int> font_of_;  // -1: no font has it
    int fallback_ = -1;
};

}  // namespace quillbarrow::printing
