#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "config/remove_on_failure.hpp"
#include "config/storage.hpp"
#include "text/wide_text.hpp"

namespace quillbarrow::config::storage {

namespace {

std::runtime_error system_failure(std::string_view what, const std::filesystem::path& path,
                                  DWORD error) {
    return std::runtime_error(std::string(what) + " " + path_to_utf8(path) + ": " +
                              text::system_message(error));
}

std::runtime_error write_failure(const std::filesystem::path& path, DWORD error) {
    return system_failure("Cannot write configuration file", path, error);
}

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

    // Closes now and reports the error (0 when none); the handle is gone either way.
    DWORD close() {
        const BOOL closed = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed ? 0 : ::GetLastError();
    }

private:
    HANDLE handle_;
};

bool names_directory(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An environment variable; nothing when it isn't set.
std::optional<std::wstring> environment_variable(const wchar_t* name) {
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD needed =
            ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (needed == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (needed < value.size()) {
            value.resize(needed);
            return value;
        }
        value.resize(needed);  // needed counts the terminating null here
    }
}

}  // namespace

std::string_view line_separator() {
    return "\r\n";
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) return std::nullopt;
        if (count == 0) return bytes;
        bytes.append(buffer, count);
    }
}

void create_private_directories(const std::filesystem::path& directory) {
    // Directories inside the user's profile take its access rights.
    if (names_directory(directory)) return;
    std::filesystem::path prefix = directory.root_path();
    for (const std::filesystem::path& part : directory.relative_path()) {
        if (part.empty()) continue;
        prefix /= part;
        if (names_directory(prefix)) continue;
        if (!::CreateDirectoryW(prefix.c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_ALREADY_EXISTS && (names_directory(prefix) || prefix != directory)) {
                continue;
            }
            throw system_failure("Cannot create configuration directory", prefix, error);
        }
    }
}

void replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                  std::string_view bytes) {
    // A leftover twin is removed and the new one created afresh; CREATE_NEW never opens an
    // existing file or follows a link.
    if (!::DeleteFileW(temp.c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) throw write_failure(temp, error);
    }
    FileHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw write_failure(temp, ::GetLastError());
    RemoveOnFailure cleanup(temp);

    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
            throw write_failure(temp, ::GetLastError());
        }
        bytes.remove_prefix(written);
    }
    if (const DWORD error = file.close(); error != 0) throw write_failure(temp, error);

    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw system_failure("Cannot replace configuration file", target, ::GetLastError());
    }
    cleanup.release();
}

std::optional<std::string> appdata_variable() {
    const std::optional<std::wstring> appdata = environment_variable(L"APPDATA");
    if (!appdata) return std::nullopt;
    return text::to_utf8(*appdata);
}

std::filesystem::path home_directory() {
    if (auto profile = environment_variable(L"USERPROFILE"); profile && !profile->empty()) {
        return *profile;
    }
    auto drive = environment_variable(L"HOMEDRIVE");
    auto home_path = environment_variable(L"HOMEPATH");
    if (drive && home_path && !home_path->empty()) return *drive + *home_path;
    throw std::runtime_error("Cannot find the home directory");
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(text::to_wide(utf8));
}

}  // namespace quillbarrow::config::storage
