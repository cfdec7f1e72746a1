#include "printing/transport/tcp_printers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "error.hpp"
#include "printing/transport/escpos_connection.hpp"
#include "text/time_text.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

bool is_host_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::string_view last_label;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            const bool letter_or_digit =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letter_or_digit && c != '-') return false;
        }
        last_label = label;
        start = dot + 1;
    }
    // "10.0.0.300" is a mistyped address, not a name.
    return !std::all_of(last_label.begin(), last_label.end(),
                        [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal numbers of 0 to 255 without leading zeros: the one form of an IPv4 address that
// every system reads alike (Windows would take "10.0.0" and "10.0.0.1:9100" as well).
bool is_ipv4_text(std::string_view text) {
    int parts = 0;
    for (std::size_t start = 0; start <= text.size(); ++parts) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, dot - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
            return false;
        }
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        start = dot + 1;
    }
    return parts == 4;
}

// Hexadecimal groups and at least two colons (an IPv4 tail allowed), no zone and no port.
bool is_ipv6_text(std::string_view text) {
    if (std::count(text.begin(), text.end(), ':') < 2) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    });
}

std::optional<asio::ip::address> literal_address(const std::string& host) {
    boost::system::error_code error;
    asio::ip::address address;
    if (is_ipv4_text(host)) {
        address = asio::ip::make_address_v4(host, error);
    } else if (is_ipv6_text(host)) {
        address = asio::ip::make_address_v6(host, error);
    } else {
        return std::nullopt;
    }
    if (error) return std::nullopt;
    return address;
}

// What a printer said when it was last asked, or why it couldn't be asked.
struct Observation {
    PrinterCondition condition = PrinterCondition::ready;
    std::string message;
    std::optional<bool> drawer_signal_high;
    Clock::time_point at;
};

Observation observed(const escpos_status::StatusBytes& answers) {
    const escpos_status::StatusReport report = escpos_status::read_status(answers);
    return {report.can_print() ? PrinterCondition::ready : PrinterCondition::error, report.words(),
            report.drawer_signal_high, Clock::now()};
}

Observation unreachable(std::string message) {
    return {PrinterCondition::offline, std::move(message), std::nullopt, Clock::now()};
}

// The message for a printer that didn't answer as it should, before any of a job was sent.
std::string no_answer(const std::string& address, const LinkError& failure) {
    switch (failure.failure()) {
        case LinkFailure::timed_out:
            return "No answer from " + address;
        case LinkFailure::closed:
            return address + " closed the connection";
        case LinkFailure::not_escpos:
            return address + " answers, but not as an ESC/POS printer";
        case LinkFailure::system:
            break;
    }
    return "No answer from " + address + " (" + failure.what() + ")";
}

// Runs `task` on `io` to its end and gives its result or throws its failure.
template <typename Result>
Result run_to_end(asio::io_context& io, asio::awaitable<Result> task) {
    std::optional<Result> result;
    std::exception_ptr failure;
    io.restart();
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, Result value) {
        failure = error;
        if (!error) result = std::move(value);
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

void run_to_end(asio::io_context& io, asio::awaitable<void> task) {
    std::exception_ptr failure;
    io.restart();
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) { failure = error; });
    io.run();
    if (failure) std::rethrow_exception(failure);
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Connects and asks the status, all before `deadline`.
asio::awaitable<escpos_status::StatusBytes> observe(EscposConnection& link,
                                                    std::vector<tcp::endpoint> endpoints,
                                                    Clock::time_point deadline) {
    co_await link.connect(std::move(endpoints), left_until(deadline));
    co_return co_await link.ask_status(left_until(deadline));
}

// Connects within `connect`, then asks the status within `answer`.
asio::awaitable<escpos_status::StatusBytes> reach(EscposConnection& link,
                                                  std::vector<tcp::endpoint> endpoints,
                                                  std::chrono::milliseconds connect,
                                                  std::chrono::milliseconds answer) {
    co_await link.connect(std::move(endpoints), connect);
    co_return co_await link.ask_status(answer);
}

class TcpPrinters final : public PrinterAccess {
public:
    TcpPrinters(NetworkPrinterList list, TcpTimeouts timeouts, HostLookup::Resolve resolve)
        : list_(std::move(list)), timeouts_(timeouts), lookup_(std::move(resolve)) {}

    std::vector<std::string> discover_printers() override {
        std::vector<std::string> names;
        for (NetworkPrinter& printer : listed()) names.push_back(std::move(printer.name));
        return names;
    }

    std::vector<PrinterState> printer_states() override;
    Submission print_raw(std::string_view data, const std::optional<std::string>& printer) override;

