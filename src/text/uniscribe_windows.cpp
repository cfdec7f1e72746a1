#include "text/uniscribe_windows.hpp"

#include <stdexcept>

#include "text/utf8.hpp"

namespace quillbarrow::text {

Utf16Text utf16_text(std::string_view utf8) {
    Utf16Text text;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t at = pos;
        const char32_t code_point = next_code_point(utf8, pos);
        if (code_point >= 0x10000) {
            text.wide.push_back(static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10)));
            text.wide.push_back(static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
            text.utf8_offset.push_back(at);
            text.utf8_offset.push_back(at);
        } else {
            text.wide.push_back(static_cast<wchar_t>(code_point));
            text.utf8_offset.push_back(at);
        }
    }
    text.utf8_offset.push_back(utf8.size());
    return text;
}

std::vector<SCRIPT_ITEM> script_items(const std::wstring& wide, ItemLevels levels) {
    if (wide.empty()) return std::vector<SCRIPT_ITEM>(1);
    // Without a control and a state, ScriptItemize runs no bidirectional analysis at all.
    SCRIPT_CONTROL control{};
    SCRIPT_STATE state{};
    state.uBidiLevel = levels == ItemLevels::right_to_left_paragraph ? 1 : 0;
    const bool by_script = levels == ItemLevels::by_script;
    // At most one item for each unit, and ScriptItemize writes one more past cMaxItems to mark
    // the end.
    std::vector<SCRIPT_ITEM> items(wide.size() + 2);
    int count = 0;
    if (FAILED(::ScriptItemize(wide.data(), static_cast<int>(wide.size()),
                               static_cast<int>(items.size()) - 1, by_script ? nullptr : &control,
                               by_script ? nullptr : &state, items.data(), &count))) {
        throw std::runtime_error("ScriptItemize failed");
    }
    items.resize(static_cast<std::size_t>(count) + 1);
    return items;
}

ScriptBreaks script_breaks(const std::wstring& wide) {
    ScriptBreaks breaks;
    if (wide.empty()) return breaks;
    const std::vector<SCRIPT_ITEM> items = script_items(wide, ItemLevels::by_script);
    const int item_count = static_cast<int>(items.size()) - 1;
    breaks.attributes.resize(wide.size());
    for (int item = 0; item < item_count; ++item) {
        const int start = items[static_cast<std::size_t>(item)].iCharPos;
        const int end = items[static_cast<std::size_t>(item) + 1].iCharPos;
        if (FAILED(::ScriptBreak(wide.data() + start, end - start,
                                 &items[static_cast<std::size_t>(item)].a,
                                 breaks.attributes.data() + start))) {
            throw std::runtime_error("ScriptBreak failed");
        }
        breaks.item_starts.push_back(start);
    }
    return breaks;
}

}  // namespace quillbarrow::text
