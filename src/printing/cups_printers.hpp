#pragma once

// Printing through the CUPS command-line clients `lpstat` and `lp`. POSIX only.

#include <chrono>
#include <memory>

#include "printing/printers.hpp"

namespace quillbarrow::printing {

struct CupsTimeouts {
    std::chrono::milliseconds lpstat{5000};
    std::chrono::milliseconds lp{15000};
};

std::unique_ptr<PrinterAccess> make_cups_printers(CupsTimeouts timeouts = {});

}  // namespace quillbarrow::printing
