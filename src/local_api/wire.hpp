#pragma once

// The HTTP/1.x wire format of the local API: reading a request head, the limits that keep bad
// input from taking the server down, and the answers the HTTP layer gives on its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "local_api/http.hpp"

namespace quillbarrow::local_api {

// The longest request head (request line and headers) that is read.
inline constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
// The most header lines a request may carry.
inline constexpr std::size_t MAX_HEADER_LINES = 100;
// The largest body that is read; a longer Content-Length is refused with 413. The page's
// largest bodies (quick-billing receipts) are a few kilobytes.
inline constexpr std::uint64_t MAX_BODY_BYTES = 1024 * 1024;

// A request that the HTTP layer answers itself, with this status and message.
class ProtocolError : public std::runtime_error {
public:
    ProtocolError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct RequestHead {
    Request request;               // body empty; body_error set for an unreadable Content-Length
    std::uint64_t body_bytes = 0;  // how many body bytes follow the head
};

// The offset just past the blank line that ends the head in `buffer` (lines end in CRLF or a
// bare LF), or npos. Searching starts at `from` (a few bytes before the last read's data).
std::size_t find_head_end(std::string_view buffer, std::size_t from = 0);

// Parses the head up to (not including) its blank line. Throws ProtocolError: 400 for a
// malformed request line or header, for more than one Host header and for Content-Length
// headers that disagree, 505 for a version other than HTTP/1.x, 431 for too many header
// lines, 501 for Transfer-Encoding, 413 for a body over MAX_BODY_BYTES.
RequestHead parse_request_head(std::string_view head);

// Content-Length as a decimal integer, with surrounding white space and a leading sign allowed;
// none when it isn't an integer or is negative. Values past the 64-bit range saturate.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// An IMF-fixdate in GMT ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
std::string http_date(std::chrono::system_clock::time_point time);

// The response head as the server sends it: the HTTP/1.0 status line, Server and Date, then
// the response's own headers and the blank line. The body follows it unchanged.
void write_response_head(std::string& out, const Response& response, std::string_view date);

// http_date() of the current second, formatted once per second and thread.
std::string_view current_http_date();

}  // namespace quillbarrow::local_api
