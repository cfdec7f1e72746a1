// Polling cycles against the loopback print-bridge service, with printers that record jobs.

#include "cloud/worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "cloud/bridge_client.hpp"
#include "config/network_printers.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/transport/escpos_status.hpp"
#include "printing/transport/printer_set.hpp"
#include "printing/transport/tcp_printers.hpp"
#include "support/cloud_rig.hpp"
#include "support/escpos_printer_simulator.hpp"

namespace quillbarrow::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

json::Value receipt(std::string paper_width = "58") {
    return json::Object{
        {"shop_name", "Corner Cafe"},
        {"paper_width", std::move(paper_width)},
        {"items", json::Array{json::Object{{"name", "Tea"}, {"qty", 2}, {"price", 15}}}},
        {"total", 30}};
}

json::Value job(json::Value id, json::Value claim_token, json::Value receipt_payload) {
    return json::Object{{"id", std::move(id)},
                        {"claim_token", std::move(claim_token)},
                        {"receipt", std::move(receipt_payload)}};
}

std::vector<std::string> paths(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> result;
    for (const auto& request : requests) result.push_back(request.path);
    return result;
}

class WorkerTest : public ::testing::Test {
protected:
    CloudRig rig_;
    cloud::PendingReports pending_;

    // One cycle of a worker whose pending reports live in the fixture.
    void cycle() { cloud::run_cycle(rig_.services, pending_); }
    void cycle(Services& services) { cloud::run_cycle(services, pending_); }

    std::vector<RecordedRequest> reports() const {
        std::vector<RecordedRequest> result;
        for (const auto& request : rig_.service.requests()) {
            if (request.path.ends_with("/complete")) result.push_back(request);
        }
        return result;
    }
};

TEST_F(WorkerTest, UnpairedCycleSendsNothingAndDiscoversNothing) {
    cycle();
    rig_.write_config({{"server_url", rig_.service.base_url()}, {"printer_name", "Kitchen"}});
    cycle();
    EXPECT_TRUE(rig_.service.requests().empty());
    EXPECT_EQ(rig_.printers.discoveries(), 0);
}

TEST_F(WorkerTest, CredentialsWithoutServerStillDiscoverButSendNothing) {
    rig_.write_config({{"bridge_id", TEST_BRIDGE_ID}, {"token", TEST_TOKEN}});
    cycle();
    EXPECT_TRUE(rig_.service.requests().empty());
    EXPECT_EQ(rig_.printers.discoveries(), 1);
}

TEST_F(WorkerTest, IdleCycleSendsOneHeartbeatThenOneNextJobRequest) {
    rig_.pair("Kitchen");
    cycle();
    cycle();

    const auto requests = rig_.service.requests();
    EXPECT_THAT(paths(requests),
                ElementsAre("/api/print-bridge/heartbeat", "/api/print-bridge/jobs/next",
                            "/api/print-bridge/heartbeat", "/api/print-bridge/jobs/next"));
    EXPECT_EQ(requests[0].body,
              R"({"printer_name": "Kitchen", "printers": ["Front Counter", "Kitchen"]})");
    EXPECT_EQ(requests[1].body, "{}");
    EXPECT_TRUE(rig_.printers.raw_jobs().empty());
}

TEST_F(WorkerTest, HeartbeatWithoutMainPrinterNamesNone) {
    rig_.pair();
    cloud::heartbeat(rig_.services);
    const auto requests = rig_.service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"({"printer_name": "", "printers": ["Front Counter", "Kitchen"]})");
}

