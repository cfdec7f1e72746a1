#include "config/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store_fixture.hpp"
#include "config/storage.hpp"
#include "platform/system_name.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::config {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// --- location -----------------------------------------------------------------------------

TEST(ConfigLocation, AppDirForEachSystem) {
    struct Case {
        std::string system;
        std::optional<std::string> appdata;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"Windows", "C:/Users/ana/AppData/Roaming",
         "C:/Users/ana/AppData/Roaming/Quillbarrow/Printer Connector"},
        {"Windows", std::nullopt, "/home/ana/Quillbarrow/Printer Connector"},
        {"Linux", "/ignored", "/home/ana/.config/quillbarrow/printer-connector"},
        {"Darwin", std::nullopt, "/home/ana/.config/quillbarrow/printer-connector"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app_dir_for(c.system, c.appdata, "/home/ana"), c.expected) << c.system;
    }
}

TEST(ConfigLocation, FileAndTwinSitSideBySide) {
    const ConfigFile file("/x/app");
    EXPECT_EQ(file.app_dir(), "/x/app");
    EXPECT_EQ(file.path(), "/x/app/config.json");
    EXPECT_EQ(file.temp_path(), "/x/app/config.tmp");
}

// --- reading ------------------------------------------------------------------------------

TEST_F(ConfigStoreTest, NoFileMeansEmptyAndUnpaired) {
    EXPECT_TRUE(load_config(file).empty());
    EXPECT_EQ(default_printer(file), std::nullopt);
    EXPECT_EQ(quick_printer(file), std::nullopt);
    EXPECT_FALSE(is_paired(load_config(file)));
    EXPECT_FALSE(fs::exists(file.app_dir())) << "reading must not create anything";
}

TEST_F(ConfigStoreTest, UnusableContentReadsAsEmpty) {
    const std::vector<std::string> contents = {
        R"(["printer_name", "Epson"])",
        "\xEF\xBB\xBF{\"printer_name\": \"Epson\"}",
        R"({"printer_name": "Epson")",
        "{\"printer_name\": \"Ep\xFFson\"}",
        "",
        "42",
        R"("printer_name")",
        "null",
    };
    for (const std::string& content : contents) {
        write_config(content);
        EXPECT_TRUE(load_config(file).empty()) << content;
        EXPECT_EQ(default_printer(file), std::nullopt) << content;
    }
}

TEST_F(ConfigStoreTest, DirectoryInPlaceOfTheFileReadsAsEmpty) {
    fs::create_directories(file.path());
    EXPECT_TRUE(load_config(file).empty());
}

TEST_F(ConfigStoreTest, ReadsWindowsLineBreaks) {
    write_config("{\r\n  \"printer_name\": \"Epson\",\r\n  \"token\": \"t\"\r\n}");
    const json::Object config = load_config(file);
    EXPECT_EQ(config.size(), 2u);
    EXPECT_EQ(default_printer(file), "Epson");
}

