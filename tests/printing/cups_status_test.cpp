// CUPS's queue and job states in the connector's terms: reasons in words, the state rule, and
// job outcomes, from IPP values.

#include "printing/transport/cups_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbarrow::printing {
namespace {

// Feeds hand-built reason keywords, queues, jobs and job ids to the functions that translate
// CUPS's terms into the connector's, without contacting a scheduler. The tests are mostly tables
// whose rows are checked in a loop. They build on each other: reason words are pinned first, then
// the messages made of them, then the queue conditions and job stages that carry those messages.
// The queue test even computes its expected text with state_message(), so a fault there shows in
// that function's own test.
TEST(CupsReasons, HaveWordsWhateverTheirSuffix) {
    struct Case {
        const char* reason;
        const char* words;
    };
    // The suffix is dropped before the words are looked up, so three forms of media-empty read the
    // same. An unknown keyword such as "marker-foo-warning" loses its suffix, has its hyphens
    // turned into spaces and gets a capital first letter: "Marker foo". "none" means there is no
    // reason and gives no words.
    for (const Case& c : std::vector<Case>{
             {"media-empty-error", "Out of paper"},
             {"media-empty", "Out of paper"},
             {"media-empty-report", "Out of paper"},
             {"media-needed-warning", "Paper needed"},
             {"media-jam-error", "Paper jam"},
             {"door-open-error", "Door open"},
             {"cover-open", "Cover open"},
             {"offline-report", "Offline"},
             {"toner-low-warning", "Toner low"},
             {"toner-empty-error", "Out of toner"},
             {"marker-supply-low-report", "Ink or toner low"},
             {"paused", "Paused"},
             {"cups-waiting-for-job-completed", "Waiting for the printer to finish the job"},
             {"none", ""},
             // A keyword without words of its own is spelt out, its suffix left off.
             {"com.example-belt-broken-error", "Com.example belt broken"},
             {"marker-foo-warning", "Marker foo"},
         }) {
        EXPECT_EQ(reason_words(c.reason), c.words) << c.reason;
    }
}

TEST(CupsReasons, SeverityIsTheSuffixOrWhatTheKeywordMeans) {
    struct Case {
        const char* reason;
        const char* keyword;
        ReasonSeverity severity;
    };
    // An explicit suffix wins over what the keyword means by itself. An unknown keyword without
    // one counts as a report, so a reason new to the connector doesn't turn a working printer into
    // a faulty one. "-error" has nothing before its suffix and is kept whole as the keyword.
    for (const Case& c : std::vector<Case>{
             {"media-empty-error", "media-empty", ReasonSeverity::error},
             {"media-empty-warning", "media-empty", ReasonSeverity::warning},
             {"media-empty-report", "media-empty", ReasonSeverity::report},
             // Without a suffix: a fault is an error, a low supply a warning, a state a report.
             {"media-jam", "media-jam", ReasonSeverity::error},
             {"other", "other", ReasonSeverity::error},
             {"toner-low", "toner-low", ReasonSeverity::warning},
             {"paused", "paused", ReasonSeverity::report},
             {"cups-waiting-for-job-completed", "cups-waiting-for-job-completed",
              ReasonSeverity::report},
             {"something-new", "something-new", ReasonSeverity::report},
             // A suffix alone is no keyword with a suffix.
             {"-error", "-error", ReasonSeverity::report},
         }) {
        const StateReason parsed = parse_state_reason(c.reason);
        EXPECT_EQ(parsed.keyword, c.keyword) << c.reason;
        EXPECT_EQ(parsed.severity, c.severity) << c.reason;
    }
}

TEST(CupsStateMessage, PutsTheReasonsWordsBeforeThePrintersOwnOnceEach) {
    struct Case {
        std::vector<std::string> reasons;
        const char* message;
        const char* shown;
    };
    // Reasons are joined by commas, and a colon separates them from the printer's message when
    // there is one. Repeats are judged by the words, not the keywords: media-empty-error and
    // media-empty-report both read "Out of paper", which is shown once.
    for (const Case& c : std::vector<Case>{
             {{"media-empty-error"}, "", "Out of paper"},
             {{"media-jam-error", "toner-low-warning"},
              "Check the printer",
              "Paper jam, Toner low: Check the printer"},
             {{"media-empty-error", "media-empty-report"}, "", "Out of paper"},
             // What the message says already isn't said again.
             {{"paused"}, "Paused by owner", "Paused by owner"},
             {{"paused"}, "Closed for lunch", "Paused: Closed for lunch"},
             {{}, "Sending data to printer.", "Sending data to printer."},
             {{}, "", ""},
         }) {
        EXPECT_EQ(state_message(c.reasons, c.message), c.shown) << c.shown;
    }
}

// The printer's message may be a kilobyte alone (as IPP text is read), and 64 reasons of words
// before it: what is shown is still cut to about a kilobyte, and so is a job's message.
TEST(CupsStateMessage, StaysWithinAKilobyteWhateverThePrinterSays) {
    std::vector<std::string> reasons;
    // The number makes each reason's words different, so none is dropped as a repeat and the text
    // really grows past the limit.
    for (int i = 0; i < 64; ++i) reasons.push_back("marker-supply-" + std::to_string(i) + "-low");
    const std::string message(1024, 'm');
    const std::string shown = state_message(reasons, message);
    // The limit counts bytes and includes the ellipsis: 1021 bytes of text and three for the mark.
    EXPECT_EQ(shown.size(), 1024u);
    EXPECT_EQ(shown.substr(0, 20), "Marker supply 0 low,");
    EXPECT_EQ(shown.substr(1021), "\xE2\x80\xA6");

    // The fields are the job's state, the job's own reasons, the message and the printer's
    // reasons. The last two are the same oversized ones as above.
    const JobProgress progress =
        cups_job_progress({CupsJobState::aborted, {"processing-to-stop-point"}, message, reasons});
    EXPECT_EQ(progress.message.size(), 1024u);
    // The lead-in is 23 characters long, so the 24th is the first of the message: the cut takes
    // from the end and keeps the outcome readable.
    EXPECT_EQ(progress.message.substr(0, 24), "Aborted by the system: m");
}

// Builds a queue named "Q" with three waiting jobs, so a row states only what matters to its
// condition. By default it accepts jobs and has no message.
CupsQueue queue(CupsQueueState state, std::vector<std::string> reasons, bool accepting = true,
                std::string message = "") {
    return CupsQueue{"Q", state, std::move(message), std::move(reasons), accepting, 3};
}

// First the queue's own switches, then what the device says.
TEST(CupsPrinterState, DecidesInOrderPausedNotAcceptingOfflineErrorPrintingReady) {
    using enum CupsQueueState;
    using C = PrinterCondition;
    struct Case {
        const char* label;
        CupsQueue queue;
        PrinterCondition condition;
    };
    // Several rows satisfy two rules at once to fix which comes first: stopped and refusing is
    // paused, refusing with an empty tray is not accepting, offline with a jam is offline, and
    // processing with an error is error rather than printing. The backend's sentence means offline
    // even without a reason. Warnings and reports leave an idle queue ready.
    const std::vector<Case> cases = {
        {"idle", queue(idle, {}), C::ready},
        {"stopped and refusing", queue(stopped, {"paused"}, false), C::paused},
        {"refusing", queue(idle, {"media-empty-error"}, false), C::not_accepting},
        {"offline report", queue(processing, {"offline-report", "media-jam-error"}), C::offline},
        {"connecting", queue(processing, {"connecting-to-device"}), C::offline},
        {"backend's message",
         queue(idle, {}, true, "The printer may not exist or is unavailable at this time."),
         C::offline},
        {"error", queue(processing, {"media-empty-error"}), C::error},
        {"fault without a suffix", queue(idle, {"door-open"}), C::error},
        {"warning", queue(idle, {"toner-low-warning"}), C::ready},
        {"report of a fault", queue(idle, {"media-empty-report"}), C::ready},
        {"printing", queue(processing, {"cups-waiting-for-job-completed"}), C::printing},
    };
    for (const Case& c : cases) {
        const PrinterState state = cups_printer_state(c.queue);
        EXPECT_EQ(state.condition, c.condition) << c.label;
        EXPECT_EQ(state.name, "Q");
        EXPECT_EQ(state.jobs_waiting, 3u);
        // The raw keywords are passed on with their suffixes; only the message puts them into
        // words.
        EXPECT_EQ(state.reasons, c.queue.reasons) << c.label;
        EXPECT_EQ(state.message, state_message(c.queue.reasons, c.queue.message)) << c.label;
    }
}

TEST(CupsPrinterStates, TakeEachQueueOnceInTheListingsOrder) {
    // The list becomes Receipt (stopped), Receipt (idle) and Kitchen (idle). The first entry of a
    // name wins, so Receipt must come out paused and the idle duplicate must vanish.
    std::vector<CupsQueue> queues = {queue(CupsQueueState::stopped, {"paused"}),
                                     queue(CupsQueueState::idle, {})};
    queues[0].name = "Receipt";
    queues[1].name = "Receipt";
    queues.push_back(queues[1]);
    queues.back().name = "Kitchen";
    const std::vector<PrinterState> states = cups_printer_states(queues);
    // Stops the test here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].name, "Receipt");
    EXPECT_EQ(states[0].condition, PrinterCondition::paused);
    EXPECT_EQ(states[1].name, "Kitchen");
}

TEST(CupsJobProgress, FollowsTheJobStateAndSaysWhy) {
    using enum CupsJobState;
    using S = JobProgress::Stage;
    struct Case {
        // Written in the rows as state, the job's reasons, the message and the printer's reasons.
        CupsJob job;
        JobProgress::Stage stage;
        const char* message;
    };
    // A printed job carries no message, even when it completed with errors and the printer had
    // something to say. For an aborted job the printer's message follows the lead-in and its
    // reasons come last in brackets. A specific job reason, such as document-format-error or
    // job-canceled-at-device, replaces the general wording. Held, stopped, pending and processing
    // jobs all count as waiting, since they may still print.
    const std::vector<Case> cases = {
        {{completed, {"processing-to-stop-point"}, "", {}}, S::printed, ""},
        {{completed, {"job-completed-with-errors"}, "Ink low", {"toner-low-report"}},
         S::printed,
         ""},
        {{canceled, {"processing-to-stop-point"}, "", {}},
         S::cancelled,
         "Cancelled in the printer's queue"},
        {{canceled, {"job-canceled-at-device"}, "", {}}, S::cancelled, "Cancelled at the printer"},
        {{aborted, {"processing-to-stop-point"}, "The printer caught fire", {"media-empty-error"}},
         S::failed,
         "Aborted by the system: The printer caught fire (Out of paper)"},
        {{aborted, {}, "", {}}, S::failed, "Aborted by the system"},
        {{aborted, {"document-format-error"}, "", {}},
         S::failed,
         "The document could not be converted for the printer"},
        {{held, {"job-hold-until-specified"}, "", {}}, S::waiting, "Held until released"},
        {{held, {}, "", {}}, S::waiting, "Held in the queue"},
        {{stopped, {}, "", {"media-jam-error"}}, S::waiting, "Stopped (Paper jam)"},
        {{pending, {"job-queued"}, "", {}}, S::waiting, ""},
        {{processing, {"job-printing"}, "Sending data to printer.", {}},
         S::waiting,
         "Sending data to printer."},
    };
    for (const Case& c : cases) {
        const JobProgress progress = cups_job_progress(c.job);
        EXPECT_EQ(progress.stage, c.stage) << c.message;
        EXPECT_EQ(progress.message, c.message);
    }
}

TEST(CupsJobIds, NameTheirNumberAndQueue) {
    struct Case {
        const char* id;
        std::optional<std::int32_t> number;
        const char* queue;
    };
    // The split is at the last hyphen, so "Front-Desk-12" is job 12 of Front-Desk and "Off--2" is
    // job 2 of "Off-". The number must consist of digits only, be above zero and fit 32 signed
    // bits: 2147483647 is accepted and one more is not. An id without a queue name before the
    // hyphen is refused too.
    for (const Case& c : std::vector<Case>{
             {"Front-Desk-12", 12, "Front-Desk"},
             {"Off-2", 2, "Off"},
             {"Caf\xc3\xa9-2147483647", 2147483647, "Caf\xc3\xa9"},
             {"Off-2147483648", std::nullopt, ""},
             {"Off-0", std::nullopt, ""},
             {"Off-", std::nullopt, ""},
             {"-2", std::nullopt, ""},
             {"Off-2a", std::nullopt, ""},
             {"Off--2", 2, "Off-"},
             {"Off", std::nullopt, ""},
             {"37", std::nullopt, ""},
         }) {
        // Both functions have to agree on what an id is: where there is no number, the queue is
        // empty as well.
        EXPECT_EQ(cups_job_number(c.id), c.number) << c.id;
        EXPECT_EQ(cups_job_queue(c.id), c.queue) << c.id;
    }
}

}  // namespace
}  // namespace quillbarrow::printing
