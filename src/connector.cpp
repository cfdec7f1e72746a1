// The connector's entry point: checks printing, starts the local server and the print worker,
// announces itself and waits until it is asked to stop (stop_request.hpp).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "cloud/http_client.hpp"
#include "cloud/worker.hpp"
#include "config/config.hpp"
#include "config/storage.hpp"
#include "config/system_name.hpp"
#include "connector.hpp"
#include "local_api/http.hpp"
#include "local_api/server.hpp"
#include "printing/printers.hpp"
#include "services.hpp"
#include "stop_request.hpp"

using namespace quillbarrow;

int main() {
    const std::string system = config::system_name();
    if (system == "Windows") {
        try {
            printing::check_printing_support();
        } catch (const std::exception& failure) {
            std::cerr << "Windows printer support is unavailable: " << failure.what() << std::endl;
            return 1;
        }
    }

    std::filesystem::path app_dir;
    try {
        app_dir = config::default_app_dir();
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
    const config::ConfigFile config_file(app_dir);
    const std::unique_ptr<printing::PrinterAccess> printers = printing::make_system_printers();
    const std::unique_ptr<cloud::HttpClient> http = cloud::make_system_http_client();
    Services services{config_file, *printers, *http, system};
    const local_api::Router router = local_api::default_router();

    std::unique_ptr<local_api::LocalServer> server;
    try {
        server = std::make_unique<local_api::LocalServer>(
            HOST, PORT, local_api::LocalHandler(router, services));
    } catch (const std::system_error& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }

    // Listening starts only once the port is ours: a second connector, which fails to bind,
    // never touches the stop request of the one already running.
    std::optional<StopRequest> stop_request;
    try {
        stop_request.emplace();
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }

    std::thread server_thread([&server] { server->run(); });
    // The worker has no way to be stopped yet; see the end of main.
    std::thread([&services] { cloud::worker(services); }).detach();

    std::cout << APP_NAME << " running on http://" << HOST << ":" << PORT << "\n"
              << "Config: " << config::storage::path_to_utf8(config_file.path()) << std::endl;

    stop_request->wait();
    server->stop();
    server_thread.join();
    // The worker may still be in a cycle that uses `services` and the configuration lock, so the
    // process ends here, before main's objects and the statics are destroyed under it.
    std::cout.flush();
    std::_Exit(0);
}
