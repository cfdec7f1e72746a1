#include "support/bridge_service.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

#include "text/ascii.hpp"

namespace quillbarrow::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// "http://127.0.0.1:1234/api/x" -> "/api/x"; an origin-form target stays as it is.
std::string path_of(std::string_view target) {
    const std::size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || target.starts_with("/")) {
        return std::string(target);
    }
    const std::size_t path_start = target.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? "/" : std::string(target.substr(path_start));
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::equal_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

json::Value RecordedRequest::json() const {
    return json::parse(body);
}

struct BridgeService::Network {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::map<int, tcp::socket> sockets;  // open connections, by id
    int next_id = 0;
};

BridgeService::BridgeService()
    : network_(std::make_unique<Network>()), ticket_answer_(json::Object{{"success", false}}) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    network_->acceptor.open(endpoint.protocol());
    network_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    network_->acceptor.bind(endpoint);
    network_->acceptor.listen();
    port_ = network_->acceptor.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
}

BridgeService::~BridgeService() {
    boost::system::error_code ignored;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, socket] : network_->sockets) {
            socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
    }
    changed_.notify_all();
    // Wake the blocking accept with a connection of our own.
    tcp::socket wake(network_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
    accept_thread_.join();
    for (std::thread& thread : connection_threads_) thread.join();
}

std::string BridgeService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void BridgeService::answer_ticket(json::Value answer) {
    std::lock_guard lock(mutex_);
    ticket_answer_ = std::move(answer);
}

void BridgeService::add_job(json::Value job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

void BridgeService::answer_raw(std::string path, std::string body) {
    std::lock_guard lock(mutex_);
    raw_answers_[std::move(path)] = std::move(body);
}

void BridgeService::set_fault(std::string path, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[std::move(path)] = fault;
}

void BridgeService::answer_status(std::string path, int status) {
    std::lock_guard lock(mutex_);
    statuses_[std::move(path)] = status;
}

void BridgeService::drip(std::string path, std::string body, std::chrono::milliseconds gap) {
    std::lock_guard lock(mutex_);
    drips_[std::move(path)] = {std::move(body), gap};
}

void BridgeService::clear_fault(const std::string& path) {
    std::lock_guard lock(mutex_);
    faults_.erase(path);
    statuses_.erase(path);
    drips_.erase(path);
}

bool BridgeService::pause_unless_stopping(std::chrono::milliseconds gap) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, gap, [&] { return stopping_; });
}

