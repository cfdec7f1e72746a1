#include "local_api/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/intrusive/list.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "local_api/handler_pool.hpp"
#include "local_api/listen_failure.hpp"
#include "local_api/server_platform.hpp"
#include "local_api/wire.hpp"

namespace quillbarrow::local_api {
namespace {

namespace asio = boost::asio;
namespace intrusive = boost::intrusive;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// After an answer given before the request was read to its end, how long the rest of it is
// read and dropped, so that closing doesn't reset the connection before the client reads it.
constexpr std::chrono::seconds LINGER_TIMEOUT{2};
constexpr std::size_t LINGER_MAX_BYTES = 1024 * 1024;
// The first read of a request; a browser's request head fits. Later reads grow the buffer up
// to READ_CHUNK at a time, so an idle connection holds only the first one.
constexpr std::size_t FIRST_READ = 1024 - 1;  // with its terminating zero, a 1 KiB block
constexpr std::size_t READ_CHUNK = 16 * 1024;
constexpr std::size_t DRAIN_CHUNK = 4096;
// The pause after a failed accept, so that running out of descriptors doesn't spin.
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{20};
// More event loops than this wake each other for every connection and get slower.
constexpr std::size_t MAX_IO_THREADS = 4;
// Descriptors kept free for the configuration file, child processes' pipes and the cloud
// client: a quarter of the limit, at least this many.
constexpr std::size_t MIN_DESCRIPTOR_RESERVE = 64;
constexpr Clock::rep NONE_WAITING = std::numeric_limits<Clock::rep>::max();
// How often an eviction looks again when the connection it chose has gone meanwhile.
constexpr int MAX_EVICTION_HOPS = 4;
// Once this many connections were open at once on a loop and all have closed, the loop gives
// their memory back to the system.
constexpr std::size_t CROWD = 64;

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6()) {
        text.append("[").append(address.to_string()).append("]");
    } else {
        text.append(address.to_string());
    }
    return text.append(":").append(std::to_string(endpoint.port()));
}

