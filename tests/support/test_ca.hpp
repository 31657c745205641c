#pragma once
// Certificate authorities made at run time for TLS tests. Each TestCa is a
// fresh self-signed root (EC P-256) with one server certificate for
// "localhost", 127.0.0.1 and ::1 issued by it. A TestCa the client was not
// told about stands for a server the launcher must refuse.

#include <filesystem>
#include <string>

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

/// Makes document_client() and download_client() trust shared_test_ca();
/// cheap and idempotent, so every test that reaches a TLS test server
/// through them calls it first.
void trust_shared_test_ca();

}  // namespace morvane::testing
