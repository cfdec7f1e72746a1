#pragma once

// The failure to listen on the local API's address, worded for whoever reads the log: the
// common causes in words a shop's IT person can act on, with the system's own text after them.

#include <boost/system/error_code.hpp>

#include <string>
#include <string_view>
#include <system_error>

namespace quillbarrow::local_api {

// A std::system_error that keeps the system's code, whose what() is
//   "Cannot listen on 127.0.0.1:8765 because another program already listens there, perhaps a
//    connector that is already running (Address already in use)"
// for a port in use (EADDRINUSE, WSAEADDRINUSE 10048), and likewise for a port the system
// refuses (EACCES, WSAEACCES 10013) and an address the computer doesn't have (EADDRNOTAVAIL,
// WSAEADDRNOTAVAIL 10049); for any other error "Cannot listen on 127.0.0.1:8765: <its text>".
class ListenFailure : public std::system_error {
public:
    ListenFailure(const boost::system::error_code& error, std::string_view host,
                  unsigned short port);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace quillbarrow::local_api
