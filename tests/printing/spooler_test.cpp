// Raw printing and discovery on top of the spooler interface, against a recording fake that can
// fail at any step.

#include "printing/transport/spooler.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillbarrow::printing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordingSpooler final : public Spooler {
public:
    std::vector<std::string> calls;
    std::set<std::string> failing;
    std::vector<std::string> printers = {"Front", "\\\\server\\Kitchen"};
    std::string opened_name, document_name, data_type, written;
    std::set<PrinterHandle> handles_used;

    std::vector<std::string> enumerate_printers() override {
        step("enumerate");
        return printers;
    }
    PrinterHandle open_printer(const std::string& name) override {
        opened_name = name;
        step("open");
        return handle();
    }
    std::uint32_t start_document(PrinterHandle printer, const std::string& document,
                                 const std::string& type) override {
        document_name = document;
        data_type = type;
        use(printer, "start_document");
        return 37;
    }
    void start_page(PrinterHandle printer) override { use(printer, "start_page"); }
    void write(PrinterHandle printer, std::string_view data) override {
        written = data;
        use(printer, "write");
    }
    void end_page(PrinterHandle printer) override { use(printer, "end_page"); }
    void end_document(PrinterHandle printer) override { use(printer, "end_document"); }
    void close_printer(PrinterHandle printer) override { use(printer, "close"); }
    SpoolerPrinterInfo printer_info(PrinterHandle printer) override {
        use(printer, "printer_info");
        return info;
    }
    std::vector<SpoolerJob> jobs(PrinterHandle printer) override {
        use(printer, "jobs");
        return queue;
    }

    SpoolerPrinterInfo info;
    std::vector<SpoolerJob> queue;

    PrinterHandle handle() { return &handle_target_; }

private:
    void step(const std::string& name) {
        calls.push_back(name);
        if (failing.count(name)) throw std::runtime_error(name + " failed");
    }
    void use(PrinterHandle printer, const std::string& name) {
        handles_used.insert(printer);
        step(name);
    }
    int handle_target_ = 0;
};

const std::vector<std::string> ALL_STEPS = {"open",     "start_document", "start_page", "write",
                                            "end_page", "end_document",   "close"};

struct FailureCase {
    const char* label;
    std::set<std::string> failing;
    std::vector<std::string> calls;
    const char* message;  // null when the print succeeds
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& test_case, std::ostream* out) {
    *out << test_case.label;
}

