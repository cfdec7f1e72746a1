// The built connector killed with SIGKILL, again and again, while several clients change both
// printer selections at once. After every kill the configuration file must still be one whole
// JSON object that keeps the keys no request touches and holds, for each selection, either the
// last value confirmed before the kill or a value whose request was still unanswered. The
// first save after a restart must leave no temporary twin behind.
//
// What a confirmation proves: the reply to an update is written after its rename, so a 200
// that arrived before the kill means that rename happened. Updates run one at a time, so the
// file holds the value of the last rename before the kill. An update R can only be ruled out
// as that last rename when some other update X of the same key was sent after R's answer
// arrived and was itself answered before the kill: X's rename then came after R's.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "support/connector_process.hpp"
#include "support/fake_cups.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;

constexpr unsigned short CONNECTOR_PORT = 8765;
constexpr int KILLS = 100;
constexpr int CLIENTS = 6;
// The load runs for a random time in this range before the kill.
constexpr int SHORTEST_LOAD_MS = 2;
constexpr int LONGEST_LOAD_MS = 60;

const std::vector<std::string> PRINTERS{"Counter", "Kitchen-58", "Bar_Printer", "Front-Desk"};
// Not among the printers: selecting it must fail and must never reach the file.
const std::string UNKNOWN_PRINTER = "Ghost";

const std::string MAIN_KEY = "printer_name";
const std::string QUICK_KEY = "quick_printer_name";

// Keys that no request of this test changes; they must survive every kill unchanged and stay in
// front. No token, so the connector stays unpaired and its worker makes no requests.
const std::string SEEDED_CONFIG =
    "{\n"
    "  \"server_url\": \"http://127.0.0.1:9\",\n"
    "  \"bridge_id\": \"bridge-7\",\n"
    "  \"till\": {\n"
    "    \"lane\": 3,\n"
    "    \"note\": \"caf\\u00e9\"\n"
    "  }\n"
    "}";
const std::vector<std::string> SEEDED_KEYS{"server_url", "bridge_id", "till"};

bool health_answers() {
    try {
        return get(CONNECTOR_PORT, "/health").status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

// Orders the clients' sends and answers and the kill: every event takes the next tick.
class Clock {
public:
    std::uint64_t tick() { return ++now_; }

private:
    std::atomic<std::uint64_t> now_{0};
};

// A selection as the file holds it: none while the key is absent.
using Setting = std::optional<std::string>;

std::string describe(const Setting& setting) {
    return setting ? "\"" + *setting + "\"" : "(absent)";
}

struct Update {
    std::string target;
    std::string body;
    std::string key;
    std::string value;  // what the request stores when it succeeds
    bool storable = true;
    std::uint64_t sent = 0;
    std::optional<int> status;  // none: no answer (refused, or cut by the kill)
    std::string answer;
    std::optional<std::uint64_t> confirmed;  // when a 200 arrived
};

Update update_of(std::string target, std::string body, std::string key, std::string value,
                 bool storable = true) {
    Update update;
    update.target = std::move(target);
    update.body = std::move(body);
    update.key = std::move(key);
    update.value = std::move(value);
    update.storable = storable;
    return update;
}

Update random_update(std::mt19937& random) {
    const std::string& printer = PRINTERS[random() % PRINTERS.size()];
    const std::string select_body = R"({"printer_name": ")" + printer + "\"}";
    switch (random() % 9) {
        case 0:
        case 1:
            return update_of("/select-printer", select_body, MAIN_KEY, printer);
        case 2:
        case 3:
            return update_of("/quick-select-printer", select_body, QUICK_KEY, printer);
        case 4:
        case 5:
            return update_of("/deselect-printer", "", MAIN_KEY, "");
        case 6:
        case 7:
            return update_of("/quick-deselect-printer", "", QUICK_KEY, "");
        default: {
            const std::string body = R"({"printer_name": ")" + UNKNOWN_PRINTER + "\"}";
            const bool quick = random() % 2 == 0;
            return update_of(quick ? "/quick-select-printer" : "/select-printer", body,
                             quick ? QUICK_KEY : MAIN_KEY, UNKNOWN_PRINTER, false);
        }
    }
}

// Sends random updates until `stop`; returns every update it sent, answered or not.
std::vector<Update> run_client(unsigned seed, Clock& clock, const std::atomic<bool>& stop) {
    std::mt19937 random(seed);
    std::vector<Update> updates;
    while (!stop.load()) {
        Update update = random_update(random);
        update.sent = clock.tick();
        try {
            const HttpReply reply = post(CONNECTOR_PORT, update.target, update.body);
            const std::uint64_t answered = clock.tick();
            update.status = reply.status;
            update.answer = reply.body;
            if (reply.status == 200) update.confirmed = answered;
        } catch (const std::exception&) {
            // Refused or cut off: the update may or may not have reached the file.
        }
        updates.push_back(std::move(update));
    }
    return updates;
}

