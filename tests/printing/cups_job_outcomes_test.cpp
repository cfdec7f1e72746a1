// Printer states and followed job outcomes through IPP and the real `lp`, against a private
// scheduler: a capture queue prints, a queue whose device refuses connections goes offline and
// its job sticks, a disabled queue is paused, a rejecting one refuses the job, a job cancelled
// in the queue is cancelled, a backend that fails under the abort-job policy fails its job with
// its reason, a backend out of paper says so in words; and IPP asks the scheduler that lp
// prints to, whichever CUPS_SERVER names at the time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "monitor/job_journal.hpp"
#include "printing/transport/printers.hpp"
#include "support/bridge_service.hpp"
#include "support/eventually.hpp"
#include "support/private_cupsd_test.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::printing {
namespace {

using namespace std::chrono_literals;
using monitor::JobJournal;
using monitor::JobOutcome;
using monitor::JobRecord;
using monitor::JobSource;
using quillbarrow::testing::eventually;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class CupsJobOutcomes : public quillbarrow::testing::PrivateCupsdTest {
protected:
    // Rounds every 200 ms. No job is judged stuck while a test waits for what the scheduler
    // makes of it, however slow a busy machine makes the scheduler.
    JobJournal journal{*printers, nullptr, {.stuck_after = 1h, .round_pause = 200ms}};
    // Follows only in the rounds that a test runs, each of which finds a job that still waits
    // stuck: the judgement comes once the test has seen the printer's state it expects.
    JobJournal by_hand{*printers, nullptr, {.stuck_after = 0ms}};

    void SetUp() override { journal.start(); }

    std::optional<PrinterState> state_of(const std::string& name) {
        for (PrinterState& state : printers->printer_states()) {
            if (state.name == name) return state;
        }
        return std::nullopt;
    }

    JobRecord print(const std::string& printer, JobJournal& into) {
        into.record(JobSource::test, printer,
                    [&] { return printers->print_raw("receipt\n", printer); });
        return into.latest().front();
    }
    JobRecord print(const std::string& printer) { return print(printer, journal); }

    // The record after one round of `by_hand`.
    JobRecord judged_now(std::uint64_t id) {
        by_hand.follow_round();
        for (const JobRecord& record : by_hand.latest()) {
            if (record.id == id) return record;
        }
        return {};
    }

    // The record once it is no longer `accepted`, or as it stands after the bound.
    JobRecord settled(std::uint64_t id) {
        JobRecord found;
        eventually(
            [&] {
                for (const JobRecord& record : journal.latest()) {
                    if (record.id == id) found = record;
                }
                return found.outcome != JobOutcome::accepted;
            },
            60s);
        return found;
    }
};

TEST_F(CupsJobOutcomes, CaptureQueueIsReadyAndItsJobPrinted) {
    const auto output = cupsd.add_raw_queue("Counter");
    const auto state = state_of("Counter");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->condition, PrinterCondition::ready);
    EXPECT_EQ(state->message, "");
    EXPECT_EQ(state->jobs_waiting, 0u);

    const JobRecord accepted = print("Counter");
    EXPECT_THAT(accepted.system_job, MatchesRegex("Counter-[0-9]+"));
    EXPECT_EQ(accepted.bytes, 8u);
    cupsd.wait_for_output(output);
    const JobRecord done = settled(accepted.id);
    EXPECT_EQ(done.outcome, JobOutcome::printed) << done.message;
    EXPECT_EQ(done.message, "");
}

TEST_F(CupsJobOutcomes, RefusedConnectionIsOfflineWithCupsMessageAndTheJobSticks) {
    const std::string device =
        "socket://127.0.0.1:" + std::to_string(quillbarrow::testing::unused_port());
    cupsd.add_device_queue("Unplugged", device);
    const JobRecord accepted = print("Unplugged", by_hand);

    // The backend retries the connection and says why in the printer's state message; until it
    // has, the state says only that it is connecting.
    const std::string refused = "The printer may not exist or is unavailable at this time.";
    std::optional<PrinterState> state;
    EXPECT_TRUE(eventually(
        [&] {
            state = state_of("Unplugged");
            return state && state->condition == PrinterCondition::offline &&
                   state->message.find(refused) != std::string::npos;
        },
        30s))
        << (state ? std::string(condition_name(state->condition)) + ": " + state->message
                  : "not listed");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->jobs_waiting, 1u);

    const JobRecord stuck = judged_now(accepted.id);
    EXPECT_EQ(stuck.outcome, JobOutcome::stuck);
    EXPECT_EQ(stuck.message, state->message);
}

