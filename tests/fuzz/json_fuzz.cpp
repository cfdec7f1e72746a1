// The JSON reader and writers on arbitrary bytes.
//
// Whatever parse() accepts must survive both writers: the compact text and the indented text
// (with either line ending) read back to the same value, signed zeros and the text of numbers
// beyond the double range included, and writing is stable. Nothing the writers produce may be
// refused by the parser. Independently, the raw input taken as a string must come back from the
// compact writer as its lossy UTF-8 decoding.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "text/utf8.hpp"

namespace json = quillbarrow::json;
namespace text = quillbarrow::text;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "json fuzz invariant broken: %s\n", what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  %.*s\n",
                     static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
    }
    std::abort();
}

// Stricter than operator==: doubles must also agree in sign, so that -0.0 and 0.0 differ.
bool same(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Value::Kind::null:
            return true;
        case json::Value::Kind::boolean:
            return a.as_bool() == b.as_bool();
        case json::Value::Kind::integer:
            return a.as_integer() == b.as_integer();
        case json::Value::Kind::number: {
            const std::string* a_text = a.out_of_range_text();
            const std::string* b_text = b.out_of_range_text();
            if ((a_text == nullptr) != (b_text == nullptr)) return false;
            if (a_text != nullptr && *a_text != *b_text) return false;
            return a.as_double() == b.as_double() &&
                   std::signbit(a.as_double()) == std::signbit(b.as_double());
        }
        case json::Value::Kind::string:
            return a.as_string() == b.as_string();
        case json::Value::Kind::array: {
            const json::Array& x = a.as_array();
            const json::Array& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!same(x[i], y[i])) return false;
            }
            return true;
        }
        case json::Value::Kind::object: {
            const json::Object& x = a.as_object();
            const json::Object& y = b.as_object();
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                if (i->first != j->first || !same(i->second, j->second)) return false;
            }
            return true;
        }
    }
    return false;
}

// Checks what parse() produced: numbers are finite unless they kept their text, integers are
// normalised, and strings and keys are UTF-8.
void check_parsed(const json::Value& value) {
    switch (value.kind()) {
        case json::Value::Kind::number: {
            const double number = value.as_double();
            if (std::isnan(number)) fail("parse produced NaN");
            if (std::isinf(number) != (value.out_of_range_text() != nullptr)) {
                fail("an infinity without its text, or a finite number with one");
            }
            return;
        }
        case json::Value::Kind::integer: {
            const std::string digits = value.as_integer().digits;
            const std::string_view magnitude =
                std::string_view(digits).substr(digits.starts_with('-') ? 1 : 0);
            if (magnitude.empty() || magnitude.find_first_not_of("0123456789") != magnitude.npos ||
                (magnitude.size() > 1 && magnitude.front() == '0') || digits == "-0") {
                fail("integer digits not normalised", digits);
            }
            return;
        }
        case json::Value::Kind::string:
            if (!text::is_valid_utf8(value.as_string())) fail("parsed string is not UTF-8");
            return;
        case json::Value::Kind::array:
            for (const json::Value& item : value.as_array()) check_parsed(item);
            return;
        case json::Value::Kind::object:
            for (const auto& [key, member] : value.as_object()) {
                if (!text::is_valid_utf8(key)) fail("parsed key is not UTF-8");
                check_parsed(member);
            }
            return;
        default:
            return;
    }
}

void check_ascii(std::string_view written, bool allow_line_breaks) {
    for (unsigned char c : written) {
        const bool line_break = c == '\n' || c == '\r';
        if ((c < 0x20 || c > 0x7e) && !(allow_line_breaks && line_break)) {
            fail("writer emitted a byte outside printable ASCII", written);
        }
    }
}

json::Value reparse(const std::string& written, const char* which) {
    try {
        return json::parse(written);
    } catch (const json::ParseError& error) {
        std::fprintf(stderr, "%s output does not parse: %s\n", which, error.what());
        fail("written JSON is not readable", written);
    }
}

void round_trip(const json::Value& value) {
    check_parsed(value);

    const std::string compact = json::write_compact(value);
    const std::string indented = json::write_indented(value, "\n");
    const std::string indented_crlf = json::write_indented(value, "\r\n");
    check_ascii(compact, false);
    check_ascii(indented, true);
    if (compact.find('\n') != std::string::npos) fail("compact text spans lines", compact);
    if (indented.ends_with('\n')) fail("indented text ends in a line break", indented);
    if (indented.find('\r') != std::string::npos) fail("LF-indented text holds CR", indented);

    // The CRLF form is the LF form with every line break widened.
    std::string widened;
    for (char c : indented) {
        if (c == '\n') widened += '\r';
        widened += c;
    }
    if (widened != indented_crlf) fail("CRLF indentation differs from LF indentation");

    const json::Value from_compact = reparse(compact, "compact");
    if (!same(from_compact, value)) fail("compact text reads back differently", compact);
    if (!(from_compact == value)) fail("operator== disagrees with a faithful round trip");
    if (json::write_compact(from_compact) != compact) fail("compact writing is not stable");

    if (!same(reparse(indented, "indented"), value)) {
        fail("indented text reads back differently", indented);
    }
    if (!same(reparse(indented_crlf, "CRLF-indented"), value)) {
        fail("CRLF-indented text reads back differently", indented_crlf);
    }
}

// Any bytes as a string value: the writer escapes everything outside ASCII and replaces
// ill-formed sequences, so the text reads back as the lossy decoding.
void raw_string(std::string_view bytes) {
    const std::string written = json::write_compact(json::Value(bytes));
    check_ascii(written, false);
    const json::Value back = reparse(written, "raw string");
    if (!back.is_string() || back.as_string() != text::decode_lossy(bytes)) {
        fail("raw string does not read back as its lossy decoding", written);
    }
    // As a key too.
    json::Object object;
    object.set(std::string(bytes), json::Value(nullptr));
    const json::Value keyed = reparse(json::write_compact(json::Value(std::move(object))), "key");
    if (!keyed.is_object() || keyed.as_object().size() != 1 ||
        keyed.as_object().begin()->first != text::decode_lossy(bytes)) {
        fail("raw key does not read back as its lossy decoding");
    }
}

// The input's bytes as doubles made in code, as the connector's own numbers are: whatever they
// hold (NaN and infinities included), the written text must parse, finite ones read back the
// same, and the others read back as null.
void doubles_from_bytes(std::string_view bytes) {
    json::Array numbers;
    for (std::size_t at = 0; at + sizeof(double) <= bytes.size(); at += sizeof(double)) {
        double number = 0;
        std::memcpy(&number, bytes.data() + at, sizeof number);
        numbers.emplace_back(number);
    }
    const json::Value value(numbers);
    const json::Value back = reparse(json::write_compact(value), "doubles");
    const json::Value back_indented = reparse(json::write_indented(value, "\r\n"), "doubles");
    if (!same(back, back_indented)) fail("the two writers disagree on doubles");
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const double number = numbers[i].as_double();
        const json::Value& read = back.as_array()[i];
        if (std::isfinite(number) ? !same(read, numbers[i]) : !read.is_null()) {
            fail("a double made in code does not read back", json::write_compact(value));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    json::Value value;
    bool parsed = false;
    try {
        value = json::parse(input);
        parsed = true;
    } catch (const json::ParseError&) {
    }
    if (parsed) {
        // The reader takes UTF-8 only.
        if (!text::is_valid_utf8(input)) fail("parse accepted ill-formed UTF-8");
        round_trip(value);
    }

    raw_string(input);
    doubles_from_bytes(input);
    return 0;
}
