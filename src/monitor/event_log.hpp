#pragma once

// The connector's log: one line per event, on standard error (journald keeps it under the
// systemd unit) and in `connector.log` beside the configuration, which is replaced by
// `connector.log.1` once it reaches MAX_FILE_BYTES. The file's lines end as the configuration's
// do (CR LF on Windows). A line is
//
//     2026-12-20T23:15:00Z printed job 7 (quick) on "Receipt": Receipt-12, 214 bytes
//
// a UTC time, a short event word, and a text. Callers never pass the token or a receipt's
// content; control characters in the text (a printer's name, a system message) become spaces,
// so one event is always one line, and a line longer than MAX_LINE_BYTES is cut, so the two
// files never hold more than about twice MAX_FILE_BYTES.
//
// The file gets each line whole or not at all: a line is one write, and the part of it that a
// full disk let through is cut off again. A file that ends inside a line (a cut that failed
// too, a crash) gets a line break before the next line. Standard error that can't be written
// (a closed pipe, a full disk) loses its line; the file still gets it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillbarrow::monitor {

class EventLog {
public:
    static constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{1} << 20;
    // Outside texts are already cut to about a kilobyte each where they enter; this bounds the
    // line that holds them. A smaller max_file_bytes bounds it further.
    static constexpr std::size_t MAX_LINE_BYTES = 8 * 1024;

    // Lines go to `standard_error` and, when given, to `file` (its directory is made when
    // missing). A file that can't be written loses its line; standard error still has it.
    explicit EventLog(std::optional<std::filesystem::path> file, std::ostream& standard_error,
                      std::uint64_t max_file_bytes = MAX_FILE_BYTES);

    void write(std::string_view event, std::string_view text);

    const std::optional<std::filesystem::path>& file() const { return file_; }

private:
    void append_to_file(const std::string& line);

    const std::optional<std::filesystem::path> file_;
    std::ostream& standard_error_;
    const std::uint64_t max_file_bytes_;
    const std::size_t max_line_bytes_;
    std::mutex mutex_;  // one line at a time: its writes to both places and the file's rotation
};

// The file beside the configuration: app_dir / "connector.log".
std::filesystem::path log_file_path(const std::filesystem::path& app_dir);

// One log line, with its newline ("\n", as standard error gets it).
std::string log_line(std::chrono::system_clock::time_point time, std::string_view event,
                     std::string_view text);

// The event of a start that didn't get as far as serving; the launcher reads it back from the
// log to say why the connector stopped.
inline constexpr std::string_view START_FAILED_EVENT = "start-failed";

struct LoggedEvent {
    std::string_view event;
    std::string_view text;  // "" when the line has none
};

// The event and text of a line as log_line writes it (without its newline), viewing `line`;
// none for a line of another shape.
std::optional<LoggedEvent> logged_event(std::string_view line);

// A name or text from outside, quoted for a log line or a message: "Receipt".
std::string in_quotes(std::string_view text);

}  // namespace quillbarrow::monitor
