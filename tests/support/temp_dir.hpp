#pragma once

// Small helpers shared by the tests: temporary directories, files, fake tools on PATH and
// scoped environment variables.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbarrow::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// Writes an executable shell script (mode 0755) with a "#!/bin/sh" line before `body`.
void write_script(const std::filesystem::path& path, std::string_view body);

// Sets (or with nullopt unsets) an environment variable, restoring the old value on exit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// PATH with `dir` in front of the current PATH.
std::string path_with(const std::filesystem::path& dir);

}  // namespace quillbarrow::testing
