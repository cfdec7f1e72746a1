// The configuration store on Windows: APPDATA from the process environment with the profile as
// the fallback, CR LF line breaks, paths outside ASCII, and the system's texts in failures.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/config_store_fixture.hpp"
#include "config/storage.hpp"
#include "error.hpp"
#include "platform/system_name.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::config {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

namespace fs = std::filesystem;

// "Zoë 店" (a profile folder outside ASCII, as shops in many countries have).
const std::string NON_ASCII_FOLDER = "Zo\xC3\xAB \xE5\xBA\x97";

std::string failure_of_saving(const ConfigFile& file) {
    try {
        save_config(file, {{"token", "secret"}});
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "save_config succeeded";
    return "";
}

TEST(WindowsConfigLocation, SystemNameIsWindows) {
    EXPECT_EQ(platform::system_name(), "Windows");
}

TEST(WindowsConfigLocation, AppDataElseTheProfileElseHomeDriveAndPath) {
    struct Case {
        std::optional<std::string> appdata;
        std::optional<std::string> profile;
        std::optional<std::string> home_drive;
        std::optional<std::string> home_path;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"D:\\Roaming", "C:\\Users\\ana", "C:", "\\Users\\ana", "D:\\Roaming"},
        {std::nullopt, "C:\\Users\\ana", "E:", "\\Home", "C:\\Users\\ana"},
        {std::nullopt, "", "E:", "\\Home", "E:\\Home"},
        {std::nullopt, std::nullopt, "E:", "\\Home", "E:\\Home"},
    };
    for (const Case& c : cases) {
        const ScopedEnv appdata("APPDATA", c.appdata);
        const ScopedEnv profile("USERPROFILE", c.profile);
        const ScopedEnv drive("HOMEDRIVE", c.home_drive);
        const ScopedEnv path("HOMEPATH", c.home_path);
        EXPECT_EQ(default_app_dir(), c.expected / "Quillbarrow" / "Printer Connector")
            << c.expected;
    }
}

TEST(WindowsConfigLocation, NoHomeAtAllFailsClearly) {
    const ScopedEnv appdata("APPDATA", std::nullopt);
    const ScopedEnv profile("USERPROFILE", std::nullopt);
    const ScopedEnv drive("HOMEDRIVE", std::nullopt);
    const ScopedEnv path("HOMEPATH", std::nullopt);
    try {
        default_app_dir();
        FAIL() << "found a home directory";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Cannot find the home directory");
        // Missing, not failed: no system call went wrong.
        EXPECT_EQ(error.kind(), ErrorKind::storage);
        EXPECT_FALSE(error.code());
    }
}

TEST_F(ConfigStoreTest, WritesCrLfLineBreaks) {
    save_config(file, {{"printer_name", "Front"}, {"token", "t"}});
    EXPECT_EQ(read_file(file.path()),
              "{\r\n  \"printer_name\": \"Front\",\r\n  \"token\": \"t\"\r\n}");
}

TEST_F(ConfigStoreTest, SavesAndReadsUnderAProfileOutsideAscii) {
    const fs::path roaming = temp.path() / storage::path_from_utf8(NON_ASCII_FOLDER) / "Roaming";
    const ScopedEnv appdata("APPDATA", storage::path_to_utf8(roaming));
    const ConfigFile profile_file(default_app_dir());
    EXPECT_EQ(profile_file.path(), roaming / "Quillbarrow" / "Printer Connector" / "config.json");

    update_config(profile_file, [](json::Object& config) { config.set("printer_name", "Bar"); });

    // The folder is there under its real name, not a mangled narrow one.
    EXPECT_TRUE(fs::is_regular_file(temp.path() / platform::to_wide(NON_ASCII_FOLDER) / L"Roaming" /
                                    L"Quillbarrow" / L"Printer Connector" / L"config.json"));
    EXPECT_EQ(default_printer(profile_file), "Bar");
    EXPECT_FALSE(fs::exists(profile_file.temp_path()));
}

TEST_F(ConfigStoreTest, FailuresNameThePathInUtf8AndGiveTheSystemsText) {
    const fs::path blocker = temp.path() / storage::path_from_utf8(NON_ASCII_FOLDER);
    write_file(blocker, "a plain file");
    const ConfigFile blocked(blocker / "app");
    EXPECT_EQ(failure_of_saving(blocked), "Cannot create configuration directory " +
                                              storage::path_to_utf8(blocked.app_dir()) + ": " +
                                              platform::system_message(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(read_file(blocker), "a plain file");

    const std::string old_bytes = "{\r\n  \"printer_name\": \"Old\"\r\n}";
    write_config(old_bytes);
    fs::create_directories(file.temp_path() / "inside");
    EXPECT_EQ(failure_of_saving(file), "Cannot write configuration file " +
                                           storage::path_to_utf8(file.temp_path()) + ": " +
                                           platform::system_message(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read_file(file.path()), old_bytes);
}

// Another program reading config.json, as a reader of the connector does: sharing everything.
class ForeignReader {
public:
    explicit ForeignReader(const fs::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ForeignReader() { close(); }
    ForeignReader(const ForeignReader&) = delete;
    ForeignReader& operator=(const ForeignReader&) = delete;

    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (is_open()) ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }

private:
    HANDLE handle_;
};

// Windows refuses to replace a file that is open, however it was shared; under Wine 14 to 28
// of 100 selections failed with "Access is denied" while the page polled /status.
TEST_F(ConfigStoreTest, SaveWaitsOutAReaderThatHoldsTheFileBriefly) {
    write_config(R"({"printer_name": "Old"})");
    ForeignReader reader(file.path());
    ASSERT_TRUE(reader.is_open());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.close();
    });
    EXPECT_NO_THROW(save_config(file, {{"printer_name", "New"}}));
    release.join();
    EXPECT_EQ(default_printer(file), "New");
    EXPECT_FALSE(fs::exists(file.temp_path()));
}

TEST_F(ConfigStoreTest, SaveRefusedForLongFailsAndKeepsTheFile) {
    const std::string old_bytes = R"({"printer_name": "Old"})";
    write_config(old_bytes);
    ForeignReader reader(file.path());
    ASSERT_TRUE(reader.is_open());
    const auto started = std::chrono::steady_clock::now();
    const std::string message = failure_of_saving(file);
    EXPECT_TRUE(message.starts_with("Cannot replace configuration file " +
                                    storage::path_to_utf8(file.path()) + ": "))
        << message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
        << "the retry is bounded";
    reader.close();
    EXPECT_EQ(read_file(file.path()), old_bytes);
    EXPECT_FALSE(fs::exists(file.temp_path()));
}

}  // namespace
}  // namespace quillbarrow::config