TEST_F(ConfigStoreTest, PrinterNameText) {
    struct Case {
        std::string stored;  // JSON text of printer_name
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {R"("Epson TM-T20")", "Epson TM-T20"},
        {R"("  Epson TM-T20 \t")", "Epson TM-T20"},
        {R"("\u00a0\u2003Caisse\u3000")", "Caisse"},
        {R"("   ")", std::nullopt},
        {R"("")", std::nullopt},
        {"null", std::nullopt},
        {"false", std::nullopt},
        {"0", std::nullopt},
        {"0.0", std::nullopt},
        {"-0", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {"true", "true"},
        {"12", "12"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"1.5", "1.5"},
        {R"(["a", 1])", R"(["a", 1])"},
        {R"({"k": "v"})", R"({"k": "v"})"},
    };
    for (const Case& c : cases) {
        write_config(R"({"printer_name": )" + c.stored + R"(, "quick_printer_name": )" + c.stored +
                     "}");
        EXPECT_EQ(default_printer(file), c.expected) << c.stored;
        EXPECT_EQ(quick_printer(file), c.expected) << c.stored;
    }
}

TEST_F(ConfigStoreTest, MainAndQuickPrinterReadTheirOwnKeys) {
    write_config(R"({"printer_name": "Main", "quick_printer_name": ""})");
    EXPECT_EQ(default_printer(file), "Main");
    EXPECT_EQ(quick_printer(file), std::nullopt);
    write_config(R"({"quick_printer_name": "Quick"})");
    EXPECT_EQ(default_printer(file), std::nullopt);
    EXPECT_EQ(quick_printer(file), "Quick");
}

TEST(ConfigPairing, NeedsBridgeIdAndTokenWithText) {
    struct Case {
        json::Object config;
        bool paired;
    };
    const std::vector<Case> cases = {
        {{{"bridge_id", "b-1"}, {"token", "secret"}}, true},
        {{{"bridge_id", "b-1"}, {"token", "secret"}, {"server_url", ""}}, true},
        {{{"bridge_id", 17}, {"token", "secret"}}, true},
        {{{"bridge_id", " "}, {"token", "secret"}}, true},  // not trimmed
        {{{"bridge_id", "b-1"}}, false},
        {{{"token", "secret"}}, false},
        {{{"bridge_id", ""}, {"token", "secret"}}, false},
        {{{"bridge_id", "b-1"}, {"token", nullptr}}, false},
        {{{"bridge_id", false}, {"token", "secret"}}, false},
        {{{"bridge_id", "b-1"}, {"token", 0}}, false},
        {{}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(is_paired(cases[i].config), cases[i].paired) << "case " << i;
    }
}

// --- writing ------------------------------------------------------------------------------

TEST_F(ConfigStoreTest, NonAsciiNameIsEscapedAndReadsBack) {
    const std::string name = "Caisse \xC3\x89t\xC3\xA9 \xF0\x9F\x96\xA8";  // Caisse Été 🖨
    save_config(file, {{"printer_name", name}, {"token", "t"}});
    EXPECT_EQ(read_file(file.path()),
              as_saved("{\n  \"printer_name\": \"Caisse \\u00c9t\\u00e9 \\ud83d\\udda8\",\n"
                       "  \"token\": \"t\"\n}"));
    EXPECT_EQ(default_printer(file), name);
    EXPECT_FALSE(fs::exists(file.temp_path()));
}

TEST_F(ConfigStoreTest, UpdateKeepsOtherKeysInOrderAndAppendsNewOnes) {
    write_config(
        "{\"server_url\": \"https://pos.example\", \"bridge_id\": \"b-1\",\r\n"
        "\"token\": \"t-secret\", \"theme\": {\"dark\": true, \"size\": [1, 2.5]}}");
    update_config(file, [](json::Object& config) { config.set("printer_name", "Front desk"); });
    EXPECT_EQ(read_file(file.path()), as_saved("{\n"
                                               "  \"server_url\": \"https://pos.example\",\n"
                                               "  \"bridge_id\": \"b-1\",\n"
                                               "  \"token\": \"t-secret\",\n"
                                               "  \"theme\": {\n"
                                               "    \"dark\": true,\n"
                                               "    \"size\": [\n"
                                               "      1,\n"
                                               "      2.5\n"
                                               "    ]\n"
                                               "  },\n"
                                               "  \"printer_name\": \"Front desk\"\n"
                                               "}"));
    EXPECT_FALSE(fs::exists(file.temp_path()));

    // A second update changes the value in place and keeps the order.
    update_config(file, [](json::Object& config) {
        config.set("printer_name", "");
        config.set("quick_printer_name", "Bar");
    });
    const json::Object config = load_config(file);
    std::vector<std::string> keys;
    for (const auto& [key, value] : config) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"server_url", "bridge_id", "token", "theme",
                                              "printer_name", "quick_printer_name"}));
    EXPECT_EQ(default_printer(file), std::nullopt);
    EXPECT_EQ(quick_printer(file), "Bar");
    EXPECT_TRUE(is_paired(config));
}

