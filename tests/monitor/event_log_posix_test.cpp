// The log on a full disk: a small tmpfs of the test's own, mounted in a private mount namespace
// so that nothing outside the test sees it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "monitor/event_log.hpp"
#include "platform/file_descriptor.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::monitor {
namespace {

using quillbarrow::testing::read_file;
using quillbarrow::testing::TempDir;

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // Only this thread moves to the new namespace; the test runs on it alone.
        if (::unshare(CLONE_NEWNS) != 0) {
            GTEST_SKIP() << "no private mount namespace here (unshare: " << std::strerror(errno)
                         << "); it needs CAP_SYS_ADMIN, which a container or chroot may lack";
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "cannot make the mounts private: " << std::strerror(errno);
        }
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
    }

    // Writes a file until the disk takes no more.
    void fill_the_disk() const {
        platform::FileDescriptor filler(
            ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(filler.is_open()) << std::strerror(errno);
        const std::string block(4096, 'f');
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (::write(filler.get(), block.data(), size) > 0) {
            }
            ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
        }
    }

    TempDir dir;
    bool mounted = false;
};

TEST_F(FullDisk, ALineIsWrittenWholeOrNotAtAllAndTheNextOneStartsOnItsOwnLine) {
    std::ostringstream standard_error;
    const auto path = log_file_path(dir.path());
    EventLog log(path, standard_error);
    log.write("printed", "job 1");
    const std::string before = read_file(path);
    // The file's last page has room left, so the next line's write goes partly through.
    ASSERT_NE(before.size() % 4096, 0u);
    fill_the_disk();
    if (HasFatalFailure()) return;

    log.write("print-failed", "job 2: " + std::string(6000, 'x'));
    EXPECT_EQ(read_file(path), before) << "a partial line was left behind";
    EXPECT_THAT(standard_error.str(), ::testing::HasSubstr(" print-failed job 2: xxx"));

    std::filesystem::remove(dir / "filler");
    log.write("printed", "job 3");
    const std::string after = read_file(path);
    ASSERT_EQ(after.substr(0, before.size()), before);
    EXPECT_THAT(after.substr(before.size()), ::testing::EndsWith(" printed job 3\n"));
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
}

}  // namespace
}  // namespace quillbarrow::monitor
