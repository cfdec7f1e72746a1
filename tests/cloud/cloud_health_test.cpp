// The worker's cycles against a service that revokes the token: the health record and the
// log say so once, /diagnostics shows it, and recovery is logged once too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cloud/bridge_client.hpp"
#include "cloud/worker.hpp"
#include "local_api/http.hpp"
#include "monitor/monitor.hpp"
#include "support/cloud_rig.hpp"
#include "support/test_monitor.hpp"

namespace quillbarrow::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

// The order of the members matters: `observed` is built from the rig's folder and printers, and
// the references after it lead into `observed`. `pending` lives as long as the fixture, so what
// one cycle leaves in it is there for the next.
class CloudHealthTest : public ::testing::Test {
protected:
    CloudRig rig;
    TestMonitor observed{rig.dir.path(), rig.printers};
    monitor::EventLog& log = observed.log;
    monitor::CloudHealth& health = observed.health;
    monitor::JobJournal& jobs = observed.jobs;
    cloud::PendingReports pending;

    // Runs before each test's body, so that the cycles and the local handler report to the monitor
    // that the tests read.
    void SetUp() override { rig.services.monitor = &observed.monitor; }
    void cycle() { cloud::run_cycle(rig.services, pending); }
    // The log's lines as standard error has them (the file's are the same, with the system's
    // line breaks).
    std::string log_text() const { return observed.standard_error.str(); }
};

TEST_F(CloudHealthTest, RevokedTokenIsLoggedOnceAndShownUntilTheServiceAnswersAgain) {
    rig.pair("Kitchen");
    // Both paths refuse, so that no request of a cycle can succeed and count as an answer.
    for (const std::string_view path : {cloud::HEARTBEAT_PATH, cloud::NEXT_JOB_PATH}) {
        rig.service.answer_status(std::string(path), 401);
    }
    for (int i = 0; i < 3; ++i) cycle();

    monitor::CloudHealth::Snapshot snapshot = health.snapshot();
    EXPECT_EQ(snapshot.failed_cycles, 3u);
    EXPECT_EQ(snapshot.last_failure, "HTTP Error 401: Unauthorized");
    EXPECT_TRUE(snapshot.last_failure_time.has_value());
    EXPECT_FALSE(snapshot.last_success.has_value());
    // Three cycles failed, but only the first is logged; the counter above tells the rest.
    EXPECT_EQ(count_of(log_text(), " cloud-failed HTTP Error 401: Unauthorized\n"), 1u);

    const local_api::Router router = local_api::default_router();
    local_api::Request request;
    request.method = "GET";
    request.target = "/diagnostics";
    // The handler is called directly, so no local server or port is needed.
    const std::string body = local_api::LocalHandler(router, rig.services).handle(request).body;
    EXPECT_THAT(body, HasSubstr(R"("paired": true, "server_url": ")" + rig.service.base_url()));
    EXPECT_THAT(body, HasSubstr(R"("last_success": null, "last_failure": "HTTP Error 401: )"
                                R"(Unauthorized", "last_failure_time": ")"));
    // The closing brace is part of the match: the counter has to be the last member of its object.
    EXPECT_THAT(body, HasSubstr(R"("failed_cycles": 3})"));

    for (const std::string_view path : {cloud::HEARTBEAT_PATH, cloud::NEXT_JOB_PATH}) {
        rig.service.clear_fault(std::string(path));
    }
    // Two good cycles, so that a recovery logged on every success would be counted twice below.
    cycle();
    cycle();
    snapshot = health.snapshot();
    EXPECT_EQ(snapshot.failed_cycles, 0u);
    EXPECT_TRUE(snapshot.last_success.has_value());
    // Recovery sets the counter back to 0 but keeps the text of the last failure, so it alone
    // doesn't mean that something is wrong now.
    EXPECT_EQ(snapshot.last_failure, "HTTP Error 401: Unauthorized");
    const std::string lines = log_text();
    EXPECT_EQ(count_of(lines, " cloud-recovered "), 1u);
    // The whole log over five cycles: one line for the failure and one for the recovery.
    EXPECT_EQ(count_of(lines, "\n"), 2u) << lines;
    EXPECT_THAT(lines, Not(HasSubstr(TEST_TOKEN)));
}

