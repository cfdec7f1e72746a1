#include "support/http_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "text/ascii.hpp"

namespace quillbarrow::testing {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Waits until the socket is readable; false on time-out.
bool wait_readable(int socket, std::chrono::milliseconds timeout) {
    pollfd entry{socket, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) throw_errno("poll");
    }
}

}  // namespace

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

TestConnection::TestConnection(unsigned short port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_ < 0) throw_errno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(socket_);
        throw std::system_error(error, std::generic_category(),
                                "connect to 127.0.0.1:" + std::to_string(port));
    }
}

TestConnection::~TestConnection() {
    if (socket_ >= 0) ::close(socket_);
}

void TestConnection::reset() {
    const linger abort{1, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(socket_);
    socket_ = -1;
}

unsigned short TestConnection::local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw_errno("getsockname");
    }
    return ntohs(address.sin_port);
}

void TestConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throw_errno("send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TestConnection::shutdown_send() {
    ::shutdown(socket_, SHUT_WR);
}

std::string TestConnection::read_to_end(std::chrono::milliseconds timeout) {
    std::string received;
    char chunk[16384];
    for (;;) {
        if (!wait_readable(socket_, timeout)) {
            throw std::runtime_error("timed out waiting for the server; received so far: \"" +
                                     received + "\"");
        }
        const auto count = ::recv(socket_, chunk, sizeof chunk, 0);
        if (count == 0) return received;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw_errno("recv after \"" + received + "\"");
        }
        received.append(chunk, static_cast<std::size_t>(count));
    }
}

bool TestConnection::closed_by_server_within(std::chrono::milliseconds timeout) {
    if (!wait_readable(socket_, timeout)) return false;
    char byte;
    const auto count = ::recv(socket_, &byte, 1, MSG_PEEK);
    return count == 0 || (count < 0 && errno == ECONNRESET);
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
