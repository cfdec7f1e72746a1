#include "json/value.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

namespace quillbarrow::json {

namespace {

// Below this many members a linear scan is faster than hashing.
constexpr std::size_t INDEX_THRESHOLD = 16;

std::size_t hash_key(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

[[noreturn]] void wrong_kind(const char* expected) {
    throw std::logic_error(std::string("JSON value is not ") + expected);
}

}  // namespace

// An open-addressing table of member positions. It holds no copies of the keys, only each
// member's hash, so it stays valid when the member vector reallocates.
struct Object::Index {
    static constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

    std::vector<std::size_t> hashes;  // one per member, in member order
    std::vector<std::size_t> slots;   // member position + 1; 0 is an empty slot

    explicit Index(const std::vector<Member>& members) {
        hashes.reserve(members.size());
        for (const Member& member : members) hashes.push_back(hash_key(member.first));
        rebuild(members.size() * 2);
    }

    std::size_t find(const std::vector<Member>& members, std::string_view key,
                     std::size_t hash) const {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t slot = hash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
            const std::size_t position = slots[slot] - 1;
            if (hashes[position] == hash && members[position].first == key) return position;
        }
        return NOT_FOUND;
    }

    // Records the member just appended at the end. On failure the index is as it was.
    void add(std::size_t hash) {
        hashes.push_back(hash);
        if (hashes.size() * 2 <= slots.size()) {
            place(slots, hashes.size() - 1);
            return;
        }
        try {
            rebuild(hashes.size() * 2);
        } catch (...) {
            hashes.pop_back();
            throw;
        }
    }

private:
    void rebuild(std::size_t minimum_slots) {
        std::size_t size = 32;
        while (size < minimum_slots) size *= 2;
        std::vector<std::size_t> fresh(size, 0);
        for (std::size_t position = 0; position < hashes.size(); ++position) place(fresh, position);
        slots = std::move(fresh);
    }

    void place(std::vector<std::size_t>& table, std::size_t position) const {
        const std::size_t mask = table.size() - 1;
        std::size_t slot = hashes[position] & mask;
        while (table[slot] != 0) slot = (slot + 1) & mask;
        table[slot] = position + 1;
    }
};

Object::Object() = default;

Object::Object(std::initializer_list<Member> members) {
    for (const Member& member : members) set(member.first, member.second);
}

Object::Object(const Object& other) : members_(other.members_) {
    reindex();
}

Object::Object(Object&& other) noexcept = default;

Object& Object::operator=(const Object& other) {
    // Copy first, so that a failure leaves this object and its index untouched.
    if (this != &other) *this = Object(other);
    return *this;
}

Object& Object::operator=(Object&& other) noexcept = default;

Object::~Object() = default;

void Object::reindex() {
    if (members_.size() < INDEX_THRESHOLD) {
        index_.reset();
    } else {
        index_ = std::make_unique<Index>(members_);
    }
}

const Value* Object::find(std::string_view key) const {
    if (index_) {
        const std::size_t position = index_->find(members_, key, hash_key(key));
        return position == Index::NOT_FOUND ? nullptr : &members_[position].second;
    }
    for (const Member& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

void Object::set(std::string key, Value value) {
    if (!index_) {
        if (Value* existing = find(key)) {
            *existing = std::move(value);
            return;
        }
        members_.emplace_back(std::move(key), std::move(value));
        if (members_.size() >= INDEX_THRESHOLD) reindex();
        return;
    }
    const std::size_t hash = hash_key(key);
    if (const std::size_t position = index_->find(members_, key, hash);
        position != Index::NOT_FOUND) {
        members_[position].second = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
    try {
        index_->add(hash);
    } catch (...) {
        members_.pop_back();
        throw;
    }
}

Value& Object::operator[](std::string_view key) {
    if (Value* existing = find(key)) return *existing;
    set(std::string(key), Value());
    return members_.back().second;
}

bool operator==(const Object& a, const Object& b) {
    return a.members_ == b.members_;
}

// Large arrays of small values cost little more than their text only while this holds.
static_assert(sizeof(Value) == 16);

Value::Value(std::uint64_t i) {
    if (i <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        tag_ = Tag::small_integer;
        payload_.small_integer = static_cast<std::int64_t>(i);
    } else {
        payload_.text = new std::string(std::to_string(i));
        tag_ = Tag::big_integer;
    }
}

Value::Value(Integer i) {
    // Digits that a 64-bit integer writes back alike are held as that integer.
    const std::string& digits = i.digits;
    std::int64_t small = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), small);
    if (error == std::errc{} && end == digits.data() + digits.size() &&
        std::to_string(small) == digits) {
        tag_ = Tag::small_integer;
        payload_.small_integer = small;
    } else {
        payload_.text = new std::string(std::move(i.digits));
        tag_ = Tag::big_integer;
    }
}

Value::Value(std::string s) {
    payload_.text = s.empty() ? nullptr : new std::string(std::move(s));
    tag_ = Tag::string;
}

Value::Value(Array a) {
    payload_.array = a.empty() ? nullptr : new Array(std::move(a));
    tag_ = Tag::array;
}

Value::Value(Object o) {
    payload_.object = o.empty() ? nullptr : new Object(std::move(o));
    tag_ = Tag::object;
}

Value Value::big_number(std::string text) {
    Value value;
    value.payload_.text = new std::string(std::move(text));
    value.tag_ = Tag::big_number;
    return value;
}

Value::Value(const Value& other) : payload_(other.payload_) {
    // The pointer copied above is replaced by a copy of what it points to before tag_ says that
    // this value owns anything, so a failed copy leaves nothing to release.
    switch (other.tag_) {
        case Tag::big_integer:
        case Tag::big_number:
        case Tag::string:
            if (other.payload_.text) payload_.text = new std::string(*other.payload_.text);
            break;
        case Tag::array:
            if (other.payload_.array) payload_.array = new Array(*other.payload_.array);
            break;
        case Tag::object:
            if (other.payload_.object) payload_.object = new Object(*other.payload_.object);
            break;
        default:
            break;
    }
    tag_ = other.tag_;
}

Value& Value::operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        release();
        tag_ = other.tag_;
        payload_ = other.payload_;
        other.tag_ = Tag::null;
    }
    return *this;
}