// The values that the file may hold for `key` after a kill at `kill_tick`, given the value it
// held when the load began.
std::vector<Setting> possible_values(const Setting& before, const std::vector<Update>& updates,
                                     const std::string& key, std::uint64_t kill_tick) {
    std::vector<const Update*> confirmed;
    for (const Update& update : updates) {
        if (update.key == key && update.confirmed && *update.confirmed < kill_tick)
            confirmed.push_back(&update);
    }
    auto superseded = [&](const Update& update) {
        if (!update.confirmed) return false;
        return std::any_of(confirmed.begin(), confirmed.end(),
                           [&](const Update* later) { return later->sent > *update.confirmed; });
    };

    std::vector<Setting> values;
    if (confirmed.empty()) values.push_back(before);
    for (const Update& update : updates) {
        if (update.key == key && update.storable && !superseded(update))
            values.emplace_back(update.value);
    }
    return values;
}

Setting setting_of(const json::Object& config, const std::string& key) {
    const json::Value* value = config.find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) return "(not a string: " + json::write_compact(*value) + ")";
    return value->as_string();
}

class CrashConsistency : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(config_dir_);
        write_file(config_file_, SEEDED_CONFIG);
        seeded_ = json::parse(SEEDED_CONFIG).as_object();
    }

    // Starts the connector and waits until its banner is out (so the port is its own) and
    // /health answers. A start that can't bind (the port still held by a killed run, or by
    // another program for a moment) is tried again, for up to 20 seconds in all.
    std::unique_ptr<ConnectorProcess> start() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto connector = std::make_unique<ConnectorProcess>(
                std::vector<std::string>{"HOME=" + home_.path().string(), "PATH=" + cups_.path(),
                                         "CUPS_SERVER=" + cups_.server()},
                output_, errors_);
            while (connector->running() && std::chrono::steady_clock::now() < deadline) {
                if (read_file(output_).find(banner_) != std::string::npos && health_answers())
                    return connector;
                std::this_thread::sleep_for(2ms);
            }
            if (connector->running()) break;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the connector did not come up:\n"
                      << read_file(output_) << read_file(errors_);
        return nullptr;
    }

    // The file as an object, with a failure (and none) when it is missing or not an object.
    std::optional<json::Object> read_config(const std::string& when) {
        if (!std::filesystem::exists(config_file_)) {
            ADD_FAILURE() << when << ": config.json is missing";
            return std::nullopt;
        }
        const std::string text = read_file(config_file_);
        try {
            json::Value value = json::parse(text);
            if (!value.is_object()) throw std::runtime_error("not an object");
            return std::move(value.as_object());
        } catch (const std::exception& error) {
            ADD_FAILURE() << when << ": config.json is not a JSON object (" << error.what()
                          << "):\n"
                          << text;
            return std::nullopt;
        }
    }

    // The keys no request touches are all there, unchanged, and in front.
    void expect_seeded_keys_kept(const json::Object& config, const std::string& when) {
        std::vector<std::string> keys;
        for (const auto& member : config) keys.push_back(member.first);
        ASSERT_GE(keys.size(), SEEDED_KEYS.size()) << when;
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + SEEDED_KEYS.size()),
                  SEEDED_KEYS)
            << when;
        for (const std::string& key : SEEDED_KEYS) {
            const json::Value* value = config.find(key);
            ASSERT_NE(value, nullptr) << when << ": " << key;
            EXPECT_EQ(*value, *seeded_.find(key)) << when << ": " << key;
        }
    }

    FakeCups cups_{PRINTERS};
    TempDir home_;
    std::filesystem::path config_dir_ = home_ / ".config/quillbarrow/printer-connector";
    std::filesystem::path config_file_ = config_dir_ / "config.json";
    std::filesystem::path temp_twin_ = config_dir_ / "config.tmp";
    std::filesystem::path output_ = home_ / "connector-output.txt";
    std::filesystem::path errors_ = home_ / "connector-errors.txt";
    std::string banner_ =
        "Quillbarrow Printer Connector running on http://127.0.0.1:8765\nConfig: " +
        config_file_.string() + "\n";
    json::Object seeded_;
};

