#pragma once

// Printer discovery that joins a run already in flight.
//
// Listing printers means running `lpstat` or enumerating the spooler, which costs milliseconds
// to seconds. When many requests ask at once, each one waiting for a run that is under way
// and sharing its result gives the same answers as each running its own: every list still
// comes from a run that ended after its request arrived. A run that has finished is never
// reused, so a request that arrives after it starts a new one.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

// Every other call passes straight through to the printers it wraps.
class DiscoveryJoin final : public PrinterAccessWrapper {
public:
    explicit DiscoveryJoin(std::unique_ptr<PrinterAccess> printers);

    // The result of the run in flight if there is one, else of a new run on this thread.
    std::vector<std::string> discover_printers() override;

private:
    // One run of the underlying discovery and the requests that wait for it.
    struct Run {
        bool done = false;
        std::vector<std::string> printers;
    };

    std::mutex mutex_;
    std::condition_variable finished_;
    std::shared_ptr<Run> in_flight_;  // guarded by mutex_, as is every Run's state
};

}  // namespace quillbarrow::printing
