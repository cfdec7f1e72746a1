#pragma once

// Printer listings that join a run already in flight: discovery and the printers' states.
//
// Listing printers means running `lpstat`, asking the scheduler or enumerating the spooler,
// which costs milliseconds to seconds. When many requests ask at once, each one waiting for a
// run that is under way and sharing its result gives the same answers as each running its own:
// every list still comes from a run that ended after its request arrived. A run that has
// finished is never reused, so a request that arrives after it starts a new one. Discovery and
// states are joined apart: a state listing never waits for a discovery run, nor the other way
// round.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

// Runs of one listing that callers share while it is under way.
template <typename Result>
class JoinedRuns {
public:
    // The result of the run in flight if there is one, else of a new run of `list` on this
    // thread. A run that throws gives the empty result, to its waiters as to itself.
    Result run(const std::function<Result()>& list);

private:
    struct Run {
        bool done = false;
        Result result;
    };

    std::mutex mutex_;
    std::condition_variable finished_;
    std::shared_ptr<Run> in_flight_;  // guarded by mutex_, as is every Run's state
};

// Every other call passes straight through to the printers it wraps.
class DiscoveryJoin final : public PrinterAccessWrapper {
public:
    explicit DiscoveryJoin(std::unique_ptr<PrinterAccess> printers);

    // Joined as above.
    std::vector<std::string> discover_printers() override;
    std::vector<PrinterState> printer_states() override;

private:
    JoinedRuns<std::vector<std::string>> discoveries_;
    JoinedRuns<std::vector<PrinterState>> state_listings_;
};

}  // namespace quillbarrow::printing
