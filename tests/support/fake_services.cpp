#include "support/fake_services.hpp"

#include <stdexcept>
#include <utility>

namespace quillbarrow::testing {

void FakePrinters::set_printers(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    printers_ = std::move(names);
}

void FakePrinters::set_failure(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

std::vector<FakePrinters::RawJob> FakePrinters::raw_jobs() const {
    std::lock_guard lock(mutex_);
    return raw_jobs_;
}

std::vector<json::Value> FakePrinters::a4_jobs() const {
    std::lock_guard lock(mutex_);
    return a4_jobs_;
}

std::vector<std::string> FakePrinters::discover_printers() {
    std::lock_guard lock(mutex_);
    return printers_;
}

void FakePrinters::print_raw(std::string_view data, const std::optional<std::string>& printer) {
    std::lock_guard lock(mutex_);
    if (!printer || printer->empty()) throw std::runtime_error("No printer selected");
    if (failure_) throw std::runtime_error(*failure_);
    raw_jobs_.push_back({std::string(data), printer});
}

void FakePrinters::print_a4_document(const json::Value& receipt,
                                     const std::optional<std::string>& printer) {
    std::lock_guard lock(mutex_);
    if (!printer || printer->empty()) throw std::runtime_error("No printer selected");
    if (failure_) throw std::runtime_error(*failure_);
    a4_jobs_.push_back(receipt);
}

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
