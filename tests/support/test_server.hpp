#pragma once

// A real LocalServer on 127.0.0.1 with a free port, running on a background thread for the life
// of the object.

#include <thread>

#include "local_api/http.hpp"
#include "local_api/server.hpp"
#include "services.hpp"

namespace quillbarrow::testing {

class TestServer {
public:
    // Serves `router` (every endpoint of the local API unless given) with `services`, which
    // must outlive the server.
    explicit TestServer(Services& services, local_api::Router router = local_api::default_router(),
                        local_api::ServerOptions options = {});
    // Stops the server and joins the thread that runs it.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    unsigned short port() const { return server_.port(); }
    local_api::LocalServer& server() { return server_; }

private:
    local_api::Router router_;
    local_api::LocalServer server_;
    std::thread run_thread_;
};

}  // namespace quillbarrow::testing
