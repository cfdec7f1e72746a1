#include "printing/transport/cups_printers.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/system_name.hpp"
#include "printing/transport/cups_ipp.hpp"
#include "printing/transport/lpstat.hpp"
#include "text/bounded.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {

using platform::current_environment;
using platform::Environment;
using platform::ProcessResult;
using platform::run_process;

namespace {

// The user's locale settings. Every one goes, not only LC_ALL's rivals: when a locale can't be
// loaded CUPS falls back to reading LC_CTYPE, LC_MESSAGES and LANG itself.
bool is_locale_variable(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_");
}

class CupsPrinters final : public PrinterAccess {
public:
    explicit CupsPrinters(CupsTimeouts timeouts)
        : timeouts_(timeouts), system_name_(platform::system_name()) {}

    // The queues of `lpstat -p` that `lpstat -e` names alone on a line (lpstat_queue_names),
    // so that no state message can pass for a printer.
    std::vector<std::string> discover_printers() override {
        try {
            // Standard error holds only complaints, which are dropped unread.
            const ProcessResult printers = lpstat({"-p"});
            const ProcessResult destinations = lpstat({"-e"});
            return lpstat_queue_names(printers.standard_output, destinations.standard_output);
        } catch (const std::exception&) {
            return {};
        }
    }

    // One CUPS-Get-Printers request; a scheduler that can't be asked gives an empty list.
    std::vector<PrinterState> printer_states() override {
        try {
            return cups_printer_states(ipp_queues(timeouts_.ipp));
        } catch (const std::exception&) {
            return {};
        }
    }

    Submission print_raw(std::string_view data,
                         const std::optional<std::string>& printer) override {
        // The name follows -d as an argument of its own, so lp reads it as the destination even
        // when it begins with "-".
        return submit({"lp", "-d", selected_printer(printer), "-o", "raw"}, data);
    }

    // Documents go without "-o raw", so that CUPS converts them for whatever printer the queue
    // drives, on their paper where the printer has it (CUPS fits the page to the printer's paper
    // otherwise).
    PageRoute page_route(const std::string&) override { return PageRoute::document; }

    Submission print_document(const PrintDocument& document, const std::string& printer) override {
        return submit({"lp", "-d", selected_printer(printer), "-t", std::string(document.title),
                       "-o", "media=" + std::string(document.paper)},
                      document.pdf);
    }

    // One Get-Job-Attributes per job, over one connection.
    std::vector<JobProgress> job_progress(const std::vector<SystemJob>& jobs) override {
        return ipp_job_progress(jobs, timeouts_.ipp);
    }

private:
    ProcessResult lpstat(std::vector<std::string> options) const {
        options.insert(options.begin(), "lpstat");
        return run_process(options, {}, timeouts_.lpstat, tool_environment());
    }

    // Runs lp with the job on its standard input and returns the request id it printed. A
    // failed run fails with lp's trimmed standard error, or "lp failed" when it wrote none.
    Submission submit(const std::vector<std::string>& arguments, std::string_view job) {
        const ProcessResult result = run_process(arguments, job, timeouts_.lp, tool_environment());
        if (result.exit_code == 0) {
            std::string id = lp_request_id(text::decode_lossy(result.standard_output));
            // Cut, it would name no job; the job is then taken as one without an id.
            if (id.size() > text::MAX_OUTSIDE_TEXT_BYTES) id.clear();
            return {std::move(id), job.size()};
        }
        const std::string message = text::decode_lossy(result.standard_error);
        const std::string_view trimmed = text::trim(message);
        throw std::runtime_error(trimmed.empty() ? std::string("lp failed")
                                                 : text::bounded(trimmed));
    }

    // Read afresh for each run, so that a changed CUPS_SERVER or PATH takes effect.
    Environment tool_environment() const {
        return cups_tool_environment(system_name_, current_environment());
    }

    CupsTimeouts timeouts_;
    std::string system_name_;
};

}  // namespace

Environment cups_tool_environment(std::string_view system_name, const Environment& inherited) {
    Environment environment;
    for (const std::string& entry : inherited) {
        if (!is_locale_variable(entry)) environment.push_back(entry);
    }
    if (system_name == "Darwin") {
        // CUPS on macOS always writes UTF-8 and takes its language from the user's preferred
        // languages, not from the locale, unless SOFTWARE is set: then it reads LANG.
        // en_US.UTF-8 is the locale every macOS release has (older ones lack C.UTF-8).
        environment.emplace_back("LC_ALL=en_US.UTF-8");
        environment.emplace_back("LANG=en_US.UTF-8");
        const bool has_software =
            std::any_of(environment.begin(), environment.end(),
                        [](const std::string& entry) { return entry.starts_with("SOFTWARE="); });
        if (!has_software) environment.emplace_back("SOFTWARE=");
    } else {
        // The C locale's messages in UTF-8 (glibc, musl, FreeBSD). Where it is missing, CUPS
        // still reads the variable's name, so its words stay English and its encoding UTF-8.
        environment.emplace_back("LC_ALL=C.UTF-8");
    }
    return environment;
}

std::unique_ptr<PrinterAccess> make_cups_printers(CupsTimeouts timeouts) {
    return std::make_unique<CupsPrinters>(timeouts);
}

std::unique_ptr<PrinterAccess> make_system_printers() {
    return make_cups_printers();
}

void check_printing_support() {}

}  // namespace quillbarrow::printing
