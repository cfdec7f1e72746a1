#include "json/value.hpp"

#include <functional>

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

bool Value::as_bool() const {
    if (!is_bool()) wrong_kind("a boolean");
    return std::get<bool>(data_);
}

const Integer& Value::as_integer() const {
    if (!is_integer()) wrong_kind("an integer");
    return std::get<Integer>(data_);
}

double Value::as_double() const {
    if (!is_double()) wrong_kind("a double");
    return std::get<double>(data_);
}

const std::string& Value::as_string() const {
    if (!is_string()) wrong_kind("a string");
    return std::get<std::string>(data_);
}

const Array& Value::as_array() const {
    if (!is_array()) wrong_kind("an array");
    return std::get<Array>(data_);
}

Array& Value::as_array() {
    if (!is_array()) wrong_kind("an array");
    return std::get<Array>(data_);
}

const Object& Value::as_object() const {
    if (!is_object()) wrong_kind("an object");
    return std::get<Object>(data_);
}

Object& Value::as_object() {
    if (!is_object()) wrong_kind("an object");
    return std::get<Object>(data_);
}

const Value* Value::find(std::string_view key) const {
    return is_object() ? std::get<Object>(data_).find(key) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
    return a.data_ == b.data_;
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
