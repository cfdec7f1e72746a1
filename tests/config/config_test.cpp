#include "config/config.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/system_name.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::config {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// A configuration directory inside a fresh temporary directory, not yet created.
class ConfigStoreTest : public ::testing::Test {
protected:
    TempDir temp;
    ConfigFile file{temp / "app"};

    void write_config(std::string_view bytes) {
        fs::create_directories(file.app_dir());
        write_file(file.path(), bytes);
    }
};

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

TEST(ConfigLocation, DefaultAppDirUsesHomeThenPasswordEntry) {
    {
        ScopedEnv home("HOME", "/srv/shop-user");
        ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere");
        EXPECT_EQ(default_app_dir(), "/srv/shop-user/.config/quillbarrow/printer-connector");
    }
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path from_entry =
        fs::path(entry->pw_dir) / ".config" / "quillbarrow" / "printer-connector";
    for (const std::optional<std::string>& unusable :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv home("HOME", unusable);
        EXPECT_EQ(default_app_dir(), from_entry);
    }
}

TEST(ConfigLocation, FileAndTwinSitSideBySide) {
    const ConfigFile file("/x/app");
    EXPECT_EQ(file.app_dir(), "/x/app");
    EXPECT_EQ(file.path(), "/x/app/config.json");
    EXPECT_EQ(file.temp_path(), "/x/app/config.tmp");
}

TEST(ConfigLocation, SystemNameIsTheKernelName) {
    EXPECT_EQ(system_name(), "Linux");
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
              "{\n  \"printer_name\": \"Caisse \\u00c9t\\u00e9 \\ud83d\\udda8\",\n"
              "  \"token\": \"t\"\n}");
    EXPECT_EQ(default_printer(file), name);
    EXPECT_FALSE(fs::exists(file.temp_path()));
}

TEST_F(ConfigStoreTest, UpdateKeepsOtherKeysInOrderAndAppendsNewOnes) {
    write_config(
        "{\"server_url\": \"https://pos.example\", \"bridge_id\": \"b-1\",\r\n"
        "\"token\": \"t-secret\", \"theme\": {\"dark\": true, \"size\": [1, 2.5]}}");
    update_config(file, [](json::Object& config) { config.set("printer_name", "Front desk"); });
    EXPECT_EQ(read_file(file.path()),
              "{\n"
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
              "}");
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
    EXPECT_EQ(read_file(file.path()),
              "{\n  \"server_url\": \"https://pos.example\",\n  \"bridge_id\": \"b-1\",\n"
              "  \"token\": \"t\",\n  \"x\": 1e400,\n  \"y\": -1e400,\n"
              "  \"printer_name\": \"Front desk\",\n  \"quick_printer_name\": \"Bar\"\n}");
    EXPECT_TRUE(is_paired(load_config(file)));
}

class ConfigPermissionsTest : public ConfigStoreTest,
                              public ::testing::WithParamInterface<mode_t> {};

TEST_P(ConfigPermissionsTest, FileAndCreatedDirectoriesAreOwnerOnly) {
    const ScopedUmask mask(GetParam());
    const mode_t temp_mode = mode_of(temp.path());
    const ConfigFile nested(temp / "home" / ".config" / "app");

    save_config(nested, {{"token", "secret"}});

    EXPECT_EQ(mode_of(nested.path()), 0600u);
    EXPECT_EQ(mode_of(temp / "home"), 0700u);
    EXPECT_EQ(mode_of(temp / "home" / ".config"), 0700u);
    EXPECT_EQ(mode_of(nested.app_dir()), 0700u);
    EXPECT_EQ(mode_of(temp.path()), temp_mode) << "an existing directory keeps its mode";
    EXPECT_FALSE(fs::exists(nested.temp_path()));
}

TEST_P(ConfigPermissionsTest, ExistingDirectoryIsLeftAlone) {
    const ScopedUmask mask(GetParam());
    fs::create_directories(file.app_dir());
    ::chmod(file.app_dir().c_str(), 0755);
    save_config(file, {{"token", "secret"}});
    EXPECT_EQ(mode_of(file.app_dir()), 0755u);
    EXPECT_EQ(mode_of(file.path()), 0600u);
}

