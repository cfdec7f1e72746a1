#pragma once

// A CUPS scheduler of the test's own: `cupsd -f` with its configuration, spool, state and logs
// in a temporary directory, listening only on a unix socket there, logging every request. Raw
// queues print through a capture backend that copies each job's bytes to a file, or through a
// backend script of the test's. The scheduler is stopped (SIGTERM,
// then SIGKILL) and reaped when the object goes, whatever the test's outcome.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

class PrivateCupsd {
public:
    // Starts the scheduler and waits until it accepts connections. Throws with a clear message
    // when cupsd isn't installed or doesn't come up.
    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // The CUPS_SERVER value that reaches this scheduler.
    const std::string& server() const { return socket_; }

    // Adds an enabled raw queue (any name that CUPS takes, UTF-8 included); the returned file
    // receives each job's bytes. With a printer description (a PPD file), the queue is that
    // PostScript printer instead, and the file receives what CUPS's filters made of each job.
    std::filesystem::path add_raw_queue(const std::string& name,
                                        const std::filesystem::path& description = {});

    // Adds an enabled queue with its own device, such as "socket://127.0.0.1:9" (CUPS's socket
    // backend, from the Debian package cups): raw, or the printer of `description`.
    void add_device_queue(const std::string& name, const std::string& device_uri,
                          const std::filesystem::path& description = {},
                          const std::vector<std::string>& options = {});

    // Adds an enabled raw queue whose backend is the shell script `script`, run for each job
    // with the job on its standard input and the backend's arguments; what it writes to
    // standard error is what a backend tells the scheduler ("STATE: +media-empty-error", "ERROR:
    // ..."), and its exit status the backend's. `options` are lpadmin's -o settings
    // ("printer-error-policy=abort-job").
    void add_backend_queue(const std::string& name, const std::string& script,
                           const std::vector<std::string>& options = {});

    // Cancels a job ("Receipt-12") as `cancel` does.
    void cancel_job(const std::string& job_id);

    // How many IPP requests of one operation ("CUPS-Get-Printers", "Get-Job-Attributes") the
    // scheduler has answered so far, from its access log.
    std::size_t ipp_requests(std::string_view operation) const;

    // Makes a queue refuse new jobs with `reason` as its state message.
    void reject_jobs(const std::string& name, const std::string& reason);

    // Stops a queue with `reason` as its state message, which `lpstat -p` shows indented on
    // the line after the queue's own.
    void disable_queue(const std::string& name, const std::string& reason);

    // The contents of a queue's output file once the job has been written, polling for at most
    // `timeout`; throws with the scheduler's log when nothing arrives.
    std::string wait_for_output(const std::filesystem::path& file,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    // Runs cupsdisable or cupsreject on a queue with a reason.
    void administer(const std::string& tool, const std::string& verb, const std::string& name,
                    const std::string& reason) const;
    void write_configuration() const;
    void start();
    void wait_until_ready() const;
    void stop() noexcept;
    std::string log_text() const;

    TempDir root_;
    std::string socket_;
    pid_t pid_ = -1;
    int queue_count_ = 0;
};

}  // namespace quillbarrow::testing
