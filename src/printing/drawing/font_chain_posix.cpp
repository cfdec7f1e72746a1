/*
 * Chooses fonts for text and puts the resulting runs in display order. The constructor has
 * fontconfig sort the installed fonts; entry() then reads each font's file and character set on
 * first use, and font_for remembers its answer per character. visual_runs finds the bidirectional
 * levels, has runs() split each stretch of one level by font, and reorders the pieces. Even plain
 * lookups can therefore change the shared caches.
 */
#include "printing/drawing/font_chain_posix.hpp"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <stdexcept>

namespace quillbarrow::printing {
namespace {

struct FcPatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};

// Characters of these scripts belong to no single writing system, so a space or digit between two
// Arabic words need not break the run.
bool keeps_neighbour_font(char32_t code_point) {
    const hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), code_point);
    return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
           script == HB_SCRIPT_UNKNOWN;
}

// L2: from the highest level down to the lowest odd one, reverse every sequence of runs at
// that level or above.
void reorder_by_level(std::vector<DirectedRun>& runs, std::vector<FriBidiLevel>& levels) {
    // max_element on an empty vector returns end(), which must not be dereferenced.
    if (runs.empty()) return;
    const FriBidiLevel highest = *std::max_element(levels.begin(), levels.end());
    // Without an odd level this start value stays above the highest level, so the loop below never
    // runs and the order is kept.
    FriBidiLevel lowest_odd = highest + 1;
    for (const FriBidiLevel level : levels) {
        if (level % 2 == 1) lowest_odd = std::min(lowest_odd, level);
    }
    // Runs a b c at levels 1 2 2 become a c b in the pass for level 2 and b c a in the pass for
    // level 1: the line is reversed, yet b still stands before c.
    for (int level = highest; level >= lowest_odd; --level) {
        for (std::size_t i = 0; i < runs.size();) {
            if (levels[i] < level) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < runs.size() && levels[end] >= level) ++end;
            std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i),
                         runs.begin() + static_cast<std::ptrdiff_t>(end));
            std::reverse(levels.begin() + static_cast<std::ptrdiff_t>(i),
                         levels.begin() + static_cast<std::ptrdiff_t>(end));
            i = end;
        }
    }
}

}  // namespace

// `owned` takes the pattern first, so it is freed on the throwing paths too.
FontChain::FontChain(FcConfig* config, FcPattern* pattern, std::string_view user) : user_(user) {
    const std::unique_ptr<FcPattern, FcPatternFree> owned(pattern);
    // A few stat() calls: cheap beside a document's drawing.
    if (config == nullptr && !FcConfigUptoDate(nullptr)) FcInitReinitialize();
    // The configuration's rules must run before the defaults fill in what is still unset;
    // FcFontSort expects a pattern that went through both.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off, so fonts that add no new characters stay in the list.
    sorted_.reset(FcFontSort(config, pattern, FcFalse, nullptr, &result));
    if (!sorted_ || sorted_->nfont == 0) {
        throw std::runtime_error(user_ + ": no fonts are installed");
    }
    // Entry i describes sorted_->fonts[i]; all start empty and are filled by entry().
    fonts_.resize(static_cast<std::size_t>(sorted_->nfont));
    // The chain's first Latin font draws what no font has, as boxes.
    for (int i = 0; i < size() && fallback_ < 0; ++i) {
        if (has(i, 'A')) fallback_ = i;
    }
    if (fallback_ < 0) throw std::runtime_error(user_ + ": no font has Latin letters");
    font_of_.emplace('A', fallback_);
}

int FontChain::font_for(char32_t code_point) {
    const auto known = font_of_.find(code_point);
    int found = known != font_of_.end() ? known->second : -1;
    if (known == font_of_.end()) {
        for (int i = 0; i < size(); ++i) {
            if (has(i, code_point)) {
                found = i;
                break;
            }
        }
        // A miss is stored as -1, so the whole chain is searched only once for a character no font
        // has.
        font_of_.emplace(code_point, found);
    }
    return found >= 0 ? found : fallback_;
}