TEST_P(ConfigPermissionsTest, LeftoverTwinIsReplacedNotReused) {
    const ScopedUmask mask(GetParam());
    write_config(R"({"printer_name": "Old"})");
    write_file(file.temp_path(), "leftover text that is longer than the new configuration file");
    ::chmod(file.temp_path().c_str(), 0666);
    struct stat leftover {};
    ASSERT_EQ(::stat(file.temp_path().c_str(), &leftover), 0);
    // A hard link keeps the leftover's inode alive, so a new file can't reuse its number.
    ASSERT_EQ(::link(file.temp_path().c_str(), (temp / "leftover-link").c_str()), 0);

    save_config(file, {{"printer_name", "New"}});

    struct stat saved {};
    ASSERT_EQ(::stat(file.path().c_str(), &saved), 0);
    EXPECT_NE(saved.st_ino, leftover.st_ino);
    EXPECT_EQ(mode_of(file.path()), 0600u);
    EXPECT_EQ(read_file(file.path()), "{\n  \"printer_name\": \"New\"\n}");
    EXPECT_EQ(read_file(temp / "leftover-link"),
              "leftover text that is longer than the new configuration file");
}

// 0277 would leave the owner without write permission on a file and without search permission
// on a directory, so the modes must be set explicitly.
INSTANTIATE_TEST_SUITE_P(Umasks, ConfigPermissionsTest,
                         ::testing::Values(mode_t{022}, mode_t{0}, mode_t{0277}),
                         [](const auto& umask_info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "umask_%04o",
                                           static_cast<unsigned>(umask_info.param));
                             return std::string(name);
                         });

TEST_F(ConfigStoreTest, SymlinkTwinIsNotFollowed) {
    write_config(R"({"printer_name": "Old"})");
    const fs::path outside = temp / "outside.txt";
    write_file(outside, "not yours");
    fs::create_symlink(outside, file.temp_path());

    save_config(file, {{"token", "secret"}});

    EXPECT_EQ(read_file(outside), "not yours");
    EXPECT_FALSE(fs::is_symlink(file.path()));
    EXPECT_EQ(read_file(file.path()), "{\n  \"token\": \"secret\"\n}");
    EXPECT_EQ(mode_of(file.path()), 0600u);
}

TEST_F(ConfigStoreTest, PlainFileInPlaceOfAParentDirectoryFails) {
    write_file(temp / "blocker", "a plain file");
    const ConfigFile blocked(temp / "blocker" / "app");
    try {
        save_config(blocked, {{"token", "secret"}});
        FAIL() << "save_config succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Not a directory"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(read_file(temp / "blocker"), "a plain file");

    // The same when the configuration directory itself is a plain file.
    const ConfigFile is_file(temp / "blocker");
    EXPECT_THROW(save_config(is_file, {{"token", "secret"}}), std::runtime_error);
    EXPECT_EQ(read_file(temp / "blocker"), "a plain file");
}

TEST_F(ConfigStoreTest, DirectoryInPlaceOfTheTwinFailsAndKeepsTheFile) {
    const std::string old_bytes = "{\r\n  \"printer_name\": \"Old\"\r\n}";
    write_config(old_bytes);
    fs::create_directories(file.temp_path() / "inside");
    try {
        save_config(file, {{"printer_name", "New"}});
        FAIL() << "save_config succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write configuration file " +
                                                 file.temp_path().string() + ": Is a directory");
    }
    EXPECT_EQ(read_file(file.path()), old_bytes);
    EXPECT_TRUE(fs::is_directory(file.temp_path() / "inside"));
}

TEST_F(ConfigStoreTest, FailedWriteKeepsTheOldFileAndRemovesTheTwin) {
    const std::string old_bytes = R"({"printer_name": "Old"})";
    write_config(old_bytes);

    // Files may grow to 64 bytes: the write of a larger configuration fails part-way.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 64;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        save_config(file, {{"printer_name", std::string(200, 'x')}});
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(message,
              "Cannot write configuration file " + file.temp_path().string() + ": File too large");
    EXPECT_EQ(read_file(file.path()), old_bytes);
    EXPECT_FALSE(fs::exists(file.temp_path()));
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
