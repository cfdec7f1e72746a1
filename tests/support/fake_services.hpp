#pragma once

// Simple stand-ins for the outside world: printers that record what they are sent, an HTTP
// client that answers from a queue, and a Services over a temporary configuration directory.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/http_client.hpp"
#include "config/config.hpp"
#include "services.hpp"
#include "support/fake_printers.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

// Answers each post with the next queued response, or throws the queued failure; throws
// "no response queued" when the queue is empty. Thread-safe.
class FakeHttpClient : public cloud::HttpClient {
public:
    void queue_response(cloud::HttpResponse response);
    void queue_failure(std::string message);
    std::vector<cloud::HttpRequest> requests() const;

    cloud::HttpResponse post(const cloud::HttpRequest& request) override;

private:
    struct Answer {
        std::optional<cloud::HttpResponse> response;
        std::string failure;
    };
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<cloud::HttpRequest> requests_;
};

// Services over a fresh temporary app directory and the fakes above.
struct FakeServices {
    explicit FakeServices(std::string system_name = "Linux");

    TempDir app_dir;
    config::ConfigFile config;
    FakePrinters printers;
    FakeHttpClient http;
    Services services;
};

}  // namespace quillbarrow::testing