void report_failure(const tcp::endpoint& remote, std::string_view what) {
    std::string line = "request from " + endpoint_text(remote) + " failed: ";
    line.append(what).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

class Server;
struct Loop;

using WaitingHook = intrusive::list_base_hook<intrusive::link_mode<intrusive::auto_unlink>>;

// One accepted connection: reads one request, has it answered, writes the answer and closes.
// Lives in the handlers of its pending operations and runs only on its loop's thread, except
// that a handler thread runs its endpoint on `request_` while the loop leaves it alone.
class Connection : public std::enable_shared_from_this<Connection>, public WaitingHook {
public:
    Connection(Server& server, Loop& loop, tcp::socket socket, const tcp::endpoint& peer);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    // Closes at once, without an answer.
    void close();
    // Closes at once; the eviction has already taken the place back.
    void evict();
    Clock::time_point last_active() const { return last_active_; }

private:
    enum class State {
        head,       // reading the request head
        body,       // reading the body that the endpoint needs
        handling,   // the endpoint runs
        writing,    // the answer is being written
        lingering,  // answered early; the rest of the request is read and dropped
        closed,
    };

    void read(std::size_t most);
    void on_read(const error_code& ec, std::size_t before, std::size_t count);
    bool read_at_once();
    void on_head_bytes();
    void on_body_bytes();
    void dispatch();
    void finish(std::optional<Response> response, const std::string& failure);
    void answer(Response response, bool unread_input);
    void on_written(const error_code& ec);
    void set_deadline(Clock::time_point deadline);
    void arm_deadline();
    void wait_for_deadline();
    void stop_timer();
    void on_deadline();
    void enter_waiting();
    void leave_waiting();
    void touch();
    void give_back_place();

    Server& server_;
    Loop& loop_;
    tcp::socket socket_;
    tcp::endpoint peer_;
    State state_ = State::head;
    bool holds_place_ = true;  // counted among the server's open connections

    // One timer serves every deadline: it fires at `deadline_` or earlier and then looks
    // again, so moving a deadline later costs nothing. It waits only while an operation does:
    // a request that arrives whole and an answer that goes out at once never start it.
    asio::steady_timer timer_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point head_deadline_;
    unsigned timer_generation_ = 0;
    bool timer_waiting_ = false;
    Clock::time_point last_active_;

    std::pmr::string in_;  // the request as read so far; later the body
    std::size_t searched_ = 0;
    Request request_;
    const Router::Route* route_ = nullptr;
    std::uint64_t body_bytes_ = 0;
    bool unread_input_ = false;
    std::size_t lingered_ = 0;
    std::string out_;  // the answer's head
    std::string body_;
};

using WaitingList = intrusive::list<Connection, intrusive::constant_time_size<false>>;

// One event loop. Everything here belongs to the loop's thread unless noted.
struct Loop {
    Loop(Server& owner, std::size_t position)
        : server(owner), index(position), retire_timer(io), accept_pause(io) {}

    void publish_oldest() {
        oldest_waiting.store(waiting.empty()
                                 ? NONE_WAITING
                                 : waiting.front().last_active().time_since_epoch().count(),
                             std::memory_order_relaxed);
    }

    Server& server;
    const std::size_t index;
    // The members up to the I/O context outlive it: connections still in its handlers when
    // it is destroyed leave these.

    // Connections and their buffers, of this loop's thread only; given back whole once a
    // crowd of connections has gone.
    std::pmr::unsynchronized_pool_resource memory;
    std::size_t connections = 0;
    std::size_t crowd = 0;  // the most connections at once since the memory was last given back
    // Connections without a complete request, and lingering ones: least recently active
    // first. These may be closed to make room at the connection cap.
    WaitingList waiting;
    // When waiting's first connection was last active, or NONE_WAITING; read by every loop.
    std::atomic<Clock::rep> oldest_waiting{NONE_WAITING};
    // Set while another loop may hand this one connections; read by the first loop.
    std::atomic<bool> fed_by_first{false};

    asio::io_context io{1};
    asio::steady_timer retire_timer;
    bool retire_waiting = false;
    Clock::time_point idle_since;  // when its last connection closed
    asio::steady_timer accept_pause;
    std::optional<tcp::acceptor> acceptor;  // none on a loop that the first one accepts for
    tcp::endpoint peer;                     // filled in by the pending accept

    // Guarded by Server::mutex_:
    std::thread thread;          // loops after the first
    bool thread_active = false;  // its thread is inside io.run()
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_alive;
};

class Server {
public:
    Server(const std::string& host, unsigned short port, LocalHandler local_handler,
           ServerOptions server_options);
    ~Server();

    unsigned short port() const { return local_endpoint_.port(); }
    std::size_t connection_limit() const { return connection_limit_; }
    std::size_t open_connections() const {
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(open_.load(), 0));
    }
    void run();
    void stop();

    // For connections, on their loop's thread.
    void place_given_back() { --open_; }
    void connection_closed(Loop& loop);
    void keep_to_cap(Loop& joined);

private:
    void start_accept(Loop& loop);
    void on_accept(Loop& loop, Loop& target, const error_code& ec, tcp::socket socket);
    void admit(Loop& loop, tcp::socket socket, const tcp::endpoint& peer);
    Loop& accept_target(Loop& accepting);
    bool evict_idlest(Loop& from, Clock::rep decided, int hops = 0);
    void evict_on(Loop& loop, Clock::rep decided, int hops);
    bool take_place_over_cap();
    void start_another_loop();
    void run_loop(Loop& loop);
    void shut_down(Loop& loop);
    void wait_to_retire(Loop& loop);
    void retire_if_idle(Loop& loop);

    std::vector<std::unique_ptr<Loop>> loops_;
    tcp::endpoint local_endpoint_;
    std::size_t connection_limit_ = 0;
    // Connections accepted and not yet closed, less the evictions decided and not yet done.
    // Signed: the connections an eviction counted on may all close before it is done.
    std::atomic<std::ptrdiff_t> open_{0};
    std::atomic<std::size_t> active_loops_{0};  // loops taking new connections
    std::atomic<bool> stopping_{false};
    std::size_t next_target_ = 0;  // the first loop's thread only

    // Guards the start and end of loop threads, the fields of Loop marked so, and run_state_.
    std::mutex mutex_;
    std::condition_variable run_ended_;
    enum class RunState { not_started, running, ended } run_state_ = RunState::not_started;

public:
    const LocalHandler handler;
    const ServerOptions options;
    HandlerPool pool;  // last, so destroyed first: its tasks hold connections of the loops
};

