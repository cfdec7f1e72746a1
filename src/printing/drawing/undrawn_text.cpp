#include "printing/drawing/undrawn_text.hpp"

#include <algorithm>
#include <vector>

#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

struct ScriptGroup {
    std::string script;
    std::vector<char32_t> characters;  // each once, in the order first met
    bool more = false;                 // some were left out
};

}  // namespace

std::string undrawn_warning(TextRasterizer& rasterizer, std::span<const std::string> texts) {
    std::vector<ScriptGroup> groups;
    bool more_scripts = false;
    for (const std::string& text : texts) {
        for (UndrawnCharacter& undrawn : rasterizer.undrawn(text)) {
            auto group = std::find_if(groups.begin(), groups.end(), [&](const ScriptGroup& g) {
                return g.script == undrawn.script;
            });
            if (group == groups.end()) {
                if (groups.size() == UNDRAWN_SCRIPTS_SHOWN) {
                    more_scripts = true;
                    continue;
                }
                groups.push_back({std::move(undrawn.script), {}, false});
                group = groups.end() - 1;
            }
            std::vector<char32_t>& characters = group->characters;
            if (std::find(characters.begin(), characters.end(), undrawn.code_point) !=
                characters.end()) {
                continue;
            }
            if (characters.size() == UNDRAWN_SHOWN_PER_SCRIPT) {
                group->more = true;
            } else {
                characters.push_back(undrawn.code_point);
            }
        }
    }
    if (groups.empty()) return {};
    std::string warning = "no font draws: ";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) warning += ", ";
        for (const char32_t code_point : groups[i].characters) {
            text::append_utf8(warning, code_point);
        }
        if (groups[i].more) warning += "…";
        warning +=
            " (" + (groups[i].script.empty() ? std::string("symbols") : groups[i].script) + ")";
    }
    if (more_scripts) warning += ", …";
    return warning;
}

}  // namespace quillbarrow::printing
