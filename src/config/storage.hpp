#pragma once

// The platform side of the configuration store, and the file algorithms built on it.
//
// Each platform (storage_posix.cpp, storage_windows.cpp) supplies a few small primitives: read
// a bounded regular file, create one private directory, create a file afresh for its owner and
// write it to stable storage, rename over a file, flush a directory. The directory walk and the
// durable replace are written once above them (storage.cpp). Failures are Errors of kind
// storage, whose what() is "<what failed> <path>: <the system's text>" and whose code() is the
// system's (errno, or GetLastError() on Windows). Something missing is told from a failure: a
// read gives FileRead's `missing`, and a thrown missing() has no code().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"
#include "platform/system_error.hpp"

namespace quillbarrow::config::storage {

// --- primitives, one implementation per platform --------------------------------------------

// The line separator the configuration file is written with: "\r\n" on Windows, "\n" elsewhere.
std::string_view line_separator();

// The error of the system call that just failed: errno, or GetLastError() on Windows.
using platform::last_system_error;

// What reading a file found.
struct FileRead {
    enum class Outcome {
        read,       // `bytes` holds the whole file
        missing,    // nothing is there (nor, perhaps, its directory)
        too_large,  // a regular file longer than the limit; nothing was read
        failed,     // something is there but could not be read: `error` says why
    };
    Outcome outcome = Outcome::missing;
    std::string bytes;
    std::error_code error;

    static FileRead failure(std::error_code error) { return FileRead{Outcome::failed, {}, error}; }
};

// Reads `path` when it is a regular file (a symbolic link to one is followed) of at most `limit`
// bytes. Never waits on a FIFO or a device: those, and directories, fail with
// not_a_regular_file() (or the system's "Is a directory"). Each platform opens the file and
// checks what it is; read_to_limit reads it.
FileRead read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Creates one directory, accessible to its owner alone on POSIX systems (inside the user's
// profile on Windows, with its rights). Gives the system's error, or none.
std::error_code create_private_directory(const std::filesystem::path& directory);

// True for the error that creating something gives when something already stands there.
bool is_already_there(const std::error_code& error);

// A file being written, closed when the object goes.
class NewFile {
public:
    // Creates `path` afresh for its owner alone: whatever stood there (a leftover with other
    // permissions, a symbolic link) is removed first, and no link is ever followed.
    static NewFile create(const std::filesystem::path& path);

    NewFile(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    void write(std::string_view bytes);
    // Forces what was written to stable storage.
    void sync();
    // Closes now, reporting a failure that closing reveals.
    void close();

private:
    NewFile(const std::filesystem::path& path, std::intptr_t handle);

    std::filesystem::path path_;
    std::intptr_t handle_;  // a descriptor, or a Windows HANDLE; -1 when closed
};

// Renames `from` over `to`, replacing any file there, and on Windows writes the change through
// to the disk before returning. Gives the system's error, or none.
std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// True for an error that another program holding the file open causes, and that goes away when
// it closes the file (Windows' sharing refusals); never on POSIX systems.
bool is_sharing_refusal(const std::error_code& error);

// Forces the directory's entries (a rename into it) to stable storage where the system needs
// that asked for separately (POSIX); nothing on Windows, whose renames are written through.
void flush_directory(const std::filesystem::path& directory);

// The current user's home directory. Throws missing() when the system names none, and a
// storage Error with the system's code when looking it up fails.
std::filesystem::path home_directory();

// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view utf8);

// A path as UTF-8 text, which never fails to convert (a narrow string may on Windows).
inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// --- written once, above the primitives (storage.cpp) ---------------------------------------

// The error of a file that is neither a regular file nor a directory: "Not a regular file".
std::error_code not_a_regular_file();

// A storage Error whose what() is "<what> <path>: <the error's text>" and whose code() is `error`.
Error failure(std::string_view what, const std::filesystem::path& path,
              const std::error_code& error);

// A storage Error for something the store needs that isn't there: what() is `message`, and the
// code() is none, which tells it from a failure.
Error missing(const std::string& message);

// Runs `attempt` until it gives no error or an error that `retry` declines, sleeping a little
// longer between attempts (from 5 ms up to 100 ms), and no longer than about `budget` in all.
// Gives the last attempt's error.
std::error_code retry_while(const std::function<std::error_code()>& attempt,
                            const std::function<bool(const std::error_code&)>& retry,
                            std::chrono::milliseconds budget);

// How long a sharing refusal is waited out before it counts as a failure.
inline constexpr std::chrono::milliseconds SHARING_RETRY_BUDGET{1000};

// What one read from an open file gave: how many bytes (none at its end), or the system's error.
struct ReadSome {
    std::size_t count = 0;
    std::error_code error;
};

// Reads an open file of `size` bytes (its size when opened) through `read_some`, which puts up
// to `room` bytes at `into`: the whole file when it holds at most `limit` bytes, too_large
// otherwise, even when it grows while it is read; failed with read_some's error.
FileRead read_to_limit(std::uintmax_t size, std::size_t limit,
                       const std::function<ReadSome(char* into, std::size_t room)>& read_some);

// read_regular_file, waiting out sharing refusals.
FileRead read_file(const std::filesystem::path& path, std::size_t limit);

// Creates `directory` and its missing parents, each one it creates private to the owner.
// Existing directories are left as they are.
void create_private_directories(const std::filesystem::path& directory);

// Replaces `target` with `bytes`, durably: they are written to `temp` (created afresh, private
// to the owner) and forced to stable storage, `temp` is renamed over `target`, and the rename
// itself is flushed. With `keep_old_as`, the old `target` is first renamed to that path. A
// sharing refusal is waited out for a moment before it fails. On failure `target` is as it was
// (or, when even restoring it failed, its bytes are at `keep_old_as`) and `temp` is gone.
void replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                  std::string_view bytes,
                  const std::optional<std::filesystem::path>& keep_old_as = std::nullopt);

}  // namespace quillbarrow::config::storage