// --- Connection ---------------------------------------------------------------------------

Connection::Connection(Server& server, Loop& loop, tcp::socket socket, const tcp::endpoint& peer)
    : server_(server),
      loop_(loop),
      socket_(std::move(socket)),
      peer_(peer),
      timer_(loop.io),
      in_(&loop.memory) {
    in_.reserve(FIRST_READ);
    loop_.crowd = std::max(loop_.crowd, ++loop_.connections);
}

Connection::~Connection() {
    leave_waiting();
    --loop_.connections;
    give_back_place();
    server_.connection_closed(loop_);
}

void Connection::start() {
    const auto now = Clock::now();
    head_deadline_ = now + server_.options.head_timeout;
    enter_waiting();
    set_deadline(std::min(head_deadline_, now + server_.options.idle_timeout));
    // The request is usually there by the time the connection is accepted.
    if (!read_at_once()) read(FIRST_READ);
    server_.keep_to_cap(loop_);
}

bool Connection::read_at_once() {
    error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return false;
    const std::size_t before = in_.size();
    in_.resize(before + FIRST_READ);
    const std::size_t count = socket_.read_some(asio::buffer(in_.data() + before, FIRST_READ), ec);
    if (ec == asio::error::would_block) {
        in_.resize(before);
        return false;
    }
    on_read(ec, before, count);
    return true;
}

void Connection::close() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    leave_waiting();
    deadline_ = Clock::time_point::max();
    stop_timer();
    error_code ignored;
    socket_.close(ignored);
    // The descriptor is free now, whenever the pending handlers let the object go.
    give_back_place();
}

void Connection::evict() {
    holds_place_ = false;
    close();
}

void Connection::give_back_place() {
    if (!holds_place_) return;
    holds_place_ = false;
    server_.place_given_back();
}

void Connection::read(std::size_t most) {
    arm_deadline();
    const std::size_t before = in_.size();
    in_.resize(before + most);  // the first read fits the buffer the string starts with
    socket_.async_read_some(
        asio::buffer(in_.data() + before, most),
        [self = shared_from_this(), before](const error_code& ec, std::size_t count) {
            self->on_read(ec, before, count);
        });
}

void Connection::on_read(const error_code& ec, std::size_t before, std::size_t count) {
    in_.resize(before + count);
    if (state_ == State::closed) return;
    if (ec) {
        // The client closed or failed before its request was complete: nothing to answer.
        // Only a fault other than a plain close is worth a report.
        if (state_ != State::lingering && ec != asio::error::eof)
            report_failure(peer_, ec.message());
        close();
        return;
    }
    touch();
    const auto now = Clock::now();
    switch (state_) {
        case State::head:
            set_deadline(std::min(head_deadline_, now + server_.options.idle_timeout));
            on_head_bytes();
            break;
        case State::body:
            set_deadline(now + server_.options.idle_timeout);
            on_body_bytes();
            break;
        case State::lingering:
            lingered_ += count;
            in_.clear();
            if (lingered_ >= LINGER_MAX_BYTES) {
                close();
            } else {
                read(DRAIN_CHUNK);
            }
            break;
        default:
            break;
    }
}

