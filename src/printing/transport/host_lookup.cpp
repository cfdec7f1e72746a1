#include "printing/transport/host_lookup.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

#include "text/bounded.hpp"

namespace quillbarrow::printing {

namespace asio = boost::asio;

std::vector<asio::ip::address> HostLookup::system_resolve(const std::string& host) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    std::vector<asio::ip::address> addresses;
    boost::system::error_code error;
    for (const auto& entry : resolver.resolve(host, "", error)) {
        addresses.push_back(entry.endpoint().address());
    }
    if (error) throw std::runtime_error(error.message());
    if (addresses.empty()) throw std::runtime_error("no address");
    return addresses;
}

HostLookup::HostLookup(Resolve resolve) : resolve_(std::move(resolve)) {}

HostLookup::~HostLookup() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    std::lock_guard threads(worker_mutex_);
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

std::vector<asio::ip::address> HostLookup::addresses(const std::string& host,
                                                     std::chrono::milliseconds limit,
                                                     std::chrono::milliseconds named) {
    std::shared_ptr<Lookup> lookup;
    bool start_worker = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto joined = in_flight_.find(host); joined != in_flight_.end()) {
            lookup = joined->second;
        } else {
            lookup = std::make_shared<Lookup>();
            lookup->host = host;
            in_flight_.emplace(host, lookup);
            waiting_.push_back(lookup);
            if (!worker_running_ && !stopping_) {
                worker_running_ = true;
                start_worker = true;
            }
        }
    }
    if (start_worker) {
        std::lock_guard threads(worker_mutex_);
        // A worker that ran out of lookups earlier has ended or is about to.
        if (worker_.joinable()) worker_.join();
        worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    }

    std::unique_lock lock(mutex_);
    const bool ended = changed_.wait_for(lock, limit, [&] { return lookup->done; });
    if (ended && lookup->failure.empty()) return lookup->found;
    if (const auto last = last_found_.find(host); last != last_found_.end()) return last->second;
    if (!ended) {
        throw std::runtime_error("Cannot find " + host + ": the lookup took longer than " +
                                 std::to_string(named.count()) + " ms");
    }
    throw std::runtime_error("Cannot find " + host + ": " + lookup->failure);
}

void HostLookup::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty() && !stop.stop_requested()) {
        const std::shared_ptr<Lookup> lookup = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        std::vector<asio::ip::address> found;
        std::string failure;
        try {
            found = resolve_(lookup->host);
            if (found.empty()) failure = "no address";
        } catch (const std::exception& error) {
            failure = text::bounded(error.what());
            if (failure.empty()) failure = "lookup failed";
        }
        lock.lock();
        lookup->found = std::move(found);
        lookup->failure = std::move(failure);
        lookup->done = true;
        if (lookup->failure.empty()) last_found_[lookup->host] = lookup->found;
        in_flight_.erase(lookup->host);
        changed_.notify_all();
    }
    worker_running_ = false;
}

}  // namespace quillbarrow::printing
