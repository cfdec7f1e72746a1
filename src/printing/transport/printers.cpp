/*
 * Gives printer conditions their words and PrinterAccess its defaults, those of a transport that
 * prints raw jobs only: the page route is none, and both page calls throw. A caller that asks
 * page_route first and follows its answer doesn't meet those throws. PrinterAccessWrapper owns
 * another PrinterAccess and hands its calls on unchanged, results and exceptions alike.
 */
#include "printing/transport/printers.hpp"

#include <stdexcept>
#include <utility>

namespace quillbarrow::printing {

std::string_view condition_name(PrinterCondition condition) {
    switch (condition) {
        case PrinterCondition::ready:
            return "ready";
        case PrinterCondition::printing:
            return "printing";
        case PrinterCondition::paused:
            return "paused";
        case PrinterCondition::not_accepting:
            return "not accepting";
        case PrinterCondition::offline:
            return "offline";
        case PrinterCondition::error:
            return "error";
        case PrinterCondition::unknown:
            return "unknown";
    }
    return "ready";
}

// A transport that overrides this to answer `device` or `document` must override page_device or
// print_document with it, or the job ends in the throw below.
PrinterAccess::PageRoute PrinterAccess::page_route(const std::string&) {
    return PageRoute::none;
}

std::unique_ptr<DeviceContext> PrinterAccess::page_device(const std::string&) {
    throw std::runtime_error("This printer connection takes no drawn pages");
}

Submission PrinterAccess::print_document(const PrintDocument&, const std::string&) {
    throw std::runtime_error("This printer connection takes no documents");
}

// Takes ownership of the target, which must not be null: the calls below dereference it unchecked.
PrinterAccessWrapper::PrinterAccessWrapper(std::unique_ptr<PrinterAccess> target)
    : target_(std::move(target)) {}

std::vector<std::string> PrinterAccessWrapper::discover_printers() {
    return target_->discover_printers();
}

std::vector<PrinterState> PrinterAccessWrapper::printer_states() {
    return target_->printer_states();
}

Submission PrinterAccessWrapper::print_raw(std::string_view data,
                                           const std::optional<std::string>& printer) {
    return target_->print_raw(data, printer);
}

// Forwarded like the pure virtual calls, although the base has a default: inheriting that default
// would answer `none` and hide the target's own route.
PrinterAccess::PageRoute PrinterAccessWrapper::page_route(const std::string& printer) {
    return target_->page_route(printer);
}

std::unique_ptr<DeviceContext> PrinterAccessWrapper::page_device(const std::string& printer) {
    return target_->page_device(printer);
}

Submission PrinterAccessWrapper::print_document(const PrintDocument& document,
                                                const std::string& printer) {
    return target_->print_document(document, printer);
}

std::vector<JobProgress> PrinterAccessWrapper::job_progress(const std::vector<SystemJob>& jobs) {
    return target_->job_progress(jobs);
}

}  // namespace quillbarrow::printing