TEST_F(WorkerTest, EightyMillimetreJobPrintsAtFortyEightColumnsAndReportsItsClaimUnchanged) {
    rig_.pair("Kitchen");
    const json::Value payload = receipt("80");
    rig_.service.add_job(job(42, 9876543210, payload));
    cycle();

    const auto printed = rig_.printers.raw_jobs();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].printer, "Kitchen");
    EXPECT_EQ(printed[0].data, printing::escpos_receipt(payload));
    EXPECT_THAT(printed[0].data, HasSubstr(std::string(48, '-') + "\n"));
    EXPECT_THAT(printed[0].data, Not(HasSubstr(std::string(49, '-'))));

    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/print-bridge/jobs/42/complete");
    EXPECT_EQ(sent[0].body, R"({"claim_token": 9876543210, "success": true})");
    EXPECT_EQ(sent[0].header("X-Print-Bridge-Token"), TEST_TOKEN);
}

TEST_F(WorkerTest, IdAndClaimTokenGoBackUnchanged) {
    rig_.pair("Kitchen");
    const struct {
        json::Value id;
        json::Value claim_token;
        std::string target;
        std::string body;
    } cases[] = {
        {json::Integer{"123456789012345678901234567890"}, "claim-1",
         "/api/print-bridge/jobs/123456789012345678901234567890/complete",
         R"({"claim_token": "claim-1", "success": true})"},
        {"job7XyZ", json::Object{{"nonce", 5}}, "/api/print-bridge/jobs/job7XyZ/complete",
         R"({"claim_token": {"nonce": 5}, "success": true})"},
        {"a-b_c.d~e", nullptr, "/api/print-bridge/jobs/a-b_c.d~e/complete",
         R"({"claim_token": null, "success": true})"},
        {1.5, true, "/api/print-bridge/jobs/1.5/complete",
         R"({"claim_token": true, "success": true})"},
        {8, json::parse("1e400"), "/api/print-bridge/jobs/8/complete",
         R"({"claim_token": 1e400, "success": true})"},
    };
    for (const auto& c : cases) rig_.service.add_job(job(c.id, c.claim_token, receipt()));
    for (std::size_t i = 0; i < std::size(cases); ++i) cycle();

    const auto sent = reports();
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sent[i].target, cases[i].target);
        EXPECT_EQ(sent[i].body, cases[i].body);
    }
}

TEST_F(WorkerTest, IdsThatWouldLeaveTheCompletionPathArePercentEncoded) {
    rig_.pair("Kitchen");
    const struct {
        std::string id;
        std::string target;
    } cases[] = {
        {"../../heartbeat", "/api/print-bridge/jobs/..%2F..%2Fheartbeat/complete"},
        {"..", "/api/print-bridge/jobs/%2E%2E/complete"},
        {"7?x=1#y", "/api/print-bridge/jobs/7%3Fx%3D1%23y/complete"},
        {"caf\xC3\xA9 1", "/api/print-bridge/jobs/caf%C3%A9%201/complete"},
    };
    for (const auto& c : cases) rig_.service.add_job(job(c.id, 1, receipt()));
    for (std::size_t i = 0; i < std::size(cases); ++i) cycle();

    const auto sent = reports();
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(sent[i].target, cases[i].target);
}

TEST_F(WorkerTest, PaperWidthChoosesTheRoute) {
    const struct {
        std::string main_printer;
        std::string paper_width;
        std::string report;
    } cases[] = {
        {"Kitchen", "A4", R"("success": true})"},
        {"Kitchen", " a4 ", R"("success": true})"},
        {"", "A4", R"("success": false, "error": "No printer selected"})"},
        {"", "80", R"("success": false, "error": "No printer selected"})"},
    };
    for (const auto& c : cases) {
        rig_.pair(c.main_printer);
        rig_.service.add_job(job(5, "claim-5", receipt(c.paper_width)));
        cycle();
        const auto sent = reports();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().body, R"({"claim_token": "claim-5", )" + c.report) << c.paper_width;
    }
    // Both A4 jobs were drawn as the receipt's invoice, on the main printer; nothing went out
    // raw.
    EXPECT_THAT(rig_.printers.page_jobs(), ElementsAre("Kitchen", "Kitchen"));
    EXPECT_EQ(rig_.printers.pages().count(R"(draw_text "Corner Cafe")"), 2);
    EXPECT_EQ(rig_.printers.pages().count("end_document"), 2);
    EXPECT_TRUE(rig_.printers.raw_jobs().empty());
    EXPECT_EQ(reports().size(), std::size(cases));
}

