#pragma once

// Everything a cloud-link test needs: a configuration in a temporary directory, recording
// printers, the real HTTP client and a print-bridge service on loopback.

#include <memory>
#include <string>

#include "cloud/http_client.hpp"
#include "config/config.hpp"
#include "services.hpp"
#include "support/bridge_service.hpp"
#include "support/fake_printers.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

inline constexpr const char* TEST_BRIDGE_ID = "bridge-7";
inline constexpr const char* TEST_TOKEN = "tok-9f8e7d-secret";

struct CloudRig {
    NoProxyEnvironment direct;
    TempDir dir;
    config::ConfigFile config{dir.path() / "app"};
    FakePrinters printers{{"Front Counter", "Kitchen"}};
    std::unique_ptr<cloud::HttpClient> http = cloud::make_system_http_client();
    BridgeService service;
    Services services{config, printers, *http, "Linux"};

    void write_config(const json::Object& object) { config::save_config(config, object); }

    // Paired with the service, optionally with a main printer.
    void pair(const std::string& printer_name = "") {
        json::Object object{{"server_url", service.base_url()},
                            {"bridge_id", TEST_BRIDGE_ID},
                            {"token", TEST_TOKEN}};
        if (!printer_name.empty()) object.set("printer_name", printer_name);
        write_config(object);
    }

    std::string config_text() const {
        return std::filesystem::exists(config.path()) ? read_file(config.path()) : "";
    }
};

}  // namespace quillbarrow::testing
