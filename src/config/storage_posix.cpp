#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "config/remove_on_failure.hpp"
#include "config/storage.hpp"

namespace quillbarrow::config::storage {

namespace {

constexpr mode_t OWNER_ONLY_FILE = 0600;
constexpr mode_t OWNER_ONLY_DIRECTORY = 0700;

std::runtime_error system_failure(std::string_view what, const std::filesystem::path& path,
                                  int error) {
    return std::runtime_error(std::string(what) + " " + path.string() + ": " +
                              std::generic_category().message(error));
}

std::runtime_error write_failure(const std::filesystem::path& path, int error) {
    return system_failure("Cannot write configuration file", path, error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes now and reports the error close gives (0 when none); the descriptor is gone either
    // way.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

bool names_directory(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw write_failure(path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::string_view line_separator() {
    return "\n";
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0) return bytes;
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

void create_private_directories(const std::filesystem::path& directory) {
    if (names_directory(directory)) return;
    std::filesystem::path prefix = directory.root_path();
    for (const std::filesystem::path& part : directory.relative_path()) {
        if (part.empty()) continue;  // a trailing separator
        prefix /= part;
        if (names_directory(prefix)) continue;
        if (::mkdir(prefix.c_str(), OWNER_ONLY_DIRECTORY) != 0) {
            const int error = errno;
            // Another process may have made it meanwhile. A non-directory in the middle makes the
            // next mkdir fail with the system's own reason.
            if (error == EEXIST && (names_directory(prefix) || prefix != directory)) continue;
            throw system_failure("Cannot create configuration directory", prefix, error);
        }
        // The umask may have narrowed the mode; set it exactly.
        if (::chmod(prefix.c_str(), OWNER_ONLY_DIRECTORY) != 0) {
            throw system_failure("Cannot create configuration directory", prefix, errno);
        }
    }
}

void replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                  std::string_view bytes) {
    // Never reuse a leftover twin: whatever stands there (a file with other permissions, a
    // symbolic link) goes first, and the new one is created exclusively without following links.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) throw write_failure(temp, errno);

    FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               OWNER_ONLY_FILE));
    if (!file.valid()) throw write_failure(temp, errno);
    RemoveOnFailure cleanup(temp);

    if (::fchmod(file.get(), OWNER_ONLY_FILE) != 0) throw write_failure(temp, errno);
    write_all(file.get(), bytes, temp);
    if (const int error = file.close(); error != 0) throw write_failure(temp, error);

    if (::rename(temp.c_str(), target.c_str()) != 0) {
        throw system_failure("Cannot replace configuration file", target, errno);
    }
    cleanup.release();
}

std::optional<std::string> appdata_variable() {
    // Only Windows keeps the configuration under APPDATA.
    return std::nullopt;
}

std::filesystem::path home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;

    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            throw std::runtime_error("Cannot find the home directory");
        }
        return found->pw_dir;
    }
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

}  // namespace quillbarrow::config::storage
