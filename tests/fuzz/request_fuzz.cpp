// The local API's request handling driven from bytes, without sockets.
//
// The input is what clients send on successive connections: each request is read the way the
// server reads one (leading blank lines skipped, the head up to its blank line, then
// Content-Length bytes of body), parsed, and handed to LocalHandler with the full routing
// table. The configuration lives in a temporary directory made once per process and is
// emptied before every input, so that each input starts from an unconfigured connector and a
// sequence such as select, then print, is reproducible. Printers are a fixed list whose raw
// jobs are recorded; the cloud service is unreachable.
//
// The decision LocalHandler::route() makes from the head alone must agree with the answer to
// the whole request. A ProtocolError is the HTTP layer's own answer and ends the input, as it
// ends the connection. Any other exception out of handle() is a finding: the server would only
// report it and drop the connection without an answer. Every response is checked against the rules
// every endpoint shares (statuses, headers, a JSON object body led by `success`), and the
// effects of successful selections and prints are checked against the configuration and the
// printers. Which routes exist, and which admit the connector's own pages, is the routing
// table's word; a route this file knows nothing more of keeps the rules every answer shares,
// and no GET, and no failed request, may print or touch the configuration file.

#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "cloud/http_client.hpp"
#include "config/config.hpp"
#include "json/value.hpp"
#include "local_api/http.hpp"
#include "local_api/wire.hpp"
#include "printing/transport/printers.hpp"
#include "services.hpp"
#include "text/reason_phrase.hpp"

namespace json = quillbarrow::json;
namespace config = quillbarrow::config;
namespace local_api = quillbarrow::local_api;
namespace fs = std::filesystem;

namespace {

// Requests read from one input, like a client opening that many connections in turn.
constexpr int MAX_REQUESTS = 6;

const std::vector<std::string> PRINTERS = {"Counter", "Kitchen 80mm", "EPSON TM-T82 (USB)",
                                           "Caisse \xc3\xa9t\xc3\xa9", "3"};

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "request fuzz invariant broken: %s\n", what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  %.*s\n",
                     static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
    }
    std::abort();
}

class FakePrinters : public quillbarrow::printing::PrinterAccess {
public:
    struct Job {
        std::string printer;
        std::size_t bytes = 0;
        bool well_formed = false;
    };

    std::vector<std::string> discover_printers() override { return PRINTERS; }

    std::vector<quillbarrow::printing::PrinterState> printer_states() override {
        std::vector<quillbarrow::printing::PrinterState> states;
        for (const std::string& name : PRINTERS) states.push_back({name});
        return states;
    }

    quillbarrow::printing::Submission print_raw(
        std::string_view data, const std::optional<std::string>& printer) override {
        if (!printer || printer->empty()) throw std::runtime_error("No printer selected");
        jobs.push_back({*printer, data.size(),
                        data.starts_with("\x1b\x40") &&
                            data.ends_with(std::string_view("\n\n\n\x1d\x56\x00", 6))});
        return {};
    }

    std::vector<quillbarrow::printing::JobProgress> job_progress(
        const std::vector<quillbarrow::printing::SystemJob>& followed) override {
        return std::vector<quillbarrow::printing::JobProgress>(followed.size());
    }

    std::vector<Job> jobs;
};

class UnreachableCloud : public quillbarrow::cloud::HttpClient {
public:
    quillbarrow::cloud::HttpResponse post(const quillbarrow::cloud::HttpRequest&) override {
        ++attempts;
        throw std::runtime_error("network unavailable");
    }
    int attempts = 0;
};

// Everything the handler needs, made once per process. The directory goes at exit.
struct Rig {
    Rig()
        : directory(make_directory()),
          config_file(directory / "Printer Connector"),
          services{config_file, printers, cloud, "Linux"},
          router(local_api::default_router()),
          handler(router, services) {}

