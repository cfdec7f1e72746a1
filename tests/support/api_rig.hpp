#pragma once

// The page's API as a test sees it: the real server on a free loopback port, the real CUPS
// printer access running fake lpstat/lp, and a configuration in a temporary directory.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/system_name.hpp"
#include "printing/transport/printers.hpp"
#include "services.hpp"
#include "support/fake_cups.hpp"
#include "support/fake_services.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::testing {

struct LocalApiRig {
    FakeCups cups{{"Counter", "Kitchen-58"}};
    ScopedEnv path{"PATH", cups.path()};
    ScopedEnv cups_server{"CUPS_SERVER", cups.server()};
    TempDir app_dir;
    config::ConfigFile config{app_dir.path()};
    std::unique_ptr<printing::PrinterAccess> printers = printing::make_system_printers();
    FakeHttpClient no_network;
    Services services{config, *printers, no_network, platform::system_name()};
    TestServer server{services};

    HttpReply get_path(std::string_view target) { return get(server.port(), target); }
    HttpReply post_json(std::string_view target, std::string_view body,
                        const HeaderList& headers = {}) {
        return post(server.port(), target, body, headers);
    }
    std::string config_text() const { return read_file(config.path()); }
};

}  // namespace quillbarrow::testing
