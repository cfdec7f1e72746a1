#pragma once

// An HTTPS peer for tests of the HTTP clients: a test certificate authority and a server
// certificate made with the openssl command line, and `openssl s_server` answering once. POSIX
// only: both run as child processes.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

// A certificate authority and a server certificate for 127.0.0.1, made with the openssl command
// line in a temporary directory. The certificate names 127.0.0.1 both as an IP address and as a
// DNS name: libcurl matches the first, WinHTTP only the second.
class TestCertificates {
public:
    TestCertificates();
    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::filesystem::path& certificate_file() const { return certificate_file_; }
    const std::filesystem::path& key_file() const { return key_file_; }

private:
    TempDir dir_;
    std::filesystem::path ca_file_;
    std::filesystem::path certificate_file_;
    std::filesystem::path key_file_;
};

// An HTTPS peer on 127.0.0.1 (openssl s_server) that answers the first request that reaches it
// over a successful TLS handshake with 200 and `json_body`.
class TlsPeer {
public:
    TlsPeer(const TestCertificates& certificates, std::string_view json_body);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    std::string base_url() const;  // "https://127.0.0.1:<port>"
    // What the peer printed, including the request it received.
    std::string transcript() const;
    // The transcript once it holds `text`, or as it stands after a few seconds. The peer logs
    // the request on its own schedule, possibly after the client already has the answer.
    std::string transcript_once_it_has(std::string_view text) const;

private:
    void stop();

    TempDir dir_;
    int pid_ = -1;
    int input_fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread answerer_;  // hands s_server the answer once a request has arrived
};

}  // namespace quillbarrow::testing
