#include "support/test_server.hpp"

#include <utility>

namespace quillbarrow::testing {

TestServer::TestServer(Services& services, local_api::Router router,
                       local_api::ServerOptions options)
    : router_(std::move(router)),
      server_("127.0.0.1", 0, local_api::LocalHandler(router_, services), options),
      run_thread_([this] { server_.run(); }) {}

TestServer::~TestServer() {
    server_.stop();
    run_thread_.join();
}

}  // namespace quillbarrow::testing
