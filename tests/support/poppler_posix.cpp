#include "support/poppler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

std::string poppler(const std::string& tool, std::string_view pdf) {
    TempDir dir;
    write_file(dir / "document.pdf", pdf);
    std::vector<std::string> arguments = {tool, (dir / "document.pdf").string()};
    if (tool == "pdftotext") arguments.insert(arguments.end(), {"-layout", "-"});
    const platform::ProcessResult result =
        platform::run_process(arguments, {}, std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 0) << tool << ": " << result.standard_error;
    return result.standard_output;
}

}  // namespace quillbarrow::testing
