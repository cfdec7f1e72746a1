#include "printing/drawing/font_chain_posix.hpp"

#include <hb.h>

#include <stdexcept>

namespace quillbarrow::printing {
namespace {

struct FcPatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};

bool keeps_neighbour_font(char32_t code_point) {
    const hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), code_point);
    return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
           script == HB_SCRIPT_UNKNOWN;
}

}  // namespace

FontChain::FontChain(FcConfig* config, FcPattern* pattern, std::string_view user) : user_(user) {
    const std::unique_ptr<FcPattern, FcPatternFree> owned(pattern);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    sorted_.reset(FcFontSort(config, pattern, FcFalse, nullptr, &result));
    if (!sorted_ || sorted_->nfont == 0) {
        throw std::runtime_error(user_ + ": no fonts are installed");
    }
    fonts_.resize(static_cast<std::size_t>(sorted_->nfont));
    font_for('A');  // the chain's first Latin font draws what no font has, as boxes
}

int FontChain::font_for(char32_t code_point) {
    if (const auto known = font_of_.find(code_point); known != font_of_.end()) {
        return known->second;
    }
    int found = fallback_;
    for (int i = 0; i < size(); ++i) {
        if (has(i, code_point)) {
            found = i;
            break;
        }
    }
    if (fallback_ < 0) {
        if (found < 0) throw std::runtime_error(user_ + ": no font has Latin letters");
        fallback_ = found;
    }
    font_of_.emplace(code_point, found);
    return found;
}

std::vector<FontRun> FontChain::runs(std::string_view utf8) {
    return font_runs(
        utf8, [&](char32_t code_point) { return font_for(code_point); },
        [&](int font, char32_t code_point) { return has(font, code_point); }, keeps_neighbour_font);
}

FontChain::Entry& FontChain::entry(int font) {
    Entry& entry = fonts_[static_cast<std::size_t>(font)];
    if (entry.file.empty()) {
        FcPattern* pattern = sorted_->fonts[font];
        FcChar8* file = nullptr;
        FcCharSet* characters = nullptr;
        int index = 0;
        if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) {
            entry.file = "?";
            return entry;
        }
        FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
        entry.file = reinterpret_cast<const char*>(file);
        entry.index = index;
        if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &characters) == FcResultMatch) {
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