// A foreign number beyond the double range was once written back as Infinity: the next read
// failed, and the update after it dropped the pairing.
TEST_F(ConfigStoreTest, NumberBeyondTheDoubleRangeSurvivesUpdates) {
    write_config(R"({"server_url": "https://pos.example", "bridge_id": "b-1", "token": "t", )"
                 R"("x": 1e400, "y": -1e400})");
    update_config(file, [](json::Object& config) { config.set("printer_name", "Front desk"); });
    update_config(file, [](json::Object& config) { config.set("quick_printer_name", "Bar"); });
    EXPECT_EQ(
        read_file(file.path()),
        as_saved("{\n  \"server_url\": \"https://pos.example\",\n  \"bridge_id\": \"b-1\",\n"
                 "  \"token\": \"t\",\n  \"x\": 1e400,\n  \"y\": -1e400,\n"
                 "  \"printer_name\": \"Front desk\",\n  \"quick_printer_name\": \"Bar\"\n}"));
    EXPECT_TRUE(is_paired(load_config(file)));
}

TEST_F(ConfigStoreTest, RefusedRenameRemovesTheTwin) {
    fs::create_directories(file.path() / "inside");
    try {
        save_config(file, {{"printer_name", "New"}});
        FAIL() << "save_config succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind("Cannot replace configuration file " + file.path().string() + ": ", 0),
                  0u)
            << error.what();
    }
    EXPECT_TRUE(fs::is_directory(file.path() / "inside"));
    EXPECT_FALSE(fs::exists(file.temp_path()));
}

// --- what a user put in the file is never lost ------------------------------------------------

// Hand edits and half-copied files once read as empty and the next update overwrote them, and
// the pairing with them.
TEST_F(ConfigStoreTest, FileThatIsNotAnObjectIsKeptAsideBeforeAnUpdateReplacesIt) {
    const std::string paired = R"("server_url": "https://pos.example", "bridge_id": "b-1", )"
                               R"("token": "secret")";
    struct Case {
        std::string name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"trailing comma", "{" + paired + ",}"},
        {"byte-order mark", "\xEF\xBB\xBF{" + paired + "}"},
        {"half copied", "{" + paired.substr(0, 40)},
        {"array", "[" + paired.substr(0, 20) + "\"]"},
        {"not UTF-8", "{\"printer_name\": \"Ep\xFFson\"}"},
        {"empty", ""},
        // Valid, but past the bound on what is read: the bytes are kept all the same.
        {"too large", "{" + paired + R"(, "note": ")" + std::string(MAX_CONFIG_BYTES, 'n') + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.app_dir());
        write_config(c.bytes);
        EXPECT_TRUE(load_config(file).empty());
        EXPECT_EQ(read_config(file).state, ConfigRead::State::not_object);

        ::testing::internal::CaptureStderr();
        update_config(file, [](json::Object& config) { config.set("printer_name", "Front"); });
        const std::string said = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(read_file(file.path()), as_saved("{\n  \"printer_name\": \"Front\"\n}"));
        const std::vector<fs::path> kept = kept_copies_in(file.app_dir());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), c.bytes);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(file.path().string() + " was not a JSON object ("), std::string::npos)
            << said;
        EXPECT_TRUE(said.ends_with("; its bytes are kept in " + kept[0].string() + "\n")) << said;

        const ConfigFileState state = config_file_state(file);
        EXPECT_EQ(state.state, ConfigRead::State::object);
        EXPECT_EQ(state.kept_copy, kept[0]);
        EXPECT_FALSE(fs::exists(file.temp_path()));
    }
}

