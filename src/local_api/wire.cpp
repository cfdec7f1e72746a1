#include "local_api/wire.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>

#include "build_config.hpp"
#include "text/ascii.hpp"
#include "text/reason_phrase.hpp"

namespace quillbarrow::local_api {
namespace {

constexpr bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return specials.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Visible ASCII and bytes past it; no spaces or control characters.
bool is_target(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool is_header_value(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The next line of the head without its line break; advances `pos` past it.
std::string_view next_line(std::string_view head, std::size_t& pos) {
    auto end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    return line;
}

void parse_request_line(std::string_view line, Request& request) {
    const auto first_space = line.find(' ');
    const auto last_space = line.rfind(' ');
    if (first_space == std::string_view::npos || first_space == last_space) {
        throw ProtocolError(400, "Bad request line");
    }
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
    const std::string_view version = line.substr(last_space + 1);
    if (!is_token(method) || !is_target(target)) throw ProtocolError(400, "Bad request line");

    const bool version_form = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                              is_digit(version[5]) && version[6] == '.' && is_digit(version[7]);
    if (!version_form) throw ProtocolError(400, "Bad request version");
    if (version[5] != '1') throw ProtocolError(505, "HTTP version not supported");

    request.method = method;
    // "//health" is served as "/health": a leading run of slashes counts as one.
    const auto slashes = std::min(target.find_first_not_of('/'), target.size());
    request.target = slashes >= 2 ? target.substr(slashes - 1) : target;
}

}  // namespace

std::size_t find_head_end(std::string_view buffer, std::size_t from) {
    for (auto pos = buffer.find('\n', from); pos != std::string_view::npos;
         pos = buffer.find('\n', pos + 1)) {
        if (pos + 1 < buffer.size() && buffer[pos + 1] == '\n') return pos + 2;
        if (pos + 2 < buffer.size() && buffer[pos + 1] == '\r' && buffer[pos + 2] == '\n') {
            return pos + 3;
        }
    }
    return std::string_view::npos;
}

RequestHead parse_request_head(std::string_view head) {
    RequestHead result;
    Request& request = result.request;
    std::size_t pos = 0;
    parse_request_line(next_line(head, pos), request);
    request.headers.reserve(8);

    while (pos < head.size()) {
        const std::string_view line = next_line(head, pos);
        if (line.empty()) break;
        if (request.headers.size() == MAX_HEADER_LINES) {
            throw ProtocolError(431, "Too many header lines");
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            throw ProtocolError(400, "Bad header line");
        }
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        if (!is_header_value(value)) throw ProtocolError(400, "Bad header line");
        request.headers.emplace_back(line.substr(0, colon), value);
    }

    if (request.header("Transfer-Encoding")) {
        throw ProtocolError(501, "Transfer-Encoding is not supported");
    }
    // Two Hosts, or two lengths that disagree, would let a proxy and this server see
    // different requests in the same bytes.
    std::optional<std::string_view> length_text;
    std::optional<std::uint64_t> length;
    bool seen_host = false;
    for (const auto& [name, value] : request.headers) {
        if (text::equal_ignoring_ascii_case(name, "Host")) {
            if (seen_host) throw ProtocolError(400, "More than one Host header");
            seen_host = true;
        } else if (text::equal_ignoring_ascii_case(name, "Content-Length")) {
            const auto this_length = parse_content_length(value);
            if (length_text && (this_length != length || (!length && value != *length_text))) {
                throw ProtocolError(400, "Conflicting Content-Length headers");
            }
            length_text = value;
            length = this_length;
        }
    }
    if (length_text) {
        if (!length) {
            request.body_error = "Invalid Content-Length header";
        } else if (*length > MAX_BODY_BYTES) {
            throw ProtocolError(413, "Request body too large");
        } else {
            result.body_bytes = *length;
        }
    }
    return result;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r'); };
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty()) return std::nullopt;
    std::uint64_t length = 0;
    constexpr auto limit = std::numeric_limits<std::uint64_t>::max();
    for (char c : value) {
        if (!is_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        length = length > (limit - digit) / 10 ? limit : length * 10 + digit;
    }
    if (negative && length != 0) return std::nullopt;
    return length;
}

std::string http_date(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    static constexpr std::array<const char*, 7> day_names = {"Sun", "Mon", "Tue", "Wed",
                                                             "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> month_names = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto whole_seconds = floor<seconds>(time);
    const auto day = floor<days>(whole_seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{whole_seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  day_names[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                  month_names[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

void write_response_head(std::string& out, const Response& response, std::string_view date) {
    static const std::string server_header =
        std::string("Server: ") + build::SERVER_HEADER + "\r\nDate: ";
    char status[8];
    const auto written = std::to_chars(status, status + sizeof status, response.status);
    out.append("HTTP/1.0 ").append(status, written.ptr).append(" ");
    out.append(text::reason_phrase(response.status));
    out.append("\r\n").append(server_header).append(date).append("\r\n");
    for (const auto& [name, value] : response.headers) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
    out.append("\r\n");
}

std::string_view current_http_date() {
    struct Cache {
        std::chrono::system_clock::rep second = -1;
        std::string text;
    };
    thread_local Cache cache;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (now.time_since_epoch().count() != cache.second) {
        cache.second = now.time_since_epoch().count();
        cache.text = http_date(now);
    }
    return cache.text;
}

}  // namespace quillbarrow::local_api
