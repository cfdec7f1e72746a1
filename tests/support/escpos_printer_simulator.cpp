#include "support/escpos_printer_simulator.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <utility>

namespace quillbarrow::testing {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct EscposPrinterSimulator::Session {
    explicit Session(tcp::socket connection) : socket(std::move(connection)) {}

    tcp::socket socket;
    std::shared_ptr<std::string> received;  // shared with received_; guarded by mutex_
    std::size_t index = 0;                  // in received_ and lifetimes_
    std::size_t scanned = 0;                // where the search for requests goes on
    std::size_t answered = 0;
    std::array<char, 4096> buffer{};
};

EscposPrinterSimulator::EscposPrinterSimulator() : EscposPrinterSimulator(Switches{}) {}

EscposPrinterSimulator::EscposPrinterSimulator(Switches switches)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      switches_(std::move(switches)) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

EscposPrinterSimulator::~EscposPrinterSimulator() {
    io_.stop();
    thread_.join();
}

std::string EscposPrinterSimulator::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

void EscposPrinterSimulator::set(const Switches& switches) {
    std::lock_guard lock(mutex_);
    switches_ = switches;
}

void EscposPrinterSimulator::set_after_first_status(const Switches& switches) {
    std::lock_guard lock(mutex_);
    later_ = switches;
}

std::uint8_t EscposPrinterSimulator::answer(const Switches& s, int n) {
    const bool error = s.cutter_error || s.unrecoverable_error || s.head_too_hot;
    const bool offline = s.paper_out || s.cover_open || s.feed_button || error;
    std::uint8_t bits = 0x12;  // the fixed bits of every answer
    switch (n) {
        case 1:
            if (s.drawer_signal_high) bits |= 0x04;
            if (offline) bits |= 0x08;
            break;
        case 2:
            if (s.cover_open) bits |= 0x04;
            if (s.feed_button) bits |= 0x08;
            if (s.paper_out) bits |= 0x20;
            if (error) bits |= 0x40;
            break;
        case 3:
            if (s.cutter_error) bits |= 0x08;
            if (s.unrecoverable_error) bits |= 0x20;
            if (s.head_too_hot) bits |= 0x40;
            break;
        case 4:
            // An empty roll has passed the near-end sensor too.
            if (s.paper_near_end || s.paper_out) bits |= 0x0c;
            if (s.paper_out) bits |= 0x60;
            break;
    }
    return bits;
}

std::vector<std::string> EscposPrinterSimulator::connections() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> copies;
    for (const auto& bytes : received_) copies.push_back(*bytes);
    return copies;
}

std::size_t EscposPrinterSimulator::connection_count() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

std::vector<EscposPrinterSimulator::Lifetime> EscposPrinterSimulator::lifetimes() const {
    std::lock_guard lock(mutex_);
    return lifetimes_;
}

void EscposPrinterSimulator::accept() {
    acceptor_.async_accept([this](const error_code& error, tcp::socket socket) {
        if (error) return;
        auto session = std::make_shared<Session>(std::move(socket));
        sessions_.push_back(session);
        session->received = std::make_shared<std::string>();
        {
            std::lock_guard lock(mutex_);
            session->index = received_.size();
            received_.push_back(session->received);
            lifetimes_.push_back({std::chrono::steady_clock::now(), std::nullopt});
        }
        read(session);
        accept();
    });
}

void EscposPrinterSimulator::read(const std::shared_ptr<Session>& session) {
    session->socket.async_read_some(
        asio::buffer(session->buffer), [this, session](const error_code& error, std::size_t got) {
            if (error) {
                std::lock_guard lock(mutex_);
                lifetimes_[session->index].ended = std::chrono::steady_clock::now();
                return;
            }
            std::optional<std::size_t> close_after;
            {
                std::lock_guard lock(mutex_);
                session->received->append(session->buffer.data(), got);
                close_after = switches_.close_after;
                if (close_after && session->received->size() >= *close_after) {
                    session->received->resize(*close_after);
                }
            }
            if (close_after && session->received->size() >= *close_after) {
                {
                    std::lock_guard lock(mutex_);
                    lifetimes_[session->index].ended = std::chrono::steady_clock::now();
                }
                error_code ignored;
                session->socket.set_option(asio::socket_base::linger(true, 0), ignored);
                session->socket.close(ignored);
                return;
            }
            answer_requests(session);
            bool stalled = false;
            {
                std::lock_guard lock(mutex_);
                stalled = switches_.stall_after_status && session->answered >= 4;
            }
            if (!stalled) read(session);
        });
}

void EscposPrinterSimulator::answer_requests(const std::shared_ptr<Session>& session) {
    std::string answers;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        const std::string& bytes = *session->received;
        std::size_t at = session->scanned;
        while (at + 3 <= bytes.size()) {
            const auto n = static_cast<unsigned char>(bytes[at + 2]);
            if (bytes[at] == '\x10' && bytes[at + 1] == '\x04' && n >= 1 && n <= 4) {
                const bool later = session->answered + answers.size() >= 4 && later_;
                answers.push_back(static_cast<char>(answer(later ? *later_ : switches_, n)));
                at += 3;
            } else {
                ++at;
            }
        }
        session->scanned = at;
        session->answered += answers.size();
        if (switches_.silent) return;
        delay = switches_.answer_delay;
    }
    if (answers.empty()) return;
    auto text = std::make_shared<std::string>(std::move(answers));
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([session, text, timer](const error_code& error) {
        if (error) return;
        asio::async_write(session->socket, asio::buffer(*text),
                          [session, text](const error_code&, std::size_t) {});
    });
}

}  // namespace quillbarrow::testing
