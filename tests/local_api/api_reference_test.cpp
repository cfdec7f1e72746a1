// docs/api.md against the routing table: its endpoint table lists every route and nothing
// else, and says how each route's failures are answered.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "local_api/http.hpp"

namespace quillbarrow::local_api {
namespace {

struct DocumentedRoute {
    std::string failures;  // the table's Failures column
};

// The rows of the "## Endpoints" table whose first cell is `METHOD /path`, by "METHOD /path".
std::map<std::string, DocumentedRoute> documented_routes(const std::string& reference) {
    std::map<std::string, DocumentedRoute> routes;
    std::istringstream lines(reference);
    bool in_section = false;
    const std::regex route_row(R"(^\| `((GET|POST) /[^` ]*)` \|[^|]*\|[^|]*\| (.*) \|$)");
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## ")) in_section = line == "## Endpoints";
        std::smatch match;
        if (in_section && std::regex_match(line, match, route_row)) {
            EXPECT_TRUE(routes.emplace(match[1], DocumentedRoute{match[3]}).second)
                << match[1] << " is listed twice";
        }
    }
    return routes;
}

TEST(ApiReference, ListsEveryRouteAndHowItsFailuresAreAnswered) {
    const std::filesystem::path path =
        std::filesystem::path(QUILLBARROW_TEST_SOURCE_DIR) / "docs" / "api.md";
    std::ifstream file(path, std::ios::binary);
    if (!file) GTEST_SKIP() << "the source tree's docs/api.md can't be read here";
    std::ostringstream text;
    text << file.rdbuf();
    std::map<std::string, DocumentedRoute> documented = documented_routes(text.str());

    const Router router = default_router();
    for (const Route& route : router.routes()) {
        const std::string name = route.method + " " + route.path;
        SCOPED_TRACE(name);
        const auto row = documented.find(name);
        if (row == documented.end()) {
            ADD_FAILURE() << "not in the API reference's endpoint table";
            continue;
        }
        // A route without a failure status answers 200 or nothing; one with it names it.
        if (route.failure_status) {
            // std::regex: GoogleTest's own regular expressions are only a small subset on
            // Windows.
            const std::regex status("(^|[^0-9])" + std::to_string(*route.failure_status) +
                                    "([^0-9]|$)");
            EXPECT_TRUE(std::regex_search(row->second.failures, status))
                << "the Failures column doesn't name " << *route.failure_status << ": "
                << row->second.failures;
        } else {
            EXPECT_EQ(row->second.failures, "—");
        }
        documented.erase(row);
    }
    for (const auto& [name, row] : documented) {
        ADD_FAILURE() << name << " is in the API reference but not in the routing table";
    }
}

}  // namespace
}  // namespace quillbarrow::local_api
