#include "local_api/server.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "connector.hpp"
#include "local_api/socket_io.hpp"
#include "local_api/wire.hpp"

namespace quillbarrow::local_api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// How long a connection may stay silent while its request is read.
constexpr std::chrono::seconds IDLE_TIMEOUT{60};
// After an answer given before the request was read to its end, how long the rest of it is
// read and dropped, so that closing doesn't reset the connection before the client reads it.
constexpr std::chrono::seconds LINGER_TIMEOUT{2};
constexpr std::size_t LINGER_MAX_BYTES = 1024 * 1024;
constexpr std::size_t READ_CHUNK = 16 * 1024;
// The pause after a failed accept, so that running out of descriptors doesn't spin.
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{20};

// Counts the connection threads still running, so that the server can wait for them.
class ConnectionCount {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void remove() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    void wait_until_none() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

// Holds one place in the count for as long as it lives.
class CountedConnection {
public:
    explicit CountedConnection(std::shared_ptr<ConnectionCount> count) : count_(std::move(count)) {
        count_->add();
    }
    CountedConnection(CountedConnection&& other) noexcept = default;
    CountedConnection& operator=(CountedConnection&&) = delete;
    ~CountedConnection() {
        if (count_) count_->remove();
    }

private:
    std::shared_ptr<ConnectionCount> count_;
};

// The client went quiet or away before its request was complete: nothing to answer.
class Abandoned : public std::exception {};

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6()) {
        text.append("[").append(address.to_string()).append("]");
    } else {
        text.append(address.to_string());
    }
    return text.append(":").append(std::to_string(endpoint.port()));
}

void report_failure(const std::string& remote, const char* what) {
    const std::string line = "request from " + remote + " failed: " + what + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

class Connection {
public:
    Connection(tcp::socket& socket, std::chrono::milliseconds idle_timeout)
        : socket_(socket), idle_timeout_(idle_timeout) {}

    // Reads one request. Throws ProtocolError for one the HTTP layer refuses, Abandoned when
    // the client closes or goes quiet first, and std::system_error for socket faults.
    Request read_request() {
        std::size_t head_end = std::string::npos;
        std::size_t searched = 0;
        while (head_end == std::string::npos) {
            if (buffer_.size() >= MAX_HEAD_BYTES) {
                throw ProtocolError(431, "Request header fields too large");
            }
            receive_more();
            // Empty lines before the request line are ignored.
            const auto start = buffer_.find_first_not_of("\r\n");
            buffer_.erase(0, start == std::string::npos ? buffer_.size() : start);
            head_end = find_head_end(buffer_, searched);
            searched = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
        }
        if (head_end > MAX_HEAD_BYTES) throw ProtocolError(431, "Request header fields too large");

        RequestHead head = parse_request_head(std::string_view(buffer_).substr(0, head_end));
        buffer_.erase(0, head_end);
        if (head.request.body_error) {
            // Without a length the end of the body is unknown: read nothing more.
            unread_input_ = true;
            buffer_.clear();
            return std::move(head.request);
        }
        const auto body_bytes = static_cast<std::size_t>(head.body_bytes);
        while (buffer_.size() < body_bytes) receive_more(body_bytes - buffer_.size());
        // Bytes past the body are never read; closing over them would reset the connection.
        if (buffer_.size() > body_bytes) unread_input_ = true;
        buffer_.resize(body_bytes);
        head.request.body = std::move(buffer_);
        return std::move(head.request);
    }

    void write(const Response& response) {
        http::response<http::string_body> message;
        message.version(10);
        message.result(static_cast<unsigned>(response.status));
        message.reason(reason_phrase(response.status));
        message.insert("Server", SERVER_NAME);
        message.insert("Date", http_date(std::chrono::system_clock::now()));
        for (const auto& [name, value] : response.headers) message.insert(name, value);
        message.body() = response.body;
        boost::system::error_code ec;
        http::write(socket_, message, ec);
        if (ec) throw std::system_error(static_cast<std::error_code>(ec));
    }

    // Closes after an answer given before the whole request was read.
    void linger_and_close() {
        unread_input_ = true;
        close();
    }

    void close() {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        if (unread_input_) drain();
        socket_.close(ignored);
    }

private:
    inline static const std::string SERVER_NAME = std::string("QuillbarrowConnector/") + VERSION;

    void receive_more(std::size_t wanted = READ_CHUNK) {
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + std::min(wanted, READ_CHUNK));
        boost::system::error_code ec;
        const std::size_t count = receive_some(
            socket_, asio::buffer(buffer_.data() + old_size, buffer_.size() - old_size),
            idle_timeout_, ec);
        buffer_.resize(old_size + count);
        if (ec == asio::error::eof || ec == asio::error::timed_out) throw Abandoned();
        if (ec) throw std::system_error(static_cast<std::error_code>(ec));
    }

    // Reads and drops what the client still sends, until it closes or a limit is reached.
    void drain() {
        char sink[READ_CHUNK];
        std::size_t dropped = 0;
        const auto deadline = std::chrono::steady_clock::now() + LINGER_TIMEOUT;
        while (dropped < LINGER_MAX_BYTES) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            boost::system::error_code ec;
            dropped += receive_some(socket_, asio::buffer(sink), left, ec);
            if (ec) return;
        }
    }

    tcp::socket& socket_;
    std::chrono::milliseconds idle_timeout_;
    std::string buffer_;
    bool unread_input_ = false;
};

