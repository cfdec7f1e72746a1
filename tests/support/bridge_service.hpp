#pragma once

// A stand-in for the cloud print-bridge service on 127.0.0.1, for tests of the cloud link and
// of pairing: scripted answers, recorded requests, and faults on demand. Also a client wrapper
// with short time-outs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/http_client.hpp"
#include "json/value.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: absolute-form ("http://host:port/...") through a proxy
    std::string path;    // the target without scheme and authority
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
    json::Value json() const;
};

enum class Fault {
    not_found,        // 404 with a JSON body
    server_error,     // 500 with a JSON body
    empty_body,       // 200, nothing
    not_json,         // 200, "<html>"
    byte_order_mark,  // 200, a BOM before {}
    redirect,         // 302 to /elsewhere, which would answer {"job": null}
    stall,            // read the request, never answer
    reset_mid_body,   // 200 promising a longer body, part of it, then a connection reset
    endless_body,     // 200 with a chunked body that never ends
    endless_headers,  // a status line, then header lines that never end
};

class BridgeService {
public:
    BridgeService();
    ~BridgeService();
    BridgeService(const BridgeService&) = delete;
    BridgeService& operator=(const BridgeService&) = delete;

    unsigned short port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // The answer to connect-with-ticket (default {"success": false}).
    void answer_ticket(json::Value answer);
    // Queues a job for jobs/next, which answers {"job": <job>} until the queue is empty, then
    // {"job": null}.
    void add_job(json::Value job);
    // A fixed 200 answer with this raw body for one path, ahead of the scripted ones.
    void answer_raw(std::string path, std::string body);
    void set_fault(std::string path, Fault fault);
    // Answers this status with a JSON body, like a fault (clear_fault ends it).
    void answer_status(std::string path, int status);
    // Answers 200 with this body at once in the head's Content-Length, but sends the body one
    // byte per `gap`.
    void drip(std::string path, std::string body, std::chrono::milliseconds gap);
    void clear_fault(const std::string& path);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool stall = false;
        bool reset_mid_body = false;
        std::optional<Fault> endless{};
        std::chrono::milliseconds drip_gap{0};
    };

    void accept_loop();
    void serve(int connection_id);
    Answer answer_for(const std::string& path);
    // Waits `gap`; false when the service is stopping.
    bool pause_unless_stopping(std::chrono::milliseconds gap);

    struct Network;
    std::unique_ptr<Network> network_;
    unsigned short port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    json::Value ticket_answer_;
    std::deque<json::Value> jobs_;
    std::map<std::string, std::string> raw_answers_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, int> statuses_;
    std::map<std::string, std::pair<std::string, std::chrono::milliseconds>> drips_;
    std::vector<std::thread> connection_threads_;
    std::thread accept_thread_;
};

// Forwards to another client with its own time-outs in place of the request's: `timeout` for
// connecting and for each wait, and `total` for the whole exchange when given.
class ShortTimeoutClient final : public cloud::HttpClient {
public:
    ShortTimeoutClient(cloud::HttpClient& inner, std::chrono::milliseconds timeout,
                       std::optional<std::chrono::milliseconds> total = std::nullopt)
        : inner_(inner), timeout_(timeout), total_(total) {}
    cloud::HttpResponse post(const cloud::HttpRequest& request) override {
        cloud::HttpRequest shortened = request;
        shortened.connect_timeout = timeout_;
        shortened.response_timeout = timeout_;
        if (total_) shortened.total_timeout = *total_;
        return inner_.post(shortened);
    }

private:
    cloud::HttpClient& inner_;
    std::chrono::milliseconds timeout_;
    std::optional<std::chrono::milliseconds> total_;
};

// A loopback port with nothing listening on it.
unsigned short unused_port();

// Clears the proxy variables for the life of the object, so loopback tests connect directly.
class NoProxyEnvironment {
public:
    NoProxyEnvironment();

private:
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

}  // namespace quillbarrow::testing
