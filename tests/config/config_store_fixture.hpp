#pragma once

// What the configuration store's tests share on every system.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/storage.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::config {

// A configuration directory inside a fresh temporary directory, not yet created.
class ConfigStoreTest : public ::testing::Test {
protected:
    testing::TempDir temp;
    ConfigFile file{temp / "app"};

    void write_config(std::string_view bytes) {
        std::filesystem::create_directories(file.app_dir());
        testing::write_file(file.path(), bytes);
    }
};

// `text` written with LF line breaks, as the configuration file holds it on this system: with
// CR LF on Windows. Each platform's own tests check the bytes themselves.
inline std::string as_saved(std::string_view text) {
    std::string saved;
    for (const char c : text) {
        if (c == '\n') {
            saved += storage::line_separator();
        } else {
            saved += c;
        }
    }
    return saved;
}

// The copies of unreadable files that updates kept aside in `directory`, oldest first.
inline std::vector<std::filesystem::path> kept_copies_in(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with("config.json.unreadable-")) {
            copies.push_back(entry.path());
        }
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

}  // namespace quillbarrow::config
