#include "support/fake_services.hpp"

#include <stdexcept>
#include <utility>

namespace quillbarrow::testing {

void FakeHttpClient::queue_response(cloud::HttpResponse response) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(response), {}});
}

void FakeHttpClient::queue_failure(std::string message) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::nullopt, std::move(message)});
}

std::vector<cloud::HttpRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

cloud::HttpResponse FakeHttpClient::post(const cloud::HttpRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (answers_.empty()) throw std::runtime_error("no response queued");
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    if (!answer.response) throw std::runtime_error(answer.failure);
    return std::move(*answer.response);
}

FakeServices::FakeServices(std::string system_name)
    : config(app_dir.path()), services{config, printers, http, std::move(system_name)} {}

}  // namespace quillbarrow::testing