TEST_F(WorkerTest, PrinterFailureIsReportedWithItsMessage) {
    rig_.pair("Kitchen");
    rig_.printers.set_failure("lp: printer \"Kitchen\" is offline");
    rig_.service.add_job(job(3, "c", receipt()));
    cycle();
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(),
              json::Value(json::Object{{"claim_token", "c"},
                                       {"success", false},
                                       {"error", "lp: printer \"Kitchen\" is offline"}}));
}

TEST_F(WorkerTest, JobWithoutReceiptIsReportedAsFailed) {
    rig_.pair("Kitchen");
    rig_.service.add_job(json::Object{{"id", 8}, {"claim_token", "c8"}});
    cycle();
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"claim_token": "c8", "success": false, "error": "Job has no receipt"})");
    EXPECT_TRUE(rig_.printers.raw_jobs().empty());
}

TEST_F(WorkerTest, JobWithoutIdOrClaimTokenIsPrintedButNotReported) {
    rig_.pair("Kitchen");
    rig_.service.add_job(json::Object{{"claim_token", "c"}, {"receipt", receipt()}});
    rig_.service.add_job(json::Object{{"id", 4}, {"receipt", receipt()}});
    rig_.service.add_job(json::Object{{"id", ""}, {"claim_token", "c"}, {"receipt", receipt()}});
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_EQ(rig_.printers.raw_jobs().size(), 3u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(WorkerTest, AnswersWithoutAPrintableJobEndTheCycleQuietly) {
    rig_.pair("Kitchen");
    const std::string answers[] = {
        R"([{"job": {"id": 1, "claim_token": "c", "receipt": {}}}])",
        R"({"job": false})",
        R"({"job": {}})",
        R"({})",
        R"({"job": "7"})",
        R"({"job": 5})",
        R"({"job": [1]})",
    };
    for (const std::string& answer : answers) {
        rig_.service.answer_raw(std::string(cloud::NEXT_JOB_PATH), answer);
        cycle();
    }
    EXPECT_TRUE(rig_.printers.raw_jobs().empty());
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(rig_.service.requests_to(cloud::NEXT_JOB_PATH).size(), std::size(answers));
}

TEST_F(WorkerTest, FailedHeartbeatDoesNotStopTheCycle) {
    rig_.pair("Kitchen");
    rig_.service.set_fault(std::string(cloud::HEARTBEAT_PATH), Fault::server_error);
    rig_.service.add_job(job(1, "c1", receipt()));
    cycle();
    EXPECT_EQ(rig_.printers.raw_jobs().size(), 1u);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(WorkerTest, FailedNextJobRequestEndsTheCycle) {
    rig_.pair("Kitchen");
    for (Fault fault : {Fault::server_error, Fault::redirect, Fault::byte_order_mark}) {
        rig_.service.set_fault(std::string(cloud::NEXT_JOB_PATH), fault);
        EXPECT_NO_THROW(cycle());
    }
    EXPECT_TRUE(reports().empty());
}

// A job that printed is never reported as failed: the service could hand it out again and the
// shop would get a second copy. Its success report is sent again next cycle, after the
// heartbeat and before the next job, until it gets through.
TEST_F(WorkerTest, SuccessReportThatFailsIsRetriedAndNeverFollowedByAFailureReport) {
    rig_.pair("Kitchen");
    ShortTimeoutClient impatient(*rig_.http, std::chrono::milliseconds(1000));
    Services services{rig_.config, rig_.printers, impatient, "Linux"};
    int id = 0;
    for (const Fault fault :
         {Fault::server_error, Fault::reset_mid_body, Fault::not_json, Fault::stall}) {
        SCOPED_TRACE(static_cast<int>(fault));
        ++id;
        const std::string path = "/api/print-bridge/jobs/" + std::to_string(id) + "/complete";
        const std::string success =
            R"({"claim_token": "c)" + std::to_string(id) + R"(", "success": true})";
        rig_.service.set_fault(path, fault);
        rig_.service.add_job(job(id, "c" + std::to_string(id), receipt()));
        cycle(services);
        ASSERT_EQ(rig_.printers.raw_jobs().size(), static_cast<std::size_t>(id));

        rig_.service.clear_fault(path);
        const std::size_t before = rig_.service.requests().size();
        cycle(services);
        cycle(services);
        const auto requests = rig_.service.requests();
        EXPECT_THAT(paths({requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()}),
                    ElementsAre("/api/print-bridge/heartbeat", path, "/api/print-bridge/jobs/next",
                                "/api/print-bridge/heartbeat", "/api/print-bridge/jobs/next"));
        const auto sent = rig_.service.requests_to(path);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].body, success);
        EXPECT_EQ(sent[1].body, success);
        EXPECT_EQ(sent[1].header("X-Print-Bridge-Token"), TEST_TOKEN);
    }
    EXPECT_EQ(pending_.size(), 0u);
}

// 404, 409 and 410 say that the service has no use for the report (the job is gone or already
// settled): it is dropped. Any other answer keeps it for the next cycle.
TEST_F(WorkerTest, SuccessReportIsDroppedOnlyWhenTheServiceNoLongerWantsIt) {
    rig_.pair("Kitchen");
    const struct {
        int status;
        bool retried;
    } cases[] = {{404, false}, {409, false}, {410, false}, {400, true},
                 {401, true},  {429, true},  {500, true},  {503, true}};
    int id = 100;
    for (const auto& c : cases) {
        ++id;
        const std::string path = "/api/print-bridge/jobs/" + std::to_string(id) + "/complete";
        rig_.service.answer_status(path, c.status);
        rig_.service.add_job(job(id, "c", receipt()));
        cycle();
        rig_.service.clear_fault(path);
        cycle();
        EXPECT_EQ(rig_.service.requests_to(path).size(), c.retried ? 2u : 1u) << c.status;
    }
    EXPECT_TRUE(pending_.reports().empty());
    for (const RecordedRequest& report : reports()) {
        EXPECT_EQ(report.json().find("success")->as_bool(), true) << report.body;
    }
}

// Kept reports go out oldest first. One that the service answers with an error doesn't hold up
// the others; one that gets no answer at all ends the round, since the rest would wait as long.
TEST_F(WorkerTest, PendingReportsGoOutOldestFirstAndAnUnreachableServiceEndsTheRound) {
    rig_.pair("Kitchen");
    ShortTimeoutClient impatient(*rig_.http, std::chrono::milliseconds(1000));
    Services services{rig_.config, rig_.printers, impatient, "Linux"};
    const auto report_path = [](int id) {
        return "/api/print-bridge/jobs/" + std::to_string(id) + "/complete";
    };
    for (int id = 1; id <= 3; ++id) {
        rig_.service.set_fault(report_path(id), id == 2 ? Fault::stall : Fault::server_error);
        rig_.service.add_job(job(id, "c", receipt()));
        cycle(services);
    }
    ASSERT_EQ(pending_.size(), 3u);

    // 1 answers 500 and stays; 2 gets no answer, so 3 waits for the next round.
    std::size_t before = rig_.service.requests().size();
    cycle(services);
    auto requests = rig_.service.requests();
    EXPECT_THAT(paths({requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()}),
                ElementsAre("/api/print-bridge/heartbeat", report_path(1), report_path(2),
                            "/api/print-bridge/jobs/next"));

    for (int id = 1; id <= 3; ++id) rig_.service.clear_fault(report_path(id));
    before = requests.size();
    cycle(services);
    requests = rig_.service.requests();
    EXPECT_THAT(paths({requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()}),
                ElementsAre("/api/print-bridge/heartbeat", report_path(1), report_path(2),
                            report_path(3), "/api/print-bridge/jobs/next"));
    EXPECT_EQ(pending_.size(), 0u);
}

TEST_F(WorkerTest, UnparseableAnswerToAFailureReportIsDropped) {
    rig_.pair("Kitchen");
    rig_.printers.set_failure("paper out");
    rig_.service.set_fault("/api/print-bridge/jobs/9/complete", Fault::not_json);
    rig_.service.add_job(job(9, "c9", receipt()));
    cycle();
    cycle();
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"claim_token": "c9", "success": false, "error": "paper out"})");
    EXPECT_EQ(pending_.size(), 0u);
}

