#include "local_api/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "local_api/connection.hpp"
#include "local_api/handler_pool.hpp"
#include "local_api/listen_failure.hpp"
#include "local_api/server_platform.hpp"

namespace quillbarrow::local_api {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The pause after a failed accept, so that running out of descriptors doesn't spin.
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{20};
// More event loops than this wake each other for every connection and get slower.
constexpr std::size_t MAX_IO_THREADS = 4;
// Descriptors kept free for the configuration file, child processes' pipes and the cloud
// client: a quarter of the limit, at least this many.
constexpr std::size_t MIN_DESCRIPTOR_RESERVE = 64;

std::size_t default_io_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_IO_THREADS);
}

// The cap on open connections: the options' cap, kept below the descriptor limit with a
// reserve for files and child processes.
std::size_t connection_cap(std::size_t wanted) {
    std::size_t cap = std::max<std::size_t>(wanted, 1);
    if (const auto descriptors = raise_descriptor_limit()) {
        const std::size_t reserve = std::max(MIN_DESCRIPTOR_RESERVE, *descriptors / 4);
        const std::size_t usable = *descriptors > 2 * reserve
                                       ? *descriptors - reserve
                                       : std::max<std::size_t>(*descriptors / 2, 1);
        cap = std::min(cap, usable);
    }
    return cap;
}

// One event loop, on its own thread: it accepts on its own descriptor of the shared listening
// socket (the kernel hands each connection to one loop) and serves what it accepted; past the
// connection cap it makes room among its own connections. Loops share nothing but the handler
// pool and the count of places under the cap. Everything here belongs to the loop's thread.
struct Loop {
    Loop(const LocalHandler& handler, HandlerPool& pool, ConnectionLimits limits,
         ConnectionPlaces& places)
        : connections(io, handler, pool, limits, places) {}

    // Declared before the I/O context so that it outlives the connections in its handlers.
    Connections connections;
    asio::io_context io{1};
    std::optional<tcp::acceptor> acceptor;
    asio::steady_timer accept_pause{io};
    tcp::endpoint peer;  // filled in by the pending accept
    std::thread thread;  // the loops after the first; the first runs on run()'s caller
};

class Server {
public:
    Server(const std::string& host, unsigned short port, LocalHandler local_handler,
           ServerOptions server_options);
    ~Server();

    unsigned short port() const { return local_endpoint_.port(); }
    std::size_t connection_limit() const { return places_.cap; }
    std::size_t open_connections() const { return places_.taken.load(std::memory_order_relaxed); }
    std::size_t waiting_requests() const { return pool_.waiting(); }
    void run();
    void stop();

private:
    Loop& add_loop();
    void start_accept(Loop& loop);
    void on_accept(Loop& loop, const error_code& ec, tcp::socket socket);
    static void run_loop(Loop& loop);
    static void shut_down(Loop& loop);

    const LocalHandler handler_;
    const ServerOptions options_;
    ConnectionPlaces places_;
    tcp::endpoint local_endpoint_;
    std::vector<std::unique_ptr<Loop>> loops_;

    // Guards stopping_ and run_state_.
    std::mutex mutex_;
    std::condition_variable run_ended_;
    bool stopping_ = false;
    enum class RunState { not_started, running, ended } run_state_ = RunState::not_started;

    // Last, so destroyed first: its tasks hold connections of the loops.
    HandlerPool pool_;
};

Server::Server(const std::string& host, unsigned short port, LocalHandler local_handler,
               ServerOptions server_options)
    : handler_(std::move(local_handler)),
      options_(server_options),
      places_(connection_cap(server_options.max_connections)),
      pool_(server_options.handler_threads, server_options.handler_queue,
            server_options.handler_idle_time) {
    error_code ec;
    auto check = [&] {
        if (ec) throw ListenFailure(ec, host, port);
    };
    const auto address = asio::ip::make_address(host, ec);
    check();
    const tcp::endpoint endpoint(address, port);
    Loop& first = add_loop();
    tcp::acceptor& listener = first.acceptor.emplace(first.io);
    listener.open(endpoint.protocol(), ec);
    check();
    set_listener_options(listener, ec);
    check();
    listener.bind(endpoint, ec);
    check();
    listener.listen(asio::socket_base::max_listen_connections, ec);
    check();
    local_endpoint_ = listener.local_endpoint(ec);
    check();

    // Every loop needs its own descriptor of the listener; where the system can't share one
    // between event loops (Windows), there is one loop.
    const std::size_t wanted =
        options_.io_threads == 0 ? default_io_threads() : options_.io_threads;
    while (loops_.size() < wanted) {
        Loop& loop = add_loop();
        std::optional<tcp::acceptor> shared = share_listener(listener, loop.io, ec);
        if (ec || !shared) {
            loops_.pop_back();
            break;
        }
        loop.acceptor = std::move(shared);
    }
    for (auto& loop : loops_) loop->connections.set_local_port(local_endpoint_.port());
}

