#pragma once

// Looking up a network printer's host name without letting the lookup hold a print.
//
// The system's lookup (getaddrinfo) can't be cancelled and may take as long as its resolvers'
// own time-outs, tens of seconds when a name server is down. A till can't wait that long for
// a receipt, so a lookup runs on a thread of this object's and a caller waits for it only up to
// a limit. Each lookup starts afresh, so a printer that moved is found at its new address; when
// it fails or runs out of time, the addresses of the last lookup that succeeded are used, so a
// printer whose name server is away still prints where it was. A lookup still running when
// another caller asks for the same name is shared, not repeated.
//
// The lookup thread runs only while there are lookups to do, so an idle connector has none.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quillbarrow::printing {

class HostLookup {
public:
    // The addresses of a host name, in the system's order; throws std::runtime_error with the
    // system's message when there are none.
    using Resolve = std::function<std::vector<boost::asio::ip::address>(const std::string& host)>;

    // The system's lookup, through getaddrinfo.
    static std::vector<boost::asio::ip::address> system_resolve(const std::string& host);

    explicit HostLookup(Resolve resolve = system_resolve);
    // Waits for a lookup under way, which ends within the system's own limits.
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // A fresh lookup's addresses if it ends within `limit`, else those of the last successful
    // lookup of the name. Throws std::runtime_error when neither gives any: "Cannot find HOST:
    // REASON", or "Cannot find HOST: the lookup took longer than N ms", where N is `named`:
    // the caller's whole limit, of which `limit` may be only what is left.
    std::vector<boost::asio::ip::address> addresses(const std::string& host,
                                                    std::chrono::milliseconds limit,
                                                    std::chrono::milliseconds named);

private:
    struct Lookup {
        std::string host;
        bool done = false;  // guarded by mutex_, as are the fields below
        std::vector<boost::asio::ip::address> found;
        std::string failure;
    };

    void run(std::stop_token stop);

    Resolve resolve_;
    std::mutex mutex_;  // guards everything below but worker_
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Lookup>> waiting_;
    std::map<std::string, std::shared_ptr<Lookup>> in_flight_;  // queued or running, by host
    std::map<std::string, std::vector<boost::asio::ip::address>> last_found_;
    bool worker_running_ = false;  // cleared by the worker as it ends
    bool stopping_ = false;

    std::mutex worker_mutex_;  // guards worker_ (its start, join and replacement)
    std::jthread worker_;
};

}  // namespace quillbarrow::printing
