// quillbarrow-test-peers: the test print-bridge service, a private cupsd with capture queues and
// an HTTPS peer of a test authority, as one Linux program that a script drives. The Wine
// end-to-end check runs the Windows connector against them (wine_e2e_test.py), the status
// page's check the Linux one (tests/extra/status_page_test.py).
//
// It prints one JSON line on start:
//   {"cups_server": SOCKET, "bridge_url": "http://127.0.0.1:PORT", "ca_file": PEM}
// then answers each JSON line on standard input with one JSON line:
//   {"queue": NAME}           adds an enabled raw queue    -> {"output": FILE}
//   {"queue": NAME, "ppd": F} the same, as the PostScript printer that the PPD file F describes
//   {"queue": NAME, "backend": SCRIPT}  a raw queue whose backend is the shell script SCRIPT
//                                        (PrivateCupsd::add_backend_queue) -> {"ok": true}
//   {"job": JOB}              queues a job for jobs/next   -> {"ok": true}
//   {"ticket": ANSWER}        answers connect-with-ticket  -> {"ok": true}
//   {"requests": true}        the requests so far          -> {"requests": [{"path", "headers",
//                                                              "body"}, ...]}
//   {"tls_peer": BODY}        an HTTPS peer answering once -> {"url": "https://127.0.0.1:PORT"}
//   {"tls_transcript": true}  what that peer received      -> {"transcript": TEXT}
// A failed command answers {"error": MESSAGE}. End of input stops everything.

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "support/bridge_service.hpp"
#include "support/private_cupsd.hpp"
#include "support/tls_peer.hpp"

namespace quillbarrow::testing {
namespace {

class Peers {
public:
    json::Object announce() const {
        return {{"cups_server", cupsd_.server()},
                {"bridge_url", bridge_.base_url()},
                {"ca_file", certificates_.ca_file().string()}};
    }

    json::Object run(const json::Object& command) {
        if (const json::Value* name = command.find("queue")) {
            if (const json::Value* script = command.find("backend")) {
                cupsd_.add_backend_queue(name->as_string(), script->as_string());
                return {{"ok", true}};
            }
            const json::Value* description = command.find("ppd");
            const std::filesystem::path ppd = description ? description->as_string() : "";
            return {{"output", cupsd_.add_raw_queue(name->as_string(), ppd).string()}};
        }
        if (const json::Value* job = command.find("job")) {
            bridge_.add_job(*job);
            return {{"ok", true}};
        }
        if (const json::Value* answer = command.find("ticket")) {
            bridge_.answer_ticket(*answer);
            return {{"ok", true}};
        }
        if (command.contains("requests")) return {{"requests", recorded_requests()}};
        if (const json::Value* body = command.find("tls_peer")) {
            tls_peer_.reset();
            tls_peer_.emplace(certificates_, body->as_string());
            return {{"url", tls_peer_->base_url()}};
        }
        if (command.contains("tls_transcript")) {
            return {{"transcript", tls_peer_ ? tls_peer_->transcript() : std::string()}};
        }
        return {{"error", "unknown command"}};
    }

private:
    json::Array recorded_requests() const {
        json::Array list;
        for (const RecordedRequest& request : bridge_.requests()) {
            json::Object headers;
            for (const auto& [name, value] : request.headers) headers.set(name, value);
            list.push_back(json::Object{
                {"path", request.path}, {"headers", std::move(headers)}, {"body", request.body}});
        }
        return list;
    }

    PrivateCupsd cupsd_;
    BridgeService bridge_;
    TestCertificates certificates_;
    std::optional<TlsPeer> tls_peer_;
};

}  // namespace
}  // namespace quillbarrow::testing

int main() {
    using namespace quillbarrow;
    try {
        testing::Peers peers;
        std::cout << json::write_compact(json::Value(peers.announce())) << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            json::Object answer;
            try {
                answer = peers.run(json::parse(line).as_object());
            } catch (const std::exception& failure) {
                answer = {{"error", failure.what()}};
            }
            std::cout << json::write_compact(json::Value(std::move(answer))) << std::endl;
        }
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "quillbarrow-test-peers: " << failure.what() << std::endl;
        return 1;
    }
}