Loop& Server::add_loop() {
    loops_.push_back(std::make_unique<Loop>(
        handler_, pool_, ConnectionLimits{options_.idle_timeout, options_.head_timeout}, places_));
    return *loops_.back();
}

Server::~Server() {
    stop();
    std::unique_lock lock(mutex_);
    run_ended_.wait(lock, [this] { return run_state_ != RunState::running; });
}

void Server::run() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || run_state_ != RunState::not_started) return;
        run_state_ = RunState::running;
    }
    // Each loop's accept is under way before its thread runs it, so that no loop finds itself
    // without work and ends at once.
    for (auto& loop : loops_) start_accept(*loop);
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        Loop& loop = *loops_[i];
        try {
            loop.thread = std::thread([&loop] { run_loop(loop); });
        } catch (const std::system_error&) {
            // Without its thread the loop takes no connections; the others serve.
            error_code ignored;
            loop.acceptor->close(ignored);
        }
    }
    run_loop(*loops_[0]);

    // Stopped, and the first loop has nothing left: wait for the others and the handlers.
    for (auto& loop : loops_) {
        if (loop->thread.joinable()) loop->thread.join();
    }
    pool_.join();
    std::lock_guard lock(mutex_);
    run_state_ = RunState::ended;
    run_ended_.notify_all();
}

void Server::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        if (run_state_ == RunState::not_started) {
            // No loop runs: nothing but the listener to close.
            for (auto& loop : loops_) {
                error_code ignored;
                if (loop->acceptor) loop->acceptor->close(ignored);
            }
        } else {
            for (auto& loop : loops_) {
                asio::post(loop->io, [target = loop.get()] { shut_down(*target); });
            }
        }
    }
    pool_.stop();
}

void Server::shut_down(Loop& loop) {
    error_code ignored;
    if (loop.acceptor) loop.acceptor->close(ignored);
    loop.accept_pause.cancel();
    loop.connections.close_idle();
}

void Server::run_loop(Loop& loop) {
    for (;;) {
        try {
            loop.io.run();
            return;
        } catch (...) {
            // Every handler catches its own failures; whatever else escapes ends only the
            // connection it belonged to.
        }
    }
}

void Server::start_accept(Loop& loop) {
    if (!loop.acceptor || !loop.acceptor->is_open()) return;
    loop.acceptor->async_accept(loop.peer, [this, &loop](const error_code& ec, tcp::socket socket) {
        on_accept(loop, ec, std::move(socket));
    });
}

void Server::on_accept(Loop& loop, const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;  // closed: stopping
    if (ec) {
        // Out of descriptors, or the like: try again shortly.
        loop.accept_pause.expires_after(ACCEPT_RETRY_PAUSE);
        loop.accept_pause.async_wait([this, &loop](const error_code& paused) {
            if (!paused) start_accept(loop);
        });
        return;
    }
    loop.connections.admit(std::move(socket), loop.peer);
    start_accept(loop);
}

}  // namespace

struct LocalServer::Impl {
    Impl(const std::string& host, unsigned short port, LocalHandler handler, ServerOptions options)
        : server(host, port, std::move(handler), options) {}
    Server server;
};

LocalServer::LocalServer(const std::string& host, unsigned short port, LocalHandler handler,
                         ServerOptions options)
    : impl_(std::make_unique<Impl>(host, port, std::move(handler), options)) {}

LocalServer::~LocalServer() = default;

unsigned short LocalServer::port() const {
    return impl_->server.port();
}

std::size_t LocalServer::connection_limit() const {
    return impl_->server.connection_limit();
}

std::size_t LocalServer::open_connections() const {
    return impl_->server.open_connections();
}

std::size_t LocalServer::waiting_requests() const {
    return impl_->server.waiting_requests();
}

void LocalServer::run() {
    impl_->server.run();
}

void LocalServer::stop() {
    impl_->server.stop();
}

}  // namespace quillbarrow::local_api
