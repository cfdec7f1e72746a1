#include "printing/printers.hpp"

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
    }
    return "ready";
}

}  // namespace quillbarrow::printing
