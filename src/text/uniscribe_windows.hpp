#pragma once

// Text as Uniscribe reads it, for the grapheme and line break units and the raster text on
// Windows: UTF-16 with the UTF-8 offset of each unit, ScriptItemize's items, and ScriptBreak's
// attributes of every unit. Windows units only.

#include <usp10.h>
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::text {

struct Utf16Text {
    std::wstring wide;
    // Of each unit (both halves of a pair share one), and the text's length at the end, so
    // that a run ending at the last unit has an end.
    std::vector<std::size_t> utf8_offset;
};

// Valid UTF-8 as UTF-16 (ill-formed bytes become U+FFFD).
Utf16Text utf16_text(std::string_view utf8);

// How ScriptItemize splits text: by script alone, every item read left to right (`by_script`),
// or by script and by the embedding levels of the bidirectional algorithm with the paragraph
// read in the given direction.
enum class ItemLevels { by_script, left_to_right_paragraph, right_to_left_paragraph };

// ScriptItemize's items of the text, followed by one more whose iCharPos is the text's length,
// so that item i covers [items[i].iCharPos, items[i + 1].iCharPos). Empty text has only that
// last one. Throws std::runtime_error when ScriptItemize fails.
std::vector<SCRIPT_ITEM> script_items(const std::wstring& wide, ItemLevels levels);

struct ScriptBreaks {
    std::vector<SCRIPT_LOGATTR> attributes;  // one per UTF-16 unit
    std::vector<int> item_starts;            // the unit at which each script item starts
};

// ScriptItemize's items by script alone, each given to ScriptBreak. Throws std::runtime_error when
// either fails.
ScriptBreaks script_breaks(const std::wstring& wide);

// True for the low half of a surrogate pair, which never starts a character.
inline bool is_low_surrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace quillbarrow::text
