#include "config/storage.hpp"

#include <algorithm>
#include <thread>

namespace quillbarrow::config::storage {

namespace {

// Errors of the store's own, beside the system's.
class StorageCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "configuration storage"; }
    std::string message(int) const override { return "Not a regular file"; }
};

const StorageCategory& storage_category() {
    static const StorageCategory category;
    return category;
}

// Removes a half-written file on scope exit unless released, so a failed save leaves no twin.
class RemoveOnFailure {
public:
    explicit RemoveOnFailure(const std::filesystem::path& path) : path_(path) {}
    ~RemoveOnFailure() {
        if (!armed_) return;
        std::error_code ignored;  // the save's own failure is the one reported
        std::filesystem::remove(path_, ignored);
    }
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;

    void release() { armed_ = false; }

private:
    const std::filesystem::path& path_;
    bool armed_ = true;
};

bool names_directory(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// A rename, with another program's brief hold on either file waited out.
std::error_code patient_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return retry_while([&] { return rename_replacing(from, to); }, is_sharing_refusal,
                       SHARING_RETRY_BUDGET);
}

}  // namespace

std::error_code not_a_regular_file() {
    return std::error_code(1, storage_category());
}

Error failure(std::string_view what, const std::filesystem::path& path,
              const std::error_code& error) {
    return system_failure(ErrorKind::storage, std::string(what) + " " + path_to_utf8(path), error);
}

Error missing(const std::string& message) {
    return Error(ErrorKind::storage, message);
}

std::error_code retry_while(const std::function<std::error_code()>& attempt,
                            const std::function<bool(const std::error_code&)>& retry,
                            std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::chrono::milliseconds pause{5};
    for (;;) {
        const std::error_code error = attempt();
        if (!error || !retry(error)) return error;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return error;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{100});
    }
}

FileRead read_to_limit(std::uintmax_t size, std::size_t limit,
                       const std::function<ReadSome(char* into, std::size_t room)>& read_some) {
    FileRead result;
    result.outcome = FileRead::Outcome::too_large;
    if (size > limit) return result;
    // Room for the size it has and one byte more, to see it end; it may grow while it is read,
    // and one byte past the limit is enough to know.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit) return result;
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        }
        const ReadSome read = read_some(bytes.data() + filled, bytes.size() - filled);
        if (read.error) return FileRead::failure(read.error);
        if (read.count == 0) break;
        filled += read.count;
    }
    bytes.resize(filled);
    result.outcome = FileRead::Outcome::read;
    result.bytes = std::move(bytes);
    return result;
}

FileRead read_file(const std::filesystem::path& path, std::size_t limit) {
    FileRead result;
    retry_while(
        [&] {
            result = read_regular_file(path, limit);
            return result.outcome == FileRead::Outcome::failed ? result.error : std::error_code();
        },
        is_sharing_refusal, SHARING_RETRY_BUDGET);
    return result;
}

void create_private_directories(const std::filesystem::path& directory) {
    if (names_directory(directory)) return;
    std::filesystem::path prefix = directory.root_path();
    for (const std::filesystem::path& part : directory.relative_path()) {
        if (part.empty()) continue;  // a trailing separator
        prefix /= part;
        if (names_directory(prefix)) continue;
        const std::error_code error = create_private_directory(prefix);
        if (!error) continue;
        // Another process may have made it meanwhile. A non-directory in the middle makes the
        // next creation fail with the system's own reason.
        if (is_already_there(error) && (names_directory(prefix) || prefix != directory)) continue;
        throw failure("Cannot create configuration directory", prefix, error);
    }
}

void replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                  std::string_view bytes, const std::optional<std::filesystem::path>& keep_old_as) {
    NewFile file = NewFile::create(temp);
    RemoveOnFailure cleanup(temp);
    file.write(bytes);
    file.sync();
    file.close();
    if (keep_old_as) {
        if (const std::error_code error = patient_rename(target, *keep_old_as)) {
            throw failure("Cannot keep the configuration file as", *keep_old_as, error);
        }
    }
    if (const std::error_code error = patient_rename(temp, target)) {
        // Put the old file back; should even that fail, its bytes stay where they were kept.
        if (keep_old_as) patient_rename(*keep_old_as, target);
        throw failure("Cannot replace configuration file", target, error);
    }
    cleanup.release();
    flush_directory(target.parent_path());
}

}  // namespace quillbarrow::config::storage
