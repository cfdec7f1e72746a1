#pragma once

// A real LocalServer on 127.0.0.1 with a free port, running its accept loop on a background
// thread for the life of the object.

#include <thread>

#include "local_api/http.hpp"
#include "local_api/server.hpp"
#include "services.hpp"

namespace quillbarrow::testing {

class TestServer {
public:
    // Serves `router` (every endpoint of the local API unless given) with `services`, which
    // must outlive the server.
    explicit TestServer(Services& services, local_api::Router router = local_api::default_router());
    // Stops the accept loop and joins it; waits for connections still in progress.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    unsigned short port() const { return server_.port(); }

private:
    local_api::Router router_;
    local_api::LocalServer server_;
    std::thread accept_thread_;
};

}  // namespace quillbarrow::testing
