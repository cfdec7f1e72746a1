#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "json/value.hpp"

namespace quillbarrow::json {

namespace {

using boost::json::error_code;
using boost::json::string_view;

bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

// Integers that fit 64 bits are held as such ("-0" becomes 0); longer ones keep their digits.
Value make_integer(std::string_view text) {
    std::int64_t small = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), small);
    if (error == std::errc{} && end == text.data() + text.size()) return Value(small);
    return Value(Integer{std::string(text)});
}

}  // namespace

namespace detail {

// Builds Values from the parser's events. The items of every open array wait on one shared
// stack, so that each array is allocated once at its exact size when it closes; open objects
// and their pending keys sit on a stack of frames.
class ValueBuilder {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    Value take_result() { return std::move(result_); }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_array_begin(error_code&) {
        frames_.push_back(Frame{false, items_.size(), {}, {}});
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        const std::size_t first_item = frames_.back().first_item;
        Array array;
        if (first_item == 0) {
            // The array holds the whole stack: it takes the stack's storage rather than a copy.
            array.swap(items_);
        } else {
            const auto first = items_.begin() + static_cast<std::ptrdiff_t>(first_item);
            array.assign(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
            items_.erase(first, items_.end());
        }
        frames_.pop_back();
        add(Value(std::move(array)));
        return true;
    }
    bool on_object_begin(error_code&) {
        frames_.push_back(Frame{true, 0, {}, {}});
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        Value object(std::move(frames_.back().object));
        frames_.pop_back();
        add(std::move(object));
        return true;
    }

    bool on_key_part(string_view part, std::size_t, error_code&) {
        pending_.append(part.data(), part.size());
        return true;
    }
    bool on_key(string_view part, std::size_t, error_code&) {
        pending_.append(part.data(), part.size());
        frames_.back().key = std::move(pending_);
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
        std::size_t first_item;  // arrays: where their items start on items_
        Object object;
        std::string key;
    };

    // Every number arrives here with its full text; integers beyond 64 bits come as doubles.
    bool on_number(string_view part, double approximate) {
        pending_.append(part.data(), part.size());
        if (is_integer_text(pending_)) {
            add(make_integer(pending_));
        } else {
            add(make_double(pending_, approximate));
        }
        pending_.clear();
        return true;
    }

    // The correctly rounded double of a number text, with signed zeros below the double range.
    // Beyond it the number keeps its text. `approximate` is the parser's own reading, used only
    // to tell overflow from underflow.
    static Value make_double(const std::string& text, double approximate) {
        double value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec == std::errc::result_out_of_range) {
            if (std::abs(approximate) >= 1) return Value::big_number(text);
            return Value(text.front() == '-' ? -0.0 : 0.0);
        }
        if (result.ec != std::errc{}) return Value(approximate);
        return Value(value);
    }

    void add(Value value) {
        if (frames_.empty()) {
            result_ = std::move(value);
        } else if (Frame& top = frames_.back(); top.is_object) {
            // A repeated key keeps its first position and takes the latest value.
            top.object.set(std::move(top.key), std::move(value));
        } else {
            items_.push_back(std::move(value));
        }
    }

    std::vector<Frame> frames_;
    std::vector<Value> items_;
    std::string pending_;  // the key, string or number text being read
    Value result_;
};

}  // namespace detail

Value parse(std::string_view text) {
    if (text.empty()) throw ParseError("Invalid JSON: empty text");

    boost::json::parse_options options;
    options.max_depth = MAX_DEPTH;
    boost::json::basic_parser<detail::ValueBuilder> parser(options);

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
