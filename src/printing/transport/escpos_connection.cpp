/*
 * Runs each step of a printer conversation as a coroutine raced by one timer. connect(),
 * ask_status() and send() arm the timer first; when it expires, its handler sets timed_out_ and
 * closes the socket, which wakes the waiting step with an error that failure_of() reports as a
 * timeout. Reads and writes are non-blocking calls that alternate with async_wait, so connect()
 * must have succeeded before the other steps. The steps share the socket and the timer, so they
 * run one at a time.
 */
#include "printing/transport/escpos_connection.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include "text/bounded.hpp"

namespace quillbarrow::printing {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

EscposConnection::EscposConnection(const asio::any_io_executor& executor)
    : socket_(executor), deadline_(executor) {}

EscposConnection::~EscposConnection() {
    abort();
}

// The guard is built directly in the caller's variable, as it can't be copied, so disarm() runs
// once, when the caller's scope ends.
EscposConnection::ArmedDeadline EscposConnection::arm(std::chrono::milliseconds limit) {
    restart(limit);
    return ArmedDeadline{*this};
}

void EscposConnection::restart(std::chrono::milliseconds limit) {
    const std::uint64_t generation = ++generation_;
    deadline_.expires_after(limit);
    deadline_.async_wait([this, generation](const error_code& error) {
        // A wait that a later restart() or disarm() replaced must not close the connection: it may
        // have expired just before, with its handler still queued.
        if (error || generation != generation_) return;
        // Set before the socket closes, so that the step woken by the close reports a timeout
        // rather than a cancelled operation.
        timed_out_ = true;
        abort();
    });
}

void EscposConnection::disarm() {
    // Cancelling can't recall a handler that is already queued; the new generation makes that one
    // return without effect.
    ++generation_;
    deadline_.cancel();
}

LinkError EscposConnection::failure_of(const error_code& error) const {
    if (timed_out_) return {LinkFailure::timed_out, "timed out"};
    if (error == asio::error::eof)
        return {LinkFailure::closed, "the printer closed the connection"};
    return {LinkFailure::system, text::bounded(error.message())};
}

asio::awaitable<void> EscposConnection::connect(std::vector<tcp::endpoint> endpoints,
                                                std::chrono::milliseconds limit) {
    error_code error;
    {
        // The inner scope disarms the deadline as soon as the connection attempt ends, before the
        // socket options are set.
        const ArmedDeadline deadline = arm(limit);
        co_await asio::async_connect(socket_, endpoints,
                                     asio::redirect_error(asio::use_awaitable, error));
    }
    if (error) throw failure_of(error);
    socket_.set_option(tcp::no_delay(true), error);
    socket_.non_blocking(true, error);
    if (error) throw failure_of(error);
}

// Makes one attempt: either some bytes are taken and `rest` shrinks, or the socket is full and
// this waits for room with `rest` unchanged. Callers loop until `rest` is empty.
asio::awaitable<void> EscposConnection::write_some_or_wait(std::string_view& rest) {
    error_code error;
    const std::size_t written = socket_.write_some(asio::buffer(rest.data(), rest.size()), error);
    if (!error) {
        rest.remove_prefix(written);
        co_return;
    }
    if (error != asio::error::would_block && error != asio::error::try_again) {
        throw failure_of(error);
    }
    co_await socket_.async_wait(tcp::socket::wait_write,
                                asio::redirect_error(asio::use_awaitable, error));
    if (error) throw failure_of(error);
}

asio::awaitable<escpos_status::StatusBytes> EscposConnection::ask_status(
    std::chrono::milliseconds limit) {
    const ArmedDeadline deadline = arm(limit);
    std::string_view requests = escpos_status::REQUESTS;
    while (!requests.empty()) co_await write_some_or_wait(requests);

    std::array<std::uint8_t, escpos_status::REQUEST_COUNT> answers{};
    std::size_t answered = 0;
    bool other_bytes = false;
    while (answered < answers.size()) {
        if (!unread_.empty()) {
            // Bytes are taken one at a time, so whatever follows the fourth answer stays in
            // unread_.
            const auto byte = static_cast<std::uint8_t>(unread_.front());
            unread_.erase(0, 1);
            if (escpos_status::is_status_byte(byte)) {
                answers[answered++] = byte;
            } else {
                other_bytes = true;
            }
            continue;
        }
        error_code error;
        co_await socket_.async_wait(tcp::socket::wait_read,
                                    asio::redirect_error(asio::use_awaitable, error));
        std::array<char, 64> buffer;
        std::size_t read = 0;
        if (!error) read = socket_.read_some(asio::buffer(buffer), error);
        // Readiness is only a hint: when there is nothing to read after all, wait again under the
        // same deadline.
        if (error == asio::error::would_block || error == asio::error::try_again) continue;
        if (error) {
            if (timed_out_ && other_bytes) {
                throw LinkError(LinkFailure::not_escpos, "no status byte among its answers");
            }
            throw failure_of(error);
        }
        unread_.append(buffer.data(), read);
    }
    co_return escpos_status::StatusBytes{answers[0], answers[1], answers[2], answers[3]};
}

// `data` and `sent` are not copied, so the caller keeps both alive until the coroutine ends.
asio::awaitable<void> EscposConnection::send(std::string_view data,
                                             std::chrono::milliseconds stall_limit,
                                             std::uint64_t& sent) {
    const ArmedDeadline deadline = arm(stall_limit);
    std::string_view rest = data;
    while (!rest.empty()) {
        const std::size_t before = rest.size();
        co_await write_some_or_wait(rest);
        // Nothing was taken, only waited for, so the deadline keeps running.
        if (rest.size() == before) continue;
        sent += before - rest.size();
        // The limit is on each stall, not on the whole job: with 5 seconds, a job may take a
        // minute if some bytes go out at least every 5.
        restart(stall_limit);
    }
}

void EscposConnection::discard_input() {
    unread_.clear();
    // Only what has arrived by now, so that a printer that keeps sending can't hold the print.
    error_code error;
    std::size_t waiting = socket_.is_open() ? socket_.available(error) : 0;
    std::array<char, 256> buffer;
    while (waiting > 0 && !error) {
        const std::size_t read =
            socket_.read_some(asio::buffer(buffer.data(), std::min(waiting, buffer.size())), error);
        // With 600 bytes waiting, the reads take at most 256, 256 and 88, then the loop ends even
        // if more has arrived.
        waiting -= std::min(waiting, read);
    }
}

void EscposConnection::finish() {
    error_code ignored;
    if (!socket_.is_open()) return;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
}

void EscposConnection::abort() {
    error_code ignored;
    if (!socket_.is_open()) return;
    // Lingering for zero seconds turns the close into a reset, which discards the data still
    // queued for sending.
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

}  // namespace quillbarrow::printing
