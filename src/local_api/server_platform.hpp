#pragma once

// The listener, descriptor and memory calls that differ between platforms
// (server_posix.cpp, server_windows.cpp). Reads, writes and their deadlines are Asio's and
// its timers', the same everywhere (connection.cpp, server.cpp).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <optional>

namespace quillbarrow::local_api {

// Options set on the listener before it binds: SO_REUSEADDR on POSIX, SO_EXCLUSIVEADDRUSE on
// Windows. Either way no second listener can take the port while this one holds it.
void set_listener_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// An acceptor for `io` on the same listening socket (a duplicated descriptor on POSIX), so
// that each event loop accepts its own connections and the kernel hands each one to a single
// loop. None where a socket can't be shared between event loops (Windows): the server then
// runs one loop.
std::optional<boost::asio::ip::tcp::acceptor> share_listener(
    boost::asio::ip::tcp::acceptor& listener, boost::asio::io_context& io,
    boost::system::error_code& ec);

// Gives memory that the allocator holds free back to the system, after a crowd of
// connections has gone (glibc keeps it otherwise); a no-op where there is no such call.
void release_free_memory();

// Raises the soft limit on open descriptors to the hard limit where there is one, and returns
// the limit in force (none where sockets have no such small limit).
std::optional<std::size_t> raise_descriptor_limit();

}  // namespace quillbarrow::local_api
