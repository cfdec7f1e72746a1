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

void FakePrinters::set_states(std::vector<printing::PrinterState> states) {
    std::lock_guard lock(mutex_);
    states_ = std::move(states);
}

void FakePrinters::set_progress(const std::string& system_job, printing::JobProgress progress) {
    std::lock_guard lock(mutex_);
    progress_[system_job] = std::move(progress);
}

int FakePrinters::progress_queries() const {
    std::lock_guard lock(mutex_);
    return progress_queries_;
}

int FakePrinters::state_queries() const {
    std::lock_guard lock(mutex_);
    return state_queries_;
}

std::vector<std::string> FakePrinters::discover_printers() {
    std::lock_guard lock(mutex_);
    return printers_;
}

std::vector<printing::PrinterState> FakePrinters::printer_states() {
    std::lock_guard lock(mutex_);
    ++state_queries_;
    if (states_) return *states_;
    std::vector<printing::PrinterState> states;
    for (const std::string& name : printers_) states.push_back({name});
    return states;
}

printing::Submission FakePrinters::print_raw(std::string_view data,
                                             const std::optional<std::string>& printer) {
    std::lock_guard lock(mutex_);
    if (!printer || printer->empty()) throw std::runtime_error("No printer selected");
    if (failure_) throw std::runtime_error(*failure_);
    raw_jobs_.push_back({std::string(data), printer});
    return {*printer + "-" + std::to_string(raw_jobs_.size() + a4_jobs_.size()), data.size()};
}

printing::Submission FakePrinters::print_a4_document(const json::Value& receipt,
                                                     const std::optional<std::string>& printer) {
    std::lock_guard lock(mutex_);
    if (!printer || printer->empty()) throw std::runtime_error("No printer selected");
    if (failure_) throw std::runtime_error(*failure_);
    a4_jobs_.push_back(receipt);
    return {*printer + "-" + std::to_string(raw_jobs_.size() + a4_jobs_.size()), {}};
}

std::vector<printing::JobProgress> FakePrinters::job_progress(
    const std::vector<printing::SystemJob>& jobs) {
    std::lock_guard lock(mutex_);
    ++progress_queries_;
    std::vector<printing::JobProgress> answers;
    for (const printing::SystemJob& job : jobs) {
        const auto set = progress_.find(job.system_job);
        answers.push_back(set != progress_.end()
                              ? set->second
                              : printing::JobProgress{printing::JobProgress::Stage::waiting, {}});
    }
    return answers;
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