    // Runs when the process exits normally; a crash leaves the directory for inspection.
    ~Rig() {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    static Rig& instance() {
        static Rig rig;
        return rig;
    }

    static fs::path make_directory() {
        std::string pattern = (fs::temp_directory_path() / "quillbarrow-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }

    void reset() {
        std::error_code ignored;
        fs::remove_all(config_file.app_dir(), ignored);
        printers.jobs.clear();
        cloud.attempts = 0;
    }

    fs::path directory;
    config::ConfigFile config_file;
    FakePrinters printers;
    UnreachableCloud cloud;
    quillbarrow::Services services;
    local_api::Router router;
    local_api::LocalHandler handler;
};

// The routing table's entry for the request, or none.
const local_api::Route* route_of(const Rig& rig, const local_api::Request& request) {
    return rig.router.find(request.method, request.target);
}

// The connector's own pages, by the routing table: the status page and the settings endpoints
// its forms post to. They also admit the connector's own origin, and answer a form with a page
// or a redirect.
bool is_own_page(const Rig& rig, const local_api::Request& request) {
    const local_api::Route* route = route_of(rig, request);
    return route != nullptr && route->callers == local_api::Callers::page_and_own;
}

// The configuration file's bytes, or none when there is no file.
std::optional<std::string> config_bytes(const config::ConfigFile& file) {
    std::FILE* stream = std::fopen(file.path().c_str(), "rb");
    if (stream == nullptr) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        bytes.append(buffer, count);
    }
    std::fclose(stream);
    return bytes;
}

// Only a successful POST may write the configuration: a GET never changes anything, and a
// refused or failed request leaves the file as it was. Of the endpoints known here, only the
// selections and the text-mode setting write it. What stands on disk is always a whole JSON
// object in the file's own indented form, with no temporary file left.
void check_config(const Rig& rig, const local_api::Request& request,
                  const local_api::Response& response, const std::optional<std::string>& before) {
    const std::optional<std::string> after = config_bytes(rig.config_file);
    const std::string& target = request.target;
    const bool succeeded = response.status == 200 || response.status == 303;
    const bool selection = target == "/select-printer" || target == "/quick-select-printer" ||
                           target == "/deselect-printer" || target == "/quick-deselect-printer";
    const bool never_writes = target == "/quick-print" || target == "/test-print" ||
                              target == "/printer-sample" || target == "/connect";
    const bool may_write = request.method == "POST" && succeeded && !never_writes;
    if (!may_write && after != before) fail("the configuration changed", target);
    if (may_write && selection && !after) fail("a selection left no configuration file", target);
    if (std::error_code ignored; fs::exists(rig.config_file.temp_path(), ignored)) {
        fail("a temporary configuration file was left behind");
    }
    if (!after) return;
    json::Value stored;
    try {
        stored = json::parse(*after);
    } catch (const json::ParseError&) {
        fail("the configuration file is not JSON", *after);
    }
    if (!stored.is_object()) fail("the configuration file is not an object", *after);
    if (json::write_indented(stored, "\n") != *after) {
        fail("the configuration file is not in its indented form", *after);
    }
}

std::optional<std::string_view> header(const local_api::Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

// The body of an answer: a JSON object whose first key is a boolean `success`, with a string
// `message` when it is false, written on one line in printable ASCII.
json::Object check_json_body(const local_api::Response& response) {
    for (unsigned char c : response.body) {
        if (c < 0x20 || c > 0x7e) fail("response body is not printable ASCII", response.body);
    }
    json::Value body;
    try {
        body = json::parse(response.body);
    } catch (const json::ParseError&) {
        fail("response body is not JSON", response.body);
    }
    if (!body.is_object() || body.as_object().empty() ||
        body.as_object().begin()->first != "success" ||
        !body.as_object().begin()->second.is_bool()) {
        fail("response body does not start with a boolean success", response.body);
    }
    const bool success = body.as_object().begin()->second.as_bool();
    if (!success) {
        const json::Value* message = body.find("message");
        if (message == nullptr || !message->is_string()) {
            fail("failure without a message", response.body);
        }
    }
    if (success != (response.status == 200))
        fail("success disagrees with the status", response.body);
    if (header(response, "Content-Length") != std::to_string(response.body.size())) {
        fail("Content-Length is not the body's length");
    }
    return std::move(body.as_object());
}

void check_protocol_answer(const local_api::Response& response) {
    if (response.headers.size() != 2 || response.headers[0].first != "Content-Type" ||
        response.headers[1].first != "Content-Length") {
        fail("the HTTP layer's answer has other headers");
    }
    check_json_body(response);
}

void check_cors_headers(const local_api::Response& response) {
    static const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "application/json"},
        {"Access-Control-Allow-Origin", quillbarrow::build::ALLOWED_ORIGIN},
        {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type, X-Quillbarrow-Origin"},
        {"Access-Control-Allow-Private-Network", "true"},
    };
    if (response.headers.size() != expected.size() + 1 ||
        !std::equal(expected.begin(), expected.end(), response.headers.begin()) ||
        response.headers.back().first != "Content-Length") {
        fail("a JSON answer lacks the cross-origin headers in their order");
    }
}

json::Value printer_or_null(const std::optional<std::string>& printer) {
    return printer ? json::Value(*printer) : json::Value(nullptr);
}

void check_response(Rig& rig, const local_api::Request& request,
                    const local_api::Response& response, std::size_t jobs_before) {
    if (quillbarrow::text::reason_phrase(response.status).empty())
        fail("status without a reason phrase");

    if (request.method == "OPTIONS") {
        if (response.status != 204 || !response.body.empty() || response.headers.size() != 5 ||
            header(response, "Access-Control-Max-Age") != "600" ||
            header(response, "Access-Control-Allow-Origin") !=
                std::string_view(quillbarrow::build::ALLOWED_ORIGIN) ||
            header(response, "Content-Type") || header(response, "Content-Length")) {
            fail("preflight answered wrongly");
        }
        return;
    }
    if (request.method != "GET" && request.method != "POST") {
        if (response.status != 501) fail("an unsupported method is not answered 501");
        check_protocol_answer(response);
        return;
    }

    const std::string& target = request.target;
    const bool printed = rig.printers.jobs.size() != jobs_before;
    // A page or a redirect comes only from the connector's own pages, without the
    // cross-origin headers; what is on it is the status page's and the settings' own tests'.
    if (const auto type = header(response, "Content-Type");
        response.status == 303 || (type && type->starts_with("text/html"))) {
        if (!is_own_page(rig, request)) fail("a page answered from an endpoint of the API", target);
        if (header(response, "Access-Control-Allow-Origin")) {
            fail("a page of the connector's own carries the cross-origin headers", target);
        }
        if (printed && target != "/printer-sample") fail("a page printed", target);
        return;
    }

    check_cors_headers(response);
    const json::Object body = check_json_body(response);
    if (const auto host = request.header("Host");
        host && !local_api::is_loopback_host(*host, request.local_port)) {
        if (response.status != 421) fail("a foreign Host is not refused with 421");
        if (rig.printers.jobs.size() != jobs_before) fail("a refused request printed");
        return;
    }
    if (response.status == 421) fail("421 for a loopback Host");
    if (const auto origin = request.header("Origin");
        origin && *origin != std::string_view(quillbarrow::build::ALLOWED_ORIGIN) &&
        !(is_own_page(rig, request) && local_api::is_own_origin(*origin, request.local_port))) {
        if (response.status != 403) fail("a foreign origin is not refused with 403");
        if (rig.printers.jobs.size() != jobs_before) fail("a refused request printed");
        return;
    }
    if (response.status == 404) {
        if (response.body != R"({"success": false, "message": "Not found"})") {
            fail("404 with another body", response.body);
        }
        return;
    }
    // The settings endpoints refuse a form post that names no origin.
    if (response.status == 403 && !is_own_page(rig, request)) fail("403 for an admitted origin");

    // A GET never prints; of the POSTs known here, only the print endpoints do.
    if (printed && (request.method != "POST" || target == "/connect" ||
                    target.find("select-printer") != std::string::npos ||
                    target == "/printer-settings" || target == "/network-printers")) {
        fail("printed from an endpoint that doesn't print", target);
    }
    if (printed && (rig.printers.jobs.size() != jobs_before + 1 || response.status != 200)) {
        fail("a print other than one job for a successful answer");
    }
    // Pairing can't succeed with the cloud unreachable, so the connector stays unpaired.
    if (config::is_paired(config::load_config(rig.config_file))) fail("paired without a cloud");

    if (response.status != 200) return;
    const json::Value* printer = body.find("printer");
    if (target == "/health") {
        if (response.body !=
            R"({"success": true, "service": "Quillbarrow Printer Connector", "version": "0.1.0"})") {
            fail("health answered wrongly", response.body);
        }
    } else if (target == "/status" || target == "/quick-status") {
        const auto selected = target == "/status" ? config::default_printer(rig.config_file)
                                                  : config::quick_printer(rig.config_file);
        json::Array listed(PRINTERS.begin(), PRINTERS.end());
        const json::Value expected(json::Object{{"success", true},
                                                {"paired", false},
                                                {"printer", printer_or_null(selected)},
                                                {"printers", std::move(listed)},
                                                {"platform", "Linux"}});
        if (!(json::Value(body) == expected)) fail("status answered wrongly", response.body);
    } else if (target == "/select-printer" || target == "/quick-select-printer") {
        const auto stored = target == "/select-printer" ? config::default_printer(rig.config_file)
                                                        : config::quick_printer(rig.config_file);
        if (printer == nullptr || !printer->is_string() || !stored ||
            *stored != printer->as_string()) {
            fail("a selected printer is not the one stored", response.body);
        }
        if (std::find(PRINTERS.begin(), PRINTERS.end(), *stored) == PRINTERS.end()) {
            fail("selected a printer the system doesn't list", *stored);
        }
    } else if (target == "/deselect-printer" || target == "/quick-deselect-printer") {
        const auto stored = target == "/deselect-printer" ? config::default_printer(rig.config_file)
                                                          : config::quick_printer(rig.config_file);
        if (stored) fail("a deselected printer is still stored", *stored);
    } else if (target == "/quick-print" || target == "/test-print") {
        const auto selected = target == "/quick-print" ? config::quick_printer(rig.config_file)
                                                       : config::default_printer(rig.config_file);
        if (!printed || !selected || printer == nullptr || !printer->is_string() ||
            printer->as_string() != *selected || rig.printers.jobs.back().printer != *selected) {
            fail("a successful print didn't go to the selected printer", response.body);
        }
        if (!rig.printers.jobs.back().well_formed) fail("printed a malformed ESC/POS stream");
    } else if (target == "/connect") {
        fail("pairing succeeded without a cloud", response.body);
    } else if (route_of(rig, request) == nullptr) {
        fail("200 from a path outside the routing table", target);
    }
    // The other routes' answers are their own tests'; here they keep the rules of every answer.
}

// Reads and handles one request off the front of `input`; false when the connection would
// end there (nothing more to read, a refused request, or a body that isn't fully sent).
bool serve_one(Rig& rig, std::string_view& input) {
    // The server skips blank lines before the request line.
    const std::size_t start = input.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return false;
    input.remove_prefix(start);

    const std::size_t head_end = local_api::find_head_end(input);
    if (head_end == std::string_view::npos || head_end > local_api::MAX_HEAD_BYTES) return false;

    local_api::RequestHead head;
    try {
        head = local_api::parse_request_head(input.substr(0, head_end));
    } catch (const local_api::ProtocolError& refused) {
        switch (refused.status()) {
            case 400:
            case 413:
            case 431:
            case 501:
            case 505:
                break;
            default:
                fail("the HTTP layer refused with an unexpected status", refused.what());
        }
        check_protocol_answer(local_api::protocol_error_response(refused.status(), refused.what()));
        return false;
    }
    input.remove_prefix(head_end);

    local_api::Request request = std::move(head.request);
    request.remote_address = "127.0.0.1:50123";
    request.local_port = 40123;
    // The server decides from the head before it reads any body: the decision must not
    // depend on the body, and an answer from the head must be the whole request's answer.
    const local_api::LocalHandler::Routing routing = rig.handler.route(request);
    bool more = true;
    if (request.body_error) {
        // Without a length the body's end is unknown: the server reads nothing more.
        more = false;
    } else if (head.body_bytes > input.size()) {
        // The server would wait for the rest; hand over what came, and stop there.
        request.body = std::string(input);
        more = false;
    } else {
        request.body = std::string(input.substr(0, head.body_bytes));
        input.remove_prefix(head.body_bytes);
    }

    const std::optional<std::string> config_before = config_bytes(rig.config_file);
    const std::size_t jobs_before = rig.printers.jobs.size();
    const int cloud_calls_before = rig.cloud.attempts;
    local_api::Response response;
    try {
        response = rig.handler.handle(request);
    } catch (const std::exception& escaped) {
        std::fprintf(stderr, "%s %s escaped the handler\n", request.method.c_str(),
                     request.target.c_str());
        fail("an exception escaped LocalHandler::handle", escaped.what());
    }
    if (routing.answer &&
        (routing.answer->status != response.status || routing.answer->headers != response.headers ||
         routing.answer->body != response.body)) {
        fail("the answer from the head differs from the whole request's", request.target);
    }
    // (The settings endpoints refuse a form post without the connector's own Origin only once
    // they see it is a form.)
    if (!routing.answer &&
        (routing.route == nullptr || response.status == 404 || response.status == 421 ||
         (response.status == 403 && !is_own_page(rig, request)))) {
        fail("a request admitted from its head was refused after its body", request.target);
    }
    check_response(rig, request, response, jobs_before);
    check_config(rig, request, response, config_before);
    if (rig.cloud.attempts != cloud_calls_before && request.target != "/connect") {
        fail("the cloud was called from an endpoint other than /connect", request.target);
    }
    return more;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& rig = Rig::instance();
    rig.reset();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < MAX_REQUESTS && serve_one(rig, input); ++i) {
    }
    return 0;
}
