#include "support/tls_peer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/process_runner.hpp"

extern char** environ;

namespace quillbarrow::testing {
namespace {

// Runs a program with arguments (no shell) and waits; throws when it fails.
void run_tool(const std::vector<std::string>& arguments) {
    const auto result = platform::run_process(arguments, {}, std::chrono::seconds(60));
    if (result.exit_code != 0) {
        throw std::runtime_error(arguments[0] + " " + arguments[1] +
                                 " failed: " + result.standard_error);
    }
}

}  // namespace

TestCertificates::TestCertificates()
    : ca_file_(dir_ / "ca.pem"),
      certificate_file_(dir_ / "server.pem"),
      key_file_(dir_ / "server.key") {
    const std::string ca_key = (dir_ / "ca.key").string();
    const std::string request = (dir_ / "server.csr").string();
    const std::string extensions = (dir_ / "server.ext").string();
    write_file(extensions,
               "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    run_tool({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              ca_key,
              "-out",
              ca_file_.string(),
              "-days",
              "2",
              "-subj",
              "/CN=Quillbarrow Test CA",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
    run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", key_file_.string(), "-out", request, "-subj", "/CN=127.0.0.1"});
    run_tool({"openssl", "x509", "-req", "-in", request, "-CA", ca_file_.string(), "-CAkey", ca_key,
              "-CAcreateserial", "-out", certificate_file_.string(), "-days", "2", "-extfile",
              extensions});
}

TlsPeer::TlsPeer(const TestCertificates& certificates, std::string_view json_body) {
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe failed");
    const std::string transcript_file = (dir_ / "transcript.txt").string();
    std::vector<std::string> arguments{"openssl", "s_server",
                                       "-accept", "127.0.0.1:0",
                                       "-cert",   certificates.certificate_file().string(),
                                       "-key",    certificates.key_file().string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, transcript_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (spawned != 0) {
        close(input[1]);
        throw std::runtime_error("could not start openssl s_server");
    }
    pid_ = pid;
    input_fd_ = input[1];

    const std::string marker = "ACCEPT 127.0.0.1:";
    for (int attempt = 0; attempt < 200 && port_ == 0; ++attempt) {
        const std::string text = read_file(transcript_file);
        if (const std::size_t at = text.find(marker); at != std::string::npos) {
            const std::size_t end = text.find('\n', at);
            if (end != std::string::npos) {
                port_ = static_cast<unsigned short>(
                    std::stoi(text.substr(at + marker.size(), end - at - marker.size())));
            }
        }
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) {
        stop();
        throw std::runtime_error("openssl s_server did not start listening");
    }

    // In its plain mode s_server relays its input to the client. It is handed the answer once
    // the request's head has arrived, as a real server answers: data that follows the end of
    // the handshake in the same read is lost by some TLS clients (Wine's WinHTTP).
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(json_body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(json_body);
    answerer_ = std::thread([this, answer, transcript_file] {
        while (!stopping_) {
            if (read_file(transcript_file).find("\r\n\r\n") != std::string::npos) {
                [[maybe_unused]] const ssize_t written =
                    write(input_fd_, answer.data(), answer.size());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

TlsPeer::~TlsPeer() {
    stop();
}

void TlsPeer::stop() {
    stopping_ = true;
    if (answerer_.joinable()) answerer_.join();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (input_fd_ >= 0) {
        close(input_fd_);
        input_fd_ = -1;
    }
}

std::string TlsPeer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TlsPeer::transcript() const {
    return read_file(dir_ / "transcript.txt");
}

std::string TlsPeer::transcript_once_it_has(std::string_view text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string current = transcript();
    while (current.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        current = transcript();
    }
    return current;
}

}  // namespace quillbarrow::testing
