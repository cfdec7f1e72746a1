#include "printing/transport/printers.hpp"

#include <stdexcept>

namespace quillbarrow::printing {

std::string_view condition_name(PrinterCondition condition) {
    switch (condition) {
        case PrinterCondition::ready:
            return "ready";
        case PrinterCondition::printing:
            return "printing";
        case PrinterCondition::paused:
            return "paused";
        case PrinterCondition::not_accepting:
            return "not accepting";
        case PrinterCondition::offline:
            return "offline";
        case PrinterCondition::error:
            return "error";
        case PrinterCondition::unknown:
            return "unknown";
    }
    return "ready";
}

std::unique_ptr<DeviceContext> PrinterAccess::page_device(const std::string&) {
    throw std::runtime_error("This printer connection takes no drawn pages");
}

Submission PrinterAccess::print_document(const PrintDocument&, const std::string&) {
    throw std::runtime_error("This printer connection takes no documents");
}

}  // namespace quillbarrow::printing
