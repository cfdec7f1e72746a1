#include "support/fake_printers.hpp"

#include <stdexcept>
#include <utility>

namespace quillbarrow::testing {

FakePrinters::FakePrinters(std::vector<std::string> printers, DeviceMetrics page_metrics)
    : printers_(std::move(printers)), pages_(page_metrics) {}

void FakePrinters::set_printers(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    printers_ = std::move(names);
}

void FakePrinters::set_states(std::vector<printing::PrinterState> states) {
    std::lock_guard lock(mutex_);
    states_ = std::move(states);
}

void FakePrinters::set_failure(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

void FakePrinters::set_page_route(PageRoute route) {
    std::lock_guard lock(mutex_);
    page_route_ = route;
}

printing::PrinterAccess::PageRoute FakePrinters::page_route(const std::string&) {
    std::lock_guard lock(mutex_);
    return page_route_;
}

void FakePrinters::set_progress(const std::string& system_job, printing::JobProgress progress) {
    std::lock_guard lock(mutex_);
    progress_[system_job] = std::move(progress);
}

std::vector<FakePrinters::RawJob> FakePrinters::raw_jobs() const {
    std::lock_guard lock(mutex_);
    return raw_jobs_;
}

std::vector<std::string> FakePrinters::page_jobs() const {
    std::lock_guard lock(mutex_);
    return page_jobs_;
}

int FakePrinters::discoveries() const {
    std::lock_guard lock(mutex_);
    return discoveries_;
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
    ++discoveries_;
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
    const std::string& name = printing::selected_printer(printer);
    std::lock_guard lock(mutex_);
    if (failure_) throw std::runtime_error(*failure_);
    raw_jobs_.push_back({std::string(data), name});
    return {name + "-" + std::to_string(raw_jobs_.size()), data.size()};
}

std::unique_ptr<printing::DeviceContext> FakePrinters::page_device(const std::string& printer) {
    {
        std::lock_guard lock(mutex_);
        if (failure_) throw std::runtime_error(*failure_);
        page_jobs_.push_back(printer);
    }
    return pages_.create(printer);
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

}  // namespace quillbarrow::testing
