#pragma once
// Certificate authorities made at run time for TLS tests. Each TestCa is a
// fresh self-signed root (EC P-256) with one server certificate for
// "localhost", 127.0.0.1 and ::1 issued by it. A TestCa the client was not
// told about stands for a server the launcher must refuse.

#include <filesystem>
#include <string>

#include "net/http_client.hpp"

namespace morvane::testing {

class TestCa {
 public:
  explicit TestCa(const std::string& name = "Morvane Test Root");

  /// The root certificate, PEM.
  const std::string& root_pem() const { return root_pem_; }
  /// The server certificate issued by this root, and its private key, PEM.
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }

  struct Files {
    std::filesystem::path cert;
    std::filesystem::path key;
  };
  /// Writes the server certificate and key into `dir` (for servers that
  /// take file paths).
  Files write_server_files(const std::filesystem::path& dir) const;

 private:
  std::string root_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

/// One authority for the whole test process.
const TestCa& shared_test_ca();

/// A document and a download client that trust shared_test_ca() beside
/// the built-in roots, shared by the whole test process as a program
/// shares its own.
const net::HttpClients& test_clients();

}  // namespace morvane::testing
