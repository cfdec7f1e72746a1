#pragma once

// An order-preserving JSON value.
//
// Objects keep their keys in the order they were read or first set, so that configuration files
// and payloads pass through the connector unchanged. Integers (number texts without '.', 'e' or
// 'E') keep their exact decimal digits at any size; every other number is a double, and one
// beyond the double range also keeps the text it was read with, so that it is written back as
// it came.
//
// A value takes 16 bytes. Booleans, doubles and integers that fit 64 bits live inside it;
// strings, longer integers, arrays and objects are allocated, except when empty, so that large
// arrays of small values cost little more than their text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbarrow::json {

class Value;

// A failure to read JSON text; what() says what was wrong.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An integer as its decimal text: an optional '-' and digits without leading zeros. "-0" is
// normalised to "0".
struct Integer {
    std::string digits;
    friend bool operator==(const Integer&, const Integer&) = default;
};

using Array = std::vector<Value>;

// A JSON object whose members keep their insertion order. Large objects keep a key index, so
// keys must not be changed through iterators (values may be). Equality compares the members in
// order.
class Object {
public:
    using Member = std::pair<std::string, Value>;
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    Object();
    Object(std::initializer_list<Member> members);
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    // The member's value, or nullptr when the key is absent.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Replaces the value of an existing key in place, or appends the key at the end.
    void set(std::string key, Value value);
    // The value of key, appending a null member first when the key is absent.
    Value& operator[](std::string_view key);

    // Defined after Value: their bodies need Member to be a complete type.
    std::size_t size() const;
    bool empty() const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Member> members_;
    // Index for large objects, so that lookups and duplicate keys stay cheap.
    struct Index;
    std::unique_ptr<Index> index_;
    void reindex();
};

namespace detail {
class ValueBuilder;
}

class Value {
public:
    enum class Kind { null, boolean, integer, number, string, array, object };

    Value() noexcept {}  // null
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : tag_(Tag::boolean) { payload_.boolean = b; }
    Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) noexcept : tag_(Tag::small_integer) { payload_.small_integer = i; }
    Value(std::uint64_t i);
    Value(Integer i);
    Value(double d) noexcept : tag_(Tag::number) { payload_.number = d; }
    Value(std::string s);
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}
    Value(Array a);
    Value(Object o);

    Value(const Value& other);
    Value(Value&& other) noexcept : tag_(other.tag_), payload_(other.payload_) {
        other.tag_ = Tag::null;
    }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { release(); }

    Kind kind() const noexcept;
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_integer() const { return kind() == Kind::integer; }
    bool is_double() const { return kind() == Kind::number; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Accessors; each throws std::logic_error when the value is of another kind. An integer's
    // digits are made on request, so as_integer() gives a copy.
    bool as_bool() const;
    Integer as_integer() const;
    double as_double() const;
    const std::string& as_string() const;
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // The text a number beyond the double range was read with ("1e400"), which the writers
    // write in its place; nullptr for every other value. as_double() gives its infinity.
    const std::string* out_of_range_text() const;

    // The member of an object, or nullptr when this is not an object or lacks the key.
    const Value* find(std::string_view key) const;

    // Equal kinds and equal contents: an integer never equals a double, and NaN equals nothing.
    friend bool operator==(const Value& a, const Value& b);

private:
    friend class detail::ValueBuilder;

    // How the value is held. Integers that fit 64 bits are always small ones, so two integers
    // are equal exactly when they are held alike and hold the same.
    enum class Tag : unsigned char {
        null,
        boolean,
        small_integer,  // payload_.small_integer
        big_integer,    // payload_.text: the digits
        number,         // payload_.number
        big_number,     // payload_.text: a number beyond the double range, as read
        string,         // payload_.text; nullptr is ""
        array,          // payload_.array; nullptr is []
        object,         // payload_.object; nullptr is {}
    };
    union Payload {
        bool boolean;
        std::int64_t small_integer;
        double number;
        std::string* text;
        Array* array;
        Object* object;
    };

    // A number beyond the double range, with the text it was read with.
    static Value big_number(std::string text);

    void release() noexcept;

    Tag tag_ = Tag::null;
    Payload payload_{};
};

inline std::size_t Object::size() const {
    return members_.size();
}
inline bool Object::empty() const {
    return members_.empty();
}
inline Object::iterator Object::begin() {
    return members_.begin();
}
inline Object::iterator Object::end() {
    return members_.end();
}
inline Object::const_iterator Object::begin() const {
    return members_.begin();
}
inline Object::const_iterator Object::end() const {
    return members_.end();
}

// An array of strings, in their order.
Array string_array(std::vector<std::string> strings);

// The text as a string, or null when there is none.
Value string_or_null(const std::optional<std::string>& text);

// The deepest nesting of arrays and objects that parse() accepts.
inline constexpr std::size_t MAX_DEPTH = 512;

// Reads one JSON text (UTF-8, no byte-order mark, nothing but white space after the value).
// A duplicate key keeps its first position and takes its last value. Numbers beyond the double
// range read as infinities that keep their text; numbers too small for a double read as zeros
// of their sign. Throws ParseError on any fault.
Value parse(std::string_view text);

// One line, with ", " between items and ": " between key and value. Characters outside
// space..tilde are escaped (\n \r \t \b \f, else \u with four lower-case hex digits, surrogate
// pairs above U+FFFF). Integers are their digits; doubles are the shortest text that reads back
// the same, and a number read beyond the double range is the text it was read with. An infinity
// or not-a-number that no text stands for is written as null, as JavaScript does, so that the
// output is always JSON.
std::string write_compact(const Value& value);

// The configuration file form: indented by 2 spaces a level, ": " between key and value, empty
// containers as {} and [], no trailing line break. `newline` separates the lines.
std::string write_indented(const Value& value, std::string_view newline = "\n");

}  // namespace quillbarrow::json