class SpoolerPrintRaw : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SpoolerPrintRaw, CleansUpWhatWasStartedAndReportsTheLatestFailure) {
    RecordingSpooler spooler;
    spooler.failing = GetParam().failing;
    std::string message;
    try {
        spooler_print_raw(spooler, std::string_view("\x1b@receipt\0\xff", 11), "Front");
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_EQ(spooler.calls, GetParam().calls);
    EXPECT_EQ(message, GetParam().message ? GetParam().message : "");
    if (!spooler.calls.empty()) {
        EXPECT_EQ(spooler.opened_name, "Front");
    }
    if (spooler.handles_used.size() > 0) {
        EXPECT_EQ(spooler.handles_used, std::set<Spooler::PrinterHandle>{spooler.handle()});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SpoolerPrintRaw,
    ::testing::Values(
        FailureCase{"NoFailure", {}, ALL_STEPS, nullptr},
        FailureCase{"Open", {"open"}, {"open"}, "open failed"},
        FailureCase{"StartDocument",
                    {"start_document"},
                    {"open", "start_document", "close"},
                    "start_document failed"},
        FailureCase{"StartPage",
                    {"start_page"},
                    {"open", "start_document", "start_page", "end_document", "close"},
                    "start_page failed"},
        FailureCase{"Write", {"write"}, ALL_STEPS, "write failed"},
        FailureCase{"EndPage", {"end_page"}, ALL_STEPS, "end_page failed"},
        FailureCase{"EndDocument", {"end_document"}, ALL_STEPS, "end_document failed"},
        FailureCase{"Close", {"close"}, ALL_STEPS, "close failed"},
        FailureCase{"WriteThenEndPage", {"write", "end_page"}, ALL_STEPS, "end_page failed"},
        FailureCase{"WriteThenClose", {"write", "close"}, ALL_STEPS, "close failed"},
        FailureCase{"EveryCleanUp",
                    {"write", "end_page", "end_document", "close"},
                    ALL_STEPS,
                    "close failed"},
        FailureCase{"StartPageThenEndDocument",
                    {"start_page", "end_document"},
                    {"open", "start_document", "start_page", "end_document", "close"},
                    "end_document failed"},
        FailureCase{"StartDocumentThenClose",
                    {"start_document", "close"},
                    {"open", "start_document", "close"},
                    "close failed"}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST(SpoolerPrintRawJob, IsOneRawDocumentWithAllTheBytesInOneWrite) {
    RecordingSpooler spooler;
    const std::string data("\x1b@\x1d\x56\x00 Total\n\0\xff", 14);
    const Submission submission = spooler_print_raw(spooler, data, "Front");
    EXPECT_EQ(submission.system_job, "37");
    EXPECT_EQ(submission.bytes, 14u);
    EXPECT_EQ(spooler.document_name, "Quillbarrow Receipt");
    EXPECT_EQ(spooler.data_type, "RAW");
    EXPECT_EQ(spooler.written, data);
}

TEST(SpoolerPrintRawJob, NoPrinterSelectedTouchesNothing) {
    for (const std::optional<std::string>& printer :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        RecordingSpooler spooler;
        try {
            spooler_print_raw(spooler, "data", printer);
            ADD_FAILURE() << "expected a failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "No printer selected");
        }
        EXPECT_THAT(spooler.calls, IsEmpty());
    }
}

TEST(SpoolerDiscovery, KeepsTheSpoolersOrderAndTurnsFailureIntoAnEmptyList) {
    RecordingSpooler spooler;
    EXPECT_THAT(spooler_discover_printers(spooler), ElementsAre("Front", "\\\\server\\Kitchen"));
    spooler.failing = {"enumerate"};
    EXPECT_THAT(spooler_discover_printers(spooler), IsEmpty());
}

using namespace spooler_bits;

struct StateCase {
    const char* label;
    SpoolerPrinterInfo info;
    std::vector<SpoolerJob> jobs;
    PrinterCondition condition;
    const char* message;
};

void PrintTo(const StateCase& test_case, std::ostream* out) {
    *out << test_case.label;
}

class SpoolerPrinterStateCase : public ::testing::TestWithParam<StateCase> {};

TEST_P(SpoolerPrinterStateCase, NamesTheFaultsOfThePrinterAndItsJobs) {
    const PrinterState state = spooler_printer_state("Front", GetParam().info, GetParam().jobs);
    EXPECT_EQ(state.name, "Front");
    EXPECT_EQ(state.condition, GetParam().condition);
    EXPECT_EQ(state.message, GetParam().message);
    EXPECT_EQ(state.jobs_waiting, GetParam().info.jobs);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, SpoolerPrinterStateCase,
    ::testing::Values(
        StateCase{"Idle", {}, {}, PrinterCondition::ready, ""},
        StateCase{
            "Printing", {PRINTER_PRINTING, 0, 1}, {{5, 0, ""}}, PrinterCondition::printing, ""},
        StateCase{"Paused", {PRINTER_PAUSED, 0, 0}, {}, PrinterCondition::paused, "Paused"},
        StateCase{"PausedWhileOffline",
                  {PRINTER_PAUSED | PRINTER_OFFLINE, 0, 0},
                  {},
                  PrinterCondition::paused,
                  "Offline"},
        StateCase{"Offline", {PRINTER_OFFLINE, 0, 2}, {}, PrinterCondition::offline, "Offline"},
        StateCase{"UseOfflineSetByTheUser",
                  {0, ATTRIBUTE_WORK_OFFLINE, 0},
                  {},
                  PrinterCondition::offline,
                  "Set to use the printer offline"},
        StateCase{"PaperOutAndDoorOpen",
                  {PRINTER_PAPER_OUT | PRINTER_DOOR_OPEN, 0, 1},
                  {},
                  PrinterCondition::error,
                  "Paper out, Door open"},
        StateCase{"PaperJam", {PRINTER_PAPER_JAM, 0, 0}, {}, PrinterCondition::error, "Paper jam"},
        // A USB printer that is unplugged often shows only on its job.
        StateCase{"OfflineOnlyOnTheJob",
                  {0, 0, 1},
                  {{7, JOB_OFFLINE | JOB_ERROR, ""}},
                  PrinterCondition::offline,
                  "Offline, Error"},
        StateCase{"DriverWordsOnTheJob",
                  {0, 0, 1},
                  {{7, JOB_ERROR, "Printer out of paper"}},
                  PrinterCondition::error,
                  "Error: Printer out of paper"}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST(SpoolerPrinterStates, ReadsEachPrinterThroughAHandleItClosesAgain) {
    RecordingSpooler spooler;
    spooler.info = {PRINTER_PAPER_OUT, 0, 3};
    const std::vector<PrinterState> states = spooler_printer_states(spooler);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].name, "\\\\server\\Kitchen");
    EXPECT_EQ(states[1].condition, PrinterCondition::error);
    EXPECT_EQ(states[1].jobs_waiting, 3u);
    EXPECT_THAT(spooler.calls, ElementsAre("enumerate", "open", "printer_info", "jobs", "close",
                                           "open", "printer_info", "jobs", "close"));
}

// A printer whose state can't be read was once shown offline, although it printed.
TEST(SpoolerPrinterStates, WhatCantBeReadIsUnknownWithTheReason) {
    struct Case {
        const char* label;
        std::set<std::string> failing;
        std::uint32_t printer_bits;
        PrinterCondition condition;
        const char* message;
    };
    for (const Case& c : {
             // A shared printer whose server is gone can't be opened at all.
             Case{"open", {"open"}, 0, PrinterCondition::unknown, "open failed"},
             Case{"printer_info",
                  {"printer_info"},
                  0,
                  PrinterCondition::unknown,
                  "printer_info failed"},
             Case{"jobs", {"jobs"}, 0, PrinterCondition::unknown, "jobs failed"},
             Case{"jobs of a busy printer",
                  {"jobs"},
                  PRINTER_PRINTING,
                  PrinterCondition::printing,
                  ""},
             // The printer's own fault holds without its jobs.
             Case{"jobs of a printer out of paper",
                  {"jobs"},
                  PRINTER_PAPER_OUT,
                  PrinterCondition::error,
                  "Paper out"},
         }) {
        SCOPED_TRACE(c.label);
        RecordingSpooler spooler;
        spooler.printers = {"Front"};
        spooler.failing = c.failing;
        spooler.info = {c.printer_bits, 0, 2};
        const std::vector<PrinterState> states = spooler_printer_states(spooler);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].name, "Front");
        EXPECT_EQ(states[0].condition, c.condition);
        EXPECT_EQ(states[0].message, c.message);
        // Whatever was opened is closed again.
        EXPECT_EQ(std::count(spooler.calls.begin(), spooler.calls.end(), "close"),
                  c.failing.count("open") ? 0 : 1);
    }
}

TEST(SpoolerJobProgress, GoneOrPrintedIsPrintedDeletedIsCancelledAnythingElseWaits) {
    const std::vector<SpoolerJob> queue = {{1, JOB_PRINTED, ""},
                                           {2, JOB_DELETING, ""},
                                           {3, JOB_PAPEROUT, ""},
                                           {4, JOB_ERROR, "Printer jammed"},
                                           {5, 0, ""},
                                           {7, JOB_DELETED | JOB_ERROR, ""},
                                           {8, JOB_DELETING | JOB_ERROR, "Port write failed"},
                                           {9, JOB_DELETED, "Removed by Admin"}};
    struct Case {
        std::uint32_t id;
        JobProgress::Stage stage;
        const char* message;
    };
    for (const Case& c :
         {Case{1, JobProgress::Stage::printed, ""},
          Case{2, JobProgress::Stage::cancelled, "Deleted from the queue"},
          Case{3, JobProgress::Stage::waiting, "Paper out"},
          Case{4, JobProgress::Stage::waiting, "Printer jammed"},
          Case{5, JobProgress::Stage::waiting, ""}, Case{6, JobProgress::Stage::printed, ""},
          // Deleted while in error: the print failed, whoever deleted it.
          Case{7, JobProgress::Stage::failed, "Deleted from the queue after an error"},
          Case{8, JobProgress::Stage::failed, "Port write failed"},
          Case{9, JobProgress::Stage::cancelled, "Removed by Admin"}}) {
        SCOPED_TRACE(c.id);
        const JobProgress progress = spooler_job_progress(c.id, queue);
        EXPECT_EQ(progress.stage, c.stage);
        EXPECT_EQ(progress.message, c.message);
    }
}

TEST(SpoolerJobProgress, AsksOncePerPrinterAndLeavesUnreadableOnesUnknown) {
    RecordingSpooler spooler;
    spooler.queue = {{37, 0, ""}};
    const std::vector<JobProgress> progress = spooler_jobs_progress(
        spooler, {{"Front", "37"}, {"Front", "38"}, {"Front", "not a number"}});
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].stage, JobProgress::Stage::waiting);
    EXPECT_EQ(progress[1].stage, JobProgress::Stage::printed);
    EXPECT_EQ(progress[2].stage, JobProgress::Stage::unknown);
    EXPECT_THAT(spooler.calls, ElementsAre("open", "jobs", "close"));

    spooler.failing = {"jobs"};
    const std::vector<JobProgress> unreadable =
        spooler_jobs_progress(spooler, {{"Front", "37"}, {"Front", "38"}});
    for (const JobProgress& job : unreadable) {
        EXPECT_EQ(job.stage, JobProgress::Stage::unknown);
        EXPECT_EQ(job.message, "jobs failed");
    }
}

}  // namespace
}  // namespace quillbarrow::printing
