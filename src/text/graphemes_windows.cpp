// Grapheme breaks from Uniscribe: ScriptItemize splits the text into script runs, and
// ScriptBreak marks each run's character stops (fCharStop), the places a caret may rest.

#include <usp10.h>
#include <windows.h>

#include <stdexcept>

#include "platform/utf16_windows.hpp"
#include "text/graphemes.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::text {

std::vector<std::size_t> platform_grapheme_starts(std::string_view utf8) {
    std::vector<std::size_t> starts;
    if (utf8.empty()) return starts;

    // The UTF-8 offset of each UTF-16 unit that starts a code point.
    std::wstring wide;
    std::vector<std::size_t> utf8_offset;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t at = pos;
        const char32_t code_point = next_code_point(utf8, pos);
        if (code_point >= 0x10000) {
            wide.push_back(static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
            utf8_offset.push_back(at);
            utf8_offset.push_back(at);
        } else {
            wide.push_back(static_cast<wchar_t>(code_point));
            utf8_offset.push_back(at);
        }
    }

    const int length = static_cast<int>(wide.size());
    std::vector<SCRIPT_ITEM> items(static_cast<std::size_t>(length) + 1);
    int item_count = 0;
    HRESULT result = ::ScriptItemize(wide.data(), length, static_cast<int>(items.size()), nullptr,
                                     nullptr, items.data(), &item_count);
    if (FAILED(result)) throw std::runtime_error("ScriptItemize failed");

    std::vector<SCRIPT_LOGATTR> attributes(wide.size());
    for (int item = 0; item < item_count; ++item) {
        const int start = items[static_cast<std::size_t>(item)].iCharPos;
        const int end = items[static_cast<std::size_t>(item) + 1].iCharPos;
        result = ::ScriptBreak(wide.data() + start, end - start,
                               &items[static_cast<std::size_t>(item)].a, attributes.data() + start);
        if (FAILED(result)) throw std::runtime_error("ScriptBreak failed");
    }

    starts.push_back(0);
    for (std::size_t i = 1; i < wide.size(); ++i) {
        const bool low_surrogate = wide[i] >= 0xDC00 && wide[i] <= 0xDFFF;
        if (attributes[i].fCharStop && !low_surrogate) starts.push_back(utf8_offset[i]);
    }
    return starts;
}

}  // namespace quillbarrow::text
