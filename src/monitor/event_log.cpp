#include "monitor/event_log.hpp"

#include <algorithm>
#include <ostream>
#include <system_error>
#include <utility>

#include "config/storage.hpp"
#include "monitor/log_file.hpp"
#include "text/bounded.hpp"
#include "text/time_text.hpp"

namespace quillbarrow::monitor {
namespace {

// Control characters (C0, DEL) become spaces. Bytes of multi-byte UTF-8 are left alone.
std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    return line;
}

// A log line as the file holds it: ending in the system's line separator, as the configuration
// beside it does (CR LF on Windows, where standard error, a text stream, makes its own).
std::string file_line(std::string_view line) {
    std::string text(line.substr(0, line.size() - 1));
    text += config::storage::line_separator();
    return text;
}

// The line without its line break cut to `max_bytes` in all, the break put back.
std::string within(std::string line, std::size_t max_bytes) {
    if (line.size() <= max_bytes || max_bytes == 0) return line;
    line.pop_back();
    return text::bounded(line, max_bytes - 1) + '\n';
}

// Opens the log file, making its directory first when that is missing.
LogFile open_log_file(const std::filesystem::path& path) {
    try {
        return LogFile(path);
    } catch (const std::system_error&) {
        std::error_code error;
        if (std::filesystem::is_directory(path.parent_path(), error)) throw;
        config::storage::create_private_directories(path.parent_path());
        return LogFile(path);
    }
}

// Appends `line` whole or not at all, on a line of its own.
void append_whole_line(LogFile& file, std::string_view line) {
    const std::uint64_t size = file.size();
    std::string bytes;
    if (size > 0 && file.byte_at(size - 1) != '\n') bytes += config::storage::line_separator();
    bytes += line;
    std::size_t written = 0;
    try {
        written = file.append(bytes);
    } catch (const std::system_error&) {
        // Windows may have written part of it before failing.
    }
    // A cut that fails too leaves a partial line, which the next line's break closes.
    if (written != bytes.size()) file.truncate(size);
}

}  // namespace

EventLog::EventLog(std::optional<std::filesystem::path> file, std::ostream& standard_error,
                   std::uint64_t max_file_bytes)
    : file_(std::move(file)),
      standard_error_(standard_error),
      max_file_bytes_(max_file_bytes),
      max_line_bytes_(
          static_cast<std::size_t>(std::min<std::uint64_t>(MAX_LINE_BYTES, max_file_bytes))) {}

void EventLog::write(std::string_view event, std::string_view text) {
    const std::string line =
        within(log_line(std::chrono::system_clock::now(), event, text), max_line_bytes_);
    std::lock_guard lock(mutex_);
    standard_error_ << line << std::flush;
    // A failed write is dropped; the stream is made good again, so that the next line tries
    // anew (standard error on a disk that has room again).
    if (!standard_error_) standard_error_.clear();
    if (file_) append_to_file(file_line(line));
}

void EventLog::append_to_file(const std::string& line) {
    try {
        std::optional<LogFile> file(open_log_file(*file_));
        // A line break may go before the line (append_whole_line).
        const std::size_t line_break = config::storage::line_separator().size();
        if (file->size() + line_break + line.size() > max_file_bytes_) {
            file.reset();
            std::filesystem::path older = *file_;
            older += ".1";
            // On failure the file grows on; the next line tries again.
            (void)config::storage::rename_replacing(*file_, older);
            file.emplace(open_log_file(*file_));
        }
        append_whole_line(*file, line);
    } catch (const std::exception&) {
        // The log must never fail what it records.
    }
}

std::filesystem::path log_file_path(const std::filesystem::path& app_dir) {
    return app_dir / "connector.log";
}

std::optional<LoggedEvent> logged_event(std::string_view line) {
    // "2026-12-20T23:15:00Z EVENT TEXT", the time as text::utc_time writes it.
    constexpr std::size_t TIME_LENGTH = std::string_view("2026-12-20T23:15:00Z").size();
    if (line.size() <= TIME_LENGTH + 1 || line[TIME_LENGTH - 1] != 'Z' ||
        line[TIME_LENGTH] != ' ') {
        return std::nullopt;
    }
    line.remove_prefix(TIME_LENGTH + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return LoggedEvent{line, {}};
    return LoggedEvent{line.substr(0, space), line.substr(space + 1)};
}

std::string log_line(std::chrono::system_clock::time_point time, std::string_view event,
                     std::string_view text) {
    std::string line = text::utc_time(time);
    line += ' ';
    line += one_line(event);
    if (!text.empty()) {
        line += ' ';
        line += one_line(text);
    }
    line += '\n';
    return line;
}

std::string in_quotes(std::string_view text) {
    std::string result = "\"";
    result += text;
    result += '"';
    return result;
}

}  // namespace quillbarrow::monitor
