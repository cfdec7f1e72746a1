#include <poll.h>

#include <cerrno>

#include "local_api/socket_io.hpp"

namespace quillbarrow::local_api {

void set_listener_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

std::size_t receive_some(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer,
                         std::chrono::milliseconds idle_timeout, boost::system::error_code& ec) {
    // SO_RCVTIMEO doesn't help here: Asio's blocking read polls again after EAGAIN. Waiting
    // with poll() first means the read that follows never blocks.
    pollfd entry{socket.native_handle(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(idle_timeout.count()));
        if (ready > 0) break;
        if (ready == 0) {
            ec = boost::asio::error::timed_out;
            return 0;
        }
        if (errno != EINTR) {
            ec.assign(errno, boost::system::system_category());
            return 0;
        }
    }
    return socket.read_some(buffer, ec);
}

}  // namespace quillbarrow::local_api
