#include "json/value_text.hpp"

#include "text/numbers.hpp"

namespace quillbarrow::json {

bool is_false_like(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::null:
            return true;
        case Value::Kind::boolean:
            return !value.as_bool();
        case Value::Kind::integer:
            return value.as_integer().digits == "0";
        case Value::Kind::number:
            return value.as_double() == 0.0;
        case Value::Kind::string:
            return value.as_string().empty();
        case Value::Kind::array:
            return value.as_array().empty();
        case Value::Kind::object:
            return value.as_object().empty();
    }
    return true;
}

bool is_true(const Value* value) {
    return value != nullptr && value->is_bool() && value->as_bool();
}

std::string text_of(const Value* value) {
    if (value == nullptr || is_false_like(*value)) return "";
    switch (value->kind()) {
        case Value::Kind::string:
            return value->as_string();
        case Value::Kind::integer:
            return value->as_integer().digits;
        case Value::Kind::number:
            return text::shortest_double(value->as_double());
        case Value::Kind::boolean:
            return "true";
        default:
            return write_compact(*value);
    }
}

}  // namespace quillbarrow::json
