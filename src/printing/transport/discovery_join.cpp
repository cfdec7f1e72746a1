/*
 * Lets callers that ask for the same listing at the same time share one run of it. The first
 * caller runs the wrapped printers' listing with the mutex released; callers that arrive meanwhile
 * sleep on the condition variable until that run is marked done.
 */
#include "printing/transport/discovery_join.hpp"

#include <exception>
#include <utility>

namespace quillbarrow::printing {

DiscoveryJoin::DiscoveryJoin(std::unique_ptr<PrinterAccess> printers)
    : PrinterAccessWrapper(std::move(printers)) {}

template <typename Result>
Result JoinedRuns<Result>::run(const std::function<Result()>& list) {
    std::unique_lock lock(mutex_);
    if (const std::shared_ptr<Run> run = in_flight_) {
        // The waiter's own shared_ptr keeps the run alive: by the time it wakes, in_flight_ may be
        // empty or hold a newer run.
        finished_.wait(lock, [&] { return run->done; });
        return run->result;
    }
    const auto run = std::make_shared<Run>();
    in_flight_ = run;
    lock.unlock();

    Result result;
    try {
        result = list();
    } catch (const std::exception&) {
        // Listings never fail: the waiters get the empty list, as a lone caller would.
    }

    lock.lock();
    run->result = result;
    run->done = true;
    in_flight_.reset();
    finished_.notify_all();
    return result;
}

template class JoinedRuns<std::vector<std::string>>;
template class JoinedRuns<std::vector<PrinterState>>;

std::vector<std::string> DiscoveryJoin::discover_printers() {
    return discoveries_.run([this] { return target().discover_printers(); });
}

std::vector<PrinterState> DiscoveryJoin::printer_states() {
    return state_listings_.run([this] { return target().printer_states(); });
}

}  // namespace quillbarrow::printing