void serve_connection(tcp::socket& socket, const LocalHandler& handler,
                      std::chrono::milliseconds idle_timeout) {
    boost::system::error_code ec;
    const auto remote_endpoint = socket.remote_endpoint(ec);
    const std::string remote = ec ? "unknown client" : endpoint_text(remote_endpoint);
    try {
        Connection connection(socket, idle_timeout);
        Request request;
        try {
            request = connection.read_request();
        } catch (const ProtocolError& refused) {
            connection.write(protocol_error_response(refused.status(), refused.what()));
            connection.linger_and_close();
            return;
        } catch (const Abandoned&) {
            return;
        }
        request.remote_address = remote;
        connection.write(handler.handle(request));
        connection.close();
    } catch (const std::exception& failure) {
        report_failure(remote, failure.what());
    } catch (...) {
        report_failure(remote, "unknown failure");
    }
}

// One accepted connection and everything its thread needs. Members are destroyed in reverse
// order: the socket before its I/O context, and the count last but one, once nothing of the
// server is touched any more.
struct ConnectionTask {
    std::shared_ptr<asio::io_context> io;
    CountedConnection counted;
    tcp::socket socket;
    LocalHandler handler;
    std::chrono::milliseconds idle_timeout;

    void operator()() { serve_connection(socket, handler, idle_timeout); }
};

}  // namespace

struct LocalServer::Impl {
    Impl(LocalHandler local_handler, std::chrono::milliseconds timeout)
        : io(std::make_shared<asio::io_context>()),
          acceptor(*io),
          handler(std::move(local_handler)),
          idle_timeout(timeout),
          connections(std::make_shared<ConnectionCount>()) {}

    std::shared_ptr<asio::io_context> io;
    tcp::acceptor acceptor;
    tcp::endpoint local_endpoint;
    LocalHandler handler;
    std::chrono::milliseconds idle_timeout;
    std::shared_ptr<ConnectionCount> connections;
    std::atomic<bool> stopping{false};
};

LocalServer::LocalServer(const std::string& host, unsigned short port, LocalHandler handler)
    : LocalServer(host, port, std::move(handler), IDLE_TIMEOUT) {}

LocalServer::LocalServer(const std::string& host, unsigned short port, LocalHandler handler,
                         std::chrono::milliseconds idle_timeout)
    : impl_(std::make_unique<Impl>(std::move(handler), idle_timeout)) {
    const std::string where = "Cannot listen on " + host + ":" + std::to_string(port);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    auto check = [&] {
        if (ec) throw std::system_error(static_cast<std::error_code>(ec), where);
    };
    check();
    const tcp::endpoint endpoint(address, port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    check();
    set_listener_options(impl_->acceptor, ec);
    check();
    impl_->acceptor.bind(endpoint, ec);
    check();
    impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    check();
    impl_->local_endpoint = impl_->acceptor.local_endpoint(ec);
    check();
}

LocalServer::~LocalServer() {
    stop();
    impl_->connections->wait_until_none();
}

unsigned short LocalServer::port() const {
    return impl_->local_endpoint.port();
}

void LocalServer::run() {
    while (!impl_->stopping) {
        try {
            tcp::socket socket(*impl_->io);
            boost::system::error_code ec;
            impl_->acceptor.accept(socket, ec);
            if (impl_->stopping) break;
            if (ec) {
                std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
                continue;
            }
            // If the thread can't start, the task and its socket are dropped with it.
            std::thread(ConnectionTask{impl_->io, CountedConnection(impl_->connections),
                                       std::move(socket), impl_->handler, impl_->idle_timeout})
                .detach();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
        }
    }
}

void LocalServer::stop() {
    if (impl_->stopping.exchange(true)) return;
    // A blocked accept() has no portable way to be interrupted: connect to wake it.
    auto wake = impl_->local_endpoint;
    if (wake.address().is_unspecified()) {
        wake.address(wake.address().is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                            : asio::ip::address(asio::ip::address_v4::loopback()));
    }
    boost::system::error_code ignored;
    tcp::socket waker(*impl_->io);
    waker.connect(wake, ignored);
}

}  // namespace quillbarrow::local_api
