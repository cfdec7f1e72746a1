#include "support/test_fonts.hpp"

namespace quillbarrow::testing {
namespace {

// The directories Debian's packages install fonts into.
const char* const SYSTEM_FONT_DIRS[] = {"/usr/share/fonts", "/usr/local/share/fonts"};

std::string package_of(const std::string& file) {
    if (file.starts_with("Liberation")) return "fonts-liberation";
    if (file.starts_with("NotoSansCJK") || file.starts_with("NotoSerifCJK"))
        return "fonts-noto-cjk";
    if (file.starts_with("Noto")) return "fonts-noto-core";
    return "a font package";
}

}  // namespace

std::filesystem::path system_font_file(const std::string& name) {
    for (const char* dir : SYSTEM_FONT_DIRS) {
        std::error_code error;
        for (auto entry = std::filesystem::recursive_directory_iterator(dir, error);
             !error && entry != std::filesystem::recursive_directory_iterator();
             entry.increment(error)) {
            if (entry->path().filename() == name) return entry->path();
        }
    }
    return {};
}

TestFonts::TestFonts(const std::vector<std::string>& files)
    : font_dir_(root_ / "fonts"), config_file_(root_ / "fonts.conf") {
    std::filesystem::create_directories(font_dir_);
    std::filesystem::create_directories(root_ / "cache");
    for (const std::string& file : files) {
        if (add(file)) continue;
        missing_ += (missing_.empty() ? "needs " : ", ") + file + " (Debian package " +
                    package_of(file) + ")";
    }
    write_file(config_file_,
               "<?xml version=\"1.0\"?>\n"
               "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
               "<fontconfig>\n  <dir>" +
                   font_dir_.string() + "</dir>\n  <cachedir>" + (root_ / "cache").string() +
                   "</cachedir>\n</fontconfig>\n");
}

bool TestFonts::add(const std::string& file) {
    const std::filesystem::path found = system_font_file(file);
    if (found.empty()) return false;
    std::filesystem::create_symlink(found, font_dir_ / file);
    return true;
}

}  // namespace quillbarrow::testing
