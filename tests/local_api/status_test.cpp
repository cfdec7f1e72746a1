// The status and printer-selection endpoints through a real loopback server, with the CUPS
// printer access running fake lpstat and lp tools.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "json/value.hpp"
#include "platform/system_name.hpp"
#include "printing/transport/printers.hpp"
#include "services.hpp"
#include "support/api_rig.hpp"
#include "support/fake_cups.hpp"
#include "support/fake_services.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::testing {
namespace {

constexpr const char* FOREIGN_ORIGIN = "https://pos.example.net";

class SelectionEndpoints : public ::testing::Test, protected LocalApiRig {};

TEST_F(SelectionEndpoints, StatusWithoutConfigurationListsPrintersAndPlatform) {
    for (const char* target : {"/status", "/quick-status"}) {
        HttpReply reply = get_path(target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << target;
        EXPECT_EQ(reply.body, R"({"success": true, "paired": false, "printer": null, )"
                              R"("printers": ["Counter", "Kitchen-58"], "platform": "Linux"})")
            << target;
    }
    EXPECT_FALSE(std::filesystem::exists(config.path()));
}

TEST_F(SelectionEndpoints, PairedNeedsBridgeIdAndTokenButNotServerUrl) {
    struct Case {
        const char* config;
        const char* paired;
    };
    const std::vector<Case> cases = {
        {R"({"bridge_id": "b-1", "token": "secret"})", "true"},
        {R"({"bridge_id": "b-1", "token": "secret", "server_url": ""})", "true"},
        {R"({"bridge_id": "b-1", "token": "", "server_url": "https://pos.example.com"})", "false"},
        {R"({"token": "secret", "server_url": "https://pos.example.com"})", "false"},
    };
    for (const Case& c : cases) {
        write_file(config.path(), c.config);
        for (const char* target : {"/status", "/quick-status"}) {
            EXPECT_EQ(get_path(target).body, std::string(R"({"success": true, "paired": )") +
                                                 c.paired +
                                                 R"(, "printer": null, "printers": ["Counter", )"
                                                 R"("Kitchen-58"], "platform": "Linux"})")
                << c.config << " " << target;
        }
    }
}

TEST_F(SelectionEndpoints, SelectionsAreTrimmedStoredAndIndependent) {
    HttpReply selected = post_json("/select-printer", R"({"printer_name": "Counter  "})");
    EXPECT_EQ(selected.status, 200);
    EXPECT_EQ(selected.body, R"({"success": true, "printer": "Counter"})");
    EXPECT_EQ(config_text(), "{\n  \"printer_name\": \"Counter\"\n}");

    const std::string listed = R"("printers": ["Counter", "Kitchen-58"], "platform": "Linux"})";
    EXPECT_EQ(get_path("/status").body,
              R"({"success": true, "paired": false, "printer": "Counter", )" + listed);
    EXPECT_EQ(get_path("/quick-status").body,
              R"({"success": true, "paired": false, "printer": null, )" + listed);

    HttpReply quick = post_json("/quick-select-printer", "{\"printer_name\": \"\\tKitchen-58\"}");
    EXPECT_EQ(quick.status, 200);
    EXPECT_EQ(quick.body, R"({"success": true, "printer": "Kitchen-58"})");
    EXPECT_EQ(get_path("/status").body,
              R"({"success": true, "paired": false, "printer": "Counter", )" + listed);
    EXPECT_EQ(get_path("/quick-status").body,
              R"({"success": true, "paired": false, "printer": "Kitchen-58", )" + listed);
    EXPECT_EQ(config_text(),
              "{\n  \"printer_name\": \"Counter\",\n  \"quick_printer_name\": \"Kitchen-58\"\n}");
}

TEST_F(SelectionEndpoints, SelectionKeepsOtherKeysInTheirOrder) {
    write_file(config.path(), R"({"server_url": "https://pos.example.com", "printer_name": "Old", )"
                              R"("bridge_id": "b-1", "token": "secret", "theme": {"dark": true}})");
    ASSERT_EQ(post_json("/select-printer", R"({"printer_name": "Kitchen-58"})").status, 200);
    EXPECT_EQ(config_text(),
              "{\n"
              "  \"server_url\": \"https://pos.example.com\",\n"
              "  \"printer_name\": \"Kitchen-58\",\n"
              "  \"bridge_id\": \"b-1\",\n"
              "  \"token\": \"secret\",\n"
              "  \"theme\": {\n"
              "    \"dark\": true\n"
              "  }\n"
              "}");
}

TEST_F(SelectionEndpoints, RejectedSelectionsLeaveTheFileAsItWas) {
    // CR LF line ends and an unknown key: the file must survive byte for byte.
    const std::string original = "{\r\n  \"printer_name\": \"Counter\",\r\n  \"extra\": 1\r\n}";
    write_file(config.path(), original);

    struct Case {
        const char* name;
        std::string request;  // complete request, for the bodies that format_request can't make
        const char* message;  // nullptr: any non-empty text of a parse failure
    };
    const unsigned short port = server.port();
    auto with_body = [port](std::string_view target, std::string_view body) {
        return format_request(port, "POST", target, {}, body);
    };
    std::vector<Case> cases;
    for (const char* target : {"/select-printer", "/quick-select-printer"}) {
        cases.push_back({"wrong case", with_body(target, R"({"printer_name": "counter"})"),
                         "Printer not found"});
        cases.push_back(
            {"unknown", with_body(target, R"({"printer_name": "Bar"})"), "Printer not found"});
        cases.push_back(
            {"blank", with_body(target, R"({"printer_name": "   "})"), "Printer not found"});
        cases.push_back(
            {"missing", with_body(target, R"({"name": "Counter"})"), "Printer not found"});
        cases.push_back({"no body", format_request(port, "POST", target), nullptr});
        cases.push_back(
            {"array", with_body(target, R"(["Counter"])"), "Request body must be a JSON object"});
        cases.push_back(
            {"string", with_body(target, R"("Counter")"), "Request body must be a JSON object"});
        cases.push_back({"not JSON", with_body(target, R"({"printer_name": )"), nullptr});
        cases.push_back(
            {"not UTF-8", with_body(target, "{\"printer_name\": \"Caf\xe9\"}"), nullptr});
        cases.push_back({"bad length",
                         format_request(port, "POST", target, {{"Content-Length", "ten"}}),
                         nullptr});
    }
    for (const Case& c : cases) {
        HttpReply reply = send_bytes(port, c.request);
        EXPECT_EQ(reply.status, 400) << c.name << "\n" << c.request;
        json::Value body = json::parse(reply.body);
        ASSERT_TRUE(body.is_object()) << c.name;
        ASSERT_NE(body.find("success"), nullptr) << c.name;
        EXPECT_EQ(*body.find("success"), json::Value(false)) << c.name;
        ASSERT_NE(body.find("message"), nullptr) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(reply.body,
                      std::string(R"({"success": false, "message": ")") + c.message + "\"}")
                << c.name;
        } else {
            EXPECT_FALSE(body.find("message")->as_string().empty()) << c.name;
        }
        EXPECT_EQ(config_text(), original) << c.name;
    }
}

TEST_F(SelectionEndpoints, DeselectAddsTheKeyWithAnEmptyValue) {
    write_file(config.path(), R"({"bridge_id": "b-1", "token": "secret"})");

    HttpReply main = post_json("/deselect-printer", "");
    EXPECT_EQ(main.status, 200);
    EXPECT_EQ(main.body, R"({"success": true, "selected": false, "printer": "", )"
                         R"("message": "Quillbarrow printer selection cleared"})");
    HttpReply quick = post_json("/quick-deselect-printer", "");
    EXPECT_EQ(quick.status, 200);
    EXPECT_EQ(quick.body, R"({"success": true, "selected": false, "printer": ""})");

    EXPECT_EQ(config_text(),
              "{\n  \"bridge_id\": \"b-1\",\n  \"token\": \"secret\",\n"
              "  \"printer_name\": \"\",\n  \"quick_printer_name\": \"\"\n}");
    EXPECT_EQ(get_path("/status").body,
              R"({"success": true, "paired": true, "printer": null, )"
              R"("printers": ["Counter", "Kitchen-58"], "platform": "Linux"})");
}

TEST_F(SelectionEndpoints, DeselectClearsOnlyItsOwnSelectionAndIgnoresTheBody) {
    ASSERT_EQ(post_json("/select-printer", R"({"printer_name": "Counter"})").status, 200);
    ASSERT_EQ(post_json("/quick-select-printer", R"({"printer_name": "Counter"})").status, 200);

    // Not JSON: the endpoint reads no body, so this can't fail it.
    EXPECT_EQ(post_json("/quick-deselect-printer", "not json").status, 200);
    EXPECT_EQ(json::write_compact(*json::parse(get_path("/status").body).find("printer")),
              "\"Counter\"");
    EXPECT_TRUE(json::parse(get_path("/quick-status").body).find("printer")->is_null());
}

TEST_F(SelectionEndpoints, VanishedPrinterStaysSelected) {
    ASSERT_EQ(post_json("/select-printer", R"({"printer_name": "Counter"})").status, 200);
    cups.set_printers({"Kitchen-58"});

    EXPECT_EQ(get_path("/status").body,
              R"({"success": true, "paired": false, "printer": "Counter", )"
              R"("printers": ["Kitchen-58"], "platform": "Linux"})");
    // It can't be chosen again, though.
    EXPECT_EQ(post_json("/quick-select-printer", R"({"printer_name": "Counter"})").body,
              R"({"success": false, "message": "Printer not found"})");
}

TEST_F(SelectionEndpoints, WithoutLpstatEverySelectionFailsAndNothingIsWritten) {
    cups.remove_lpstat();

    EXPECT_EQ(json::write_compact(*json::parse(get_path("/status").body).find("printers")), "[]");
    for (const char* target : {"/select-printer", "/quick-select-printer"}) {
        HttpReply reply = post_json(target, R"({"printer_name": "Counter"})");
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_EQ(reply.body, R"({"success": false, "message": "Printer not found"})") << target;
    }
    EXPECT_FALSE(std::filesystem::exists(config.path()));
    EXPECT_FALSE(std::filesystem::exists(config.temp_path()));
}

// Every request that changes the configuration, and the status it answers a storage failure
// with.
struct ChangeRequest {
    const char* target;
    const char* body;
    int status;
};
const std::vector<ChangeRequest> CHANGE_REQUESTS = {
    {"/select-printer", R"({"printer_name": "Kitchen-58"})", 400},
    {"/quick-select-printer", R"({"printer_name": "Kitchen-58"})", 400},
    {"/deselect-printer", "", 500},
    {"/quick-deselect-printer", "", 500},
};

TEST_F(SelectionEndpoints, WriteFailureReportsTheSystemMessageAndKeepsTheFile) {
    const std::string original = "{\n  \"printer_name\": \"Counter\",\n  \"token\": \"secret\"\n}";
    write_file(config.path(), original);
    // A non-empty directory where the temporary twin must be created.
    std::filesystem::create_directory(config.temp_path());
    write_file(config.temp_path() / "keep", "");

    for (const ChangeRequest& c : CHANGE_REQUESTS) {
        HttpReply reply = post_json(c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.target;
        json::Value body = json::parse(reply.body);
        EXPECT_EQ(*body.find("success"), json::Value(false)) << c.target;
        EXPECT_FALSE(body.find("message")->as_string().empty()) << c.target;
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.target;
        EXPECT_EQ(config_text(), original) << c.target;
    }
}

// A file that is there but can't be read (here a device behind a link) once read as empty and
// was replaced by the selection alone.
TEST_F(SelectionEndpoints, UnreadableFileRefusesEveryChangeAndStays) {
    std::filesystem::create_symlink("/dev/null", config.path());
    const std::string message =
        "Cannot read configuration file " + config.path().string() + ": Not a regular file";
    for (const ChangeRequest& c : CHANGE_REQUESTS) {
        HttpReply reply = post_json(c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(*json::parse(reply.body).find("message"), json::Value(message)) << c.target;
        EXPECT_TRUE(std::filesystem::is_symlink(config.path())) << c.target;
    }
}

TEST_F(SelectionEndpoints, ForeignOriginSelectsNothing) {
    const HeaderList foreign = {{"Origin", FOREIGN_ORIGIN}};
    for (const char* target : {"/select-printer", "/quick-select-printer"}) {
        HttpReply reply = post(server.port(), target, R"({"printer_name": "Counter"})", foreign);
        EXPECT_EQ(reply.status, 403) << target;
    }
    for (const char* target : {"/deselect-printer", "/quick-deselect-printer"})
        EXPECT_EQ(post(server.port(), target, "", foreign).status, 403) << target;
    EXPECT_FALSE(std::filesystem::exists(config.path()));
}

}  // namespace
}  // namespace quillbarrow::testing