TEST_F(WorkerTest, NewMainPrinterTakesEffectOnTheNextJob) {
    rig_.pair("Kitchen");
    rig_.service.add_job(job(1, "c1", receipt()));
    rig_.service.add_job(job(2, "c2", receipt()));
    cycle();
    config::update_config(
        rig_.config, [](json::Object& config) { config.set("printer_name", " Front Counter "); });
    cycle();

    const auto printed = rig_.printers.raw_jobs();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].printer, "Kitchen");
    EXPECT_EQ(printed[1].printer, "Front Counter");
}

TEST_F(WorkerTest, StalledServiceEndsTheCycleAfterTheTimeOut) {
    rig_.pair("Kitchen");
    rig_.service.set_fault(std::string(cloud::NEXT_JOB_PATH), Fault::stall);
    ShortTimeoutClient impatient(*rig_.http, std::chrono::milliseconds(1000));
    Services services{rig_.config, rig_.printers, impatient, "Linux"};
    cycle(services);
    EXPECT_EQ(rig_.service.requests_to(cloud::NEXT_JOB_PATH).size(), 1u);
}

TEST_F(WorkerTest, UnreachableServiceIsSwallowed) {
    rig_.write_config({{"server_url", "http://127.0.0.1:" + std::to_string(unused_port())},
                       {"bridge_id", TEST_BRIDGE_ID},
                       {"token", TEST_TOKEN}});
    EXPECT_NO_THROW(cycle());
}

