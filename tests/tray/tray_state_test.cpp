// What the launcher's icon says for each thing the connector's answers can tell it.

#include "tray/tray_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "json/value.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::tray {
namespace {

using ::testing::StartsWith;

struct StateCase {
    const char* label;
    const char* diagnostics;
    const char* printers;
    const char* jobs;
    TrayLook look;
    const char* line;  // the tooltip's line after the product's name
};

void PrintTo(const StateCase& test_case, std::ostream* out) {
    *out << test_case.label;
}

constexpr const char* PAIRED = R"({"success": true, "paired": true, "failed_cycles": 0})";
constexpr const char* UNPAIRED = R"({"success": true, "paired": false, "failed_cycles": 0})";
constexpr const char* READY_MAIN =
    R"({"printers": [{"name": "Kitchen", "state": "offline", "message": "Unplugged", "main": false},
                     {"name": "Front", "state": "ready", "message": null, "main": true}]})";
constexpr const char* NO_JOBS = R"({"jobs": []})";

class TrayStateCase : public ::testing::TestWithParam<StateCase> {};

TEST_P(TrayStateCase, LookAndTooltipSayWhatNeedsDoing) {
    const TrayState state =
        running_state(json::parse(GetParam().diagnostics), json::parse(GetParam().printers),
                      json::parse(GetParam().jobs));
    EXPECT_EQ(state.look, GetParam().look);
    EXPECT_EQ(state.tooltip, std::string("Quillbarrow Printer Connector\n") + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TrayStateCase,
    ::testing::Values(
        StateCase{"PairedAndReady", PAIRED, READY_MAIN, NO_JOBS, TrayLook::paired,
                  "Running and paired; main printer \"Front\" ready"},
        // Under Wine every queue is unreadable: that is said, not alarmed about.
        StateCase{"MainPrinterUnreadable", PAIRED,
                  R"({"printers": [{"name": "Front", "state": "unknown", "main": true}]})", NO_JOBS,
                  TrayLook::paired,
                  "Running and paired; main printer \"Front\": its state can't be read"},
        StateCase{"NotPaired", UNPAIRED, READY_MAIN, NO_JOBS, TrayLook::not_paired,
                  "Running, not paired: pair it from the point-of-sale page"},
        // A quick-billing shop that never pairs needs no main printer.
        StateCase{"NotPairedWithoutMainPrinter", UNPAIRED, R"({"printers": []})", NO_JOBS,
                  TrayLook::not_paired, "Running, not paired: pair it from the point-of-sale page"},
        StateCase{"MainPrinterOffline", UNPAIRED,
                  R"({"printers": [{"name": "Front", "state": "offline",
                                    "message": "The printer is not responding.", "main": true}]})",
                  NO_JOBS, TrayLook::attention,
                  "Needs attention: Main printer \"Front\" is offline: The printer is not "
                  "responding."},
        StateCase{"MainPrinterPausedWithoutMessage", PAIRED,
                  R"({"printers": [{"name": "Front", "state": "paused", "main": true}]})", NO_JOBS,
                  TrayLook::attention, "Needs attention: Main printer \"Front\" is paused"},
        StateCase{"LastPrintFailed", PAIRED, READY_MAIN,
                  R"({"jobs": [{"id": 2, "outcome": "failed", "message": "lp: no such queue"},
                               {"id": 1, "outcome": "printed", "message": null}]})",
                  TrayLook::attention, "Needs attention: The last print failed: lp: no such queue"},
        StateCase{"LastPrintStuck", PAIRED, READY_MAIN,
                  R"({"jobs": [{"id": 1, "outcome": "stuck", "message": "Paper out"}]})",
                  TrayLook::attention,
                  "Needs attention: The last print is stuck in the queue: Paper out"},
        // An earlier failure that a later print made good is history.
        StateCase{"EarlierFailureOnly", PAIRED, READY_MAIN,
                  R"({"jobs": [{"id": 2, "outcome": "accepted", "message": null},
                               {"id": 1, "outcome": "failed", "message": "Paper out"}]})",
                  TrayLook::paired, "Running and paired; main printer \"Front\" ready"},
        StateCase{"PairedWithoutMainPrinter", PAIRED,
                  R"({"printers": [{"name": "Front", "state": "ready", "main": false}]})", NO_JOBS,
                  TrayLook::attention,
                  "Needs attention: No main printer among this computer's printers"},
        StateCase{
            "ServiceNotAnswering",
            R"({"paired": true, "failed_cycles": 3, "last_failure": "HTTP Error 401: Unauthorized"})",
            READY_MAIN, NO_JOBS, TrayLook::attention,
            "Needs attention: The service is not answering: HTTP Error 401: Unauthorized"},
        // One failed cycle is often a moment's trouble.
        StateCase{"ServiceFailedOnce",
                  R"({"paired": true, "failed_cycles": 1, "last_failure": "timed out"})",
                  READY_MAIN, NO_JOBS, TrayLook::paired,
                  "Running and paired; main printer \"Front\" ready"},
        // Answers that aren't what they should be count as the fields' absence.
        StateCase{"AnswersOfTheWrongShape", R"({"paired": "yes", "failed_cycles": "many"})",
                  R"({"printers": {"main": true}})", R"([1, 2])", TrayLook::not_paired,
                  "Running, not paired: pair it from the point-of-sale page"}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST(TrayState, OutsideTextIsBoundedAndTheTooltipStaysShort) {
    const std::string name(300, 'N');
    const std::string message(2000, 'm');
    const json::Value printers = json::Object{
        {"printers",
         json::Array{json::Object{
             {"name", name}, {"state", "error"}, {"message", message}, {"main", true}}}}};
    const TrayState state = running_state(json::parse(PAIRED), printers, json::parse(NO_JOBS));
    EXPECT_EQ(state.look, TrayLook::attention);
    EXPECT_LT(text::length(state.tooltip), 200u) << state.tooltip;
    EXPECT_THAT(state.tooltip, ::testing::HasSubstr("NNN\u2026\" is error: mmm"));
    EXPECT_EQ(cut_to_characters("Caisse \u00c9t\u00e9", 9), "Caisse \u00c9\u2026");
    EXPECT_EQ(cut_to_characters("Caisse", 6), "Caisse");
    EXPECT_EQ(cut_to_characters("\xff\xfe", 5), "\ufffd\ufffd") << "text that isn't UTF-8";
}