void Value::release() noexcept {
    switch (tag_) {
        case Tag::big_integer:
        case Tag::big_number:
        case Tag::string:
            delete payload_.text;
            break;
        case Tag::array:
            delete payload_.array;
            break;
        case Tag::object:
            delete payload_.object;
            break;
        default:
            break;
    }
    tag_ = Tag::null;
}

Value::Kind Value::kind() const noexcept {
    switch (tag_) {
        case Tag::null:
            return Kind::null;
        case Tag::boolean:
            return Kind::boolean;
        case Tag::small_integer:
        case Tag::big_integer:
            return Kind::integer;
        case Tag::number:
        case Tag::big_number:
            return Kind::number;
        case Tag::string:
            return Kind::string;
        case Tag::array:
            return Kind::array;
        case Tag::object:
            return Kind::object;
    }
    return Kind::null;
}

bool Value::as_bool() const {
    if (!is_bool()) wrong_kind("a boolean");
    return payload_.boolean;
}

Integer Value::as_integer() const {
    if (tag_ == Tag::small_integer) return Integer{std::to_string(payload_.small_integer)};
    if (tag_ == Tag::big_integer) return Integer{*payload_.text};
    wrong_kind("an integer");
}

double Value::as_double() const {
    if (tag_ == Tag::number) return payload_.number;
    if (tag_ == Tag::big_number) {
        const double infinity = std::numeric_limits<double>::infinity();
        return payload_.text->starts_with('-') ? -infinity : infinity;
    }
    wrong_kind("a double");
}

const std::string& Value::as_string() const {
    static const std::string empty;
    if (!is_string()) wrong_kind("a string");
    return payload_.text ? *payload_.text : empty;
}

const Array& Value::as_array() const {
    static const Array empty;
    if (!is_array()) wrong_kind("an array");
    return payload_.array ? *payload_.array : empty;
}

Array& Value::as_array() {
    if (!is_array()) wrong_kind("an array");
    if (!payload_.array) payload_.array = new Array();
    return *payload_.array;
}

const Object& Value::as_object() const {
    static const Object empty;
    if (!is_object()) wrong_kind("an object");
    return payload_.object ? *payload_.object : empty;
}

Object& Value::as_object() {
    if (!is_object()) wrong_kind("an object");
    if (!payload_.object) payload_.object = new Object();
    return *payload_.object;
}

const std::string* Value::out_of_range_text() const {
    return tag_ == Tag::big_number ? payload_.text : nullptr;
}

const Value* Value::find(std::string_view key) const {
    return is_object() ? as_object().find(key) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
    using Tag = Value::Tag;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Value::Kind::null:
            return true;
        case Value::Kind::boolean:
            return a.payload_.boolean == b.payload_.boolean;
        case Value::Kind::integer:
            if (a.tag_ != b.tag_) return false;
            return a.tag_ == Tag::small_integer
                       ? a.payload_.small_integer == b.payload_.small_integer
                       : *a.payload_.text == *b.payload_.text;
        case Value::Kind::number:
            return a.as_double() == b.as_double();
        case Value::Kind::string:
            return a.as_string() == b.as_string();
        case Value::Kind::array:
            return a.as_array() == b.as_array();
        case Value::Kind::object:
            return a.as_object() == b.as_object();
    }
    return false;
}

Array string_array(std::vector<std::string> strings) {
    Array array;
    array.reserve(strings.size());
    for (std::string& text : strings) array.emplace_back(std::move(text));
    return array;
}

Value string_or_null(const std::optional<std::string>& text) {
    if (text) return Value(*text);
    return Value(nullptr);
}

}  // namespace quillbarrow::json
