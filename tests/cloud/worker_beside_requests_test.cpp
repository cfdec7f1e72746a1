// The worker and the local API at the same time, on one configuration: cloud jobs keep printing
// and being reported while request threads change the printer selections and print quick
// receipts. Run under ThreadSanitizer this is the check that the two sides share nothing but
// the configuration file and the printers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cloud/worker.hpp"
#include "config/config.hpp"
#include "support/cloud_rig.hpp"
#include "support/http_test_client.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;

constexpr int JOBS = 12;

std::size_t completions(const BridgeService& service) {
    std::size_t count = 0;
    for (const RecordedRequest& request : service.requests()) {
        if (request.path.ends_with("/complete")) ++count;
    }
    return count;
}

TEST(WorkerBesideRequests, JobsAndLocalRequestsBothGoThrough) {
    auto rig = std::make_unique<CloudRig>();
    rig->pair("Front Counter");
    for (int id = 1; id <= JOBS; ++id) {
        rig->service.add_job(
            json::Object{{"id", id},
                         {"claim_token", "claim-" + std::to_string(id)},
                         {"receipt", json::Object{{"shop_name", "Corner Shop"}, {"bill_id", id}}}});
    }
    // Stopped and joined at the end of the test, before the rig goes.
    std::jthread worker([&rig](std::stop_token stop) { cloud::worker(rig->services, stop, 5ms); });

    TestServer server(rig->services);
    std::atomic<int> unexpected{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 4; ++client) {
        clients.emplace_back([&, client] {
            const std::string printer = client % 2 == 0 ? "Kitchen" : "Front Counter";
            for (int round = 0; round < 10; ++round) {
                const HttpReply replies[] = {
                    post(server.port(), "/select-printer",
                         R"({"printer_name": ")" + printer + R"("})"),
                    post(server.port(), "/quick-select-printer",
                         R"({"printer_name": ")" + printer + R"("})"),
                    get(server.port(), "/status"),
                    post(server.port(), "/quick-print", R"({"items": []})"),
                };
                for (const HttpReply& reply : replies) {
                    if (reply.status != 200) ++unexpected;
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(unexpected.load(), 0);

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (completions(rig->service) < JOBS && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    std::set<std::string> reported;
    for (const RecordedRequest& request : rig->service.requests()) {
        if (!request.path.ends_with("/complete")) continue;
        const json::Value body = json::parse(request.body);
        EXPECT_EQ(*body.find("success"), json::Value(true)) << request.body;
        reported.insert(body.find("claim_token")->as_string());
    }
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(JOBS));

    // Every job went to one of the two main printers the clients chose between.
    for (const FakePrinters::RawJob& job : rig->printers.raw_jobs()) {
        EXPECT_TRUE(job.printer == "Kitchen" || job.printer == "Front Counter") << job.printer;
    }
    const json::Object config = config::load_config(rig->config);
    EXPECT_TRUE(config::is_paired(config));
    EXPECT_TRUE(config::default_printer(rig->config).has_value());
}

}  // namespace
}  // namespace quillbarrow::testing