TEST_F(CloudHealthTest, PairingIsLoggedWithoutTheTokenAndClearsEarlierFailures) {
    // Puts one failure on record first; otherwise the zero expected at the end would prove
    // nothing.
    health.cycle_failed("HTTP Error 401: Unauthorized");
    const local_api::Router router = local_api::default_router();
    // Goes through the local API as a page would, and gives only the status; what happened in
    // between is read from the log.
    const auto connect = [&] {
        local_api::Request request;
        request.method = "POST";
        request.target = "/connect";
        request.body = R"({"ticket": "T-1", "server_url": ")" + rig.service.base_url() + R"("})";
        return local_api::LocalHandler(router, rig.services).handle(request).status;
    };
    EXPECT_EQ(connect(), 400);  // the service answers {"success": false} until told otherwise
    rig.service.answer_ticket(
        json::Object{{"success", true}, {"bridge_id", "bridge-7"}, {"token", TEST_TOKEN}});
    EXPECT_EQ(connect(), 200);

    EXPECT_EQ(health.snapshot().failed_cycles, 0u);
    const std::string lines = log_text();
    EXPECT_THAT(
        lines,
        HasSubstr(" pairing-failed service failure: Could not exchange connection ticket.\n"));
    EXPECT_THAT(lines, HasSubstr(" paired with " + rig.service.base_url() + "\n"));
    // The token was in the service's answer, so this shows that the pairing line leaves it out.
    EXPECT_THAT(lines, Not(HasSubstr(TEST_TOKEN)));
}

// The rig isn't paired here. Such a cycle is neither a success nor a failure, and it writes
// nothing: even the log file isn't created.
TEST_F(CloudHealthTest, UnpairedCyclesCountNeitherWay) {
    cycle();
    const monitor::CloudHealth::Snapshot snapshot = health.snapshot();
    EXPECT_EQ(snapshot.failed_cycles, 0u);
    EXPECT_EQ(snapshot.last_failure, "");
    EXPECT_FALSE(std::filesystem::exists(*log.file()));
}

TEST_F(CloudHealthTest, CloudJobIsRecordedWithItsPrinterAndSystemJob) {
    rig.pair("Kitchen");
    rig.service.add_job(
        json::Object{{"id", 5},
                     {"claim_token", "c5"},
                     {"receipt", json::Object{{"shop_name", "Cafe"}, {"paper_width", "80"}}}});
    // This job has no receipt, so it must fail without reaching the printer. It comes second,
    // after one that prints.
    rig.service.add_job(json::Object{{"id", 6}, {"claim_token", "c6"}});
    cycle();
    cycle();
    const std::vector<monitor::JobRecord> records = jobs.latest();
    ASSERT_EQ(records.size(), 2u);
    // The latest record comes first: index 0 is job 6, index 1 is job 5.
    EXPECT_EQ(records[0].source, monitor::JobSource::cloud);
    EXPECT_EQ(records[0].outcome, monitor::JobOutcome::failed);
    EXPECT_EQ(records[0].message, "Job has no receipt");
    EXPECT_EQ(records[1].printer, "Kitchen");
    EXPECT_EQ(records[1].system_job, "Kitchen-1");
    EXPECT_EQ(records[1].outcome, monitor::JobOutcome::accepted);
}

// What failed, as /jobs and the status page tell the shop: the printer, no printer chosen, or
// a receipt that can't be printed.
TEST_F(CloudHealthTest, CloudJobThatFailsIsRecordedWithWhatFailed) {
    struct Case {
        std::string main_printer;
        json::Object receipt;
        bool printer_fails;
        ErrorKind failure;
    };
    const json::Object printable{{"shop_name", "Cafe"}};
    // In the second row "items" is a string, which is refused as a bad request. In the last row
    // the odd paper width isn't refused: the job gets as far as the failing printer, so the
    // printer is what is recorded.
    const std::vector<Case> cases = {
        {"", printable, false, ErrorKind::no_printer},
        {"Kitchen", json::Object{{"items", "tea"}}, false, ErrorKind::bad_request},
        {"Kitchen", printable, true, ErrorKind::printer},
        {"Kitchen", json::Object{{"paper_width", "A4"}}, true, ErrorKind::printer},
    };
    // Raised before use, so the rows send jobs 11 to 14 with claim tokens "c11" to "c14", and no
    // row repeats an earlier job.
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(json::write_compact(c.receipt));
        rig.pair(c.main_printer);
        // Set anew for each row, because the rig is shared: nullopt clears a failure that an
        // earlier row left behind.
        rig.printers.set_failure(c.printer_fails ? std::optional<std::string>("lp failed")
                                                 : std::nullopt);
        rig.service.add_job(json::Object{
            {"id", ++id}, {"claim_token", "c" + std::to_string(id)}, {"receipt", c.receipt}});
        cycle();
        // The records of earlier rows are still in the journal; index 0 is this row's job because
        // the newest comes first.
        const std::vector<monitor::JobRecord> records = jobs.latest();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].outcome, monitor::JobOutcome::failed);
        EXPECT_EQ(records[0].failure, c.failure);
    }
}

}  // namespace
}  // namespace quillbarrow::testing
