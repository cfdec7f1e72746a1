#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <limits>

#include "json/value.hpp"

namespace quillbarrow::json {

namespace {

using boost::json::error_code;
using boost::json::string_view;

bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

Integer make_integer(std::string_view text) {
    return Integer{std::string(text == "-0" ? std::string_view("0") : text)};
}

// The correctly rounded double of a JSON number text, with infinities past the double range
// and signed zeros below it. `approximate` is the parser's own reading, used only to tell
// overflow from underflow.
double make_double(std::string_view text, double approximate) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        const bool negative = text.front() == '-';
        if (std::abs(approximate) >= 1) {
            value = std::numeric_limits<double>::infinity();
        } else {
            value = 0.0;
        }
        return negative ? -value : value;
    }
    if (result.ec != std::errc{}) return approximate;
    return value;
}

// Builds Values from the parser's events. Containers under construction sit on a stack.
class Builder {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    Value take_result() { return std::move(result_); }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_array_begin(error_code&) {
        stack_.push_back(Frame{false, {}, {}, {}});
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        Value array(std::move(stack_.back().array));
        stack_.pop_back();
        add(std::move(array));
        return true;
    }
    bool on_object_begin(error_code&) {
        stack_.push_back(Frame{true, {}, {}, {}});
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        Value object(std::move(stack_.back().object));
        stack_.pop_back();
        add(std::move(object));
        return true;
    }

    bool on_key_part(string_view part, std::size_t, error_code&) {
        pending_.append(part.data(), part.size());
        return true;
    }
    bool on_key(string_view part, std::size_t, error_code&) {
        pending_.append(part.data(), part.size());
        stack_.back().key = std::move(pending_);
        pending_.clear();
        return true;
    }
    bool on_string_part(string_view part, std::size_t, error_code&) {
        pending_.append(part.data(), part.size());
        return true;
    }
    bool on_string(string_view part, std::size_t, error_code&) {
        pending_.append(part.data(), part.size());
        add(Value(std::move(pending_)));
        pending_.clear();
        return true;
    }

    bool on_number_part(string_view part, error_code&) {
        pending_.append(part.data(), part.size());
        return true;
    }
    bool on_int64(std::int64_t, string_view part, error_code&) { return on_number(part, 0); }
    bool on_uint64(std::uint64_t, string_view part, error_code&) { return on_number(part, 0); }
    bool on_double(double approximate, string_view part, error_code&) {
        return on_number(part, approximate);
    }

    bool on_bool(bool value, error_code&) {
        add(Value(value));
        return true;
    }
    bool on_null(error_code&) {
        add(Value());
        return true;
    }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    struct Frame {
        bool is_object;
        Array array;
        Object object;
        std::string key;
    };

    // Integers of any size arrive here with their full text, beyond 64 bits as doubles.
    bool on_number(string_view part, double approximate) {
        pending_.append(part.data(), part.size());
        if (is_integer_text(pending_)) {
            add(Value(make_integer(pending_)));
        } else {
            add(Value(make_double(pending_, approximate)));
        }
        pending_.clear();
        return true;
    }

    void add(Value value) {
        if (stack_.empty()) {
            result_ = std::move(value);
        } else if (Frame& top = stack_.back(); top.is_object) {
            // A repeated key keeps its first position and takes the latest value.
            top.object.set(std::move(top.key), std::move(value));
        } else {
            top.array.push_back(std::move(value));
        }
    }

    std::vector<Frame> stack_;
    std::string pending_;  // the key, string or number text being read
    Value result_;
};

}  // namespace

Value parse(std::string_view text) {
    if (text.empty()) throw ParseError("Invalid JSON: empty text");

    boost::json::parse_options options;
    options.max_depth = MAX_DEPTH;
    boost::json::basic_parser<Builder> parser(options);

    error_code error;
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), error);
    // On failure `consumed` is the offset of the offending byte.
    if (error) {
        throw ParseError("Invalid JSON: " + error.message() + " at offset " +
                         std::to_string(consumed));
    }
    if (consumed < text.size()) {
        throw ParseError("Invalid JSON: unexpected text after the value at offset " +
                         std::to_string(consumed));
    }
    return parser.handler().take_result();
}

}  // namespace quillbarrow::json
