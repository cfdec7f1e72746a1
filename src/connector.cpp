// The connector's entry point: checks printing, starts the local server and the print worker,
// announces itself and waits until it is asked to stop (stop_request.hpp). The log has a line
// for each start, each stop and each start that failed, with its reason.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "broken_pipes.hpp"
#include "build_config.hpp"
#include "cloud/http_client.hpp"
#include "cloud/worker.hpp"
#include "config/config.hpp"
#include "config/network_printers.hpp"
#include "config/storage.hpp"
#include "local_api/http.hpp"
#include "local_api/server.hpp"
#include "monitor/event_log.hpp"
#include "monitor/monitor.hpp"
#include "platform/system_name.hpp"
#include "printing/transport/discovery_join.hpp"
#include "printing/transport/printer_set.hpp"
#include "printing/transport/printers.hpp"
#include "printing/transport/tcp_printers.hpp"
#include "services.hpp"
#include "stop_request.hpp"

using namespace quillbarrow;

namespace {

// The log's line for a start that didn't get as far as serving, with the exit status it ends
// with.
int start_failed(monitor::EventLog& log, const std::string& reason) {
    log.write(monitor::START_FAILED_EVENT, reason);
    return 1;
}

}  // namespace

int main() {
    // First, so that no write, not even a failure's on standard error, can end the process.
    ignore_broken_pipes();
    const std::string system = platform::system_name();

    std::filesystem::path app_dir;
    try {
        app_dir = config::default_app_dir();
    } catch (const std::exception& failure) {
        // Without the folder there is no log file; standard error still gets the line.
        monitor::EventLog standard_error_only(std::nullopt, std::cerr);
        return start_failed(standard_error_only, failure.what());
    }
    monitor::EventLog log(monitor::log_file_path(app_dir), std::cerr);

    if (system == "Windows") {
        try {
            printing::check_printing_support();
        } catch (const std::exception& failure) {
            return start_failed(
                log, std::string("Windows printer support is unavailable: ") + failure.what());
        }
    }

    const config::ConfigFile config_file(
        app_dir, [&log](const std::string& line) { log.write("config-kept", line); });
    // The system's printers first, then the network printers the configuration lists (read
    // anew for each request); requests and the worker that list them at once share one run.
    std::vector<std::unique_ptr<printing::PrinterAccess>> transports;
    transports.push_back(printing::make_system_printers());
    transports.push_back(printing::make_tcp_printers(
        [&config_file] { return config::network_printers(config::load_config(config_file)); }));
    const auto printers = std::make_unique<printing::DiscoveryJoin>(
        std::make_unique<printing::PrinterSet>(std::move(transports)));
    const std::unique_ptr<cloud::HttpClient> http = cloud::make_system_http_client();
    monitor::CloudHealth health(&log);
    monitor::JobJournal jobs(*printers, &log);
    monitor::Monitor monitor{log, health, jobs};
    Services services{config_file, *printers, *http, system, &monitor};
    const local_api::Router router = local_api::default_router();

    std::unique_ptr<local_api::LocalServer> server;
    try {
        server = std::make_unique<local_api::LocalServer>(
            local_api::HOST, local_api::PORT, local_api::LocalHandler(router, services));
    } catch (const std::exception& failure) {
        return start_failed(log, failure.what());
    }

    // Listening starts only once the port is ours: a second connector, which fails to bind,
    // never touches the stop request of the one already running.
    std::optional<StopRequest> stop_request;
    try {
        stop_request.emplace();
    } catch (const std::exception& failure) {
        return start_failed(log, failure.what());
    }

    // Each thread is stopped and joined by the stop below, or else by its destructor (the
    // worker's first), so no way out of this scope leaves one running.
    jobs.start();
    std::jthread server_thread([&server](std::stop_token stop) {
        const std::stop_callback stop_serving(stop, [&server] { server->stop(); });
        server->run();
    });
    std::jthread worker_thread(
        [&services](std::stop_token stop) { cloud::worker(services, stop); });

    const std::string address = local_api::own_address();
    const std::string config_path = config::storage::path_to_utf8(config_file.path());
    // A restart shows in the log, and where the numbers of the prints begin again. Logged
    // before the banner, so that whoever waits for the banner finds the start in the log.
    log.write("started", std::string(build::PRODUCT_NAME) + " " + build::VERSION + " on " +
                             address + ", configuration " + config_path);
    std::cout << build::PRODUCT_NAME << " running on " << address << "\n"
              << "Config: " << config_path << std::endl;

    // A job that the worker already holds is printed and reported first, and a request under
    // way finishes within its own time limits.
    int status = 0;
    std::string stopped_because = "on request";
    try {
        stop_request->wait();
    } catch (const std::exception& failure) {
        stopped_because = std::string("Cannot wait for a stop request: ") + failure.what();
        status = 1;
    }
    worker_thread.request_stop();
    server_thread.request_stop();
    server_thread.join();
    worker_thread.join();
    // Last, once nothing prints any more; a round under way ends within lpstat's time limit.
    jobs.stop();
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - monitor.started);
    log.write("stopped", stopped_because + ", after " + std::to_string(ran.count()) + " s");
    return status;
}
