#pragma once

// Printing through CUPS: discovery and printing through the command-line clients `lpstat` and
// `lp`, the queues' states and the followed jobs through IPP (cups_ipp.hpp), all from the same
// scheduler. POSIX only.

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/process_runner.hpp"
#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

struct CupsTimeouts {
    std::chrono::milliseconds lpstat{5000};
    std::chrono::milliseconds lp{15000};
    std::chrono::milliseconds ipp{5000};  // connecting, and each wait for an answer
};

std::unique_ptr<PrinterAccess> make_cups_printers(CupsTimeouts timeouts = {});

// The environment that `lpstat` and `lp` run with: `inherited` (CUPS_SERVER, PATH and the rest
// kept) without the user's locale variables, and a locale whose messages are CUPS's untranslated
// English and whose encoding is UTF-8, so that "printer" lines read the same on every desktop
// and queue names outside ASCII arrive intact. `system_name` is the kernel's name ("Darwin" on
// macOS).
platform::Environment cups_tool_environment(std::string_view system_name,
                                            const platform::Environment& inherited);

}  // namespace quillbarrow::printing
