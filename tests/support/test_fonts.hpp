#pragma once

// A fontconfig configuration of the test's own, so that what a test draws doesn't depend on
// the machine's fonts: a font directory holding only the font files the test names (linked
// from the system's font directories), and a cache directory of its own. Tests point
// FONTCONFIG_FILE at it before the first text is drawn. POSIX only.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

class TestFonts {
public:
    // Writes the configuration and links each named file ("NotoSans-Regular.ttf") that the
    // system has into its font directory; missing() names the others.
    explicit TestFonts(const std::vector<std::string>& files);

    // The named files that the system lacks, as a reason to skip: "needs NotoSansThai-Regular.ttf
    // (Debian package fonts-noto-core)"; "" when it has them all.
    const std::string& missing() const { return missing_; }

    const std::filesystem::path& config_file() const { return config_file_; }

    // Links one more system font into the font directory, as installing a package would; false
    // when the system lacks it.
    bool add(const std::string& file);

private:
    TempDir root_;
    std::filesystem::path font_dir_;
    std::filesystem::path config_file_;
    std::string missing_;
};

// Where the system keeps a font file of that name, or "" when it has none.
std::filesystem::path system_font_file(const std::string& name);

}  // namespace quillbarrow::testing
