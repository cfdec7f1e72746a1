#pragma once

// An ESC/POS network receipt printer for tests: a TCP server on a loopback port chosen at run
// time that keeps every byte each connection sends and answers DLE EOT 1 to 4 with the bits
// of the ESC/POS command reference, as a printer in the state its switches describe would.
// It serves any number of connections at once, on a thread of its own.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbarrow::testing {

class EscposPrinterSimulator {
public:
    struct Switches {
        bool paper_out = false;
        bool paper_near_end = false;
        bool cover_open = false;
        bool feed_button = false;
        bool cutter_error = false;
        bool unrecoverable_error = false;
        bool head_too_hot = false;
        bool drawer_signal_high = false;
        // Reads everything and answers nothing, like a device on the port that isn't a printer.
        bool silent = false;
        // Each answer leaves this long after its request arrived.
        std::chrono::milliseconds answer_delay{0};
        // Stops reading for good once it has answered its first four requests: a printer that
        // takes the status requests and then no data.
        bool stall_after_status = false;
        // Closes a connection (with a reset) once it has received this many bytes.
        std::optional<std::size_t> close_after{};
    };

    // Listens on 127.0.0.1 at a port the system picks, as a ready printer or in that state.
    EscposPrinterSimulator();
    explicit EscposPrinterSimulator(Switches switches);
    // Stops serving and joins its thread.
    ~EscposPrinterSimulator();
    EscposPrinterSimulator(const EscposPrinterSimulator&) = delete;
    EscposPrinterSimulator& operator=(const EscposPrinterSimulator&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:PORT"
    std::string address() const;

    // Applies to requests that arrive from now on.
    void set(const Switches& switches);
    // Applies to the requests of each connection after its first four: a printer whose state
    // changes while it prints the receipt that follows them.
    void set_after_first_status(const Switches& switches);
    // The answer to DLE EOT n of a printer in that state.
    static std::uint8_t answer(const Switches& switches, int n);

    // The bytes each connection sent, in the order the connections were accepted.
    std::vector<std::string> connections() const;
    std::size_t connection_count() const;

    // When each connection was accepted and when it ended (the peer closed it, or it was reset);
    // none while it is open.
    struct Lifetime {
        std::chrono::steady_clock::time_point accepted;
        std::optional<std::chrono::steady_clock::time_point> ended;
    };
    std::vector<Lifetime> lifetimes() const;

private:
    struct Session;
    void accept();
    void read(const std::shared_ptr<Session>& session);
    void answer_requests(const std::shared_ptr<Session>& session);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;  // guards switches_, later_, received_ and lifetimes_
    Switches switches_;
    std::optional<Switches> later_;
    std::vector<std::shared_ptr<std::string>> received_;
    std::vector<Lifetime> lifetimes_;
    // Every connection, kept open until the simulator ends even when it reads no more; used on
    // its thread only.
    std::vector<std::shared_ptr<Session>> sessions_;
    std::thread thread_;
};

}  // namespace quillbarrow::testing
