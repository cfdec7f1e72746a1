#pragma once

// The failures the connector's layers throw. Each carries the message that the page, the log or
// the cloud service is shown (what()), a kind that says what failed, and, where the system gave
// one, the system's own error (errno, GetLastError()), kept as fmt's system_error keeps it.
//
// The kind is for the records of failures: a failed print's /jobs record, its log line and the
// status page say whether the printer failed, no printer was selected or the receipt was refused,
// and a failed pairing's log line whether the service, the request or the configuration file was
// at fault. The local API's answers don't depend on it: each endpoint answers every failure with
// its one status (the routing table's).
//
// Exceptions that don't derive from Error (a library's own, std::bad_alloc) are `unclassified`.

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillbarrow {

enum class ErrorKind {
    bad_request,   // what the caller sent breaks its rules: a request body, a receipt, a URL,
                   // a printer that isn't listed
    no_printer,    // the step needs a printer selection and none is made
    printer,       // the printer or the system's print path refused the job or failed
    storage,       // the configuration file can't be read or written
    service,       // the cloud service can't be asked, failed, refused, or answered nonsense
    unclassified,  // any other failure: a library's own exception, out of memory
};

// "bad_request", "no_printer", "printer", "storage", "service", "unclassified": the kind as
// /jobs and the log name it.
std::string_view kind_name(ErrorKind kind) noexcept;

class Error : public std::runtime_error {
public:
    // `message` is what() as it stands; `code` is the system's error behind it, if any.
    Error(ErrorKind kind, const std::string& message, std::error_code code = {});

    ErrorKind kind() const noexcept { return kind_; }
    // The system's error, or none (a false code).
    const std::error_code& code() const noexcept { return code_; }

private:
    ErrorKind kind_;
    std::error_code code_;
};

// An Error whose message is "<what>: <the system's text for code>", as std::system_error's.
Error system_failure(ErrorKind kind, std::string_view what, const std::error_code& code);

// An Error's kind; `unclassified` for any other exception.
ErrorKind kind_of(const std::exception& failure) noexcept;

// Runs `step` and returns what it returns. A failure that carries a kind leaves unchanged; any
// other std::exception leaves as an Error of `kind` with the same message (and the code of a
// std::system_error). For a layer whose contract makes every failure one kind (whatever the
// printer access or the HTTP client throws), applied where it is called.
template <typename Step>
decltype(auto) with_kind(ErrorKind kind, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const Error&) {
        throw;
    } catch (const std::system_error& failure) {
        throw Error(kind, failure.what(), failure.code());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        throw Error(kind, failure.what());
    }
}

}  // namespace quillbarrow
