// Discovery and raw printing through the real `lpstat` and `lp`, against a private scheduler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/printers.hpp"
#include "support/private_cupsd.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::printing {
namespace {

using quillbarrow::testing::every_byte_value;
using quillbarrow::testing::PrivateCupsd;
using quillbarrow::testing::ScopedEnv;
using ::testing::HasSubstr;

class CupsIntegration : public ::testing::Test {
protected:
    PrivateCupsd cupsd;

private:
    ScopedEnv server_{"CUPS_SERVER", cupsd.server()};
    ScopedEnv locale_{"LC_ALL", "C"};

protected:
    std::unique_ptr<PrinterAccess> printers = make_system_printers();
};

TEST_F(CupsIntegration, DiscoversTheQueuesInTheSchedulersOrder) {
    EXPECT_THAT(printers->discover_printers(), ::testing::IsEmpty());
    for (const char* name : {"Bar_58mm", "Front_80mm", "Kitchen"}) cupsd.add_raw_queue(name);
    EXPECT_THAT(printers->discover_printers(),
                ::testing::ElementsAre("Bar_58mm", "Front_80mm", "Kitchen"));
}

TEST_F(CupsIntegration, RawJobArrivesByteForByte) {
    const auto output = cupsd.add_raw_queue("Front_80mm");
    const std::string data = "\x1b@\x1b!\x30Quillbarrow\n" + every_byte_value(256 * 1024) + "\x1dV";
    printers->print_raw(data, "Front_80mm");
    EXPECT_TRUE(cupsd.wait_for_output(output) == data) << "the printed bytes differ";
}

// lp takes the argument after -d as the destination, so a name that looks like an option
// still names the queue.
TEST_F(CupsIntegration, NameThatLooksLikeAnOptionStillNamesTheQueue) {
    const auto output = cupsd.add_raw_queue("-h");
    printers->print_raw("dash receipt\n", "-h");
    EXPECT_EQ(cupsd.wait_for_output(output), "dash receipt\n");
}

TEST_F(CupsIntegration, UnknownQueueFailsWithLpsOwnMessage) {
    try {
        printers->print_raw("receipt", "No_Such_Queue");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("does not exist"));
        EXPECT_THAT(error.what(), ::testing::Not(::testing::EndsWith("\n")));
    }
}

}  // namespace
}  // namespace quillbarrow::printing