TEST_F(ConfigStoreTest, ObjectsAndMissingFilesAreReplacedWithoutACopy) {
    ::testing::internal::CaptureStderr();
    update_config(file, [](json::Object& config) { config.set("printer_name", "A"); });
    update_config(file, [](json::Object& config) { config.set("printer_name", "B"); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(kept_copies_in(file.app_dir()).empty());
    const ConfigFileState state = config_file_state(file);
    EXPECT_EQ(state.state, ConfigRead::State::object);
    EXPECT_EQ(state.kept_copy, std::nullopt);
    EXPECT_EQ(config_file_state(ConfigFile(temp / "none")).state, ConfigRead::State::missing);
}

TEST_F(ConfigStoreTest, OnlyTheNewestCopiesAreKept) {
    constexpr std::size_t ROUNDS = MAX_KEPT_COPIES + 3;
    ::testing::internal::CaptureStderr();
    for (std::size_t round = 0; round < ROUNDS; ++round) {
        write_config("{broken " + std::to_string(round));
        update_config(file, [](json::Object& config) { config.set("printer_name", "P"); });
    }
    ::testing::internal::GetCapturedStderr();

    std::set<std::string> kept;
    for (const fs::path& copy : kept_copies_in(file.app_dir())) kept.insert(read_file(copy));
    std::set<std::string> newest;
    for (std::size_t round = ROUNDS - MAX_KEPT_COPIES; round < ROUNDS; ++round) {
        newest.insert("{broken " + std::to_string(round));
    }
    EXPECT_EQ(kept, newest);
    EXPECT_EQ(read_file(*config_file_state(file).kept_copy),
              "{broken " + std::to_string(ROUNDS - 1));
}

TEST(StorageRetry, WaitsOutRetryableErrorsForABoundedTime) {
    const std::error_code refused = std::make_error_code(std::errc::device_or_resource_busy);
    const std::error_code other = std::make_error_code(std::errc::permission_denied);
    const auto retry_refused = [&](const std::error_code& error) { return error == refused; };

    int attempts = 0;
    EXPECT_EQ(storage::retry_while([&] { return ++attempts < 4 ? refused : std::error_code(); },
                                   retry_refused, std::chrono::seconds(30)),
              std::error_code());
    EXPECT_EQ(attempts, 4);

    attempts = 0;
    EXPECT_EQ(storage::retry_while([&] { return ++attempts, other; }, retry_refused,
                                   std::chrono::seconds(30)),
              other);
    EXPECT_EQ(attempts, 1) << "other errors fail at once";

    attempts = 0;
    EXPECT_EQ(storage::retry_while([&] { return ++attempts, refused; }, retry_refused,
                                   std::chrono::milliseconds(50)),
              refused);
    EXPECT_GT(attempts, 1);
}

// --- concurrency --------------------------------------------------------------------------

TEST_F(ConfigStoreTest, ConcurrentUpdatesLoseNothingAndReadersSeeWholeFiles) {
    save_config(file, {{"bridge_id", "b-1"}, {"token", "secret"}});
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 50;

    std::atomic<bool> done = false;
    std::atomic<int> partial_reads = 0;
    std::thread reader([&] {
        while (!done) {
            if (!is_paired(load_config(file))) ++partial_reads;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                update_config(file, [&](json::Object& config) {
                    const std::string key = "writer_" + std::to_string(t);
                    const json::Value* old = config.find(key);
                    const int count = old ? std::stoi(old->as_integer().digits) : 0;
                    config.set(key, count + 1);
                });
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    done = true;
    reader.join();

    const json::Object config = load_config(file);
    EXPECT_EQ(config.size(), 2u + THREADS);
    for (int t = 0; t < THREADS; ++t) {
        const json::Value* count = config.find("writer_" + std::to_string(t));
        ASSERT_NE(count, nullptr) << t;
        EXPECT_EQ(count->as_integer().digits, std::to_string(ROUNDS)) << t;
    }
    EXPECT_EQ(partial_reads, 0);
    EXPECT_FALSE(fs::exists(file.temp_path()));
}

}  // namespace
}  // namespace quillbarrow::config