    // No system keeps a queue for these printers, so no job is ever given an id to follow.
    std::vector<JobProgress> job_progress(const std::vector<SystemJob>& jobs) override {
        return std::vector<JobProgress>(jobs.size());
    }

private:
    struct Device {
        std::mutex connection;   // held while a connection to the printer is open
        std::size_t prints = 0;  // guarded by mutex_: prints under way or waiting their turn
        std::optional<Observation> last;  // guarded by mutex_
    };

    std::vector<NetworkPrinter> listed() const {
        try {
            return list_();
        } catch (const std::exception&) {
            return {};
        }
    }

    Device& device(const std::string& address) {
        std::lock_guard lock(mutex_);
        std::unique_ptr<Device>& device = devices_[address];
        if (!device) device = std::make_unique<Device>();
        return *device;
    }

    void remember(Device& device, Observation observation) {
        std::lock_guard lock(mutex_);
        device.last = std::move(observation);
    }

    // The printer's addresses: an IP address as it is, a host name looked up within `limit`.
    // `limit` is what the caller has left of `named`, the limit a failure names.
    std::vector<tcp::endpoint> endpoints(const NetworkPrinter& printer,
                                         std::chrono::milliseconds limit,
                                         std::chrono::milliseconds named) {
        std::vector<tcp::endpoint> endpoints;
        if (const auto address = literal_address(printer.host)) {
            endpoints.emplace_back(*address, printer.port);
            return endpoints;
        }
        for (const asio::ip::address& address : lookup_.addresses(printer.host, limit, named)) {
            endpoints.emplace_back(address, printer.port);
        }
        return endpoints;
    }

    NetworkPrinterList list_;
    const TcpTimeouts timeouts_;
    HostLookup lookup_;
    std::mutex listing_mutex_;  // held by a state listing: one at a time, the next reuses it
    std::mutex mutex_;          // guards devices_ and each Device's counted fields
    std::map<std::string, std::unique_ptr<Device>> devices_;  // by address; never removed
};

Submission TcpPrinters::print_raw(std::string_view data,
                                  const std::optional<std::string>& printer) {
    const std::string& name = selected_printer(printer);
    const std::vector<NetworkPrinter> printers = listed();
    const auto target = std::find_if(printers.begin(), printers.end(),
                                     [&](const NetworkPrinter& p) { return p.name == name; });
    if (target == printers.end()) {
        throw Error(ErrorKind::printer, "No network printer is named " + name);
    }
    const std::string address = printer_address(target->host, target->port);
    Device& device = this->device(address);
    {
        std::lock_guard lock(mutex_);
        ++device.prints;
    }
    struct Counted {
        TcpPrinters& printers;
        Device& device;
        ~Counted() {
            std::lock_guard lock(printers.mutex_);
            --device.prints;
        }
    } counted{*this, device};
    const std::lock_guard connection(device.connection);

    std::vector<tcp::endpoint> endpoints;
    try {
        endpoints = this->endpoints(*target, timeouts_.lookup, timeouts_.lookup);
    } catch (const std::exception& failure) {
        remember(device, unreachable(failure.what()));
        throw Error(ErrorKind::printer, failure.what());
    }

    asio::io_context io;
    EscposConnection link(io.get_executor());
    std::optional<Observation> before;
    try {
        before =
            observed(run_to_end(io, reach(link, endpoints, timeouts_.connect, timeouts_.answer)));
    } catch (const LinkError& failure) {
        const std::string message = no_answer(address, failure);
        remember(device, unreachable(message));
        throw Error(ErrorKind::printer, message);
    }
    remember(device, *before);
    if (before->condition != PrinterCondition::ready) {
        throw Error(ErrorKind::printer, before->message);
    }

    std::uint64_t sent = 0;
    try {
        run_to_end(io, link.send(data, timeouts_.write_stall, sent));
    } catch (const LinkError& failure) {
        const std::string reason =
            failure.failure() == LinkFailure::timed_out
                ? "the printer took no data for " + text::duration_text(timeouts_.write_stall)
                : failure.what();
        throw Error(ErrorKind::printer,
                    "The receipt did not reach " + address + ": " + std::to_string(sent) + " of " +
                        std::to_string(data.size()) + " bytes sent (" + reason + ")");
    }

    link.discard_input();
    Observation after;
    try {
        after = observed(run_to_end(io, link.ask_status(timeouts_.answer)));
    } catch (const LinkError& failure) {
        const std::string message = no_answer(address, failure) + " after the receipt was sent";
        remember(device, unreachable(message));
        throw Error(ErrorKind::printer, message);
    }
    link.finish();
    remember(device, after);
    if (after.condition != PrinterCondition::ready) {
        throw Error(ErrorKind::printer, after.message + " after the receipt was sent");
    }
    Submission submission;
    submission.bytes = data.size();
    submission.printed = true;
    submission.message = after.message;
    return submission;
}

