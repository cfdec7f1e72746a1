#pragma once

// The connections of one event loop, and each one's life from its accept to its close: the
// request head under its deadlines, the decision the head alone makes (LocalHandler::route),
// the body, the endpoint (on the loop, or on a handler thread for one that may block), the
// HTTP/1.0 answer, and the lingering read after an answer given before the request was read to
// its end; and the connection cap, which the loops of a server share: past it, a loop makes
// room among its own connections. The server (server.cpp) only accepts and stops.
//
// Everything here runs on the loop's thread, except that a handler thread runs an endpoint on
// its connection's request while the loop leaves that connection alone.
//
// A request whose endpoint must wait for a handler thread and finds the handlers' queue full
// is answered at once 503 {"success": false, "message": "The connector is busy; try again"},
// with the cross-origin headers so that the page can read it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>

#include "local_api/handler_pool.hpp"
#include "local_api/http.hpp"

namespace quillbarrow::local_api {

struct ConnectionLimits {
    // While a request is read, or its answer written, the longest silence before the
    // connection is dropped.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // The whole request head must arrive within this long of the connection's accept.
    std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
};

// The busy answer's message.
inline constexpr const char* BUSY_MESSAGE = "The connector is busy; try again";

class Connections;

using ConnectionHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

// One accepted connection: reads one request, has it answered, writes the answer and closes.
// Lives in the handlers of its pending operations (and the handler task of its request).
class Connection : public std::enable_shared_from_this<Connection>, public ConnectionHook {
public:
    using Clock = std::chrono::steady_clock;

    Connection(Connections& connections, boost::asio::ip::tcp::socket socket,
               const boost::asio::ip::tcp::endpoint& peer);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    // Closes at once, without an answer.
    void close();
    // Closes at once to make room; its place has been taken back already. One whose client
    // has sent something of its request is answered 503 first.
    void evict();
    // Takes its request back from the handler queue and answers 503, to make room; its place
    // has been taken back already. False when the request has started meanwhile (it then
    // still holds its place).
    bool withdraw();

private:
    enum class State {
        head,       // reading the request head
        body,       // reading the body that the endpoint needs
        queued,     // the endpoint waits for a handler thread
        handling,   // the endpoint runs
        writing,    // the answer is being written
        lingering,  // answered early; the rest of the request is read and dropped
        closed,
    };

    void read(std::size_t most);
    void on_read(const boost::system::error_code& ec, std::size_t before, std::size_t count);
    bool read_at_once();
    void on_head_bytes();
    void on_body_bytes();
    void dispatch();
    // Runs the route's endpoint, on the loop or on a handler thread: its answer, or none with
    // `failure` set to what escaped it, whatever was thrown.
    std::optional<Response> run_endpoint(std::string& failure);
    void hand_to_pool();
    void on_pool_call(HandlerPool::Call call, std::optional<Response> response,
                      const std::string& failure);
    void finish(std::optional<Response> response, const std::string& failure);
    void answer(Response response, bool unread_input);
    void on_written(const boost::system::error_code& ec);
    void set_deadline(Clock::time_point deadline);
    void arm_deadline();
    void wait_for_deadline();
    void stop_timer();
    void on_deadline();
    void enter_idle();
    void leave_lists();
    void touch();
    void give_back_place();

    Connections& connections_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::endpoint peer_;
    State state_ = State::head;
    bool holds_place_ = true;  // one of the ConnectionPlaces taken

    // One timer serves every deadline: it fires at `deadline_` or earlier and then looks
    // again, so moving a deadline later costs nothing. It waits only while an operation does:
    // a request that arrives whole and an answer that goes out at once never start it.
    boost::asio::steady_timer timer_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point head_deadline_;
    unsigned timer_generation_ = 0;
    bool timer_waiting_ = false;

    std::pmr::string in_;  // the request as read so far; later the body
    std::size_t searched_ = 0;
    Request request_;
    const Route* route_ = nullptr;
    std::optional<HandlerPool::Ticket> ticket_;  // while queued
    std::uint64_t body_bytes_ = 0;
    bool heard_from_ = false;  // the client has sent something
    bool unread_input_ = false;
    std::size_t lingered_ = 0;
    std::string out_;  // the answer's head
    std::string body_;
};

// The places under the connection cap, shared by the loops of one server: each connection
// holds one from its admission until it closes (or is answered 503 to make room).
struct ConnectionPlaces {
    explicit ConnectionPlaces(std::size_t most) : cap(most) {}
    const std::size_t cap;
    std::atomic<std::size_t> taken{0};
};

// One loop's connections.
class Connections {
public:
    // `io` is the loop's; only a reference is kept, so the loop may declare it after this
    // object, which then outlives the connections still in its handlers. `handler`, `pool` and
    // `places` must outlive every connection.
    Connections(boost::asio::io_context& io, const LocalHandler& handler, HandlerPool& pool,
                ConnectionLimits limits, ConnectionPlaces& places);
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // The port the server listens on, which requests learn (Request::local_port). Set before
    // the first admit().
    void set_local_port(unsigned short port) { local_port_ = port; }

    // Serves an accepted connection, after keep_to_cap() for its place.
    void admit(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer);

    // While more places are taken than the cap allows, closes this loop's connections to make
    // room: the one idle longest without a complete request (or lingering after its answer),
    // with a 503 if its client has sent anything; or, when there is none, the request that has
    // waited longest for a handler thread without starting, answered 503. A request that runs
    // or is being answered is never closed: when this loop has nothing else, the places stay
    // over the cap until the next admission finds something to close, in this loop or another.
    void keep_to_cap();

    // Closes every connection that has no complete request, or lingers (the server's stop).
    // Requests waiting for a handler thread are left to the pool's stop.
    void close_idle();

private:
    friend class Connection;
    using List = boost::intrusive::list<Connection, boost::intrusive::constant_time_size<false>>;

    void place_given_back() { places_.taken.fetch_sub(1, std::memory_order_relaxed); }
    void created();
    void destroyed();

    boost::asio::io_context& io_;
    const LocalHandler& handler_;
    HandlerPool& pool_;
    const ConnectionLimits limits_;
    ConnectionPlaces& places_;
    unsigned short local_port_ = 0;

    // Connections and their buffers; given back whole once a crowd of connections has gone.
    std::pmr::unsynchronized_pool_resource memory_;
    std::size_t live_ = 0;   // connection objects that exist
    std::size_t crowd_ = 0;  // the most at once since the memory was last given back
    bool closing_ = false;   // set by close_idle(): the loop is ending

    // The connections keep_to_cap() may close, each list least recently changed first.
    // Connections unlink themselves when they leave a list or go.
    List idle_;    // no complete request yet, or lingering after the answer
    List queued_;  // the request waits for a handler thread
};

}  // namespace quillbarrow::local_api
