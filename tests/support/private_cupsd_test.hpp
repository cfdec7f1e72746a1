#pragma once

// A test fixture whose CUPS tools reach a private scheduler (CUPS_SERVER), run from a process
// whose own locale is plain C, with this system's printer access.

#include <gtest/gtest.h>

#include <memory>

#include "printing/transport/printers.hpp"
#include "support/private_cupsd.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

class PrivateCupsdTest : public ::testing::Test {
protected:
    PrivateCupsd cupsd;

private:
    ScopedEnv server_{"CUPS_SERVER", cupsd.server()};
    ScopedEnv locale_{"LC_ALL", "C"};

protected:
    std::unique_ptr<printing::PrinterAccess> printers = printing::make_system_printers();
};

}  // namespace quillbarrow::testing