// After each kind of broken answer to the next-job request, the following cycle prints its job
// and reports it as if nothing had happened.
TEST_F(WorkerTest, NextJobPrintsAndIsReportedAfterEachFault) {
    rig_.pair("Kitchen");
    ShortTimeoutClient impatient(*rig_.http, std::chrono::milliseconds(1000));
    Services services{rig_.config, rig_.printers, impatient, "Linux"};
    const std::string next(cloud::NEXT_JOB_PATH);
    int id = 0;
    for (const Fault fault : {Fault::stall, Fault::reset_mid_body, Fault::redirect,
                              Fault::server_error, Fault::not_json, Fault::empty_body}) {
        SCOPED_TRACE(static_cast<int>(fault));
        rig_.service.set_fault(next, fault);
        cycle(services);
        rig_.service.clear_fault(next);

        ++id;
        rig_.service.add_job(job(id, "claim-" + std::to_string(id), receipt()));
        cycle(services);
        ASSERT_EQ(rig_.printers.raw_jobs().size(), static_cast<std::size_t>(id));
        const auto sent = reports();
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(id));
        EXPECT_EQ(sent.back().path, "/api/print-bridge/jobs/" + std::to_string(id) + "/complete");
        EXPECT_EQ(sent.back().json().find("success")->as_bool(), true);
    }

    // A service that is gone (nothing listens on its port), then back.
    rig_.write_config({{"server_url", "http://127.0.0.1:" + std::to_string(unused_port())},
                       {"bridge_id", TEST_BRIDGE_ID},
                       {"token", TEST_TOKEN},
                       {"printer_name", "Kitchen"}});
    cycle(services);
    rig_.pair("Kitchen");
    rig_.service.add_job(job(99, "claim-99", receipt()));
    cycle(services);
    EXPECT_EQ(reports().back().path, "/api/print-bridge/jobs/99/complete");
}

