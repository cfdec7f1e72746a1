// Writes the request fuzzer's dictionary: the hand-written entries of tests/fuzz/request.dict
// (request lines, headers, bodies), then each route's method and path from the routing table,
// so that a new endpoint reaches the fuzzer without a change here.
//
//   route_dictionary HAND_WRITTEN.dict OUT.dict

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "local_api/http.hpp"

namespace {

// A dictionary entry: the text in quotes, with quotes, backslashes and bytes outside printable
// ASCII escaped as \xNN.
std::string entry(const std::string& text) {
    std::string quoted = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\' || c < 0x20 || c > 0x7e) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: route_dictionary HAND_WRITTEN.dict OUT.dict\n";
        return 2;
    }
    std::ifstream hand_written(argv[1], std::ios::binary);
    if (!hand_written) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << hand_written.rdbuf();
    text << "# The routing table's methods and paths (route_dictionary).\n";
    std::set<std::string> entries;
    const quillbarrow::local_api::Router router = quillbarrow::local_api::default_router();
    for (const auto& route : router.routes()) {
        for (const std::string& word :
             {route.method + " ", route.path, route.method + " " + route.path + " HTTP/1.1"}) {
            if (entries.insert(word).second) text << entry(word) << "\n";
        }
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out.flush()) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