std::vector<PrinterState> TcpPrinters::printer_states() {
    const std::lock_guard listing(listing_mutex_);
    const std::vector<NetworkPrinter> printers = listed();
    const Clock::time_point started = Clock::now();

    // Each device is asked once however many names it has; one it can't be asked about now is
    // printing.
    struct Asked {
        std::string address;
        Device* device = nullptr;
        std::unique_lock<std::mutex> connection;
        NetworkPrinter printer;
        std::optional<Observation> seen;
        std::unique_ptr<EscposConnection> link;
    };
    // Before the connections, so that it outlives them.
    asio::io_context io;
    std::vector<Asked> asked;
    std::map<std::string, std::size_t> asked_index;
    std::map<std::string, std::size_t>
        printing;  // address -> prints waiting behind the one under way
    std::map<std::string, Observation> fresh;
    for (const NetworkPrinter& printer : printers) {
        const std::string address = printer_address(printer.host, printer.port);
        if (asked_index.contains(address) || printing.contains(address) ||
            fresh.contains(address)) {
            continue;
        }
        Device& device = this->device(address);
        {
            std::lock_guard lock(mutex_);
            if (device.prints > 0) {
                printing[address] = device.prints - 1;
                continue;
            }
            if (device.last && started - device.last->at < timeouts_.state_refresh) {
                fresh[address] = *device.last;
                continue;
            }
        }
        std::unique_lock connection(device.connection, std::try_to_lock);
        if (!connection.owns_lock()) {
            printing[address] = 0;  // a print took the connection just now
            continue;
        }
        asked_index[address] = asked.size();
        asked.push_back({address, &device, std::move(connection), printer, {}, {}});
    }

    // Names are looked up within the listing's time, then every device is asked at once.
    const Clock::time_point lookups_end = started + timeouts_.listing;
    for (Asked& entry : asked) {
        std::vector<tcp::endpoint> endpoints;
        try {
            endpoints = this->endpoints(entry.printer, left_until(lookups_end), timeouts_.listing);
        } catch (const std::exception& failure) {
            entry.seen = unreachable(failure.what());
            continue;
        }
        entry.link = std::make_unique<EscposConnection>(io.get_executor());
        asio::co_spawn(io,
                       observe(*entry.link, std::move(endpoints), Clock::now() + timeouts_.listing),
                       [&entry](std::exception_ptr failure, escpos_status::StatusBytes answers) {
                           if (!failure) {
                               entry.seen = observed(answers);
                               return;
                           }
                           try {
                               std::rethrow_exception(failure);
                           } catch (const LinkError& error) {
                               entry.seen = unreachable(no_answer(entry.address, error));
                           } catch (const std::exception& error) {
                               entry.seen = unreachable(error.what());
                           }
                       });
    }
    io.run();
    for (Asked& entry : asked) {
        if (entry.link) entry.link->finish();
        if (!entry.seen) entry.seen = unreachable("No answer from " + entry.address);
        remember(*entry.device, *entry.seen);
        fresh[entry.address] = *entry.seen;
        entry.connection.unlock();
    }

    std::vector<PrinterState> states;
    for (const NetworkPrinter& printer : printers) {
        const std::string address = printer_address(printer.host, printer.port);
        PrinterState state;
        state.name = printer.name;
        state.direct = DirectConnection{printer.host, printer.port};
        if (const auto busy = printing.find(address); busy != printing.end()) {
            state.condition = PrinterCondition::printing;
            state.jobs_waiting = busy->second;
        } else if (const auto seen = fresh.find(address); seen != fresh.end()) {
            state.condition = seen->second.condition;
            state.message = seen->second.message;
            if (printer.drawer && seen->second.drawer_signal_high) {
                // The drawer's switch pulls the signal low while the drawer is open.
                state.drawer_open = !*seen->second.drawer_signal_high;
            }
        }
        states.push_back(std::move(state));
    }
    return states;
}

}  // namespace

std::optional<std::string> printer_host(std::string_view text) {
    std::string_view host = text::trim(text);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inside(host.substr(1, host.size() - 2));
        const auto address = literal_address(inside);
        if (!address || !address->is_v6()) return std::nullopt;
        return inside;
    }
    const std::string stored(host);
    if (literal_address(stored) || is_host_name(stored)) return stored;
    return std::nullopt;
}

std::string printer_address(const std::string& host, std::uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::unique_ptr<PrinterAccess> make_tcp_printers(NetworkPrinterList list, TcpTimeouts timeouts,
                                                 HostLookup::Resolve resolve) {
    return std::make_unique<TcpPrinters>(std::move(list), timeouts, std::move(resolve));
}

}  // namespace quillbarrow::printing
