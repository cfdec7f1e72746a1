// The log's lines and its file beside the configuration.

#include "monitor/event_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "config/storage.hpp"
#include "support/temp_dir.hpp"
#include "support/test_monitor.hpp"

namespace quillbarrow::monitor {
namespace {

using quillbarrow::testing::read_file;
using quillbarrow::testing::TempDir;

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

}  // namespace
}  // namespace quillbarrow::monitor