TEST(TrayState, StoppedAndStartingSaySo) {
    EXPECT_EQ(stopped_state("").tooltip, "Quillbarrow Printer Connector\nStopped");
    EXPECT_EQ(stopped_state("Cannot listen on 127.0.0.1:8765 because").tooltip,
              "Quillbarrow Printer Connector\nStopped: Cannot listen on 127.0.0.1:8765 because");
    EXPECT_EQ(stopped_state("x").look, TrayLook::stopped);
    EXPECT_EQ(starting_state().look, TrayLook::starting);
}

TEST(TrayState, TheLogsLastFailedStartIsItsReason) {
    const std::string started =
        "2026-12-20T23:15:00Z started Quillbarrow Printer Connector 0.1.0 on "
        "http://127.0.0.1:8765, "
        "configuration C:\\config.json\r\n";
    const std::string failed =
        "2026-12-20T23:16:00Z start-failed Cannot listen on 127.0.0.1:8765 because another "
        "program already listens there\r\n";
    EXPECT_EQ(last_start_failure(started + failed),
              "Cannot listen on 127.0.0.1:8765 because another program already listens there");
    // Written on POSIX systems with "\n", or cut off by the tail that was read.
    EXPECT_EQ(last_start_failure("ted\n2026-12-20T23:16:00Z start-failed Port in use\n"),
              "Port in use");
    // A failure followed by a good start is no reason; nor is a print's line.
    EXPECT_EQ(last_start_failure(failed + started), std::nullopt);
    EXPECT_EQ(last_start_failure("2026-12-20T23:15:00Z printed job 1 start-failed x\n"),
              std::nullopt);
    EXPECT_EQ(last_start_failure(""), std::nullopt);
}

}  // namespace
}  // namespace quillbarrow::tray
