// The configuration store on POSIX systems: owner-only modes whatever the umask, the home
// directory from HOME or the password database, links, and the system's own error texts.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "config/config_store_fixture.hpp"
#include "config/system_name.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::config {
namespace {

using testing::read_file;
using testing::ScopedEnv;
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

TEST(ConfigLocation, SystemNameIsTheKernelName) {
    EXPECT_EQ(system_name(), "Linux");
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

}  // namespace
}  // namespace quillbarrow::config