// A printer that throws something that isn't a std::exception.
class ThrowingPrinters final : public printing::PrinterAccess {
public:
    std::vector<std::string> discover_printers() override { return {}; }
    std::vector<printing::PrinterState> printer_states() override { return {}; }
    printing::Submission print_raw(std::string_view, const std::optional<std::string>&) override {
        throw 42;
    }
    PageRoute page_route(const std::string&) override { return PageRoute::device; }
    std::unique_ptr<printing::DeviceContext> page_device(const std::string&) override { throw 42; }
    std::vector<printing::JobProgress> job_progress(
        const std::vector<printing::SystemJob>& jobs) override {
        return std::vector<printing::JobProgress>(jobs.size());
    }
};

TEST_F(WorkerTest, ForeignExceptionFromPrintingIsReportedNotThrown) {
    rig_.pair("Kitchen");
    ThrowingPrinters printers;
    Services services{rig_.config, printers, *rig_.http, "Linux"};
    rig_.service.add_job(job(6, "c6", receipt()));
    EXPECT_NO_THROW(cycle(services));
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json().find("success")->as_bool(), false);
}

cloud::PendingReport report_for(int id) {
    return {"/api/print-bridge/jobs/" + std::to_string(id) + "/complete",
            json::Object{{"claim_token", id}, {"success", true}}};
}

std::vector<std::string> pending_paths(const cloud::PendingReports& pending) {
    std::vector<std::string> result;
    for (const cloud::PendingReport& report : pending.reports()) result.push_back(report.path);
    return result;
}

TEST(PendingReportsTest, HoldsAtMostItsCapacityDroppingTheOldest) {
    cloud::PendingReports pending;
    for (int id = 1; id <= 101; ++id) pending.add(report_for(id));
    ASSERT_EQ(pending.size(), cloud::PendingReports::CAPACITY);
    EXPECT_EQ(pending.reports().front().path, report_for(2).path);
    EXPECT_EQ(pending.reports().back().path, report_for(101).path);
}

TEST(PendingReportsTest, RoundRemovesTheDoneKeepsTheRestAndEndsAtAnUnreachableService) {
    cloud::PendingReports pending;
    for (int id = 1; id <= 5; ++id) pending.add(report_for(id));
    const cloud::Delivery outcomes[] = {cloud::Delivery::done, cloud::Delivery::keep,
                                        cloud::Delivery::done, cloud::Delivery::unreachable};
    std::vector<std::string> offered;
    pending.deliver_each(
        [&](const cloud::PendingReport& report) {
            offered.push_back(report.path);
            return outcomes[offered.size() - 1];
        },
        std::stop_token());
    EXPECT_THAT(offered, ElementsAre(report_for(1).path, report_for(2).path, report_for(3).path,
                                     report_for(4).path));
    EXPECT_THAT(pending_paths(pending),
                ElementsAre(report_for(2).path, report_for(4).path, report_for(5).path));

    std::stop_source stop;
    stop.request_stop();
    pending.deliver_each(
        [&](const cloud::PendingReport&) {
            ADD_FAILURE() << "offered after a stop";
            return cloud::Delivery::done;
        },
        stop.get_token());
    EXPECT_EQ(pending.size(), 3u);
}

