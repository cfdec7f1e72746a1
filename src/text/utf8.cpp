#include "text/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace quillbarrow::text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
    char32_t code_point;
    std::size_t size;  // bytes consumed; for a fault, the maximal ill-formed subpart
    bool valid;
};

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Decodes the sequence at `pos` (pos < bytes.size()). A fault consumes the longest prefix that
// could have begun a well-formed sequence, and at least one byte.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t expected = 0;
    char32_t code_point = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
        expected = 2;
        code_point = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        expected = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;   // overlong
        if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (in_range(lead, 0xF0, 0xF4)) {
        expected = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;   // overlong
        if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
    } else {
        return {REPLACEMENT, 1, false};
    }

    for (std::size_t i = 1; i < expected; ++i) {
        if (pos + i >= bytes.size()) return {REPLACEMENT, i, false};
        const auto byte = static_cast<unsigned char>(bytes[pos + i]);
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        if (!in_range(byte, low, high)) return {REPLACEMENT, i, false};
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, expected, true};
}

}  // namespace

bool is_ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Decoded decoded = decode_at(bytes, pos);
        if (!decoded.valid) return false;
        pos += decoded.size;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Decoded decoded = decode_at(bytes, pos);
        if (decoded.valid) {
            out.append(bytes.substr(pos, decoded.size));
        } else {
            append_utf8(out, REPLACEMENT);
        }
        pos += decoded.size;
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        code_point = REPLACEMENT;
    }
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

char32_t next_code_point(std::string_view utf8, std::size_t& pos) {
    // Ill-formed input still advances, as U+FFFD, so that no caller can loop or overrun.
    const Decoded decoded = decode_at(utf8, pos);
    pos += decoded.size;
    return decoded.code_point;
}

std::size_t length(std::string_view utf8) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        next_code_point(utf8, pos);
        ++count;
    }
    return count;
}

std::string_view cut(std::string_view utf8, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < utf8.size(); ++taken) {
        next_code_point(utf8, pos);
    }
    return utf8.substr(0, pos);
}

bool is_space(char32_t code_point) {
    switch (code_point) {
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return (code_point >= 0x0009 && code_point <= 0x000D) ||
                   (code_point >= 0x001C && code_point <= 0x001F) ||
                   (code_point >= 0x2000 && code_point <= 0x200A);
    }
}

std::string_view trim(std::string_view utf8) {
    // Both ends are scanned inwards, so the middle of a long text is never decoded; an ASCII
    // byte is its own code point.
    std::size_t start = 0;
    while (start < utf8.size()) {
        std::size_t next = start;
        if (!is_space(next_code_point(utf8, next))) break;
        start = next;
    }
    std::size_t end = utf8.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && end - begin < 4 &&
               (static_cast<unsigned char>(utf8[begin]) & 0xC0) == 0x80) {
            --begin;
        }
        std::size_t after = begin;
        // A last code point that doesn't decode to exactly these bytes is no white space.
        if (!is_space(next_code_point(utf8, after)) || after != end) break;
        end = begin;
    }
    return utf8.substr(start, end - start);
}

}  // namespace quillbarrow::text
