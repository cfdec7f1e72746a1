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

ScriptBreaks script_breaks(const std::wstring& wide) {
    ScriptBreaks breaks;
    if (wide.empty()) return breaks;
    const int length = static_cast<int>(wide.size());
    std::vector<SCRIPT_ITEM> items(wide.size() + 1);
    int item_count = 0;
    HRESULT result = ::ScriptItemize(wide.data(), length, static_cast<int>(items.size()), nullptr,
                                     nullptr, items.data(), &item_count);
    if (FAILED(result)) throw std::runtime_error("ScriptItemize failed");

    breaks.attributes.resize(wide.size());
    for (int item = 0; item < item_count; ++item) {
        const int start = items[static_cast<std::size_t>(item)].iCharPos;
        const int end = items[static_cast<std::size_t>(item) + 1].iCharPos;
        result = ::ScriptBreak(wide.data() + start, end - start,
                               &items[static_cast<std::size_t>(item)].a,
                               breaks.attributes.data() + start);
        if (FAILED(result)) throw std::runtime_error("ScriptBreak failed");
        breaks.item_starts.push_back(start);
    }
    return breaks;
}

}  // namespace quillbarrow::text
