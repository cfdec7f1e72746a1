// The built connector on a system whose fonts draw Latin letters only (a font configuration of
// the test's own), printing through the real lp to a private scheduler: a raster sample in
// Hindi and Tamil still prints, and its answer, its record in /jobs, its line in connector.log
// and the status page say which characters no font draws.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "json/value.hpp"
#include "support/connector_process.hpp"
#include "support/escpos_pictures.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/private_cupsd.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fonts.hpp"

namespace quillbarrow::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr unsigned short CONNECTOR_PORT = 8765;

// The sample's Hindi and Tamil, each character once in the order the receipt has them.
const std::string WARNING = "no font draws: चायलस्ीनमते (Devanagari), தேநீர்வணகம (Tamil)";

bool health_answers() {
    try {
        return get(CONNECTOR_PORT, "/health").status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(FontWarning, ASampleInScriptsNoFontDrawsPrintsAndSaysWhichCharactersAreMissing) {
    TestFonts fonts({"LiberationSans-Regular.ttf"});
    if (!fonts.missing().empty()) GTEST_SKIP() << fonts.missing();
    PrivateCupsd cupsd;
    const std::filesystem::path paper = cupsd.add_raw_queue("Counter");
    TempDir home;
    const std::filesystem::path output = home / "output.txt";
    ConnectorProcess connector(
        {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "CUPS_SERVER=" + cupsd.server(),
         "LC_ALL=C", "FONTCONFIG_FILE=" + fonts.config_file().string()},
        output);
    ASSERT_TRUE(eventually([&] { return !connector.running() || health_answers(); }))
        << read_file(output);
    ASSERT_TRUE(connector.running()) << "port 8765 is held by another process";

    ASSERT_EQ(post(CONNECTOR_PORT, "/printer-settings",
                   R"({"printer_name": "Counter", "text": "raster"})")
                  .status,
              200);
    const HttpReply sample =
        post(CONNECTOR_PORT, "/printer-sample", R"({"printer_name": "Counter"})");
    EXPECT_EQ(sample.status, 200);
    EXPECT_EQ(
        json::parse(sample.body),
        json::parse(R"({"success": true, "printer": "Counter", "warning": ")" + WARNING + "\"}"));
    // It printed all the same, its Hindi and Tamil as boxes.
    const std::string printed = cupsd.wait_for_output(paper);
    EXPECT_THAT(printed, HasSubstr("Quillbarrow"));
    EXPECT_GE(stream_pictures(printed).size(), 5u);

    const json::Value jobs = json::parse(get(CONNECTOR_PORT, "/jobs").body);
    const json::Object& job = jobs.find("jobs")->as_array().at(0).as_object();
    EXPECT_EQ(job.find("source")->as_string(), "sample");
    EXPECT_EQ(job.find("warning")->as_string(), WARNING);

    // Once the scheduler has printed it, the log's line for it carries the warning.
    const std::filesystem::path log = home / ".config/quillbarrow/printer-connector/connector.log";
    std::string logged;
    EXPECT_TRUE(eventually(
        [&] {
            logged = std::filesystem::exists(log) ? read_file(log) : "";
            return logged.find(" printed job 1 (sample)") != std::string::npos;
        },
        30s))
        << logged;
    EXPECT_THAT(logged, HasSubstr(" bytes; " + WARNING + "\n"));

    const HttpReply page = get(CONNECTOR_PORT, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("<span class=\"warn\">" + WARNING + "</span>"));
}

}  // namespace
}  // namespace quillbarrow::testing
