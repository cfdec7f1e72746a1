#include "printing/transport/printer_set.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

namespace quillbarrow::printing {
namespace {

bool lists(PrinterAccess& transport, const std::string& printer) {
    std::vector<std::string> names;
    try {
        names = transport.discover_printers();
    } catch (const std::exception&) {
        // Discovery never fails; a transport that does anyway lists nothing.
    }
    return std::find(names.begin(), names.end(), printer) != names.end();
}

}  // namespace

PrinterSet::PrinterSet(std::vector<std::unique_ptr<PrinterAccess>> transports)
    : transports_(std::move(transports)) {
    if (transports_.empty()) throw std::invalid_argument("A printer set needs a transport");
}

std::vector<std::string> PrinterSet::discover_printers() {
    std::vector<std::string> printers;
    std::set<std::string, std::less<>> taken;
    for (const std::unique_ptr<PrinterAccess>& transport : transports_) {
        std::vector<std::string> names;
        try {
            names = transport->discover_printers();
        } catch (const std::exception&) {
        }
        for (std::string& name : names) {
            if (taken.insert(name).second) printers.push_back(std::move(name));
        }
    }
    return printers;
}

std::vector<PrinterState> PrinterSet::printer_states() {
    std::vector<PrinterState> states;
    std::set<std::string, std::less<>> taken;
    for (const std::unique_ptr<PrinterAccess>& transport : transports_) {
        std::vector<PrinterState> listed;
        try {
            listed = transport->printer_states();
        } catch (const std::exception&) {
        }
        for (PrinterState& state : listed) {
            if (taken.insert(state.name).second) states.push_back(std::move(state));
        }
    }
    return states;
}

std::size_t PrinterSet::transport_index(const std::string& printer) {
    for (std::size_t later = 1; later < transports_.size(); ++later) {
        if (!lists(*transports_[later], printer)) continue;
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (lists(*transports_[earlier], printer)) return earlier;
        }
        return later;
    }
    return 0;
}

Submission PrinterSet::print_raw(std::string_view data, const std::optional<std::string>& printer) {
    // "No printer selected" before any transport is asked.
    return transport_for(selected_printer(printer)).print_raw(data, printer);
}

PrinterAccess::PageRoute PrinterSet::page_route(const std::string& printer) {
    return transport_for(printer).page_route(printer);
}

std::unique_ptr<DeviceContext> PrinterSet::page_device(const std::string& printer) {
    return transport_for(printer).page_device(printer);
}

Submission PrinterSet::print_document(const PrintDocument& document, const std::string& printer) {
    return transport_for(printer).print_document(document, printer);
}

std::vector<JobProgress> PrinterSet::job_progress(const std::vector<SystemJob>& jobs) {
    // Each printer is routed once, however many of its jobs are followed.
    std::vector<std::vector<std::size_t>> positions(transports_.size());
    std::vector<std::pair<std::string, std::size_t>> routed;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto known = std::find_if(routed.begin(), routed.end(), [&](const auto& entry) {
            return entry.first == jobs[i].printer;
        });
        const std::size_t transport =
            known != routed.end()
                ? known->second
                : routed.emplace_back(jobs[i].printer, transport_index(jobs[i].printer)).second;
        positions[transport].push_back(i);
    }
    std::vector<JobProgress> progress(jobs.size());
    for (std::size_t transport = 0; transport < transports_.size(); ++transport) {
        if (positions[transport].empty()) continue;
        std::vector<SystemJob> own;
        for (const std::size_t i : positions[transport]) own.push_back(jobs[i]);
        std::vector<JobProgress> answers = transports_[transport]->job_progress(own);
        for (std::size_t k = 0; k < positions[transport].size() && k < answers.size(); ++k) {
            progress[positions[transport][k]] = std::move(answers[k]);
        }
    }
    return progress;
}

}  // namespace quillbarrow::printing
