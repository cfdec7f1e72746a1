/*
 * Puts questions to the connector over loopback HTTP and turns its replies into the icon's state
 * or a sentence for a notification. Each question blocks its caller while connect, write and read
 * run as a chain of callbacks on an io_context local to the call, so calls share no connection. A
 * failed exchange is thrown, while an HTTP error status is returned as an answer; the state reader
 * and the test print catch what is thrown and give none or a failure text instead.
 */
#include "tray/connector_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <exception>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "build_config.hpp"
#include "json/value_text.hpp"

namespace quillbarrow::tray {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// 4 << 20 is 4,194,304 bytes; a longer body ends the read with an error.
constexpr std::uint64_t MAX_ANSWER_BYTES = std::uint64_t{4} << 20;

// What a failed step says: "Cannot reach the connector: Connection refused".
[[noreturn]] void fail(const beast::error_code& error) {
    // The stream reports its own expiry with this code; a connect timeout from the system has
    // another code and falls through to the general message.
    if (error == beast::error::timeout) {
        throw std::runtime_error("The connector did not answer in time");
    }
    throw std::runtime_error("Cannot reach the connector: " + error.message());
}

}  // namespace

ConnectorAnswer ask_connector(std::string_view method, std::string_view target, unsigned short port,
                              std::chrono::milliseconds time_limit, std::stop_token stop) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(), port);

    http::request<http::empty_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::user_agent, std::string(build::PRODUCT_NAME) + " launcher");
    request.set(http::field::connection, "close");
    // Gives a POST "Content-Length: 0", so that the server doesn't wait for a body; a GET gets no
    // length.
    request.prepare_payload();

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(MAX_ANSWER_BYTES);
    beast::error_code failure;
    // Tells a finished exchange from one cut short: after a stop, `failure` is still empty and
    // would pass for success.
    bool finished = false;
    const auto finish = [&](const beast::error_code& error) {
        failure = error;
        finished = true;
    };

    // One time limit for the whole exchange: the stream closes itself when it passes.
    stream.expires_after(time_limit);
    // The callbacks hold references to the locals above, which is sound because run() returns
    // before those go.
    stream.async_connect(address, [&](const beast::error_code& connected) {
        if (connected) return finish(connected);
        http::async_write(stream, request, [&](const beast::error_code& written, std::size_t) {
            if (written) return finish(written);
            http::async_read(stream, buffer, parser,
                             [&](const beast::error_code& read, std::size_t) { finish(read); });
        });
    });
    {
        // If stop was already requested, this runs at once and run() returns without connecting.
        // The inner scope unregisters the callback while `io` still exists.
        const std::stop_callback cut_short(stop, [&io] { io.stop(); });
        io.run();
    }
    if (!finished) throw std::runtime_error("The question to the connector was cut short");
    if (failure) fail(failure);

    ConnectorAnswer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    try {
        answer.body = json::parse(parser.get().body());
    } catch (const json::ParseError&) {
        answer.body = nullptr;
    }
    return answer;
}

// The questions go one after another, each with its own limit, so three slow answers can take
// nearly 30 seconds. A stop also gives none, so the caller must check its token to tell the two
// apart.
std::optional<TrayState> read_running_state(unsigned short port, std::stop_token stop) {
    try {
        const auto ask = [&](std::string_view target) {
            return ask_connector("GET", target, port, QUESTION_TIME_LIMIT, stop);
        };
        // A connector that can't answer its diagnostics (busy, or another program on the
        // port) isn't asked for its printers, which is the costly question.
        const ConnectorAnswer diagnostics = ask("/diagnostics");
        if (diagnostics.status != 200) return std::nullopt;
        const ConnectorAnswer printers = ask("/printers");
        const ConnectorAnswer jobs = ask("/jobs");
        return running_state(diagnostics.body, printers.body, jobs.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TestPrintOutcome print_test_page(unsigned short port, std::stop_token stop) {
    try {
        const ConnectorAnswer answer =
            ask_connector("POST", "/test-print", port, PRINT_TIME_LIMIT, stop);
        if (answer.status == 200) {
            return {true, "The test page went to \"" +
                              cut_to_characters(json::text_of(answer.body.find("printer")), 60) +
                              "\"."};
        }
        // With an empty message the status stands in, as in "The test page was not printed: HTTP
        // 503".
        const std::string message = json::text_of(answer.body.find("message"));
        return {false,
                "The test page was not printed: " +
                    cut_to_characters(
                        message.empty() ? "HTTP " + std::to_string(answer.status) : message, 160)};
    } catch (const std::exception& failure) {
        return {false, "The test page was not printed: " + std::string(failure.what())};
    }
}

}  // namespace quillbarrow::tray
