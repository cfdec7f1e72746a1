// GET /printers, /jobs and /diagnostics: what the printers are doing, what became of the
// latest prints, and how the connector and its link to the service stand.

#include <optional>
#include <string>
#include <utility>

#include "build_config.hpp"
#include "cloud/bridge_client.hpp"
#include "config/config.hpp"
#include "config/printer_settings.hpp"
#include "config/storage.hpp"
#include "json/value_text.hpp"
#include "local_api/endpoints.hpp"
#include "local_api/state_views.hpp"
#include "text/time_text.hpp"

namespace quillbarrow::local_api {
namespace {

json::Value time_or_null(const std::optional<std::chrono::system_clock::time_point>& time) {
    if (!time) return nullptr;
    return text::utc_time(*time);
}

json::Value text_or_null(const std::string& text) {
    if (text.empty()) return nullptr;
    return text;
}

std::string config_state_name(config::ConfigRead::State state) {
    switch (state) {
        case config::ConfigRead::State::missing:
            return "missing";
        case config::ConfigRead::State::object:
            return "object";
        case config::ConfigRead::State::not_object:
            return "not an object";
        case config::ConfigRead::State::unreadable:
            return "unreadable";
    }
    return "missing";
}

}  // namespace

Diagnostics read_diagnostics(Services& services) {
    Diagnostics diagnostics;
    diagnostics.version = build::VERSION;
    diagnostics.platform = services.system_name;
    diagnostics.config_path = config::storage::path_to_utf8(services.config.path());

    const config::ConfigRead read = config::read_config(services.config);
    config::ConfigFileState file = config::config_file_state(services.config);
    diagnostics.config_state = config_state_name(read.state);
    diagnostics.config_problem = read.failure;
    if (file.kept_copy) {
        diagnostics.config_kept_copy = config::storage::path_to_utf8(*file.kept_copy);
    }
    diagnostics.paired = config::is_paired(read.object);
    // A hand-edited address with a password in it is not shown.
    const std::string url =
        cloud::without_trailing_slashes(json::text_of(read.object.find("server_url")));
    if (diagnostics.paired && cloud::is_service_url(url)) diagnostics.server_url = url;

    if (const monitor::Monitor* monitor = services.monitor) {
        diagnostics.uptime_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - monitor->started)
                                         .count();
        diagnostics.cloud = monitor->health.snapshot();
        if (monitor->log.file()) {
            diagnostics.log_path = config::storage::path_to_utf8(*monitor->log.file());
        }
    }
    return diagnostics;
}

std::vector<PrinterView> read_printers(Services& services, const json::Object& config) {
    const std::optional<std::string> main = config::default_printer(config);
    const std::optional<std::string> quick = config::quick_printer(config);
    std::vector<PrinterView> printers;
    for (printing::PrinterState& state : services.printers.printer_states()) {
        const bool is_main = main == state.name;
        const bool is_quick = quick == state.name;
        const printing::TextMode text = config::text_mode(config, state.name);
        printers.push_back({std::move(state), is_main, is_quick, text});
    }
    return printers;
}

std::vector<monitor::JobRecord> read_jobs(Services& services) {
    if (services.monitor == nullptr) return {};
    return services.monitor->jobs.latest();
}

StatusView read_status(Services& services) {
    StatusView view;
    view.diagnostics = read_diagnostics(services);
    const json::Object config = config::load_config(services.config);
    view.main_printer = config::default_printer(config);
    view.quick_printer = config::quick_printer(config);
    view.printers = read_printers(services, config);
    view.jobs = read_jobs(services);
    return view;
}

json::Array printers_json(const std::vector<PrinterView>& printers) {
    json::Array array;
    for (const PrinterView& printer : printers) {
        json::Object entry{{"name", printer.state.name},
                           {"state", printing::condition_name(printer.state.condition)},
                           {"message", text_or_null(printer.state.message)},
                           {"reasons", json::string_array(printer.state.reasons)},
                           {"jobs_waiting", static_cast<std::uint64_t>(printer.state.jobs_waiting)},
                           {"main", printer.main},
                           {"quick", printer.quick},
                           {"text", config::text_mode_name(printer.text)}};
        // A network printer says where it is, and how its cash drawer stands when one is
        // connected; a system printer's entry is as it always was.
        if (const auto& direct = printer.state.direct) {
            entry.set("host", direct->host);
            entry.set("port", static_cast<std::int64_t>(direct->port));
        }
        if (const auto& open = printer.state.drawer_open) {
            entry.set("drawer", *open ? "open" : "closed");
        }
        array.emplace_back(std::move(entry));
    }
    return array;
}

json::Array jobs_json(const std::vector<monitor::JobRecord>& jobs) {
    json::Array array;
    for (const monitor::JobRecord& job : jobs) {
        array.emplace_back(json::Object{
            {"id", job.id},
            {"time", text::utc_time(job.time)},
            {"source", monitor::source_name(job.source)},
            {"printer", json::string_or_null(job.printer)},
            {"bytes", job.bytes ? json::Value(*job.bytes) : json::Value()},
            {"system_job", text_or_null(job.system_job)},
            {"outcome", monitor::outcome_name(job.outcome)},
            {"failure", job.failure ? json::Value(kind_name(*job.failure)) : json::Value()},
            {"message", text_or_null(job.message)},
            {"warning", text_or_null(job.warning)}});
    }
    return array;
}

json::Object diagnostics_json(const Diagnostics& diagnostics) {
    return json::Object{{"success", true},
                        {"version", diagnostics.version},
                        {"uptime_seconds", diagnostics.uptime_seconds},
                        {"platform", diagnostics.platform},
                        {"config_path", diagnostics.config_path},
                        {"config_state", diagnostics.config_state},
                        {"config_problem", text_or_null(diagnostics.config_problem)},
                        {"config_kept_copy", json::string_or_null(diagnostics.config_kept_copy)},
                        {"log_path", json::string_or_null(diagnostics.log_path)},
                        {"paired", diagnostics.paired},
                        {"server_url", json::string_or_null(diagnostics.server_url)},
                        {"last_success", time_or_null(diagnostics.cloud.last_success)},
                        {"last_failure", text_or_null(diagnostics.cloud.last_failure)},
                        {"last_failure_time", time_or_null(diagnostics.cloud.last_failure_time)},
                        {"failed_cycles", diagnostics.cloud.failed_cycles}};
}

Response printers(const Request&, Services& services) {
    const json::Object config = config::load_config(services.config);
    return json_response(
        200, json::Object{{"success", true},
                          {"printers", printers_json(read_printers(services, config))}});
}

// The journal is in memory, so the routing table runs this one on the event loop.
Response jobs(const Request&, Services& services) {
    return json_response(200,
                         json::Object{{"success", true}, {"jobs", jobs_json(read_jobs(services))}});
}

Response diagnostics(const Request&, Services& services) {
    return json_response(200, diagnostics_json(read_diagnostics(services)));
}

Response status_page(const Request&, Services& services) {
    return html_page_response(200, status_page_html(read_status(services)));
}

Response html_page_response(int status, std::string html) {
    Response response;
    response.status = status;
    response.body = std::move(html);
    response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"Content-Security-Policy", STATUS_PAGE_POLICY},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Referrer-Policy", "same-origin"},
                        {"Cache-Control", "no-store"},
                        {"Content-Length", std::to_string(response.body.size())}};
    return response;
}

}  // namespace quillbarrow::local_api
