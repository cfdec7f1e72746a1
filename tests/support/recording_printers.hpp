#pragma once

// A PrinterAccess that records raw jobs and A4 invoices instead of printing them. Printer checks
// and the A4 route behave as on a real system: no name fails with "No printer selected", and an
// invoice goes through the real invoice entry point, drawn on a recording device context, so a
// receipt the invoice refuses fails as it would when printed.

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "printing/a4_invoice.hpp"
#include "printing/printers.hpp"
#include "support/recording_device_context.hpp"

namespace quillbarrow::testing {

class RecordingPrinters final : public printing::PrinterAccess {
public:
    struct RawJob {
        std::string data;
        std::string printer;
    };

    explicit RecordingPrinters(std::vector<std::string> printers = {})
        : printers_(std::move(printers)) {}

    std::vector<std::string> discover_printers() override {
        std::lock_guard lock(mutex_);
        ++discoveries_;
        return printers_;
    }

    std::vector<printing::PrinterState> printer_states() override {
        std::vector<printing::PrinterState> states;
        for (const std::string& name : discover_printers()) states.push_back({name});
        return states;
    }

    // Each job gets the id "<printer>-<n>", and counts as printed once asked about.
    printing::Submission print_raw(std::string_view data,
                                   const std::optional<std::string>& printer) override {
        if (!printer || printer->empty()) throw std::runtime_error("No printer selected");
        std::lock_guard lock(mutex_);
        if (failure_) throw std::runtime_error(*failure_);
        raw_jobs_.push_back({std::string(data), *printer});
        return {*printer + "-" + std::to_string(raw_jobs_.size() + a4_jobs_.size()), data.size()};
    }

    std::vector<printing::JobProgress> job_progress(
        const std::vector<printing::SystemJob>& jobs) override {
        return std::vector<printing::JobProgress>(
            jobs.size(), printing::JobProgress{printing::JobProgress::Stage::printed, {}});
    }

    struct A4Job {
        json::Value receipt;
        std::string printer;
    };

    printing::Submission print_a4_document(const json::Value& receipt,
                                           const std::optional<std::string>& printer) override {
        RecordingDeviceContextFactory device;
        printing::print_a4_document(receipt, printer, device);
        std::lock_guard lock(mutex_);
        a4_jobs_.push_back({receipt, *printer});
        return {*printer + "-" + std::to_string(raw_jobs_.size() + a4_jobs_.size()), {}};
    }

    // Makes every later print_raw fail with this message.
    void fail_with(std::string message) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(message);
    }

    int discoveries() const {
        std::lock_guard lock(mutex_);
        return discoveries_;
    }

    std::vector<RawJob> raw_jobs() const {
        std::lock_guard lock(mutex_);
        return raw_jobs_;
    }

    std::vector<A4Job> a4_jobs() const {
        std::lock_guard lock(mutex_);
        return a4_jobs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> printers_;
    std::vector<RawJob> raw_jobs_;
    std::vector<A4Job> a4_jobs_;
    std::optional<std::string> failure_;
    int discoveries_ = 0;
};

}  // namespace quillbarrow::testing