// A stop ends the pause at once, and a request under way (here one the service never answers)
// is the last one sent.
TEST(WorkerStopTest, StopEndsTheLoopDuringThePauseOrAfterTheRequestUnderWay) {
    // What the worker's thread uses, leaked if it never returns so that nothing it uses goes.
    struct Setup {
        CloudRig rig;
        ShortTimeoutClient impatient{*rig.http, std::chrono::milliseconds(1000)};
        Services services{rig.config, rig.printers, impatient, "Linux"};
        std::stop_source stop;
        std::promise<void> returned;
    };
    for (const bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "during a request" : "during the pause");
        auto owned = std::make_unique<Setup>();
        Setup* setup = owned.get();
        setup->rig.pair("Kitchen");
        if (stalled) setup->rig.service.set_fault(std::string(cloud::NEXT_JOB_PATH), Fault::stall);
        std::future<void> finished = setup->returned.get_future();
        std::thread thread([setup] {
            cloud::worker(setup->services, setup->stop.get_token(), std::chrono::hours(1));
            setup->returned.set_value();
        });
        // The heartbeat and the next-job request of the first cycle.
        EXPECT_TRUE(setup->rig.service.wait_for_requests(2, std::chrono::seconds(30)));
        setup->stop.request_stop();
        if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the worker did not stop";
            thread.detach();
            (void)owned.release();
            return;
        }
        thread.join();
        EXPECT_EQ(setup->rig.service.requests().size(), 2u);
    }
}

TEST(CyclePacing, PausesAfterAnIdleCycleAndAfterTheLastOfARunOfJobs) {
    using enum cloud::CycleOutcome;
    constexpr std::chrono::milliseconds PAUSE(2000);
    cloud::CyclePacing pacing(PAUSE, 3);
    EXPECT_EQ(pacing.after(idle), PAUSE);
    EXPECT_EQ(pacing.after(printed), std::chrono::milliseconds::zero());
    EXPECT_EQ(pacing.after(printed), std::chrono::milliseconds::zero());
    EXPECT_EQ(pacing.after(printed), PAUSE);  // the third in a row
    EXPECT_EQ(pacing.after(printed), std::chrono::milliseconds::zero());
    EXPECT_EQ(pacing.after(idle), PAUSE);
    // A pause starts the count again.
    EXPECT_EQ(pacing.after(printed), std::chrono::milliseconds::zero());
    EXPECT_EQ(pacing.after(printed), std::chrono::milliseconds::zero());
    EXPECT_EQ(pacing.after(printed), PAUSE);
}

// The worker's loop with a wait that takes no time: it notes how many jobs had printed at each
// pause, and stops the worker at the pause it is told to.
class WorkerPacingTest : public ::testing::Test {
protected:
    CloudRig rig;
    std::vector<std::size_t> printed_at_pauses;

    void SetUp() override { rig.pair("Kitchen"); }

    void run_until_pause(std::size_t pauses) {
        std::stop_source stop;
        cloud::worker(rig.services, stop.get_token(), std::chrono::milliseconds(2000),
                      [&](std::chrono::milliseconds duration, const std::stop_token&) {
                          EXPECT_EQ(duration, std::chrono::milliseconds(2000));
                          printed_at_pauses.push_back(rig.printers.raw_jobs().size());
                          if (printed_at_pauses.size() == pauses) stop.request_stop();
                      });
    }
};

TEST_F(WorkerPacingTest, QueuedJobsPrintBackToBackAndThePauseFollowsTheEmptyQueue) {
    for (int id = 1; id <= 5; ++id) rig.service.add_job(job(id, "claim", receipt()));
    run_until_pause(1);
    EXPECT_THAT(printed_at_pauses, ElementsAre(5u));
    // Each cycle still goes heartbeat, next job, report.
    const auto sent = paths(rig.service.requests());
    ASSERT_EQ(sent.size(), 5u * 3 + 2);
    EXPECT_THAT(std::vector<std::string>(sent.begin(), sent.begin() + 3),
                ElementsAre("/api/print-bridge/heartbeat", "/api/print-bridge/jobs/next",
                            "/api/print-bridge/jobs/1/complete"));
}

