#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "config/storage.hpp"
#include "platform/environment.hpp"
#include "platform/file_descriptor.hpp"

namespace quillbarrow::config::storage {

namespace {

constexpr mode_t OWNER_ONLY_FILE = 0600;
constexpr mode_t OWNER_ONLY_DIRECTORY = 0700;

std::error_code system_error_code(int error) {
    return std::error_code(error, std::generic_category());
}

using platform::FileDescriptor;

int as_descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

std::string_view line_separator() {
    return "\n";
}

FileRead read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer. The descriptor's own type is checked
    // before anything is read, so a link may point anywhere without harm.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open()) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return {};
        return FileRead::failure(system_error_code(error));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return FileRead::failure(last_system_error());
    if (S_ISDIR(status.st_mode)) return FileRead::failure(system_error_code(EISDIR));
    if (!S_ISREG(status.st_mode)) return FileRead::failure(not_a_regular_file());

    const auto read_some = [&](char* into, std::size_t room) {
        for (;;) {
            const ssize_t count = ::read(file.get(), into, room);
            if (count >= 0) return ReadSome{static_cast<std::size_t>(count), {}};
            if (errno != EINTR) return ReadSome{0, last_system_error()};
        }
    };
    return read_to_limit(static_cast<std::uintmax_t>(status.st_size), limit, read_some);
}

std::error_code create_private_directory(const std::filesystem::path& directory) {
    if (::mkdir(directory.c_str(), OWNER_ONLY_DIRECTORY) != 0) return last_system_error();
    // The umask may have narrowed the mode; set it exactly.
    if (::chmod(directory.c_str(), OWNER_ONLY_DIRECTORY) != 0) return last_system_error();
    return {};
}

bool is_already_there(const std::error_code& error) {
    return error == std::errc::file_exists;
}

NewFile NewFile::create(const std::filesystem::path& path) {
    // Never reuse a leftover: whatever stands there goes first, and the new file is created
    // exclusively without following links.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw failure("Cannot write configuration file", path, last_system_error());
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OWNER_ONLY_FILE);
    if (fd < 0) throw failure("Cannot write configuration file", path, last_system_error());
    NewFile file(path, fd);
    // The umask may have narrowed the mode; set it exactly.
    if (::fchmod(fd, OWNER_ONLY_FILE) != 0) {
        throw failure("Cannot write configuration file", path, last_system_error());
    }
    return file;
}

NewFile::NewFile(const std::filesystem::path& path, std::intptr_t handle)
    : path_(path), handle_(handle) {}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

NewFile::~NewFile() {
    if (handle_ >= 0) ::close(as_descriptor(handle_));
}

void NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(as_descriptor(handle_), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw failure("Cannot write configuration file", path_, last_system_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void NewFile::sync() {
    int result = -1;
#ifdef F_FULLFSYNC
    // macOS: fsync reaches the drive but not past its cache; F_FULLFSYNC does, where supported.
    result = ::fcntl(as_descriptor(handle_), F_FULLFSYNC);
#endif
    if (result != 0) result = ::fsync(as_descriptor(handle_));
    if (result != 0) throw failure("Cannot write configuration file", path_, last_system_error());
}

void NewFile::close() {
    const int result = ::close(as_descriptor(std::exchange(handle_, -1)));
    if (result != 0) throw failure("Cannot write configuration file", path_, last_system_error());
}

std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_system_error();
    return {};
}

bool is_sharing_refusal(const std::error_code&) {
    return false;
}

void flush_directory(const std::filesystem::path& directory) {
    FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.is_open() || ::fsync(handle.get()) != 0) {
        const int error = errno;
        // Some file systems have no way to flush a directory; their renames are as durable as
        // they get.
        if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) return;
        throw failure("Cannot flush configuration directory", directory, system_error_code(error));
    }
}

std::filesystem::path home_directory() {
    if (auto home = platform::environment_variable("HOME"); home && !home->empty()) return *home;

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
        // A lookup that fails keeps the system's error; no entry at all is missing.
        if (error != 0) {
            throw Error(ErrorKind::storage, "Cannot find the home directory",
                        system_error_code(error));
        }
        if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            throw missing("Cannot find the home directory");
        }
        return found->pw_dir;
    }
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

}  // namespace quillbarrow::config::storage
