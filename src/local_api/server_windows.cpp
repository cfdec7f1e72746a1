#include <winsock2.h>

#include "local_api/socket_io.hpp"

namespace quillbarrow::local_api {

void set_listener_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    // SO_REUSEADDR on Windows would let another process bind the same port; exclusive use
    // is the safe form.
    const BOOL exclusive = TRUE;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
        ec.assign(::WSAGetLastError(), boost::system::system_category());
    }
}

std::size_t receive_some(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer,
                         std::chrono::milliseconds idle_timeout, boost::system::error_code& ec) {
    // A blocking recv on Windows honours SO_RCVTIMEO and then fails with WSAETIMEDOUT, which
    // is boost::asio::error::timed_out.
    const DWORD timeout_ms = static_cast<DWORD>(idle_timeout.count());
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
                     reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms) != 0) {
        ec.assign(::WSAGetLastError(), boost::system::system_category());
        return 0;
    }
    return socket.read_some(buffer, ec);
}

}  // namespace quillbarrow::local_api
