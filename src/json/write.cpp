#include <cmath>

#include "json/value.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::json {

namespace {

void append_u_escape(std::string& out, unsigned unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(unit >> shift) & 0xF]);
}

// Everything outside space..tilde is escaped, so the text is plain ASCII. Ill-formed bytes
// come out as U+FFFD.
void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '"' || byte == '\\') out.push_back('\\');
            out.push_back(static_cast<char>(byte));
            ++pos;
            continue;
        }
        const char32_t code_point = text::next_code_point(text, pos);
        switch (code_point) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (code_point >= 0x10000) {
                    const char32_t offset = code_point - 0x10000;
                    append_u_escape(out, 0xD800 + (offset >> 10));
                    append_u_escape(out, 0xDC00 + (offset & 0x3FF));
                } else {
                    append_u_escape(out, code_point);
                }
        }
    }
    out.push_back('"');
}

// A number read beyond the double range goes back out as it came; an infinity or NaN that no
// text stands for has no JSON form and is written as null.
void write_number(std::string& out, const Value& value) {
    if (const std::string* text = value.out_of_range_text()) {
        out += *text;
        return;
    }
    const double number = value.as_double();
    if (std::isfinite(number)) {
        out += text::shortest_double(number);
    } else {
        out += "null";
    }
}

void write_scalar(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::null:
            out += "null";
            break;
        case Value::Kind::boolean:
            out += value.as_bool() ? "true" : "false";
            break;
        case Value::Kind::integer:
            out += value.as_integer().digits;
            break;
        case Value::Kind::number:
            write_number(out, value);
            break;
        case Value::Kind::string:
            write_string(out, value.as_string());
            break;
        case Value::Kind::array:
        case Value::Kind::object:
            break;
    }
}

void write_compact_to(std::string& out, const Value& value) {
    if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const Value& item : value.as_array()) {
            if (!first) out += ", ";
            first = false;
            write_compact_to(out, item);
        }
        out.push_back(']');
    } else if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.as_object()) {
            if (!first) out += ", ";
            first = false;
            write_string(out, key);
            out += ": ";
            write_compact_to(out, member);
        }
        out.push_back('}');
    } else {
        write_scalar(out, value);
    }
}

class IndentedWriter {
public:
    explicit IndentedWriter(std::string_view newline) : newline_(newline) {}

    void write(const Value& value, std::size_t depth) {
        if (value.is_array() && !value.as_array().empty()) {
            out_.push_back('[');
            bool first = true;
            for (const Value& item : value.as_array()) {
                begin_line(first, depth + 1);
                write(item, depth + 1);
            }
            end_container(depth, ']');
        } else if (value.is_object() && !value.as_object().empty()) {
            out_.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.as_object()) {
                begin_line(first, depth + 1);
                write_string(out_, key);
                out_ += ": ";
                write(member, depth + 1);
            }
            end_container(depth, '}');
        } else if (value.is_array()) {
            out_ += "[]";
        } else if (value.is_object()) {
            out_ += "{}";
        } else {
            write_scalar(out_, value);
        }
    }

    std::string take() { return std::move(out_); }

private:
    void begin_line(bool& first, std::size_t depth) {
        if (!first) out_.push_back(',');
        first = false;
        out_ += newline_;
        out_.append(depth * 2, ' ');
    }

    void end_container(std::size_t depth, char close) {
        out_ += newline_;
        out_.append(depth * 2, ' ');
        out_.push_back(close);
    }

    std::string_view newline_;
    std::string out_;
};

}  // namespace

std::string write_compact(const Value& value) {
    std::string out;
    write_compact_to(out, value);
    return out;
}

std::string write_indented(const Value& value, std::string_view newline) {
    IndentedWriter writer(newline);
    writer.write(value, 0);
    return writer.take();
}

}  // namespace quillbarrow::json