void Connection::on_head_bytes() {
    // Empty lines before the request line are ignored.
    const auto start = in_.find_first_not_of("\r\n");
    in_.erase(0, start == std::string::npos ? in_.size() : start);
    const std::size_t head_end = find_head_end(in_, searched_);
    if (head_end == std::string::npos) {
        if (in_.size() >= MAX_HEAD_BYTES) {
            answer(protocol_error_response(431, "Request header fields too large"), true);
            return;
        }
        searched_ = in_.size() < 3 ? 0 : in_.size() - 3;
        read(READ_CHUNK);
        return;
    }
    if (head_end > MAX_HEAD_BYTES) {
        answer(protocol_error_response(431, "Request header fields too large"), true);
        return;
    }

    RequestHead head;
    try {
        head = parse_request_head(std::string_view(in_).substr(0, head_end));
    } catch (const ProtocolError& refused) {
        // A body too large may well be the page's own request: that answer it must be able
        // to read, so it carries the cross-origin headers (which name the page alone).
        answer(refused.status() == 413 ? error_response(413, refused.what())
                                       : protocol_error_response(refused.status(), refused.what()),
               true);
        return;
    }
    head.request.local_port = server_.port();

    // Refusals, the preflight and 404 come from the head alone: a body sent with them is
    // never read into memory, only drained.
    LocalHandler::Routing routing = server_.handler.route(head.request);
    if (routing.answer) {
        const bool more_input =
            head.body_bytes > 0 || head.request.body_error || in_.size() > head_end;
        answer(std::move(*routing.answer), more_input);
        return;
    }
    request_ = std::move(head.request);
    route_ = routing.route;
    in_.erase(0, head_end);
    if (request_.body_error) {
        // Without a length the end of the body is unknown: read nothing more.
        unread_input_ = true;
        in_.clear();
        dispatch();
        return;
    }
    body_bytes_ = head.body_bytes;
    state_ = State::body;
    set_deadline(Clock::now() + server_.options.idle_timeout);
    on_body_bytes();
}

void Connection::on_body_bytes() {
    if (in_.size() < body_bytes_) {
        read(static_cast<std::size_t>(
            std::min<std::uint64_t>(READ_CHUNK, body_bytes_ - in_.size())));
        return;
    }
    // Bytes past the body are never read; closing over them would reset the connection.
    if (in_.size() > body_bytes_) unread_input_ = true;
    request_.body.assign(in_.data(), static_cast<std::size_t>(body_bytes_));
    in_ = std::pmr::string(in_.get_allocator());
    dispatch();
}

void Connection::dispatch() {
    state_ = State::handling;
    leave_waiting();
    deadline_ = Clock::time_point::max();
    stop_timer();
    request_.remote_address = endpoint_text(peer_);

    if (route_->blocking == Blocking::never) {
        try {
            finish(server_.handler.run(*route_, request_), {});
        } catch (const std::exception& failure) {
            finish(std::nullopt, failure.what());
        }
        return;
    }
    // The tracked executor keeps the loop running until the answer is back on it.
    auto loop = asio::prefer(loop_.io.get_executor(), asio::execution::outstanding_work.tracked);
    server_.pool.submit([self = shared_from_this(), loop](bool run) mutable {
        std::optional<Response> response;
        std::string failure;
        if (run) {
            try {
                response = self->server_.handler.run(*self->route_, self->request_);
            } catch (const std::exception& escaped) {
                failure = escaped.what();
            } catch (...) {
                failure = "unknown failure";
            }
        }
        asio::post(loop, [self = std::move(self), run, response = std::move(response),
                          failure = std::move(failure)]() mutable {
            if (run) {
                self->finish(std::move(response), failure);
            } else {
                self->close();  // dropped by stop() before it started
            }
        });
    });
}

void Connection::finish(std::optional<Response> response, const std::string& failure) {
    if (state_ == State::closed) return;
    if (!response) {
        report_failure(peer_, failure);
        close();
        return;
    }
    answer(std::move(*response), unread_input_);
}

