#include "json/value.hpp"

#include <functional>
#include <unordered_map>

namespace quillbarrow::json {

namespace {

// Below this many members a linear scan is faster than hashing.
constexpr std::size_t INDEX_THRESHOLD = 16;

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
        return std::hash<std::string_view>{}(key);
    }
};

[[noreturn]] void wrong_kind(const char* expected) {
    throw std::logic_error(std::string("JSON value is not ") + expected);
}

}  // namespace

struct Object::Index {
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> positions;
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
    if (this != &other) {
        members_ = other.members_;
        reindex();
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept = default;

Object::~Object() = default;

void Object::reindex() {
    if (members_.size() < INDEX_THRESHOLD) {
        index_.reset();
        return;
    }
    auto index = std::make_unique<Index>();
    index->positions.reserve(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i)
        index->positions.emplace(members_[i].first, i);
    index_ = std::move(index);
}

const Value* Object::find(std::string_view key) const {
    if (index_) {
        const auto found = index_->positions.find(key);
        return found == index_->positions.end() ? nullptr : &members_[found->second].second;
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
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
    if (index_) {
        index_->positions.emplace(members_.back().first, members_.size() - 1);
    } else if (members_.size() >= INDEX_THRESHOLD) {
        reindex();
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

}  // namespace quillbarrow::json
