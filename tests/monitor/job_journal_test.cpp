// The journal of prints and its follower thread, over fake printers whose jobs the test moves
// along.

#include "monitor/job_journal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "printing/transport/print_receipt.hpp"
#include "support/eventually.hpp"
#include "support/fake_services.hpp"

namespace quillbarrow::monitor {
namespace {

using namespace std::chrono_literals;
using printing::JobProgress;
using printing::PrinterCondition;
using printing::PrinterState;
using quillbarrow::testing::eventually;
using quillbarrow::testing::FakePrinters;
using ::testing::HasSubstr;

class JobJournalTest : public ::testing::Test {
protected:
    FakePrinters printers;
    std::ostringstream standard_error;
    EventLog log{std::nullopt, standard_error};

    printing::Submission print(JobJournal& journal, const std::string& printer,
                               JobSource source = JobSource::quick) {
        return journal.record(source, printer,
                              [&] { return printers.print_raw("receipt", printer); });
    }

    static JobRecord record_of(const JobJournal& journal, std::uint64_t id) {
        for (const JobRecord& record : journal.latest()) {
            if (record.id == id) return record;
        }
        return {};
    }

    static bool settles(const JobJournal& journal, std::uint64_t id) {
        return eventually([&] { return record_of(journal, id).outcome != JobOutcome::accepted; });
    }
};

TEST_F(JobJournalTest, KeepsTheNewestHundredNewestFirst) {
    JobJournal journal(printers);
    for (int i = 0; i < 105; ++i) print(journal, "Counter");
    const std::vector<JobRecord> records = journal.latest();
    ASSERT_EQ(records.size(), JobJournal::CAPACITY);
    EXPECT_EQ(records.front().id, 105u);
    EXPECT_EQ(records.front().system_job, "Counter-105");
    EXPECT_EQ(records.back().id, 6u);
    EXPECT_EQ(records.front().outcome, JobOutcome::accepted);
    EXPECT_EQ(records.front().bytes, 7u);
}

TEST_F(JobJournalTest, RefusedPrintIsRecordedFailedWithItsKindAndThrownOn) {
    JobJournal journal(printers, &log);
    printers.set_failure("lp: The printer or class does not exist.");
    EXPECT_THROW(journal.record(JobSource::test, "Counter",
                                [&] {
                                    return with_kind(ErrorKind::printer, [&] {
                                        return printers.print_raw("receipt", "Counter");
                                    });
                                }),
                 Error);
    EXPECT_THROW(journal.record(JobSource::cloud, std::nullopt,
                                []() -> printing::Submission {
                                    throw Error(ErrorKind::no_printer, "No printer selected");
                                }),
                 Error);
    EXPECT_THROW(journal.record(JobSource::cloud, "Counter",
                                []() -> printing::Submission { throw std::bad_alloc(); }),
                 std::bad_alloc);
    const std::vector<JobRecord> records = journal.latest();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].failure, ErrorKind::unclassified);
    EXPECT_EQ(records[1].printer, std::nullopt);
    EXPECT_EQ(records[1].failure, ErrorKind::no_printer);
    EXPECT_EQ(records[1].message, "No printer selected");
    EXPECT_EQ(records[2].outcome, JobOutcome::failed);
    EXPECT_EQ(records[2].failure, ErrorKind::printer);
    EXPECT_EQ(records[2].message, "lp: The printer or class does not exist.");
    EXPECT_EQ(standard_error.str().find(
                  "print-failed job 1 (test) on \"Counter\", printer failure: lp: "),
              21u);
    EXPECT_THAT(standard_error.str(),
                HasSubstr("print-failed job 2 (cloud) on no printer, no_printer failure: No "));
}

TEST_F(JobJournalTest, APrintThePrinterConfirmedIsPrintedAtOnceWithItsWords) {
    JobJournal journal(printers, &log);
    journal.start();
    journal.record(JobSource::cloud, std::string("Kitchen"), [] {
        printing::Submission confirmed;
        confirmed.bytes = 412;
        confirmed.printed = true;
        confirmed.message = "Paper near end";
        return confirmed;
    });
    const JobRecord record = journal.latest().at(0);
    EXPECT_EQ(record.outcome, JobOutcome::printed);
    EXPECT_EQ(record.message, "Paper near end");
    EXPECT_EQ(record.system_job, "");
    EXPECT_THAT(standard_error.str(),
                HasSubstr(" printed job 1 (cloud) on \"Kitchen\", 412 bytes: Paper near end\n"));
    // Nothing is left to follow.
    journal.follow_round();
    EXPECT_EQ(printers.progress_queries(), 0);
}