void Connection::answer(Response response, bool unread_input) {
    unread_input_ = unread_input;
    leave_waiting();
    state_ = State::writing;
    out_.clear();
    write_response_head(out_, response, current_http_date());
    body_ = std::move(response.body);
    set_deadline(Clock::now() + server_.options.idle_timeout);
    std::array<asio::const_buffer, 2> buffers = {asio::buffer(out_), asio::buffer(body_)};
    // An answer usually fits the socket's buffer and goes out at once.
    error_code ec;
    std::size_t written = socket_.non_blocking() ? socket_.write_some(buffers, ec) : 0;
    if (ec && ec != asio::error::would_block) {
        on_written(ec);
        return;
    }
    if (written == out_.size() + body_.size()) {
        on_written({});
        return;
    }
    const std::size_t head_left = out_.size() - std::min(written, out_.size());
    buffers[0] = asio::buffer(out_.data() + out_.size() - head_left, head_left);
    written -= out_.size() - head_left;
    buffers[1] = asio::buffer(body_.data() + written, body_.size() - written);
    arm_deadline();
    asio::async_write(socket_, buffers,
                      [self = shared_from_this()](const error_code& failure, std::size_t) {
                          self->on_written(failure);
                      });
}

void Connection::on_written(const error_code& ec) {
    if (state_ == State::closed) return;
    if (ec) {
        report_failure(peer_, ec.message());
        close();
        return;
    }
    if (!unread_input_) {
        close();
        return;
    }
    // The client may still be sending: end our side and read what comes for a while, so that
    // closing over unread bytes doesn't reset the connection before the answer is read.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    state_ = State::lingering;
    enter_waiting();
    set_deadline(Clock::now() + LINGER_TIMEOUT);
    in_.clear();
    read(DRAIN_CHUNK);
    server_.keep_to_cap(loop_);
}

void Connection::set_deadline(Clock::time_point deadline) {
    deadline_ = deadline;
    // A timer that fires in time looks again; one due later is brought forward.
    if (timer_waiting_ && timer_.expiry() > deadline) {
        timer_.expires_at(deadline);
        wait_for_deadline();
    }
}

void Connection::arm_deadline() {
    if (timer_waiting_ || deadline_ == Clock::time_point::max()) return;
    timer_.expires_at(deadline_);
    wait_for_deadline();
}

void Connection::stop_timer() {
    if (!timer_waiting_) return;
    timer_waiting_ = false;
    ++timer_generation_;  // the cancelled wait's handler finds itself replaced
    timer_.cancel();
}

void Connection::wait_for_deadline() {
    timer_waiting_ = true;
    timer_.async_wait(
        [self = shared_from_this(), generation = ++timer_generation_](const error_code& ec) {
            if (generation != self->timer_generation_) return;  // replaced by a later wait
            self->timer_waiting_ = false;
            if (!ec) self->on_deadline();
        });
}

void Connection::on_deadline() {
    if (state_ == State::closed || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() < deadline_) {
        timer_.expires_at(deadline_);
        wait_for_deadline();
        return;
    }
    // A client that goes quiet before its request is complete is dropped without a word, as
    // one that closes; one that doesn't take its answer is a failed request.
    if (state_ == State::writing) report_failure(peer_, "Timed out writing the response");
    close();
}

void Connection::enter_waiting() {
    last_active_ = Clock::now();
    loop_.waiting.push_back(*this);
    loop_.publish_oldest();
}

void Connection::leave_waiting() {
    if (!is_linked()) return;
    unlink();
    loop_.publish_oldest();
}

void Connection::touch() {
    if (!is_linked()) return;
    unlink();
    enter_waiting();
}

// --- Server -------------------------------------------------------------------------------

std::size_t default_io_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_IO_THREADS);
}

