#include "support/poppler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <vector>

#include "platform/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

namespace {

std::string run_poppler(const std::string& tool, std::string_view pdf,
                        const std::vector<std::string>& options) {
    TempDir dir;
    write_file(dir / "document.pdf", pdf);
    std::vector<std::string> arguments = {tool, (dir / "document.pdf").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const platform::ProcessResult result =
        platform::run_process(arguments, {}, std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 0) << tool << ": " << result.standard_error;
    return result.standard_output;
}

}  // namespace

std::string poppler(const std::string& tool, std::string_view pdf) {
    if (tool == "pdftotext") return run_poppler(tool, pdf, {"-layout", "-"});
    return run_poppler(tool, pdf, {});
}

std::string pdf_page_text(std::string_view pdf, int page) {
    const std::string number = std::to_string(page);
    return run_poppler("pdftotext", pdf, {"-layout", "-f", number, "-l", number, "-"});
}

std::vector<PdfWord> pdf_words(std::string_view pdf) {
    const std::string document = run_poppler("pdftotext", pdf, {"-bbox", "-"});
    static const std::regex element(
        R"re(<page |<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<PdfWord> words;
    int page = 0;
    for (std::sregex_iterator it(document.begin(), document.end(), element), end; it != end; ++it) {
        if (!(*it)[1].matched) {
            ++page;
            continue;
        }
        words.push_back({(*it)[5].str(), std::stod((*it)[1].str()), std::stod((*it)[3].str()),
                         std::stod((*it)[2].str()), std::stod((*it)[4].str()), page});
    }
    return words;
}

}  // namespace quillbarrow::testing
