#include "support/http_test_client.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <stdexcept>
#include <system_error>

#include "text/ascii.hpp"

namespace quillbarrow::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TestConnection::Socket {
    asio::io_context io;
    tcp::socket socket{io};

    // Starts one receive and waits at most `timeout` for it, as the Asio timeouts examples do:
    // run the io_context for that long and cancel what is still pending. False on time-out.
    bool receive(asio::mutable_buffer buffer, asio::socket_base::message_flags flags,
                 std::chrono::milliseconds timeout, boost::system::error_code& error,
                 std::size_t& count) {
        bool done = false;
        socket.async_receive(buffer, flags, [&](boost::system::error_code result, std::size_t n) {
            error = result;
            count = n;
            done = true;
        });
        io.restart();
        io.run_for(timeout);
        if (done) return true;
        boost::system::error_code ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();  // lets the cancelled receive complete; it may have finished just before
        return error != asio::error::operation_aborted;
    }
};

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::equal_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> HttpReply::header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

HttpReply parse_reply(std::string raw) {
    HttpReply reply;
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        throw std::runtime_error("no complete HTTP head in answer: \"" + raw + "\"");
    }
    const std::string head = raw.substr(0, head_end);
    reply.body = raw.substr(head_end + 4);

    std::size_t line_start = 0;
    bool first = true;
    while (line_start <= head.size()) {
        auto line_end = head.find("\r\n", line_start);
        if (line_end == std::string::npos) line_end = head.size();
        const std::string line = head.substr(line_start, line_end - line_start);
        if (first) {
            reply.status_line = line;
            const auto space = line.find(' ');
            if (space == std::string::npos) throw std::runtime_error("bad status line: " + line);
            reply.version = line.substr(0, space);
            const auto second_space = line.find(' ', space + 1);
            reply.status = std::stoi(line.substr(space + 1, second_space - space - 1));
            if (second_space != std::string::npos) reply.reason = line.substr(second_space + 1);
            first = false;
        } else {
            const auto colon = line.find(':');
            if (colon == std::string::npos) throw std::runtime_error("bad header line: " + line);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.erase(0, 1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.pop_back();
            }
            reply.headers.emplace_back(line.substr(0, colon), std::move(value));
        }
        line_start = line_end + 2;
    }
    reply.raw = std::move(raw);
    return reply;
}

TestConnection::TestConnection(unsigned short port) : socket_(std::make_unique<Socket>()) {
    boost::system::error_code error;
    socket_->socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (error) throw std::system_error(error, "connect to 127.0.0.1:" + std::to_string(port));
    // Non-blocking from the start, so that a receive on one thread and a send on another (as
    // some tests do) never change the socket's state under each other.
    socket_->socket.non_blocking(true, error);
    if (error) throw std::system_error(error, "non_blocking");
}

TestConnection::~TestConnection() = default;

void TestConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        boost::system::error_code error;
        const std::size_t sent =
            socket_->socket.write_some(asio::buffer(bytes.data(), bytes.size()), error);
        if (error == asio::error::would_block) {
            socket_->socket.wait(tcp::socket::wait_write, error);
        }
        if (error) throw std::system_error(error, "send");
        bytes.remove_prefix(sent);
    }
}

void TestConnection::shutdown_send() {
    boost::system::error_code ignored;
    socket_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

std::string TestConnection::read_to_end(std::chrono::milliseconds timeout) {
    std::string received;
    char chunk[16384];
    for (;;) {
        boost::system::error_code error;
        std::size_t count = 0;
        if (!socket_->receive(asio::buffer(chunk), 0, timeout, error, count)) {
            throw std::runtime_error("timed out waiting for the server; received so far: \"" +
                                     received + "\"");
        }
        received.append(chunk, count);
        if (error == asio::error::eof) return received;
        if (error) throw std::system_error(error, "recv after \"" + received + "\"");
    }
}

bool TestConnection::closed_by_server_within(std::chrono::milliseconds timeout) {
    char byte;
    boost::system::error_code error;
    std::size_t count = 0;
    if (!socket_->receive(asio::buffer(&byte, 1), tcp::socket::message_peek, timeout, error,
                          count)) {
        return false;
    }
    return error == asio::error::eof || error == asio::error::connection_reset;
}

std::string raw_exchange(unsigned short port, std::string_view bytes) {
    TestConnection connection(port);
    connection.send(bytes);
    return connection.read_to_end();
}

HttpReply send_bytes(unsigned short port, std::string_view bytes) {
    return parse_reply(raw_exchange(port, bytes));
}

std::string format_request(unsigned short port, std::string_view method, std::string_view target,
                           const HeaderList& headers, std::string_view body) {
    std::string text;
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    text.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
    bool has_length = false;
    for (const auto& [name, value] : headers) {
        if (text::equal_ignoring_ascii_case(name, "Content-Length")) has_length = true;
        text.append(name).append(": ").append(value).append("\r\n");
    }
    if (!has_length && (!body.empty() || method == "POST")) {
        text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    text.append("\r\n").append(body);
    return text;
}

HttpReply request(unsigned short port, std::string_view method, std::string_view target,
                  const HeaderList& headers, std::string_view body) {
    return send_bytes(port, format_request(port, method, target, headers, body));
}

HttpReply get(unsigned short port, std::string_view target, const HeaderList& headers) {
    return request(port, "GET", target, headers);
}

HttpReply post(unsigned short port, std::string_view target, std::string_view body,
               const HeaderList& headers) {
    return request(port, "POST", target, headers, body);
}

}  // namespace quillbarrow::testing
