// The bounded read that both platforms' file reads share, over a scripted reader: a file that
// grows or shrinks while it is read, short reads, and a failing read, which real files give
// only by chance.

#include "config/storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>

namespace quillbarrow::config::storage {
namespace {

struct ReadCase {
    const char* name;
    std::uintmax_t size_when_opened;
    std::size_t limit;
    std::deque<std::string> chunks;  // what each read gives at most; then the end, or the error
    bool fails_after_chunks;
    FileRead::Outcome outcome;
    std::string bytes;
};

TEST(ReadToLimit, ReadsTheWholeFileAndNothingPastTheLimit) {
    const std::error_code broken = std::make_error_code(std::errc::io_error);
    const ReadCase cases[] = {
        {"empty", 0, 8, {}, false, FileRead::Outcome::read, ""},
        {"exactly the limit", 8, 8, {"12345678"}, false, FileRead::Outcome::read, "12345678"},
        {"short reads",
         6,
         8,
         {"1", "2", "3", "4", "5", "6"},
         false,
         FileRead::Outcome::read,
         "123456"},
        {"grew within the limit", 2, 8, {"12", "345"}, false, FileRead::Outcome::read, "12345"},
        {"shrank", 6, 8, {"123"}, false, FileRead::Outcome::read, "123"},
        {"over the limit when opened",
         9,
         8,
         {"123456789"},
         false,
         FileRead::Outcome::too_large,
         ""},
        {"grew past the limit", 2, 8, {"12", "3456789"}, false, FileRead::Outcome::too_large, ""},
        {"read failed", 6, 8, {"123"}, true, FileRead::Outcome::failed, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<std::string> chunks = c.chunks;
        const FileRead read =
            read_to_limit(c.size_when_opened, c.limit, [&](char* into, std::size_t room) {
                if (chunks.empty()) return c.fails_after_chunks ? ReadSome{0, broken} : ReadSome{};
                std::string& chunk = chunks.front();
                const std::size_t count = std::min(room, chunk.size());
                std::memcpy(into, chunk.data(), count);
                chunk.erase(0, count);
                if (chunk.empty()) chunks.pop_front();
                return ReadSome{count, {}};
            });
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.bytes, c.bytes);
        EXPECT_EQ(read.error, c.outcome == FileRead::Outcome::failed ? broken : std::error_code());
        // Too large when opened: not a byte is read.
        if (c.size_when_opened > c.limit) {
            EXPECT_EQ(chunks.size(), c.chunks.size());
        }
    }
}

}  // namespace
}  // namespace quillbarrow::config::storage
