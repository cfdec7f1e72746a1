#include "local_api/connection.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

#include "local_api/server_platform.hpp"
#include "local_api/wire.hpp"

namespace quillbarrow::local_api {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = Connection::Clock;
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
// Once this many connections were open at once on a loop and all have closed, their memory
// goes back to the system.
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

Response busy_response() {
    return error_response(503, BUSY_MESSAGE);
}

}  // namespace

// --- Connection ---------------------------------------------------------------------------

Connection::Connection(Connections& connections, tcp::socket socket, const tcp::endpoint& peer)
    : connections_(connections),
      socket_(std::move(socket)),
      peer_(peer),
      timer_(connections.io_),
      in_(&connections.memory_) {
    in_.reserve(FIRST_READ);
    connections_.created();
}

Connection::~Connection() {
    leave_lists();
    give_back_place();
    connections_.destroyed();
}

void Connection::start() {
    error_code ignored;
    socket_.non_blocking(true, ignored);  // every synchronous read and write tries once
    const auto now = Clock::now();
    head_deadline_ = now + connections_.limits_.head_timeout;
    enter_idle();
    set_deadline(std::min(head_deadline_, now + connections_.limits_.idle_timeout));
    // The request is usually there by the time the connection is accepted.
    if (!read_at_once()) read(FIRST_READ);
}

bool Connection::read_at_once() {
    if (!socket_.non_blocking()) return false;
    error_code ec;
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
    leave_lists();
    deadline_ = Clock::time_point::max();
    stop_timer();
    error_code ignored;
    socket_.close(ignored);
    // The descriptor is free now, whenever the pending handlers let the object go.
    give_back_place();
}

void Connection::evict() {
    holds_place_ = false;  // taken back by Connections::keep_to_cap
    // A client that has sent (some of) its request gets the busy answer first: whatever it
    // sent that is still unread is read and dropped, so that the close doesn't reset the
    // connection before it reads the answer. The descriptor is free at once either way. Only a
    // non-blocking socket is read here: these reads must not wait on the loop.
    if ((state_ == State::head || state_ == State::body) && socket_.non_blocking()) {
        error_code ec;
        std::array<char, DRAIN_CHUNK> scratch;
        for (std::size_t drained = 0; drained < LINGER_MAX_BYTES && !ec;) {
            const std::size_t count = socket_.read_some(asio::buffer(scratch), ec);
            if (count > 0) heard_from_ = true;
            drained += count;
        }
        if (heard_from_) {
            std::string busy;
            const Response response = busy_response();
            write_response_head(busy, response, current_http_date());
            busy += response.body;
            socket_.write_some(asio::buffer(busy), ec);  // fits an empty socket buffer
        }
    }
    close();
}

bool Connection::withdraw() {
    if (state_ != State::queued || !ticket_) return false;
    // The queued task may hold the last reference.
    const std::shared_ptr<Connection> self = shared_from_this();
    leave_lists();
    if (!connections_.pool_.withdraw(*ticket_)) {
        state_ = State::handling;  // started meanwhile; its answer is on its way
        return false;
    }
    ticket_.reset();
    holds_place_ = false;  // taken back by Connections::keep_to_cap
    answer(busy_response(), unread_input_);
    return true;
}

