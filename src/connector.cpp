// The connector's entry point: checks printing, starts the local server and the print worker,
// announces itself and idles for ever.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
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
#include "monitor/monitor.hpp"
#include "printing/printers.hpp"
#include "services.hpp"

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

    // Everything below lives until the process is killed: the threads never see it go.
    std::filesystem::path app_dir;
    try {
        app_dir = config::default_app_dir();
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
    monitor::EventLog log(monitor::log_file_path(app_dir), std::cerr);
    const config::ConfigFile config_file(
        app_dir, [&log](const std::string& line) { log.write("config-kept", line); });
    const std::unique_ptr<printing::PrinterAccess> printers = printing::make_system_printers();
    const std::unique_ptr<cloud::HttpClient> http = cloud::make_system_http_client();
    monitor::CloudHealth health(&log);
    monitor::JobJournal jobs(*printers, &log);
    monitor::Monitor monitor{log, health, jobs};
    Services services{config_file, *printers, *http, system, &monitor};
    const local_api::Router router = local_api::default_router();

    std::unique_ptr<local_api::LocalServer> server;
    try {
        server = std::make_unique<local_api::LocalServer>(
            HOST, PORT, local_api::LocalHandler(router, services));
    } catch (const std::system_error& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }

    jobs.start();
    std::thread([&server] { server->run(); }).detach();
    std::thread([&services] { cloud::worker(services); }).detach();

    std::cout << APP_NAME << " running on http://" << HOST << ":" << PORT << "\n"
              << "Config: " << config::storage::path_to_utf8(config_file.path()) << std::endl;

    for (;;) std::this_thread::sleep_for(std::chrono::seconds(3600));
}
