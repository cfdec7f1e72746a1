#pragma once

// The loopback HTTP server.
//
// A fixed number of event loops, each on its own thread from run() to the end, accept
// connections on the one listening socket; each loop reads its connections' requests with
// their deadlines and writes each HTTP/1.0 answer before closing (connection.hpp: one
// connection's life). Answers that need nothing but memory (GET /health, the preflight,
// refusals, 404, the HTTP layer's errors) are made on the loop; endpoints that may block run on
// a bounded pool of handler threads with a bounded, fair queue. No thread is made per
// connection. A loop sleeping in the system's wait for sockets costs no wake-ups: an idle
// server wakes no thread.
//
// The number of open connections is capped. Past the cap, the loop that accepted the newcomer
// makes room among its own connections: it closes the one idle longest without a complete
// request, or else answers 503 to its request that has waited longest for a handler thread.
// No loop touches another's connections.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "local_api/http.hpp"

namespace quillbarrow::local_api {

struct ServerOptions {
    // While a request is read, or its answer written, the longest silence before the
    // connection is dropped.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // The whole request head must arrive within this long of the connection's accept.
    std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
    // The most connections open at once. The descriptor limit lowers it where it must.
    std::size_t max_connections = 4096;
    // Event loops; 0 means min(4, cores). One where the system can't share a listening socket
    // between event loops (Windows), and never more than the connection cap.
    std::size_t io_threads = 0;
    // Threads for endpoints that may block, started on demand; an idle one ends after
    // `handler_idle_time`.
    std::size_t handler_threads = 256;
    std::chrono::milliseconds handler_idle_time{std::chrono::seconds(3)};
    // Requests that may wait for a handler thread; beyond them a request is answered 503 at
    // once (HandlerPool says which).
    std::size_t handler_queue = 512;
};

class LocalServer {
public:
    // Binds and listens at once; throws std::system_error when the address can't be bound.
    // Port 0 picks a free port (tests). Raises the process's soft descriptor limit to its hard
    // limit, so that the connection cap can be what the options ask for.
    LocalServer(const std::string& host, unsigned short port, LocalHandler handler,
                ServerOptions options = {});
    // Stops and waits until run() has returned.
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    unsigned short port() const;

    // The connection cap in force: the options' cap, lowered to stay below the descriptor
    // limit with a reserve for files and child processes.
    std::size_t connection_limit() const;
    // Connections accepted and not yet closed (nor answered 503 to make room).
    std::size_t open_connections() const;
    // Requests waiting for a handler thread (for tests and benchmarks).
    std::size_t waiting_requests() const;

    // Serves until stop(): starts the other event loops' threads and runs the first on the
    // calling thread. Once stopped, it waits for the answers in progress, joins every thread
    // the server started and returns; the port is free by then. No failed request ends it.
    // Returns at once after stop().
    void run();

    // From any thread, at any time, more than once: closes the listener and every connection
    // that has no complete request, and drops requests still queued for a handler thread.
    // Handlers already running finish and their answers are written. Doesn't wait.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillbarrow::local_api