void Connection::give_back_place() {
    if (!holds_place_) return;
    holds_place_ = false;
    connections_.place_given_back();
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
    if (count > 0) heard_from_ = true;
    touch();
    const auto now = Clock::now();
    switch (state_) {
        case State::head:
            set_deadline(std::min(head_deadline_, now + connections_.limits_.idle_timeout));
            on_head_bytes();
            break;
        case State::body:
            set_deadline(now + connections_.limits_.idle_timeout);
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
    head.request.local_port = connections_.local_port_;

    // Refusals, the preflight and 404 come from the head alone: a body sent with them is
    // never read into memory, only drained.
    LocalHandler::Routing routing = connections_.handler_.route(head.request);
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
    set_deadline(Clock::now() + connections_.limits_.idle_timeout);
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
    leave_lists();
    deadline_ = Clock::time_point::max();
    stop_timer();
    request_.remote_address = endpoint_text(peer_);

    if (route_->blocking == Blocking::never) {
        std::string failure;
        std::optional<Response> response = run_endpoint(failure);
        finish(std::move(response), failure);
        return;
    }
    hand_to_pool();
}

std::optional<Response> Connection::run_endpoint(std::string& failure) {
    try {
        return connections_.handler_.run(*route_, request_);
    } catch (const std::exception& escaped) {
        failure = escaped.what();
    } catch (...) {
        failure = "unknown failure";
    }
    return std::nullopt;
}

void Connection::hand_to_pool() {
    // The tracked executor keeps the loop running until the task's call is back on it.
    auto loop =
        asio::prefer(connections_.io_.get_executor(), asio::execution::outstanding_work.tracked);
    auto task = [self = shared_from_this(), loop](HandlerPool::Call call) mutable {
        std::optional<Response> response;
        std::string failure;
        if (call == HandlerPool::Call::run) response = self->run_endpoint(failure);
        asio::post(loop, [self = std::move(self), call, response = std::move(response),
                          failure = std::move(failure)]() mutable {
            self->on_pool_call(call, std::move(response), failure);
        });
    };
    // Queued first, so that the task finds the connection so if it starts at once.
    state_ = State::queued;
    connections_.queued_.push_back(*this);
    ticket_ = connections_.pool_.submit(route_, std::move(task));
    if (!ticket_) {
        leave_lists();
        answer(busy_response(), unread_input_);
    }
}

void Connection::on_pool_call(HandlerPool::Call call, std::optional<Response> response,
                              const std::string& failure) {
    if (state_ == State::closed) return;
    leave_lists();
    ticket_.reset();
    switch (call) {
        case HandlerPool::Call::run:
            state_ = State::handling;
            finish(std::move(response), failure);
            break;
        case HandlerPool::Call::stopped:
            close();  // dropped by the server's stop before it started
            break;
        case HandlerPool::Call::dropped:
            answer(busy_response(), unread_input_);  // made room in the queue for another
            break;
    }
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
    leave_lists();
    state_ = State::writing;
    out_.clear();
    write_response_head(out_, response, current_http_date());
    body_ = std::move(response.body);
    set_deadline(Clock::now() + connections_.limits_.idle_timeout);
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
    // One answered to make room has given its place back: it doesn't linger over the cap.
    if (!unread_input_ || !holds_place_) {
        close();
        return;
    }
    // The client may still be sending: end our side and read what comes for a while, so that
    // closing over unread bytes doesn't reset the connection before the answer is read.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    state_ = State::lingering;
    enter_idle();
    set_deadline(Clock::now() + LINGER_TIMEOUT);
    in_.clear();
    read(DRAIN_CHUNK);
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

void Connection::enter_idle() {
    connections_.idle_.push_back(*this);
}

void Connection::leave_lists() {
    if (is_linked()) unlink();
}

void Connection::touch() {
    // Still idle, but now the most recently active.
    if (state_ != State::head && state_ != State::body && state_ != State::lingering) return;
    leave_lists();
    enter_idle();
}

// --- Connections --------------------------------------------------------------------------

Connections::Connections(asio::io_context& io, const LocalHandler& handler, HandlerPool& pool,
                         ConnectionLimits limits, ConnectionPlaces& places)
    : io_(io), handler_(handler), pool_(pool), limits_(limits), places_(places) {}

void Connections::admit(tcp::socket socket, const tcp::endpoint& peer) {
    places_.taken.fetch_add(1, std::memory_order_relaxed);
    keep_to_cap();
    std::allocate_shared<Connection>(std::pmr::polymorphic_allocator<Connection>(&memory_), *this,
                                     std::move(socket), peer)
        ->start();
}

void Connections::keep_to_cap() {
    for (;;) {
        std::size_t taken = places_.taken.load(std::memory_order_relaxed);
        if (taken <= places_.cap) return;
        const bool idle = !idle_.empty();
        if (!idle && queued_.empty()) return;  // nothing here may go
        Connection& chosen = idle ? idle_.front() : queued_.front();
        // The place is taken back before the connection goes, so that loops keeping to the
        // cap at the same time never close more than the excess.
        if (!places_.taken.compare_exchange_weak(taken, taken - 1, std::memory_order_relaxed)) {
            continue;
        }
        const std::shared_ptr<Connection> going = chosen.shared_from_this();
        if (idle) {
            going->evict();
        } else if (!going->withdraw()) {
            // It started meanwhile, and left the list: it keeps its place.
            places_.taken.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void Connections::close_idle() {
    closing_ = true;
    while (!idle_.empty()) idle_.front().shared_from_this()->close();
}

void Connections::created() {
    crowd_ = std::max(crowd_, ++live_);
}

void Connections::destroyed() {
    if (--live_ != 0 || closing_ || crowd_ < CROWD) return;
    // Once the going connection's memory is back in the pool, the pool goes back whole.
    crowd_ = 0;
    asio::post(io_, [this] {
        if (live_ != 0) return;
        memory_.release();
        release_free_memory();
    });
}

}  // namespace quillbarrow::local_api