bool FontChain::any_font_has(char32_t code_point) {
    const int font = font_for(code_point);
    // The fallback's index is ambiguous: it may really have the character or merely stand in for a
    // miss, so only then is its character set asked.
    return font != fallback_ || has(font, code_point);
}

std::vector<FontRun> FontChain::runs(std::string_view utf8) {
    return font_runs(
        utf8, [&](char32_t code_point) { return font_for(code_point); },
        [&](int font, char32_t code_point) { return has(font, code_point); }, keeps_neighbour_font);
}

std::vector<DirectedRun> FontChain::visual_runs(std::string_view utf8) {
    std::vector<FriBidiChar> code_points;
    std::vector<std::size_t> starts;  // the byte where each code point starts
    for (std::size_t pos = 0; pos < utf8.size();) {
        starts.push_back(pos);
        code_points.push_back(text::next_code_point(utf8, pos));
    }
    // One extra entry closes the last character, so starts[last] is valid even when last equals
    // the number of code points.
    starts.push_back(utf8.size());
    const auto length = static_cast<FriBidiStrIndex>(code_points.size());
    std::vector<FriBidiCharType> types(code_points.size());
    std::vector<FriBidiBracketType> brackets(code_points.size());
    std::vector<FriBidiLevel> levels(code_points.size());
    fribidi_get_bidi_types(code_points.data(), length, types.data());
    // Nearly every receipt line holds nothing of right-to-left text: one run of level 0.
    if (std::none_of(types.begin(), types.end(), [](FriBidiCharType type) {
            return FRIBIDI_IS_RTL(type) || FRIBIDI_IS_ARABIC(type) || FRIBIDI_IS_EXPLICIT(type) ||
                   FRIBIDI_IS_ISOLATE(type);
        })) {
        std::vector<DirectedRun> directed;
        for (const FontRun& run : runs(utf8)) directed.push_back({run, false});
        return directed;
    }
    fribidi_get_bracket_types(code_points.data(), length, types.data(), brackets.data());
    // A neutral start value lets the first strong character set the direction.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    // Zero means failure; level 0 throughout then keeps the text in its stored order, left to
    // right.
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &direction,
                                            levels.data()) == 0) {
        std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
    }

    std::vector<DirectedRun> directed;
    std::vector<FriBidiLevel> run_levels;
    for (std::size_t first = 0; first < code_points.size();) {
        std::size_t last = first;
        while (last < code_points.size() && levels[last] == levels[first]) ++last;
        const std::size_t from = starts[first];
        // Run starts count from the substring, hence the added `from`. For "ab " and two Hebrew
        // letters, starts is 0 1 2 3 5 7; the second stretch covers bytes 3 to 7, and its run
        // start 0 becomes 3.
        for (FontRun run : runs(utf8.substr(from, starts[last] - from))) {
            run.start += from;
            directed.push_back({run, FRIBIDI_LEVEL_IS_RTL(levels[first]) != 0});
            run_levels.push_back(levels[first]);
        }
        first = last;
    }
    reorder_by_level(directed, run_levels);
    return directed;
}

FontChain::Entry& FontChain::entry(int font) {
    Entry& entry = fonts_[static_cast<std::size_t>(font)];
    if (entry.file.empty()) {
        FcPattern* pattern = sorted_->fonts[font];
        FcChar8* file = nullptr;
        FcCharSet* characters = nullptr;
        int index = 0;
        if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) {
            // A non-empty mark stops the next call from reading again; with no character set,
            // has() is false for this font.
            entry.file = "?";
            return entry;
        }
        FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
        entry.file = reinterpret_cast<const char*>(file);
        entry.index = index;
        if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &characters) == FcResultMatch) {
            // The pattern owns its character set; FcCharSetCopy takes a reference of our own,
            // which the deleter later gives back.
            entry.characters.reset(FcCharSetCopy(characters));
        }
    }
    return entry;
}

bool FontChain::has(int font, char32_t code_point) {
    const Entry& font_entry = entry(font);
    return font_entry.characters && FcCharSetHasChar(font_entry.characters.get(), code_point);
}

}  // namespace quillbarrow::printing
