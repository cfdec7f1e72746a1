#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "config/storage.hpp"
#include "platform/environment.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"

namespace quillbarrow::config::storage {

namespace {

using platform::windows_category;
using platform::windows_error;

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) ::CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::string_view line_separator() {
    return "\r\n";
}

FileRead read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    // Readers share everything, so that a save may replace the file while it is open here.
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return FileRead::failure(windows_error(error));
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileRead::failure(not_a_regular_file());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return FileRead::failure(last_system_error());

    const auto read_some = [&](char* into, std::size_t room) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
        DWORD count = 0;
        if (!::ReadFile(file.get(), into, wanted, &count, nullptr)) {
            return ReadSome{0, last_system_error()};
        }
        return ReadSome{count, {}};
    };
    return read_to_limit(static_cast<std::uintmax_t>(size.QuadPart), limit, read_some);
}

std::error_code create_private_directory(const std::filesystem::path& directory) {
    // Directories inside the user's profile take its access rights.
    if (!::CreateDirectoryW(directory.c_str(), nullptr)) return last_system_error();
    return {};
}

bool is_already_there(const std::error_code& error) {
    return error.category() == windows_category() &&
           (error.value() == ERROR_ALREADY_EXISTS || error.value() == ERROR_FILE_EXISTS);
}

NewFile NewFile::create(const std::filesystem::path& path) {
    // A leftover is removed and the new file created afresh; CREATE_NEW never opens an existing
    // file or follows a link.
    if (!::DeleteFileW(path.c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            throw failure("Cannot write configuration file", path, windows_error(error));
        }
    }
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw failure("Cannot write configuration file", path, last_system_error());
    }
    return NewFile(path, reinterpret_cast<std::intptr_t>(handle));
}

NewFile::NewFile(const std::filesystem::path& path, std::intptr_t handle)
    : path_(path), handle_(handle) {}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

NewFile::~NewFile() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

void NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) {
            throw failure("Cannot write configuration file", path_, last_system_error());
        }
        bytes.remove_prefix(written);
    }
}

void NewFile::sync() {
    if (!::FlushFileBuffers(as_handle(handle_))) {
        throw failure("Cannot write configuration file", path_, last_system_error());
    }
}

void NewFile::close() {
    if (!::CloseHandle(as_handle(std::exchange(handle_, -1)))) {
        throw failure("Cannot write configuration file", path_, last_system_error());
    }
}

std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_system_error();
    }
    return {};
}

bool is_sharing_refusal(const std::error_code& error) {
    return error.category() == windows_category() &&
           (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION);
}

void flush_directory(const std::filesystem::path&) {
    // MOVEFILE_WRITE_THROUGH has already written the rename to the disk.
}

std::filesystem::path home_directory() {
    using platform::environment_variable;
    if (auto profile = environment_variable("USERPROFILE"); profile && !profile->empty()) {
        return path_from_utf8(*profile);
    }
    auto drive = environment_variable("HOMEDRIVE");
    auto home_path = environment_variable("HOMEPATH");
    if (drive && home_path && !home_path->empty()) return path_from_utf8(*drive + *home_path);
    throw missing("Cannot find the home directory");
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(platform::to_wide(utf8));
}

}  // namespace quillbarrow::config::storage
