#pragma once

// An order-preserving JSON value.
//
// Objects keep their keys in the order they were read or first set, so that configuration files
// and payloads pass through the connector unchanged. Integers (number texts without '.', 'e' or
// 'E') keep their exact decimal digits at any size; every other number is a double.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillbarrow::json {

class Value;

// A failure to read JSON text; what() says what was wrong.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An integer kept as its decimal text: an optional '-' and digits without leading zeros.
// "-0" is normalised to "0".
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

class Value {
public:
    enum class Kind { null, boolean, integer, number, string, array, object };

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int i) : data_(Integer{std::to_string(i)}) {}
    Value(std::int64_t i) : data_(Integer{std::to_string(i)}) {}
    Value(std::uint64_t i) : data_(Integer{std::to_string(i)}) {}
    Value(Integer i) : data_(std::move(i)) {}
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_integer() const { return kind() == Kind::integer; }
    bool is_double() const { return kind() == Kind::number; }
    bool is_number() const { return is_integer() || is_double(); }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Accessors; each throws std::logic_error when the value is of another kind.
    bool as_bool() const;
    const Integer& as_integer() const;
    double as_double() const;
    const std::string& as_string() const;
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // The member of an object, or nullptr when this is not an object or lacks the key.
    const Value* find(std::string_view key) const;

    // Equal kinds and equal contents: an integer never equals a double, and NaN equals nothing.
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::nullptr_t, bool, Integer, double, std::string, Array, Object> data_;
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
// range read as infinities. Throws ParseError on any fault.
Value parse(std::string_view text);

// One line, with ", " between items and ": " between key and value. Characters outside
// space..tilde are escaped (\n \r \t \b \f, else \u with four lower-case hex digits, surrogate
// pairs above U+FFFF). Doubles are the shortest text that reads back the same; infinities and
// not-a-number are written as Infinity, -Infinity and NaN.
std::string write_compact(const Value& value);

// The configuration file form: indented by 2 spaces a level, ": " between key and value, empty
// containers as {} and [], no trailing line break. `newline` separates the lines.
std::string write_indented(const Value& value, std::string_view newline = "\n");

}  // namespace quillbarrow::json
