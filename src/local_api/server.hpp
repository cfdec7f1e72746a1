#pragma once

// The loopback HTTP server: an accept loop, and one detached thread per connection that reads
// one request, writes one HTTP/1.0 response and closes.

#include <chrono>
#include <memory>
#include <string>

#include "local_api/http.hpp"

namespace quillbarrow::local_api {

class LocalServer {
public:
    // Binds and listens at once; throws std::system_error when the address can't be bound.
    // Port 0 picks a free port (tests).
    LocalServer(const std::string& host, unsigned short port, LocalHandler handler);
    // The same, closing a connection that sends nothing for `idle_timeout` while its request
    // is read (60 seconds above).
    LocalServer(const std::string& host, unsigned short port, LocalHandler handler,
                std::chrono::milliseconds idle_timeout);
    // Stops, then waits for the connections still in progress.
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    unsigned short port() const;

    // The accept loop. Runs until stop() is called; no failed connection stops it.
    void run();
    // Makes run() return (tests). Connections in progress finish on their own threads.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillbarrow::local_api