Server::Server(const std::string& host, unsigned short port, LocalHandler local_handler,
               ServerOptions server_options)
    : handler(std::move(local_handler)),
      options(server_options),
      pool(server_options.handler_threads, server_options.handler_idle_time) {
    const std::size_t loop_count =
        options.io_threads == 0 ? default_io_threads() : options.io_threads;
    for (std::size_t i = 0; i < loop_count; ++i) loops_.push_back(std::make_unique<Loop>(*this, i));

    error_code ec;
    auto check = [&] {
        if (ec) throw ListenFailure(ec, host, port);
    };
    const auto address = asio::ip::make_address(host, ec);
    check();
    const tcp::endpoint endpoint(address, port);
    tcp::acceptor& listener = loops_[0]->acceptor.emplace(loops_[0]->io);
    listener.open(endpoint.protocol(), ec);
    check();
    set_listener_options(listener, ec);
    check();
    listener.bind(endpoint, ec);
    check();
    listener.listen(asio::socket_base::max_listen_connections, ec);
    check();
    local_endpoint_ = listener.local_endpoint(ec);
    check();

    connection_limit_ = std::max<std::size_t>(options.max_connections, 1);
    if (const auto descriptors = raise_descriptor_limit()) {
        const std::size_t reserve = std::max(MIN_DESCRIPTOR_RESERVE, *descriptors / 4);
        const std::size_t usable = *descriptors > 2 * reserve
                                       ? *descriptors - reserve
                                       : std::max<std::size_t>(*descriptors / 2, 1);
        connection_limit_ = std::min(connection_limit_, usable);
    }
}

Server::~Server() {
    stop();
    std::unique_lock lock(mutex_);
    run_ended_.wait(lock, [this] { return run_state_ != RunState::running; });
}

void Server::run() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || run_state_ != RunState::not_started) return;
        run_state_ = RunState::running;
        loops_[0]->thread_active = true;
        active_loops_ = 1;
        start_accept(*loops_[0]);
    }
    run_loop(*loops_[0]);

    // Stopped, and the first loop has nothing left: wait for the others and the handlers.
    for (auto& loop : loops_) {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            thread = std::move(loop->thread);
        }
        if (thread.joinable()) thread.join();
    }
    pool.join();
    std::lock_guard lock(mutex_);
    run_state_ = RunState::ended;
    run_ended_.notify_all();
}

void Server::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        if (run_state_ == RunState::not_started) {
            error_code ignored;
            loops_[0]->acceptor->close(ignored);
        }
        for (auto& loop : loops_) {
            if (loop->thread_active)
                asio::post(loop->io, [this, target = loop.get()] { shut_down(*target); });
        }
    }
    pool.stop();
}

void Server::shut_down(Loop& loop) {
    error_code ignored;
    if (loop.acceptor) loop.acceptor->close(ignored);
    loop.accept_pause.cancel();
    loop.retire_timer.cancel();
    {
        std::lock_guard lock(mutex_);
        loop.keep_alive.reset();
        loop.fed_by_first = false;
    }
    while (!loop.waiting.empty()) loop.waiting.front().shared_from_this()->close();
}

void Server::run_loop(Loop& loop) {
    for (;;) {
        try {
            loop.io.run();
            break;
        } catch (...) {
            // Every handler catches its own failures; whatever else escapes ends only the
            // connection it belonged to.
        }
    }
    std::lock_guard lock(mutex_);
    loop.thread_active = false;
}

void Server::start_accept(Loop& loop) {
    if (!loop.acceptor || !loop.acceptor->is_open()) return;
    Loop& target = accept_target(loop);
    loop.acceptor->async_accept(target.io, loop.peer,
                                [this, &loop, &target](const error_code& ec, tcp::socket socket) {
                                    on_accept(loop, target, ec, std::move(socket));
                                });
}

Loop& Server::accept_target(Loop& accepting) {
    if (accepting.index != 0) return accepting;
    for (std::size_t tried = 0; tried < loops_.size(); ++tried) {
        next_target_ = (next_target_ + 1) % loops_.size();
        Loop& candidate = *loops_[next_target_];
        if (candidate.index == 0 || candidate.fed_by_first.load(std::memory_order_acquire)) {
            return candidate;
        }
    }
    return accepting;
}

