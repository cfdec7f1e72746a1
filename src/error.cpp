#include "error.hpp"

namespace quillbarrow {

Error::Error(ErrorKind kind, const std::string& message, std::error_code code)
    : std::runtime_error(message), kind_(kind), code_(code) {}

Error system_failure(ErrorKind kind, std::string_view what, const std::error_code& code) {
    std::string message(what);
    message.append(": ").append(code.message());
    return Error(kind, message, code);
}

std::string_view kind_name(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::bad_request:
            return "bad_request";
        case ErrorKind::no_printer:
            return "no_printer";
        case ErrorKind::printer:
            return "printer";
        case ErrorKind::storage:
            return "storage";
        case ErrorKind::service:
            return "service";
        case ErrorKind::unclassified:
            break;
    }
    return "unclassified";
}

ErrorKind kind_of(const std::exception& failure) noexcept {
    if (const auto* error = dynamic_cast<const Error*>(&failure)) return error->kind();
    return ErrorKind::unclassified;
}

}  // namespace quillbarrow
