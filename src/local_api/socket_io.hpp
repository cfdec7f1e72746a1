#pragma once

// The socket calls that differ between platforms: listener options and reads with an idle
// time-out (synchronous Asio reads have none of their own).

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>

namespace quillbarrow::local_api {

// Options set on the listener before it binds: SO_REUSEADDR on POSIX, SO_EXCLUSIVEADDRUSE on
// Windows. Either way no second listener can take the port while this one holds it.
void set_listener_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// Reads what is available (at least one byte), waiting at most `idle_timeout` for it. On
// failure returns 0 and sets `ec`: boost::asio::error::timed_out after the wait,
// boost::asio::error::eof when the peer closed its side.
std::size_t receive_some(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer,
                         std::chrono::milliseconds idle_timeout, boost::system::error_code& ec);

}  // namespace quillbarrow::local_api
