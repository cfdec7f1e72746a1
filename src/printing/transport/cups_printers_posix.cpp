#include "printing/transport/cups_printers.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/system_name.hpp"
#include "printing/transport/lpstat.hpp"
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

    std::vector<std::string> discover_printers() override {
        try {
            const ProcessResult result =
                run_process({"lpstat", "-p"}, {}, timeouts_.lpstat, tool_environment());
            // Standard error holds only complaints, which are dropped unread.
            return lpstat_printer_names(result.standard_output);
        } catch (const std::exception&) {
            return {};
        }
    }

    // Three listings: the printers with their state (-p -l), the queues that refuse jobs (-a)
    // and the jobs waiting (-o). A listing that fails leaves its part at the default.
    std::vector<PrinterState> printer_states() override {
        std::vector<LpstatPrinter> printers;
        try {
            printers = lpstat_printers(lpstat({"-l", "-p"}).standard_output);
        } catch (const std::exception&) {
            return {};
        }
        std::set<std::string> refusing;
        std::map<std::string, std::size_t, std::less<>> waiting;
        try {
            for (std::string& queue : lpstat_refusing_queues(lpstat({"-a"}).standard_output))
                refusing.insert(std::move(queue));
        } catch (const std::exception&) {
        }
        try {
            for (const std::string& id : lpstat_job_ids(lpstat({"-o"}).standard_output))
                ++waiting[std::string(cups_job_queue(id))];
        } catch (const std::exception&) {
        }
        std::vector<PrinterState> states;
        for (const LpstatPrinter& printer : printers) {
            const auto count = waiting.find(printer.name);
            states.push_back(cups_printer_state(printer, !refusing.contains(printer.name),
                                                count == waiting.end() ? 0 : count->second));
        }
        return states;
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

    // CUPS keeps a job in `lpstat -o` until it has finished with it. The listing's exit status
    // tells an empty queue from a scheduler that didn't answer.
    std::vector<JobProgress> job_progress(const std::vector<SystemJob>& jobs) override {
        std::vector<JobProgress> progress(jobs.size());
        if (jobs.empty()) return progress;
        std::set<std::string, std::less<>> queued;
        try {
            const ProcessResult result = lpstat({"-o"});
            if (result.exit_code != 0) return progress;
            for (std::string& id : lpstat_job_ids(result.standard_output))
                queued.insert(std::move(id));
        } catch (const std::exception&) {
            return progress;
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            progress[i].stage = queued.contains(jobs[i].system_job) ? JobProgress::Stage::waiting
                                                                    : JobProgress::Stage::printed;
        }
        return progress;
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
            return {lp_request_id(text::decode_lossy(result.standard_output)), job.size()};
        }
        const std::string message = text::decode_lossy(result.standard_error);
        const std::string_view trimmed = text::trim(message);
        throw std::runtime_error(trimmed.empty() ? std::string("lp failed") : std::string(trimmed));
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
