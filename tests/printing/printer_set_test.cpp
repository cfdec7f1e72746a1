// Transports that compose: a wrapper that forwards what it doesn't change, and a set of
// transports whose calls each reach the transport that lists the printer.

#include "printing/transport/printer_set.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "printing/transport/discovery_join.hpp"
#include "printing/transport/print_receipt.hpp"
#include "support/failure_of.hpp"
#include "support/fake_printers.hpp"

namespace quillbarrow::printing {
namespace {

using ::testing::ElementsAre;
using testing::failure_of;
using testing::FakePrinters;
using ::testing::IsEmpty;

// The system's printers and a second transport, both fakes that the test keeps watching.
struct TwoTransports {
    // The fakes are created here but handed over to the set, so their plain pointers have to be
    // taken before the moves below leave the unique pointers empty.
    TwoTransports() {
        auto system_printers =
            std::make_unique<FakePrinters>(std::vector<std::string>{"Counter", "Kitchen"});
        // Bar appears twice in this one list and Kitchen in both transports, which covers repeats
        // within a transport and across them.
        auto network_printers =
            std::make_unique<FakePrinters>(std::vector<std::string>{"Bar", "Kitchen", "Bar"});
        system = system_printers.get();
        network = network_printers.get();
        // Makes every printer of this transport take receipts only, so an invoice shows which
        // transport's page route was used.
        network->set_page_route(PrinterAccess::PageRoute::none);
        std::vector<std::unique_ptr<PrinterAccess>> transports;
        // The order matters: the transport added first is the system's, and it wins a name that
        // both list.
        transports.push_back(std::move(system_printers));
        transports.push_back(std::move(network_printers));
        set = std::make_unique<PrinterSet>(std::move(transports));
    }

