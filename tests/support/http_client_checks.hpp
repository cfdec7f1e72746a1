#pragma once

// Requests and failure checks shared by the tests of the system HTTP client.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "cloud/http_client.hpp"

namespace quillbarrow::testing {

// The message of a request that must fail; a test failure when it doesn't.
inline std::string failure_of(cloud::HttpClient& client, const cloud::HttpRequest& request) {
    try {
        client.post(request);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "the request did not fail";
    return "";
}

// A JSON POST of {} to `url` with a credential header that no message may show.
inline cloud::HttpRequest post_to(std::string url) {
    cloud::HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}, {"X-Print-Bridge-Token", "s3cret"}};
    request.body = "{}";
    return request;
}

}  // namespace quillbarrow::testing