std::vector<RecordedRequest> BridgeService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> BridgeService::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> matching;
    for (RecordedRequest& request : requests()) {
        if (request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

bool BridgeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void BridgeService::accept_loop() {
    for (;;) {
        tcp::socket socket(network_->io);
        boost::system::error_code error;
        network_->acceptor.accept(socket, error);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (error) continue;
        const int id = network_->next_id++;
        network_->sockets.emplace(id, std::move(socket));
        connection_threads_.emplace_back([this, id] { serve(id); });
    }
}

BridgeService::Answer BridgeService::answer_for(const std::string& path) {
    // Called with mutex_ held.
    if (auto raw = raw_answers_.find(path); raw != raw_answers_.end())
        return {200, raw->second, {}};
    if (auto status = statuses_.find(path); status != statuses_.end()) {
        return {status->second, R"({"error": "scripted status"})", {}};
    }
    if (auto drip = drips_.find(path); drip != drips_.end()) {
        Answer answer{200, drip->second.first, {}};
        answer.drip_gap = drip->second.second;
        return answer;
    }
    if (auto fault = faults_.find(path); fault != faults_.end()) {
        switch (fault->second) {
            case Fault::not_found:
                return {404, R"({"error": "not found"})", {}};
            case Fault::server_error:
                return {500, R"({"error": "server error"})", {}};
            case Fault::empty_body:
                return {200, "", {}};
            case Fault::not_json:
                return {200, "<html>not json</html>", {}};
            case Fault::byte_order_mark:
                return {200, "\xEF\xBB\xBF{}", {}};
            case Fault::redirect:
                return {302, "{}", {{"Location", base_url() + "/elsewhere"}}};
            case Fault::stall:
                return {0, "", {}, true};
            case Fault::reset_mid_body:
                return {200, R"({"job": {"id": 1, "claim)", {}, false, true};
            case Fault::endless_body:
            case Fault::endless_headers: {
                Answer answer;
                answer.endless = fault->second;
                return answer;
            }
        }
    }
    if (path == "/api/print-bridge/connect-with-ticket") {
        return {200, json::write_compact(ticket_answer_), {}};
    }
    if (path == "/api/print-bridge/heartbeat") return {200, "{}", {}};
    if (path == "/api/print-bridge/jobs/next") {
        json::Value job;
        if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        return {200, json::write_compact(json::Object{{"job", std::move(job)}}), {}};
    }
    if (path == "/elsewhere") return {200, R"({"job": null})", {}};
    if (path.starts_with("/api/print-bridge/jobs/") && path.ends_with("/complete")) {
        return {200, "{}", {}};
    }
    return {404, R"({"error": "no such path"})", {}};
}

void BridgeService::serve(int connection_id) {
    tcp::socket* socket = nullptr;
    {
        std::lock_guard lock(mutex_);
        socket = &network_->sockets.at(connection_id);
    }
    boost::system::error_code error;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(*socket, buffer, request, error);
    if (!error) {
        RecordedRequest recorded;
        recorded.method = std::string(request.method_string());
        recorded.target = std::string(request.target());
        recorded.path = path_of(recorded.target);
        for (const auto& field : request) {
            recorded.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        recorded.body = request.body();

        std::unique_lock lock(mutex_);
        Answer answer = answer_for(recorded.path);
        requests_.push_back(std::move(recorded));
        changed_.notify_all();
        if (answer.stall) {
            changed_.wait(lock, [&] { return stopping_; });
        } else if (answer.endless) {
            lock.unlock();
            const std::string head = *answer.endless == Fault::endless_body
                                         ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                           "Transfer-Encoding: chunked\r\n\r\n"
                                         : "HTTP/1.1 200 OK\r\n";
            const std::string piece = *answer.endless == Fault::endless_body
                                          ? "10000\r\n" + std::string(0x10000, ' ') + "\r\n"
                                          : "X-Filler: " + std::string(1000, 'a') + "\r\n";
            boost::asio::write(*socket, boost::asio::buffer(head), error);
            while (!error && pause_unless_stopping(std::chrono::milliseconds(0))) {
                boost::asio::write(*socket, boost::asio::buffer(piece), error);
            }
        } else if (answer.drip_gap.count() > 0) {
            lock.unlock();
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
            boost::asio::write(*socket, boost::asio::buffer(head), error);
            for (std::size_t i = 0; i < answer.body.size() && !error; ++i) {
                if (!pause_unless_stopping(answer.drip_gap)) break;
                boost::asio::write(*socket, boost::asio::buffer(&answer.body[i], 1), error);
            }
            socket->shutdown(tcp::socket::shutdown_send, error);
        } else if (answer.reset_mid_body) {
            lock.unlock();
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n";
            boost::asio::write(*socket, boost::asio::buffer(head + answer.body), error);
            // Closing with a zero linger time sends a reset instead of an orderly end.
            socket->set_option(boost::asio::socket_base::linger(true, 0), error);
        } else {
            lock.unlock();
            http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                                       11};
            response.set(http::field::content_type, "application/json");
            for (const auto& [name, value] : answer.headers) response.set(name, value);
            response.body() = answer.body;
            response.keep_alive(false);
            response.prepare_payload();
            http::write(*socket, response, error);
            socket->shutdown(tcp::socket::shutdown_send, error);
        }
    }
    std::lock_guard lock(mutex_);
    socket->close(error);
    network_->sockets.erase(connection_id);
}

unsigned short unused_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

NoProxyEnvironment::NoProxyEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
}

}  // namespace quillbarrow::testing
