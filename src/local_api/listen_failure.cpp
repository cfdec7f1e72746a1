#include "local_api/listen_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

namespace quillbarrow::local_api {
namespace {

// The words for an error, or "" when there are none plainer than the system's text.
std::string_view listen_failure_words(const boost::system::error_code& error) {
    // Asio names each error by the platform's own code (EADDRINUSE, WSAEADDRINUSE, ...).
    if (error == boost::asio::error::address_in_use) {
        return "another program already listens there, perhaps a connector that is already "
               "running";
    }
    if (error == boost::asio::error::access_denied) {
        return "the system refuses this port to the connector: another program holds it for "
               "its own use, or the system keeps it reserved";
    }
    if (error == boost::system::errc::address_not_available) {
        return "this computer has no such address (for 127.0.0.1: its loopback network is down)";
    }
    return {};
}

}  // namespace

ListenFailure::ListenFailure(const boost::system::error_code& error, std::string_view host,
                             unsigned short port)
    : std::system_error(static_cast<std::error_code>(error)) {
    message_ = "Cannot listen on " + std::string(host) + ":" + std::to_string(port);
    const std::string_view words = listen_failure_words(error);
    if (words.empty()) {
        message_ += ": " + error.message();
    } else {
        message_ += " because " + std::string(words) + " (" + error.message() + ")";
    }
}

}  // namespace quillbarrow::local_api