TEST_F(WorkerPacingTest, TheTwentiethJobInARowIsFollowedByThePause) {
    for (int id = 1; id <= 25; ++id) rig.service.add_job(job(id, "claim", receipt()));
    run_until_pause(2);
    EXPECT_THAT(printed_at_pauses, ElementsAre(20u, 25u));
}

TEST_F(WorkerPacingTest, ACycleWithAFailureIsFollowedByThePause) {
    rig.service.add_job(json::Object{{"id", 1}, {"claim_token", "claim"}});  // no receipt
    rig.service.add_job(job(2, "claim", receipt()));
    rig.service.add_job(job(3, "claim", receipt()));
    // Job 2 prints, but its success report is still owed at the end of its cycle.
    rig.service.set_fault("/api/print-bridge/jobs/2/complete", Fault::server_error);
    run_until_pause(3);
    // After the failed job, after the one whose report is owed, and after the empty queue.
    EXPECT_THAT(printed_at_pauses, ElementsAre(0u, 1u, 2u));
}

TEST(WorkerLoopTest, KeepsCyclingThroughFailures) {
    CloudRig rig;
    rig.pair("Kitchen");
    rig.service.set_fault(std::string(cloud::NEXT_JOB_PATH), Fault::server_error);
    std::jthread worker([&rig](std::stop_token stop) {
        cloud::worker(rig.services, stop, std::chrono::milliseconds(10));
    });
    // Three full cycles: heartbeat and next-job each.
    EXPECT_TRUE(rig.service.wait_for_requests(6, std::chrono::seconds(30)));
}

// A network receipt printer as the main printer: the system's printers and the network ones
// behind one set, as main wires them.
class NetworkPrinterWorkerTest : public WorkerTest {
protected:
    std::unique_ptr<printing::PrinterAccess> make_printers() {
        std::vector<std::unique_ptr<printing::PrinterAccess>> transports;
        transports.push_back(std::make_unique<FakePrinters>(std::vector<std::string>{"Kitchen"}));
        transports.push_back(printing::make_tcp_printers(
            [this] { return config::network_printers(config::load_config(rig_.config)); }));
        return std::make_unique<printing::PrinterSet>(std::move(transports));
    }
    void pair_with(const EscposPrinterSimulator& simulator) {
        json::Object config{{"server_url", rig_.service.base_url()},
                            {"bridge_id", TEST_BRIDGE_ID},
                            {"token", TEST_TOKEN},
                            {"printer_name", "Bar"}};
        config::set_network_printer(config, {"Bar", "127.0.0.1", simulator.port(), false});
        rig_.write_config(config);
    }

    std::unique_ptr<printing::PrinterAccess> printers = make_printers();
    Services services{rig_.config, *printers, *rig_.http, "Linux"};
};

TEST_F(NetworkPrinterWorkerTest, AJobForAPrinterOutOfPaperIsReportedFailedWithWhy) {
    EscposPrinterSimulator simulator({.paper_out = true});
    pair_with(simulator);
    rig_.service.add_job(job(7, "claim-7", receipt("80")));
    cycle(services);

    // The heartbeat lists the network printer after the system's.
    const auto requests = rig_.service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].body, R"({"printer_name": "Bar", "printers": ["Kitchen", "Bar"]})");
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"claim_token": "claim-7", "success": false, "error": "Out of paper"})");
    EXPECT_EQ(simulator.connections().at(0), std::string(printing::escpos_status::REQUESTS));
}

TEST_F(NetworkPrinterWorkerTest, AJobThePrinterTookIsReportedSucceeded) {
    EscposPrinterSimulator simulator;
    pair_with(simulator);
    const json::Value payload = receipt("80");
    rig_.service.add_job(job(8, "claim-8", payload));
    cycle(services);
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"claim_token": "claim-8", "success": true})");
    const std::string requests(printing::escpos_status::REQUESTS);
    EXPECT_TRUE(simulator.connections().at(0) ==
                requests + printing::escpos_receipt(payload) + requests);
}

}  // namespace
}  // namespace quillbarrow::testing
