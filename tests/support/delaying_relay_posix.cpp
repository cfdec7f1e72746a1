#include "support/delaying_relay.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quillbarrow::testing {
namespace {

// How often the threads look at the stop flag while they wait.
constexpr int POLL_MILLISECONDS = 50;

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

platform::FileDescriptor unix_socket() {
    platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open()) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    return socket;
}

// Copies what is waiting on `from` to `to`; false once `from` has ended or `to` is gone.
bool pass_on(int from, int to) {
    std::array<char, 65536> buffer{};
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got <= 0) return false;
    for (ssize_t sent = 0; sent < got;) {
        const ssize_t wrote =
            ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        sent += wrote;
    }
    return true;
}

}  // namespace

DelayingRelay::DelayingRelay(std::filesystem::path target, std::chrono::milliseconds delay)
    : path_((dir_ / "relay.sock").string()),
      target_(std::move(target)),
      delay_(delay),
      listener_(unix_socket()) {
    const sockaddr_un address = address_of(path_);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(listener_.get(), 4096) != 0) {
        throw std::runtime_error("relay: " + std::string(std::strerror(errno)));
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayingRelay::~DelayingRelay() {
    stopping_ = true;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& connection : connections_) connection.join();
}

void DelayingRelay::accept_loop() {
    while (!stopping_) {
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, POLL_MILLISECONDS) <= 0) continue;
        platform::FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.is_open()) continue;
        ++accepted_;
        std::lock_guard lock(mutex_);
        connections_.emplace_back(
            [this, client = std::move(client)]() mutable { relay(std::move(client)); });
    }
}

void DelayingRelay::relay(platform::FileDescriptor client) {
    const auto until = std::chrono::steady_clock::now() + delay_;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    platform::FileDescriptor server = unix_socket();
    const sockaddr_un address = address_of(target_.string());
    if (stopping_ ||
        ::connect(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return;
    std::array<pollfd, 2> ends{pollfd{client.get(), POLLIN, 0}, pollfd{server.get(), POLLIN, 0}};
    while (!stopping_) {
        if (::poll(ends.data(), ends.size(), POLL_MILLISECONDS) <= 0) continue;
        if (ends[0].revents != 0 && !pass_on(client.get(), server.get())) return;
        if (ends[1].revents != 0 && !pass_on(server.get(), client.get())) return;
    }
}

}  // namespace quillbarrow::testing
