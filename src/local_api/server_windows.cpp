#include <winsock2.h>

#include "local_api/server_platform.hpp"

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

std::optional<boost::asio::ip::tcp::acceptor> share_listener(boost::asio::ip::tcp::acceptor&,
                                                             boost::asio::io_context&,
                                                             boost::system::error_code&) {
    // A socket belongs to one I/O completion port, so one loop serves.
    return std::nullopt;
}

void release_free_memory() {
    // The process heap returns large free blocks to the system by itself.
}

std::optional<std::size_t> raise_descriptor_limit() {
    // Windows has no per-process limit on sockets comparable to a descriptor limit.
    return std::nullopt;
}

}  // namespace quillbarrow::local_api