TEST_F(CrashConsistency, KilledDuringConcurrentSelectionsKeepsEveryConfirmedUpdate) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    int kills_with_twin = 0;
    int kills_holding_unconfirmed = 0;
    std::size_t sent_total = 0;
    std::size_t confirmed_total = 0;
    std::size_t unanswered_total = 0;

    for (int round = 0; round <= KILLS; ++round) {
        const std::string when = "run " + std::to_string(round);
        auto connector = start();
        ASSERT_TRUE(connector) << when;

        // The save after a restart: it replaces any twin that the kill left and leaves none.
        const std::string& printer = PRINTERS[round % PRINTERS.size()];
        const HttpReply saved =
            post(CONNECTOR_PORT, "/select-printer", R"({"printer_name": ")" + printer + "\"}");
        ASSERT_EQ(saved.status, 200) << when << ": " << saved.body;
        EXPECT_FALSE(std::filesystem::exists(temp_twin_)) << when << ": config.tmp left behind";
        const auto after_save = read_config(when + ", after the save");
        ASSERT_TRUE(after_save);
        expect_seeded_keys_kept(*after_save, when + ", after the save");
        EXPECT_EQ(setting_of(*after_save, MAIN_KEY), printer) << when;
        if (round == KILLS) break;

        const Setting main_before = setting_of(*after_save, MAIN_KEY);
        const Setting quick_before = setting_of(*after_save, QUICK_KEY);

        Clock clock;
        std::atomic<bool> stop{false};
        std::vector<std::vector<Update>> sent(CLIENTS);
        std::vector<std::thread> clients;
        for (int client = 0; client < CLIENTS; ++client) {
            const unsigned client_seed = static_cast<unsigned>(random());
            clients.emplace_back(
                [&, client, client_seed] { sent[client] = run_client(client_seed, clock, stop); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(
            SHORTEST_LOAD_MS + random() % (LONGEST_LOAD_MS - SHORTEST_LOAD_MS + 1)));
        stop = true;
        const std::uint64_t kill_tick = clock.tick();
        connector->kill_and_reap();
        for (std::thread& client : clients) client.join();

        std::vector<Update> updates;
        for (auto& some : sent) updates.insert(updates.end(), some.begin(), some.end());
        sent_total += updates.size();
        for (const Update& update : updates) {
            if (update.confirmed) ++confirmed_total;
            if (!update.status) ++unanswered_total;
            // Every answer is the one its request calls for, kill or no kill.
            if (update.status) {
                EXPECT_EQ(*update.status, update.storable ? 200 : 400)
                    << when << ": " << update.target << " " << update.body << " answered "
                    << update.answer;
            }
        }

        // Nothing but the banner and the log's line for the start: no request failed outright
        // (and, in a sanitizer build, no report was written).
        EXPECT_EQ(read_file(output_), banner_) << when;
        const std::string errors = read_file(errors_);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << when << ": " << errors;
        EXPECT_NE(errors.find(" started "), std::string::npos) << when << ": " << errors;

        if (std::filesystem::exists(temp_twin_)) ++kills_with_twin;
        const auto after_kill = read_config(when + ", after the kill");
        ASSERT_TRUE(after_kill);
        expect_seeded_keys_kept(*after_kill, when + ", after the kill");

        bool holds_unconfirmed = false;
        for (const auto& [key, before] :
             {std::pair{MAIN_KEY, main_before}, std::pair{QUICK_KEY, quick_before}}) {
            const Setting held = setting_of(*after_kill, key);
            const std::vector<Setting> allowed = possible_values(before, updates, key, kill_tick);
            if (std::find(allowed.begin(), allowed.end(), held) == allowed.end()) {
                std::ostringstream list;
                for (const Setting& value : allowed) list << " " << describe(value);
                ADD_FAILURE() << when << ": " << key << " is " << describe(held)
                              << ", which no confirmed or unanswered update explains; allowed:"
                              << list.str();
            }
            const bool confirmed_value =
                std::any_of(updates.begin(), updates.end(), [&](const Update& update) {
                    return update.key == key && update.confirmed && *update.confirmed < kill_tick &&
                           Setting(update.value) == held;
                });
            if (!confirmed_value && held != before) holds_unconfirmed = true;
        }
        if (holds_unconfirmed) ++kills_holding_unconfirmed;
        if (HasFailure()) return;
    }

    // How hard the runs pressed; shown in the test's XML output, not checked.
    RecordProperty("kills", KILLS);
    RecordProperty("updates_sent", static_cast<int>(sent_total));
    RecordProperty("updates_confirmed", static_cast<int>(confirmed_total));
    RecordProperty("updates_unanswered", static_cast<int>(unanswered_total));
    RecordProperty("kills_leaving_a_twin", kills_with_twin);
    RecordProperty("kills_holding_an_unconfirmed_value", kills_holding_unconfirmed);
}

}  // namespace
}  // namespace quillbarrow::testing