TEST_F(CupsJobOutcomes, DisabledQueueIsPausedWithItsReason) {
    cupsd.add_raw_queue("Kitchen");
    cupsd.disable_queue("Kitchen", "Paused by owner");
    const auto state = state_of("Kitchen");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->condition, PrinterCondition::paused);
    EXPECT_EQ(state->message, "Paused by owner");

    const JobRecord stuck = judged_now(print("Kitchen", by_hand).id);
    EXPECT_EQ(stuck.outcome, JobOutcome::stuck);
    EXPECT_EQ(stuck.message, "Paused by owner");
}

TEST_F(CupsJobOutcomes, RejectingQueueIsNotAcceptingAndItsPrintFailsAtOnce) {
    cupsd.add_raw_queue("Bar");
    cupsd.reject_jobs("Bar", "Closed for stock-taking");
    const auto state = state_of("Bar");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->condition, PrinterCondition::not_accepting);
    EXPECT_EQ(state->message, "Closed for stock-taking");

    EXPECT_THROW(print("Bar"), std::runtime_error);
    const JobRecord failed = journal.latest().front();
    EXPECT_EQ(failed.outcome, JobOutcome::failed);
    EXPECT_THAT(failed.message, HasSubstr("not accepting jobs"));
    EXPECT_EQ(failed.system_job, "");
}

TEST_F(CupsJobOutcomes, JobCancelledInTheQueueIsCancelled) {
    cupsd.add_raw_queue("Kitchen");
    cupsd.disable_queue("Kitchen", "Paused by owner");
    const JobRecord accepted = print("Kitchen");
    cupsd.cancel_job(accepted.system_job);
    const JobRecord done = settled(accepted.id);
    EXPECT_EQ(done.outcome, JobOutcome::cancelled) << done.message;
    EXPECT_EQ(done.message, "Cancelled in the printer's queue");
}

TEST_F(CupsJobOutcomes, JobWhoseBackendFailsUnderTheAbortPolicyFailsWithTheReason) {
    cupsd.add_backend_queue("Fryer",
                            "cat > /dev/null\n"
                            "echo 'ERROR: The print head is too hot' >&2\n"
                            "exit 1\n",
                            {"printer-error-policy=abort-job"});
    const JobRecord done = settled(print("Fryer").id);
    EXPECT_EQ(done.outcome, JobOutcome::failed);
    EXPECT_EQ(done.message, "Aborted by the system: The print head is too hot");
}

TEST_F(CupsJobOutcomes, PaperOutIsAnErrorInWordsWithTheKeywordKept) {
    cupsd.add_backend_queue("Paper",
                            "cat > /dev/null\n"
                            "echo 'STATE: +media-empty-error' >&2\n");
    const JobRecord done = settled(print("Paper").id);
    EXPECT_EQ(done.outcome, JobOutcome::printed) << done.message;
    const auto state = state_of("Paper");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->condition, PrinterCondition::error);
    EXPECT_EQ(state->message, "Out of paper");
    EXPECT_THAT(state->reasons, ::testing::ElementsAre("media-empty-error"));
}

// libcups keeps the first server a thread asks; states and jobs must still go where lp goes.
TEST_F(CupsJobOutcomes, IppAsksTheSchedulerThatLpPrintsTo) {
    cupsd.add_raw_queue("Here");
    ASSERT_TRUE(state_of("Here"));
    quillbarrow::testing::PrivateCupsd other;
    const auto output = other.add_raw_queue("Elsewhere");
    {
        const quillbarrow::testing::ScopedEnv elsewhere("CUPS_SERVER", other.server());
        EXPECT_FALSE(state_of("Here"));
        ASSERT_TRUE(state_of("Elsewhere"));
        const JobRecord accepted = print("Elsewhere");
        other.wait_for_output(output);
        const JobRecord done = settled(accepted.id);
        EXPECT_EQ(done.outcome, JobOutcome::printed) << done.message;
        EXPECT_GE(other.ipp_requests("Get-Job-Attributes"), 1u);
    }
    EXPECT_TRUE(state_of("Here"));
    EXPECT_EQ(cupsd.ipp_requests("Get-Job-Attributes"), 0u);
}

}  // namespace
}  // namespace quillbarrow::printing