TEST_F(JobJournalTest, FollowsEachJobToItsOutcomeAndLogsItOnce) {
    printers.set_states(
        {PrinterState{"Kitchen", PrinterCondition::offline, "The printer is not responding.", 1}});
    JobJournal journal(printers, &log, {.stuck_after = 300ms, .round_pause = 20ms});
    journal.start();
    print(journal, "Counter");  // Counter-1
    print(journal, "Counter");  // Counter-2
    print(journal, "Kitchen");  // Kitchen-3, never leaves the queue
    print(journal, "Counter");  // Counter-4
    print(journal, "Counter");  // Counter-5
    printers.set_progress("Counter-1", {JobProgress::Stage::printed, {}});
    printers.set_progress("Counter-2", {JobProgress::Stage::failed, "Aborted by the system"});
    printers.set_progress("Counter-4", {JobProgress::Stage::cancelled, "Cancelled at the printer"});
    printers.set_progress("Counter-5", {JobProgress::Stage::forgotten, "No longer listed"});

    for (std::uint64_t id : {1, 2, 3, 4}) ASSERT_TRUE(settles(journal, id)) << id;
    EXPECT_EQ(record_of(journal, 1).outcome, JobOutcome::printed);
    EXPECT_EQ(record_of(journal, 2).outcome, JobOutcome::failed);
    EXPECT_EQ(record_of(journal, 2).message, "Aborted by the system");
    EXPECT_EQ(record_of(journal, 2).failure, ErrorKind::printer);
    EXPECT_EQ(record_of(journal, 1).failure, std::nullopt);
    EXPECT_EQ(record_of(journal, 4).failure, std::nullopt);
    EXPECT_EQ(record_of(journal, 3).outcome, JobOutcome::stuck);
    EXPECT_EQ(record_of(journal, 3).message, "The printer is not responding.");
    EXPECT_EQ(record_of(journal, 4).outcome, JobOutcome::cancelled);
    EXPECT_EQ(record_of(journal, 4).message, "Cancelled at the printer");
    // A job the system forgot can't be said to have printed: it stays accepted, followed no more.
    ASSERT_TRUE(eventually([&] { return !record_of(journal, 5).message.empty(); }));
    EXPECT_EQ(record_of(journal, 5).outcome, JobOutcome::accepted);
    EXPECT_EQ(record_of(journal, 5).message, "No longer listed");

    journal.stop();
    const std::string lines = standard_error.str();
    EXPECT_THAT(lines, HasSubstr(" printed job 1 (quick) on \"Counter\": Counter-1, 7 bytes\n"));
    EXPECT_THAT(lines, HasSubstr(" print-failed job 2 (quick) on \"Counter\": Counter-2, 7 bytes, "
                                 "printer failure: Aborted by the system\n"));
    EXPECT_THAT(lines, HasSubstr(" print-stuck job 3 (quick) on \"Kitchen\": Kitchen-3, 7 bytes: "
                                 "The printer is not responding.\n"));
    EXPECT_THAT(lines, HasSubstr(" print-cancelled job 4 (quick) on \"Counter\": Counter-4, 7 "
                                 "bytes: Cancelled at the printer\n"));
    EXPECT_THAT(lines, HasSubstr(" print-accepted job 5 (quick) on \"Counter\": Counter-5, 7 "
                                 "bytes: No longer listed\n"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
}

// Wine's spooler can't list jobs: every job there once turned `stuck` although it had printed.
TEST_F(JobJournalTest, JobWhoseProgressCantBeReadStaysAcceptedWithTheReason) {
    JobJournal journal(printers, &log, {.stuck_after = 200ms, .round_pause = 20ms});
    journal.start();
    print(journal, "Counter");  // Counter-1, never readable
    print(journal, "Counter");  // Counter-2, unreadable for a round, then seen waiting
    printers.set_progress("Counter-1",
                          {JobProgress::Stage::unknown, "EnumJobs failed without an error code"});
    printers.set_progress("Counter-2", {JobProgress::Stage::unknown, ""});
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(record_of(journal, 2).message, "") << "settled before its time";
    printers.set_progress("Counter-2", {JobProgress::Stage::waiting, "Paper out"});

    ASSERT_TRUE(settles(journal, 2));
    ASSERT_TRUE(eventually([&] { return !record_of(journal, 1).message.empty(); }));
    EXPECT_EQ(record_of(journal, 1).outcome, JobOutcome::accepted);
    EXPECT_EQ(record_of(journal, 1).message,
              "Its progress can't be read: EnumJobs failed without an error code");
    EXPECT_EQ(record_of(journal, 2).outcome, JobOutcome::stuck);
    EXPECT_EQ(record_of(journal, 2).message, "Paper out");

    // Followed no more once settled so.
    journal.stop();
    const int asked = printers.progress_queries();
    journal.start();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(printers.progress_queries(), asked);
    EXPECT_THAT(standard_error.str(),
                HasSubstr(" print-accepted job 1 (quick) on \"Counter\": Counter-1, 7 bytes: Its "
                          "progress can't be read: EnumJobs failed without an error code\n"));
}

TEST_F(JobJournalTest, AsksTheSystemOnlyWhileSomeJobIsFollowed) {
    JobJournal journal(printers, nullptr, {.stuck_after = 1h, .round_pause = 10ms});
    journal.start();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(printers.progress_queries(), 0);

    print(journal, "Counter");
    printers.set_progress("Counter-1", {JobProgress::Stage::printed, {}});
    ASSERT_TRUE(settles(journal, 1));
    const int asked = printers.progress_queries();
    EXPECT_GE(asked, 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(printers.progress_queries(), asked);
    // The printers' state is read only for a job that has waited too long.
    EXPECT_EQ(printers.state_queries(), 0);

    // A later job is followed again, by a follower started anew.
    print(journal, "Counter");
    printers.set_progress("Counter-2", {JobProgress::Stage::printed, {}});
    ASSERT_TRUE(settles(journal, 2));
    EXPECT_EQ(record_of(journal, 2).outcome, JobOutcome::printed);
}

TEST_F(JobJournalTest, StopsAtOnceWhileJobsAreStillFollowed) {
    JobJournal journal(printers, nullptr, {.stuck_after = 1h, .round_pause = 1h});
    journal.start();
    print(journal, "Counter");
    journal.stop();  // would hang for the hour's pause if the wait ignored the stop
    journal.stop();
    EXPECT_EQ(journal.latest().front().outcome, JobOutcome::accepted);
}

TEST_F(JobJournalTest, JobWithoutSystemIdIsAcceptedUnfollowed) {
    JobJournal journal(printers, &log, {.stuck_after = 10ms, .round_pause = 10ms});
    journal.start();
    journal.record(JobSource::cloud, "Office", [] { return printing::Submission{}; });
    const JobRecord record = journal.latest().front();
    EXPECT_EQ(record.outcome, JobOutcome::accepted);
    EXPECT_EQ(record.message, "The system gave no job id to follow");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(printers.progress_queries(), 0);
    EXPECT_THAT(standard_error.str(), HasSubstr(" print-accepted job 1 (cloud) on \"Office\""));
}

// Prints far faster than the follower's rounds: most records are pushed out while still
// followed, some settle first (printed, or stuck), some fail or carry no job id, and the rest
// are still followed at the stop. Every print still ends on exactly one last line.
TEST_F(JobJournalTest, EveryPrintHasExactlyOneLastLineHoweverFastPrintsCome) {
    constexpr int THREADS = 4;
    constexpr int PRINTS_EACH = 5000;
    JobJournal journal(printers, &log, {.stuck_after = 2ms, .round_pause = 1ms});
    journal.start();
    std::vector<std::thread> tills;
    for (int till = 0; till < THREADS; ++till) {
        tills.emplace_back([&, till] {
            for (int i = 0; i < PRINTS_EACH; ++i) {
                const std::string printer = "Till-" + std::to_string(till);
                if (i % 7 == 3) {
                    EXPECT_THROW(journal.record(JobSource::quick, printer,
                                                []() -> printing::Submission {
                                                    throw std::runtime_error("Printer on fire");
                                                }),
                                 std::runtime_error);
                } else if (i % 11 == 5) {
                    journal.record(JobSource::cloud, printer,
                                   [] { return printing::Submission{}; });
                } else {
                    const printing::Submission submission = print(journal, printer);
                    if (i % 3 == 0) {
                        printers.set_progress(submission.system_job,
                                              {JobProgress::Stage::printed, {}});
                    }
                }
            }
        });
    }
    for (std::thread& till : tills) till.join();
    // The newest prints settle too, so some lines say printed however the rounds fell.
    ASSERT_TRUE(eventually([&] {
        const std::vector<JobRecord> records = journal.latest();
        return std::any_of(records.begin(), records.end(), [](const JobRecord& record) {
            return record.outcome == JobOutcome::printed;
        });
    }));
    journal.stop();

    // Each line names its job once: "<time> <event> job <id> (".
    std::map<std::uint64_t, std::vector<std::string>> last_lines;
    std::istringstream lines(standard_error.str());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t event = line.find(' ') + 1;
        const std::size_t job = line.find(" job ", event);
        ASSERT_NE(job, std::string::npos) << line;
        const std::uint64_t id = std::stoull(line.substr(job + 5));
        last_lines[id].push_back(line.substr(event, job - event));
    }
    std::map<std::string, int> events;
    for (std::uint64_t id = 1; id <= THREADS * PRINTS_EACH; ++id) {
        const auto found = last_lines.find(id);
        ASSERT_NE(found, last_lines.end()) << "job " << id << " has no last line";
        ASSERT_EQ(found->second.size(), 1u)
            << "job " << id << ": " << found->second[0] << ", " << found->second[1];
        ++events[found->second[0]];
    }
    EXPECT_EQ(last_lines.size(), std::size_t{THREADS * PRINTS_EACH});
    for (const char* event : {"printed", "print-failed", "print-accepted", "print-unfollowed"}) {
        EXPECT_GT(events[event], 0) << event;
    }
    EXPECT_THAT(standard_error.str(), HasSubstr(" bytes: no longer followed\n"));
}

TEST_F(JobJournalTest, AJobPushedOutWhileFollowedIsLoggedUnfollowedAtOnce) {
    JobJournal journal(printers, &log, {.stuck_after = 1h, .round_pause = 1h});
    journal.start();
    for (std::size_t i = 0; i <= JobJournal::CAPACITY; ++i) print(journal, "Counter");
    EXPECT_EQ(standard_error.str().substr(20),
              " print-unfollowed job 1 (quick) on \"Counter\": Counter-1, 7 bytes: no longer "
              "followed\n");
    journal.stop();
    const std::string lines = standard_error.str();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1 + JobJournal::CAPACITY);
    EXPECT_THAT(lines, HasSubstr(" print-unfollowed job 101 (quick) on \"Counter\": Counter-101, "
                                 "7 bytes: no longer followed: the connector stopped\n"));
}

// A page device that names the job its document became (GDI's StartDoc) has that job followed
// like a raw one.
TEST_F(JobJournalTest, InvoiceOnADeviceThatNamesItsJobIsFollowedToItsOutcome) {
    printers.pages().set_system_job("41");
    JobJournal journal(printers, &log, {.stuck_after = 1h, .round_pause = 10ms});
    journal.start();
    const json::Value invoice =
        json::Object{{"paper_width", "A4"},
                     {"items", json::Array{json::Object{{"name", "Tea"}, {"price", 15}}}}};
    const printing::Submission submission = journal.record(JobSource::cloud, "Office", [&] {
        return printing::print_receipt(printers, invoice, "Office");
    });
    EXPECT_EQ(submission.system_job, "41");
    EXPECT_EQ(printers.pages().count("end_document"), 1);
    EXPECT_EQ(record_of(journal, 1).system_job, "41");

    printers.set_progress("41", {JobProgress::Stage::printed, {}});
    ASSERT_TRUE(settles(journal, 1));
    EXPECT_EQ(record_of(journal, 1).outcome, JobOutcome::printed);
    EXPECT_GE(printers.progress_queries(), 1);
    journal.stop();  // the follower logs after it settles the record: read the log once it ends
    EXPECT_THAT(standard_error.str(), HasSubstr(" printed job 1 (cloud) on \"Office\": 41\n"));
}

}  // namespace
}  // namespace quillbarrow::monitor
