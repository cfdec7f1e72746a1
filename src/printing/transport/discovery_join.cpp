#include "printing/transport/discovery_join.hpp"

#include <exception>
#include <utility>

namespace quillbarrow::printing {

DiscoveryJoin::DiscoveryJoin(std::unique_ptr<PrinterAccess> printers)
    : PrinterAccessWrapper(std::move(printers)) {}

std::vector<std::string> DiscoveryJoin::discover_printers() {
    std::unique_lock lock(mutex_);
    if (const std::shared_ptr<Run> run = in_flight_) {
        finished_.wait(lock, [&] { return run->done; });
        return run->printers;
    }
    const auto run = std::make_shared<Run>();
    in_flight_ = run;
    lock.unlock();

    std::vector<std::string> printers;
    try {
        printers = target().discover_printers();
    } catch (const std::exception&) {
        // Discovery never fails: the waiters get the empty list, as a lone caller would.
    }

    lock.lock();
    run->printers = printers;
    run->done = true;
    in_flight_.reset();
    finished_.notify_all();
    return printers;
}

}  // namespace quillbarrow::printing
