#include "monitor/event_log.hpp"

#include <fstream>
#include <ostream>
#include <system_error>
#include <utility>

#include "config/storage.hpp"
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

}  // namespace

EventLog::EventLog(std::optional<std::filesystem::path> file, std::ostream& standard_error,
                   std::uint64_t max_file_bytes)
    : file_(std::move(file)), standard_error_(standard_error), max_file_bytes_(max_file_bytes) {}

void EventLog::write(std::string_view event, std::string_view text) {
    const std::string line = log_line(std::chrono::system_clock::now(), event, text);
    std::lock_guard lock(mutex_);
    standard_error_ << line << std::flush;
    if (file_) append_to_file(file_line(line));
}

void EventLog::append_to_file(const std::string& line) {
    try {
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(*file_, error);
        if (!error && size + line.size() > max_file_bytes_) {
            std::filesystem::path older = *file_;
            older += ".1";
            // On failure the file grows on; the next line tries again.
            (void)config::storage::rename_replacing(*file_, older);
        } else if (error) {
            config::storage::create_private_directories(file_->parent_path());
        }
        std::ofstream out(*file_, std::ios::binary | std::ios::app);
        out << line;
        out.close();
        std::filesystem::permissions(
            *file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, error);
    } catch (const std::exception&) {
        // The log must never fail what it records.
    }
}

std::filesystem::path log_file_path(const std::filesystem::path& app_dir) {
    return app_dir / "connector.log";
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
