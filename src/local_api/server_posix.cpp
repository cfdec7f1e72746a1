#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "local_api/server_platform.hpp"
#include "platform/file_descriptor.hpp"

namespace quillbarrow::local_api {

void set_listener_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

std::optional<boost::asio::ip::tcp::acceptor> share_listener(
    boost::asio::ip::tcp::acceptor& listener, boost::asio::io_context& io,
    boost::system::error_code& ec) {
    platform::FileDescriptor descriptor(::fcntl(listener.native_handle(), F_DUPFD_CLOEXEC, 0));
    if (!descriptor.is_open()) {
        ec.assign(errno, boost::system::system_category());
        return std::nullopt;
    }
    boost::asio::ip::tcp::acceptor shared(io);
    shared.assign(listener.local_endpoint(ec).protocol(), descriptor.get(), ec);
    if (ec) return std::nullopt;
    descriptor.release();  // the acceptor owns it now
    return shared;
}

void release_free_memory() {
    // A sanitizer's allocator holds the memory then, and glibc's trim of arenas that were never
    // set up crashed the connector under AddressSanitizer.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ::malloc_trim(0);
#endif
}

std::optional<std::size_t> raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    // Linux refuses more than its nr_open (2^20 by default) even when the hard limit is
    // unlimited; a million is plenty.
    constexpr rlim_t most = rlim_t{1} << 20;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? most : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return static_cast<std::size_t>(std::min(limit.rlim_cur, most));
    }
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return static_cast<std::size_t>(wanted);
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace quillbarrow::local_api
