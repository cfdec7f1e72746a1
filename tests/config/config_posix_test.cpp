// The configuration store on POSIX systems: owner-only modes whatever the umask, the home
// directory from HOME or the password database, links, and the system's own error texts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.hpp"
#include "config/config_store_fixture.hpp"
#include "error.hpp"
#include "platform/system_name.hpp"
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
    EXPECT_EQ(platform::system_name(), "Linux");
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
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write configuration file " +
                                                 file.temp_path().string() + ": Is a directory");
        // The system's own error stays with the message.
        EXPECT_EQ(error.kind(), ErrorKind::storage);
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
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

// A copy kept aside holds what the file held, so it is the owner's alone whatever the file's mode.
TEST_F(ConfigStoreTest, KeptCopyIsOwnerOnly) {
    write_config("{\"token\": \"secret\",}");
    ::chmod(file.path().c_str(), 0644);
    ::testing::internal::CaptureStderr();
    update_config(file, [](json::Object& config) { config.set("printer_name", "Front"); });
    ::testing::internal::GetCapturedStderr();
    const std::vector<fs::path> kept = kept_copies_in(file.app_dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(mode_of(kept[0]), 0600u);
}

// Some keep the file elsewhere behind a link: it is read, and the file it points to is never
// changed, not even when it is kept aside.
TEST_F(ConfigStoreTest, SymbolicLinkToARegularFileIsReadAndItsTargetLeftAlone) {
    const fs::path elsewhere = temp / "elsewhere.json";
    write_file(elsewhere, R"({"printer_name": "Linked"})");
    fs::create_directories(file.app_dir());
    fs::create_symlink(elsewhere, file.path());
    EXPECT_EQ(default_printer(file), "Linked");

    write_file(elsewhere, R"({"printer_name": "Linked",})");
    ::chmod(elsewhere.c_str(), 0644);
    ::testing::internal::CaptureStderr();
    update_config(file, [](json::Object& config) { config.set("printer_name", "Local"); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(elsewhere), R"({"printer_name": "Linked",})");
    EXPECT_EQ(mode_of(elsewhere), 0644u);
    const std::vector<fs::path> kept = kept_copies_in(file.app_dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(fs::read_symlink(kept[0]), elsewhere);
    EXPECT_EQ(default_printer(file), "Local");
}

// --- files that can't be read are never replaced ----------------------------------------------

// Runs `check` in a child process that is killed after 60 s and, outside the sanitizer builds
// (whose shadow memory a bound would break), limited to 1 GiB of address space: a read that
// waits on a FIFO or reads /dev/zero for ever fails the test instead of hanging it or
// exhausting the machine. Gives what `check` found wrong, "" when nothing.
std::string in_bounded_child(const std::function<std::string()>& check) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::alarm(60);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        std::string problem;
        try {
            problem = check();
        } catch (const std::exception& error) {
            problem = std::string("threw: ") + error.what();
        }
        (void)!::write(pipe_ends[1], problem.data(), problem.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string problem;
    char buffer[512];
    for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        problem.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        return "child ended by signal " + std::to_string(WTERMSIG(status)) + " " + problem;
    }
    return problem;
}

// What an update over `file` does: "" when it failed with `expected` and left `still_there`
// true, never running its change.
std::string update_refused(const ConfigFile& file, const std::string& expected,
                           const std::function<bool()>& still_there) {
    bool changed = false;
    try {
        update_config(file, [&](json::Object& config) {
            changed = true;
            config.set("printer_name", "New");
        });
        return "update succeeded";
    } catch (const std::runtime_error& error) {
        if (error.what() != expected) return std::string("update failed with: ") + error.what();
    }
    if (changed) return "the change ran";
    if (!still_there()) return "the file was replaced";
    if (fs::exists(file.temp_path())) return "a twin was left";
    return "";
}

// A FIFO hung every request that read it, while holding the update lock; /dev/zero read until
// memory ran out; and an update replaced whatever could not be read.
TEST_F(ConfigStoreTest, SpecialFilesReadAsEmptyAndAreNeverReplaced) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string reason;
        std::function<bool(const fs::path&)> still_there;
    };
    const auto is_symlink = [](const fs::path& path) { return fs::is_symlink(path); };
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "Not a regular file", [](const fs::path& path) { return fs::is_fifo(path); }},
        {"link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "Not a regular file", is_symlink},
        {"link to /dev/null", [](const fs::path& path) { fs::create_symlink("/dev/null", path); },
         "Not a regular file", is_symlink},
        {"directory", [](const fs::path& path) { fs::create_directories(path / "inside"); },
         "Is a directory", [](const fs::path& path) { return fs::is_directory(path / "inside"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.app_dir());
        fs::create_directories(file.app_dir());
        c.make(file.path());
        const std::string expected =
            "Cannot read configuration file " + file.path().string() + ": " + c.reason;
        EXPECT_EQ(in_bounded_child([&]() -> std::string {
                      if (!load_config(file).empty()) return "load_config is not empty";
                      const ConfigRead read = read_config(file);
                      if (read.state != ConfigRead::State::unreadable) return "not unreadable";
                      if (read.failure != c.reason) return "failure: " + read.failure;
                      return update_refused(file, expected,
                                            [&] { return c.still_there(file.path()); });
                  }),
                  "");
    }
}

// With every descriptor in use (idle connections), a read failed and the update wrote its
// change onto an empty object once a descriptor came free: the token was gone.
TEST_F(ConfigStoreTest, ReadFailureFromDescriptorExhaustionKeepsTheFile) {
    const std::string paired = R"({"bridge_id": "b-1", "token": "secret"})";
    write_config(paired);
    EXPECT_EQ(in_bounded_child([&]() -> std::string {
                  const rlimit few{64, 64};
                  if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return "setrlimit failed";
                  std::vector<int> held;
                  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
                  if (errno != EMFILE) return "descriptors did not run out";
                  const auto release = [&] {
                      for (int fd : held) ::close(fd);
                      held.clear();
                  };
                  std::string problem;
                  try {
                      update_config(file, [&](json::Object& config) {
                          release();  // the save would now succeed
                          config.set("printer_name", "New");
                      });
                      problem = "update succeeded";
                  } catch (const Error& error) {
                      if (std::string(error.what()) != "Cannot read configuration file " +
                                                           file.path().string() +
                                                           ": Too many open files") {
                          problem = std::string("update failed with: ") + error.what();
                      } else if (error.code() != std::errc::too_many_files_open) {
                          problem = "the system's error was not kept";
                      }
                  } catch (const std::exception& error) {
                      problem = std::string("not a storage Error: ") + error.what();
                  }
                  release();
                  if (problem.empty() && read_file(file.path()) != paired) {
                      problem = "the file changed";
                  }
                  return problem;
              }),
              "");
    EXPECT_EQ(read_file(file.path()), paired);
}

}  // namespace
}  // namespace quillbarrow::config
