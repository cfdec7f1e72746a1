// The log's lines and its file beside the configuration.

#include "monitor/event_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "config/storage.hpp"
#include "support/temp_dir.hpp"
#include "support/test_monitor.hpp"

namespace quillbarrow::monitor {
namespace {

using quillbarrow::testing::read_file;
using quillbarrow::testing::TempDir;
using quillbarrow::testing::write_file;

// Standard error that refuses every write while `failing` is set (a closed pipe, a full disk),
// and keeps what it took otherwise.
class FailingStream : public std::streambuf {
public:
    bool failing = true;
    std::string taken;

protected:
    int_type overflow(int_type c) override {
        if (failing || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
        taken.push_back(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (failing) return 0;
        taken.append(data, static_cast<std::size_t>(count));
        return count;
    }
};

// The lines of a log file, each with its break; a last line without one comes last as it is.
std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        const std::size_t end = file.find('\n', start);
        const std::size_t next = end == std::string::npos ? file.size() : end + 1;
        lines.push_back(file.substr(start, next - start));
        start = next;
    }
    return lines;
}

// The file's lines end in the system's separator, CR LF on Windows: the file with "\n" instead.
std::string with_newlines(std::string file) {
    const std::string_view separator = config::storage::line_separator();
    std::string lines;
    for (std::size_t start = 0; start < file.size();) {
        const std::size_t end = file.find(separator, start);
        if (end == std::string::npos) {
            lines += file.substr(start);
            break;
        }
        lines += file.substr(start, end - start) + "\n";
        start = end + separator.size();
    }
    return lines;
}

TEST(EventLog, WritesOneTimestampedLinePerEventToBothPlaces) {
    TempDir dir;
    std::ostringstream standard_error;
    // The directory is made on the first line, as the configuration's may not exist yet.
    EventLog log(log_file_path(dir / "app"), standard_error);
    log.write("cloud-failed", "HTTP Error 401: Unauthorized");
    log.write("printed", "job 1 on \"Bad\r\nprinted fake\tline\x1b[2J\"");

    const std::string file = with_newlines(read_file(dir / "app" / "connector.log"));
    EXPECT_EQ(file, standard_error.str());
    const std::size_t second = file.find('\n') + 1;
    ASSERT_GT(second, 20u) << file;
    EXPECT_TRUE(quillbarrow::testing::is_utc_time(file.substr(0, 20))) << file;
    EXPECT_EQ(file.substr(20, second - 20), " cloud-failed HTTP Error 401: Unauthorized\n");
    EXPECT_TRUE(quillbarrow::testing::is_utc_time(file.substr(second, 20))) << file;
    // Control characters (CR, LF, tab, ESC) became spaces: the event is still one line.
    EXPECT_EQ(file.substr(second + 20), " printed job 1 on \"Bad  printed fake line [2J\"\n");
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(dir / "app" / "connector.log").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

// What log_line writes, logged_event reads back; other lines are none.
TEST(EventLog, ALoggedLineIsReadBackAsItsEventAndText) {
    const auto now = std::chrono::system_clock::now();
    // The lines without their newline; what is read back views them.
    std::string failed_line = log_line(now, START_FAILED_EVENT, "Port in use");
    failed_line.pop_back();
    std::string bare_line = log_line(now, "stopped", "");
    bare_line.pop_back();
    const auto failed = logged_event(failed_line);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->event, START_FAILED_EVENT);
    EXPECT_EQ(failed->text, "Port in use");
    const auto bare = logged_event(bare_line);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->event, "stopped");
    EXPECT_EQ(bare->text, "");
    for (const char* other :
         {"", "started", "2026-12-20 23:15:00 start-failed x", "2026-12-20T23:15:00Z"}) {
        EXPECT_FALSE(logged_event(other)) << other;
    }
}

TEST(EventLog, FileIsReplacedByItsOlderTwinWhenFull) {
    TempDir dir;
    std::ostringstream standard_error;
    const auto path = log_file_path(dir.path());
    EventLog log(path, standard_error, 200);
    const std::string text(60, 'x');  // 20 + 1 + 5 + 1 + 60 + 1 = 88 bytes a line
    for (int i = 0; i < 5; ++i) log.write("event", text);

    std::filesystem::path older = path;
    older += ".1";
    // Lines 1-2 filled the first file, 3-4 the next, which then made way for line 5. (A CR LF
    // makes the file's line a byte longer.)
    const std::uintmax_t file_line = 87 + config::storage::line_separator().size();
    EXPECT_EQ(std::filesystem::file_size(path), file_line);
    EXPECT_EQ(std::filesystem::file_size(older), 2 * file_line);
    EXPECT_EQ(standard_error.str().size(), 5 * 88u);
}

TEST(EventLog, StandardErrorThatFailsLosesItsLineAndTheFileStillGetsIt) {
    TempDir dir;
    FailingStream broken;
    std::ostream standard_error(&broken);
    const auto path = log_file_path(dir.path());
    EventLog log(path, standard_error);
    log.write("printed", "job 1");
    broken.failing = false;  // the next line is tried anew
    log.write("printed", "job 2");

    const std::vector<std::string> lines = lines_of(with_newlines(read_file(path)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(" printed job 1\n"));
    EXPECT_EQ(broken.taken, lines[1]);
}

TEST(EventLog, AFileThatEndsInsideALineGetsTheNextLineOnALineOfItsOwn) {
    TempDir dir;
    std::ostringstream standard_error;
    const auto path = log_file_path(dir.path());
    // As a crash, or a cut back that failed too, leaves it.
    write_file(path, "2026-12-20T23:15:00Z printed job 1 (quick) on \"Rec");
    EventLog log(path, standard_error);
    log.write("printed", "job 2");
    log.write("printed", "job 3");

    const std::vector<std::string> lines = lines_of(with_newlines(read_file(path)));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2026-12-20T23:15:00Z printed job 1 (quick) on \"Rec\n");
    EXPECT_EQ(lines[1], standard_error.str().substr(0, lines[1].size()));
    EXPECT_THAT(lines[2], ::testing::EndsWith(" printed job 3\n"));
}

TEST(EventLog, FilesStayWithinTheirBoundWhateverTheTextSays) {
    TempDir dir;
    std::ostringstream standard_error;
    const auto path = log_file_path(dir.path());
    std::filesystem::path older = path;
    older += ".1";
    EventLog log(path, standard_error);
    const std::string huge(10 * 1024 * 1024, 'x');
    for (int i = 0; i < 3; ++i) log.write("pairing-failed", huge);
    // Small lines up to the rotation and past it: nothing grows beyond the bound.
    for (int i = 0; i < 10000; ++i) {
        log.write("printed", "job " + std::to_string(i) + " " + std::string(100, 'y'));
    }

    EXPECT_LE(std::filesystem::file_size(path), EventLog::MAX_FILE_BYTES);
    EXPECT_LE(std::filesystem::file_size(older), EventLog::MAX_FILE_BYTES);
    const std::vector<std::string> lines =
        lines_of(with_newlines(read_file(older) + read_file(path)));
    for (const std::string& line : lines) {
        ASSERT_LE(line.size(), EventLog::MAX_LINE_BYTES);
        ASSERT_EQ(line.back(), '\n');
    }
    // The first lines were cut, with the mark before the line break.
    const std::string first = lines_of(standard_error.str()).front();
    EXPECT_EQ(first.size(), EventLog::MAX_LINE_BYTES);
    EXPECT_THAT(first, ::testing::EndsWith("x\xE2\x80\xA6\n"));
}

}  // namespace
}  // namespace quillbarrow::monitor