void Server::on_accept(Loop& loop, Loop& target, const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;  // closed: stopping or retiring
    if (ec) {
        // Out of descriptors, or the like: try again shortly.
        loop.accept_pause.expires_after(ACCEPT_RETRY_PAUSE);
        loop.accept_pause.async_wait([this, &loop](const error_code& paused) {
            if (!paused) start_accept(loop);
        });
        return;
    }
    // An eviction takes its connection's place back when it is decided, so that evictions
    // that overlap never close more than the excess.
    const std::ptrdiff_t open = ++open_;
    if (take_place_over_cap() && !evict_idlest(loop, Clock::now().time_since_epoch().count())) {
        // Every open connection has a complete request: none may be dropped for this one,
        // whose place was the one taken back.
        error_code ignored;
        socket.close(ignored);
    } else if (&target == &loop) {
        admit(loop, std::move(socket), loop.peer);
    } else {
        asio::post(target.io,
                   [this, &target, socket = std::move(socket), peer = loop.peer]() mutable {
                       admit(target, std::move(socket), peer);
                   });
    }
    start_accept(loop);
    if (open > static_cast<std::ptrdiff_t>(active_loops_.load(std::memory_order_relaxed)) &&
        active_loops_ < loops_.size()) {
        start_another_loop();
    }
}

void Server::admit(Loop& loop, tcp::socket socket, const tcp::endpoint& peer) {
    if (stopping_) {
        error_code ignored;
        socket.close(ignored);
        --open_;
        return;
    }
    std::allocate_shared<Connection>(std::pmr::polymorphic_allocator<Connection>(&loop.memory),
                                     *this, loop, std::move(socket), peer)
        ->start();
}

void Server::connection_closed(Loop& loop) {
    if (loop.connections != 0 || stopping_) return;
    if (loop.crowd >= CROWD) {
        // Once the closing connection's memory is back in the pool, the pool goes back whole.
        loop.crowd = 0;
        asio::post(loop.io, [&loop] {
            if (loop.connections != 0) return;
            loop.memory.release();
            release_free_memory();
        });
    }
    // A loop after the first ends once it has been without connections for a while.
    if (loop.index == 0 || !loop.acceptor) return;
    loop.idle_since = Clock::now();
    if (!loop.retire_waiting) wait_to_retire(loop);  // a waiting timer looks again when it fires
}

void Server::wait_to_retire(Loop& loop) {
    loop.retire_waiting = true;
    loop.retire_timer.expires_at(loop.idle_since + options.io_idle_time);
    loop.retire_timer.async_wait([this, &loop](const error_code& ec) {
        loop.retire_waiting = false;
        if (!ec) retire_if_idle(loop);
    });
}

void Server::retire_if_idle(Loop& loop) {
    if (loop.connections != 0) return;  // the next time it is left without any, it waits again
    if (Clock::now() < loop.idle_since + options.io_idle_time) {
        wait_to_retire(loop);
        return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_ || !loop.acceptor || !loop.acceptor->is_open()) return;
    // With the acceptor closed the loop has nothing left to wait for, and its thread ends.
    error_code ignored;
    loop.acceptor->close(ignored);
    --active_loops_;
}

bool Server::evict_idlest(Loop& from, Clock::rep decided, int hops) {
    Loop* idlest = nullptr;
    Clock::rep since = NONE_WAITING;
    for (auto& loop : loops_) {
        const Clock::rep oldest = loop->oldest_waiting.load(std::memory_order_relaxed);
        if (oldest < since) {
            since = oldest;
            idlest = loop.get();
        }
    }
    if (idlest == nullptr) return false;
    if (idlest == &from) {
        evict_on(from, decided, hops);
    } else {
        asio::post(idlest->io, [this, idlest, decided, hops] { evict_on(*idlest, decided, hops); });
    }
    return true;
}