    // Neither pointer owns its fake. Both are valid only as long as the set below lives.
    FakePrinters* system = nullptr;
    FakePrinters* network = nullptr;
    std::unique_ptr<PrinterSet> set;
};

json::Value invoice() {
    return json::Object{{"paper_width", "A4"},
                        {"items", json::Array{json::Object{{"name", "Tea"}, {"price", 15}}}}};
}

TEST(PrinterSet, ListsTheSystemsPrintersFirstAndNoNameTwice) {
    TwoTransports printers;
    // Counter and Kitchen come from the system. Of the network's Bar, Kitchen, Bar only the first
    // Bar is new.
    EXPECT_THAT(printers.set->discover_printers(), ElementsAre("Counter", "Kitchen", "Bar"));
    std::vector<std::string> states;
    for (const PrinterState& state : printers.set->printer_states()) states.push_back(state.name);
    EXPECT_THAT(states, ElementsAre("Counter", "Kitchen", "Bar"));
}

TEST(PrinterSet, EachCallGoesToTheTransportThatListsTheName) {
    TwoTransports printers;
    printers.set->print_raw("to the bar", std::string("Bar"));
    printers.set->print_raw("to the counter", std::string("Counter"));
    // Both list Kitchen: the system's printer has it.
    printers.set->print_raw("to the kitchen", std::string("Kitchen"));
    ASSERT_EQ(printers.network->raw_jobs().size(), 1u);
    EXPECT_EQ(printers.network->raw_jobs()[0].printer, "Bar");
    // Counter was printed before Kitchen, so index 1 below is the Kitchen job.
    ASSERT_EQ(printers.system->raw_jobs().size(), 2u);
    EXPECT_EQ(printers.system->raw_jobs()[1].printer, "Kitchen");

    // The page route is the named printer's: an invoice is drawn for the system's printer and
    // refused, with nothing sent, for the one that takes receipts only.
    EXPECT_EQ(printers.set->page_route("Counter"), PrinterAccess::PageRoute::device);
    EXPECT_EQ(printers.set->page_route("Bar"), PrinterAccess::PageRoute::none);
    EXPECT_NO_THROW(print_receipt(*printers.set, invoice(), std::string("Counter")));
    EXPECT_THAT(printers.system->page_jobs(), ElementsAre("Counter"));
    EXPECT_EQ(failure_of([&] { print_receipt(*printers.set, invoice(), std::string("Bar")); }),
              "A4 invoices can't be printed on \"Bar\": it takes receipts only");
    EXPECT_THAT(printers.network->page_jobs(), IsEmpty());
    // Still just the job from the start of the test: the refused invoice was not sent as a raw
    // receipt instead.
    EXPECT_EQ(printers.network->raw_jobs().size(), 1u);
}

TEST(PrinterSet, ANameNoTransportListsGoesToTheSystemWithoutAskingIt) {
    TwoTransports printers;
    // A selected printer that has since gone: the system refuses it with its own message.
    printers.system->set_failure("lp: The printer or class does not exist.");
    // The message set on the system's fake comes back unchanged, which proves that the unlisted
    // name was sent there.
    EXPECT_EQ(failure_of([&] { printers.set->print_raw("x", std::string("Gone")); }),
              "lp: The printer or class does not exist.");
    // Clears the failure, so that the next job can go through.
    printers.system->set_failure(std::nullopt);
    EXPECT_NO_THROW(printers.set->print_raw("x", std::string("Counter")));
    // Routing a system printer's job costs no system discovery.
    EXPECT_EQ(printers.system->discoveries(), 0);
    // No name at all is refused as well, and the network's printers must not receive the job in
    // its place.
    EXPECT_EQ(failure_of([&] { printers.set->print_raw("x", std::nullopt); }),
              "No printer selected");
    EXPECT_EQ(printers.network->raw_jobs().size(), 0u);
}

TEST(PrinterSet, JobProgressAsksEachTransportAboutItsOwnJobsInOrder) {
    TwoTransports printers;
    printers.system->set_progress("Counter-1", {JobProgress::Stage::printed, ""});
    printers.network->set_progress("Bar-1", {JobProgress::Stage::failed, "jammed"});
    // The request mixes the two transports on purpose. Bar comes first although the system is the
    // first transport, so the answers have to be put back at the positions of their jobs.
    const std::vector<JobProgress> progress = printers.set->job_progress(
        {{"Bar", "Bar-1"}, {"Counter", "Counter-1"}, {"Bar", "Bar-2"}, {"Kitchen", "Kitchen-1"}});
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[0].stage, JobProgress::Stage::failed);
    EXPECT_EQ(progress[0].message, "jammed");
    EXPECT_EQ(progress[1].stage, JobProgress::Stage::printed);
    // No progress was set for Bar-2 or for Kitchen-1, and the fake reports such jobs as waiting.
    EXPECT_EQ(progress[2].stage, JobProgress::Stage::waiting);
    EXPECT_EQ(progress[3].stage, JobProgress::Stage::waiting);
    // Four jobs cost one query per transport: Counter-1 and Kitchen-1 go to the system together,
    // both Bar jobs to the network.
    EXPECT_EQ(printers.system->progress_queries(), 1);
    EXPECT_EQ(printers.network->progress_queries(), 1);
}

// A wrapper that changes discovery alone.
class RenamingWrapper final : public PrinterAccessWrapper {
public:
    using PrinterAccessWrapper::PrinterAccessWrapper;
    // The name differs from the wrapped fake's "Counter", so an answer that was forwarded by
    // mistake would show.
    std::vector<std::string> discover_printers() override { return {"Renamed"}; }
};

TEST(PrinterAccessWrapper, ForwardsEveryCallItDoesNotChange) {
    auto fake = std::make_unique<FakePrinters>(std::vector<std::string>{"Counter"});
    // Taken before the fake moves into the wrapper, and usable for as long as the wrapper lives.
    FakePrinters& target = *fake;
    target.set_progress("Counter-1", {JobProgress::Stage::printed, ""});
    RenamingWrapper wrapper(std::move(fake));
    EXPECT_THAT(wrapper.discover_printers(), ElementsAre("Renamed"));
    EXPECT_EQ(wrapper.printer_states().size(), 1u);
    EXPECT_EQ(wrapper.print_raw("x", std::string("Counter")).system_job, "Counter-1");
    EXPECT_EQ(wrapper.page_route("Counter"), PrinterAccess::PageRoute::device);
    // Opening the device is enough for the fake to record a page job, which is checked below,
    // though nothing is drawn.
    EXPECT_NO_THROW(wrapper.page_device("Counter"));
    EXPECT_EQ(wrapper.job_progress({{"Counter", "Counter-1"}})[0].stage,
              JobProgress::Stage::printed);
    // The counts are read from the wrapped fake itself, so they show that the calls arrived there
    // and were not answered by the wrapper.
    EXPECT_EQ(target.raw_jobs().size(), 1u);
    EXPECT_THAT(target.page_jobs(), ElementsAre("Counter"));
    EXPECT_EQ(target.state_queries(), 1);
    // The overridden discovery answers by itself and must not reach the wrapped transport.
    EXPECT_EQ(target.discoveries(), 0);
    // The discovery join is such a wrapper.
    DiscoveryJoin join(std::make_unique<FakePrinters>(std::vector<std::string>{"Counter"}));
    EXPECT_EQ(join.page_route("Counter"), PrinterAccess::PageRoute::device);
}

}  // namespace
}  // namespace quillbarrow::printing
