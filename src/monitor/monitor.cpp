#include "monitor/monitor.hpp"

namespace quillbarrow::monitor {

printing::Submission record_print(Monitor* monitor, JobSource source,
                                  const std::optional<std::string>& printer,
                                  const std::function<printing::Submission()>& print) {
    if (monitor == nullptr) return print();
    return monitor->jobs.record(source, printer, print);
}

}  // namespace quillbarrow::monitor
