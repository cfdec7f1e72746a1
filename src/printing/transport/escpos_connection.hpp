#pragma once

// One TCP connection to an ESC/POS network printer, as coroutines that run on an io_context of
// the caller's: connect, ask the real-time status, send a job. Each step runs under a deadline
// that closes the connection when it passes (the deadline actor of Asio's timeout examples),
// so no step waits on a printer that stopped answering.
//
// Writes go through a non-blocking socket that waits for room to write, never through a send
// left pending in the system: on Windows a pending send that the peer never drains holds the
// io_context's shutdown until it completes, which a closed socket doesn't always bring about
// (Wine's never does), so a deadline there could not end the print.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "printing/transport/escpos_status.hpp"

namespace quillbarrow::printing {

// Why a step failed.
enum class LinkFailure {
    timed_out,   // the step's deadline passed
    closed,      // the printer closed the connection
    not_escpos,  // bytes came back, but none was a status byte
    system,      // the system's error (refused, unreachable, reset)
};

class LinkError : public std::runtime_error {
public:
    LinkError(LinkFailure failure, const std::string& message)
        : std::runtime_error(message), failure_(failure) {}
    LinkFailure failure() const { return failure_; }

private:
    LinkFailure failure_;
};

class EscposConnection {
public:
    explicit EscposConnection(const boost::asio::any_io_executor& executor);
    // Closes the connection without sending what the system still holds (see abort()).
    ~EscposConnection();
    EscposConnection(const EscposConnection&) = delete;
    EscposConnection& operator=(const EscposConnection&) = delete;

    // Connects to the first of `endpoints` that answers. Throws LinkError.
    boost::asio::awaitable<void> connect(std::vector<boost::asio::ip::tcp::endpoint> endpoints,
                                         std::chrono::milliseconds limit);
    // Sends DLE EOT 1 to 4 and reads their answers, skipping bytes that aren't status bytes,
    // all within `limit`. Throws LinkError.
    boost::asio::awaitable<escpos_status::StatusBytes> ask_status(std::chrono::milliseconds limit);
    // Sends every byte of `data`; fails when `stall_limit` passes without any being taken.
    // `sent` counts what the system took, also when it fails. Throws LinkError.
    boost::asio::awaitable<void> send(std::string_view data, std::chrono::milliseconds stall_limit,
                                      std::uint64_t& sent);
    // Drops whatever the printer has sent by now that no request asked for (answers it gave to
    // bytes of the job that look like a status request), so that the next answers are the
    // next request's.
    void discard_input();

    // Ends the connection in order: what was sent is delivered, then the connection closes.
    void finish();
    // Ends it at once (a reset): what the system has not delivered yet is dropped, so a printer
    // that stalled never prints the rest of a receipt long after it was reported failed.
    void abort();

private:
    // Disarms the deadline when it goes, so that a step that fails leaves no deadline running,
    // which would hold the caller's io_context, and so its failure, until the limit passed.
    struct [[nodiscard]] ArmedDeadline {
        explicit ArmedDeadline(EscposConnection& armed) : connection(armed) {}
        ~ArmedDeadline() { connection.disarm(); }
        ArmedDeadline(const ArmedDeadline&) = delete;
        ArmedDeadline& operator=(const ArmedDeadline&) = delete;
        EscposConnection& connection;
    };
    // Starts the deadline; arming again restarts it.
    ArmedDeadline arm(std::chrono::milliseconds limit);
    void restart(std::chrono::milliseconds limit);
    void disarm();
    // A LinkError for the failure of a step: timed_out when the deadline closed the socket.
    LinkError failure_of(const boost::system::error_code& error) const;
    boost::asio::awaitable<void> write_some_or_wait(std::string_view& rest);

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer deadline_;
    std::uint64_t generation_ = 0;  // which arm() the deadline's wait belongs to
    bool timed_out_ = false;
    std::string unread_;  // answers read ahead of the request that asks for them
};

}  // namespace quillbarrow::printing