void Server::evict_on(Loop& loop, Clock::rep decided, int hops) {
    // By the time this runs, other evictions may have closed the connections that were seen;
    // one that has been active since the decision (a request that has just arrived, above
    // all) is never the one to go, so another loop's idlest is looked for instead.
    if (!loop.waiting.empty() &&
        loop.waiting.front().last_active().time_since_epoch().count() <= decided) {
        loop.waiting.front().shared_from_this()->evict();
        return;
    }
    // Evictions decided later can take every connection idle since this decision, and all
    // that are left joined after it. If the cap is still exceeded, it is decided again, once.
    if (hops == MAX_EVICTION_HOPS) {
        ++open_;
        if (!take_place_over_cap()) return;
        decided = Clock::now().time_since_epoch().count();
    }
    if (hops < 2 * MAX_EVICTION_HOPS && evict_idlest(loop, decided, hops + 1)) return;
    // Nothing may be closed: the place goes back, and the next connection that may be
    // closed looks again.
    ++open_;
}

bool Server::take_place_over_cap() {
    std::ptrdiff_t open = open_.load();
    while (open > static_cast<std::ptrdiff_t>(connection_limit_)) {
        if (open_.compare_exchange_weak(open, open - 1)) return true;
    }
    return false;
}

void Server::keep_to_cap(Loop& joined) {
    // After an eviction that found nothing to close, or a connection that was on its way to
    // its loop when one was decided.
    while (!stopping_ && take_place_over_cap()) {
        if (!evict_idlest(joined, Clock::now().time_since_epoch().count())) {
            ++open_;
            return;
        }
    }
}

void Server::start_another_loop() {
    std::lock_guard lock(mutex_);
    if (stopping_ || run_state_ != RunState::running) return;
    for (auto& owned : loops_) {
        Loop& loop = *owned;
        if (loop.index == 0 || loop.thread_active) continue;
        if (loop.thread.joinable()) loop.thread.join();  // has left io.run(): ends at once
        loop.io.restart();
        error_code ec;
        std::optional<tcp::acceptor> shared = share_listener(*loops_[0]->acceptor, loop.io, ec);
        if (ec) return;
        if (shared) {
            loop.acceptor = std::move(shared);
        } else {
            // Fed by the first loop, which needs to know it is there; such a loop stays.
            loop.acceptor.reset();
            loop.keep_alive.emplace(loop.io.get_executor());
        }
        // The first accept is under way before the thread runs the loop, so that the loop
        // never finds itself without work and ends at once.
        if (loop.acceptor) start_accept(loop);
        loop.thread_active = true;
        try {
            loop.thread = std::thread([this, &loop] { run_loop(loop); });
        } catch (const std::system_error&) {
            // The aborted accept's handler runs, and returns, when the loop next runs.
            loop.thread_active = false;
            loop.keep_alive.reset();
            if (loop.acceptor) loop.acceptor->close(ec);
            return;
        }
        ++active_loops_;
        if (!loop.acceptor) loop.fed_by_first.store(true, std::memory_order_release);
        return;
    }
}

}  // namespace

struct LocalServer::Impl {
    Impl(const std::string& host, unsigned short port, LocalHandler handler, ServerOptions options)
        : server(host, port, std::move(handler), options) {}
    Server server;
};

LocalServer::LocalServer(const std::string& host, unsigned short port, LocalHandler handler,
                         ServerOptions options)
    : impl_(std::make_unique<Impl>(host, port, std::move(handler), options)) {}

LocalServer::~LocalServer() = default;

unsigned short LocalServer::port() const {
    return impl_->server.port();
}

std::size_t LocalServer::connection_limit() const {
    return impl_->server.connection_limit();
}

std::size_t LocalServer::open_connections() const {
    return impl_->server.open_connections();
}

void LocalServer::run() {
    impl_->server.run();
}

void LocalServer::stop() {
    impl_->server.stop();
}

}  // namespace quillbarrow::local_api
