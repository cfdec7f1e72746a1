#pragma once

// A raw loopback HTTP client for tests: it connects to 127.0.0.1, sends exact bytes, reads
// everything until the server closes the connection and splits the answer into its parts.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbarrow::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    std::string raw;          // every byte the server sent
    std::string status_line;  // "HTTP/1.0 200 OK"
    std::string version;      // "HTTP/1.0"
    int status = 0;
    std::string reason;  // "OK"
    HeaderList headers;  // in the order sent, names as sent
    std::string body;    // everything after the blank line

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
    // The header names in the order sent.
    std::vector<std::string> header_names() const;
};

// Splits a complete answer. Throws std::runtime_error when it has no status line or no end of
// head (an empty answer included).
HttpReply parse_reply(std::string raw);

// How long a test waits for the server before it fails instead of hanging.
inline constexpr std::chrono::seconds CLIENT_TIMEOUT{30};

// One open connection to 127.0.0.1:port, for tests that send in pieces or hold it open.
// Every wait gives up after CLIENT_TIMEOUT with std::runtime_error.
class TestConnection {
public:
    explicit TestConnection(unsigned short port);
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    void send(std::string_view bytes);
    // Half-close: the server sees the end of the request stream.
    void shutdown_send();
    // Reads until the server closes its side.
    std::string read_to_end(std::chrono::milliseconds timeout = CLIENT_TIMEOUT);
    // True when the server closes its side (sending nothing more) within `timeout`.
    bool closed_by_server_within(std::chrono::milliseconds timeout);

private:
    struct Socket;  // an Asio socket with the io_context that runs its timed waits
    std::unique_ptr<Socket> socket_;
};

// Sends `bytes` on a new connection and returns everything the server sent until it closed.
std::string raw_exchange(unsigned short port, std::string_view bytes);
HttpReply send_bytes(unsigned short port, std::string_view bytes);

// "<method> <target> HTTP/1.1", a Host header, then `headers` in order. A Content-Length
// header is added for a non-empty body or a POST unless `headers` has one already.
std::string format_request(unsigned short port, std::string_view method, std::string_view target,
                           const HeaderList& headers = {}, std::string_view body = {});

HttpReply request(unsigned short port, std::string_view method, std::string_view target,
                  const HeaderList& headers = {}, std::string_view body = {});
HttpReply get(unsigned short port, std::string_view target, const HeaderList& headers = {});
HttpReply post(unsigned short port, std::string_view target, std::string_view body,
               const HeaderList& headers = {});

}  // namespace quillbarrow::testing
