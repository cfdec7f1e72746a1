#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quillbarrow::testing {

// The message of the std::runtime_error that `action` throws; "(no failure)" when it throws
// none.
template <typename Action>
std::string failure_of(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no failure)";
}

}  // namespace quillbarrow::testing
