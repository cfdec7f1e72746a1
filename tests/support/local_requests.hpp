#pragma once

// A request as the server hands it to an endpoint, for tests that call handlers directly.

#include <string>
#include <utility>
#include <vector>

#include "local_api/http.hpp"

namespace quillbarrow::testing {

inline local_api::Request make_request(
    std::string method, std::string target, std::string body = "",
    std::vector<std::pair<std::string, std::string>> headers = {}) {
    local_api::Request made;
    made.method = std::move(method);
    made.target = std::move(target);
    made.body = std::move(body);
    made.headers = std::move(headers);
    return made;
}

}  // namespace quillbarrow::testing
