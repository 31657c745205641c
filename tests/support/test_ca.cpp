/*
 * Builds a small certificate chain in memory with OpenSSL: a self-signed root and a localhost
 * server certificate signed by it, kept as PEM text. write_server_files() puts the server's pair
 * on disk, and test_clients() builds HTTP clients from the shared root, so a server meant for them
 * takes its files from shared_test_ca(); another TestCa has another root key. The shared objects
 * are made on first use and kept for the rest of the process.
 */
#include "support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace morvane::testing {

namespace {

struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context gives OpenSSL both certificates: "hash" is worked out from the subject's public key,
// and "keyid:always" copies the issuer's key identifier. The subject's key must therefore be set
// before, and a root needs its own key identifier before the authority one.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "certificate extension");
}

/// A certificate for `subject_key`; self-signed when `issuer` is null.
Cert new_cert(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key) {
  const bool is_root = issuer == nullptr;
  Cert cert(X509_new());
  check(cert != nullptr, "certificate allocation");
  X509* x = cert.get();
  std::uint64_t serial = 0;
  check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  // Version 2 means X.509 v3, which extensions need. The shift clears the serial's top bit, so it
  // stays positive and within 8 bytes. Validity starts an hour ago, so a clock slightly behind
  // still accepts it, and ends in 7 days.
  check(X509_set_version(x, 2) == 1 && ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600) != nullptr &&
            X509_set_pubkey(x, subject_key) == 1,
        "certificate fields");
  X509_NAME* name = X509_get_subject_name(x);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
        "subject name");
  // A root names itself as issuer, so its subject must be filled in first.
  check(X509_set_issuer_name(x, is_root ? name : X509_get_subject_name(issuer)) == 1, "issuer name");

  X509* signer = is_root ? x : issuer;
  add_extension(x, signer, NID_basic_constraints, is_root ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(x, signer, NID_key_usage, is_root ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(x, signer, NID_subject_key_identifier, "hash");
  add_extension(x, signer, NID_authority_key_identifier, "keyid:always");
  if (!is_root) {
    add_extension(x, signer, NID_ext_key_usage, "serverAuth");
    add_extension(x, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  // Signing comes last, as the signature covers the fields and extensions above. X509_sign returns
  // the signature's size, hence > 0.
  check(X509_sign(x, is_root ? subject_key : issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  // No cipher: the key is written unencrypted, so a server can load it without a password.
  check(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return bio_text(bio.get());
}

}  // namespace

// The root's key is dropped at the end, so no further certificate can be signed by this CA.
TestCa::TestCa(const std::string& name) {
  Key root_key = new_key();
  Cert root = new_cert(root_key.get(), name, nullptr, nullptr);
  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "localhost", root.get(), root_key.get());
  root_pem_ = cert_pem(root.get());
  server_cert_pem_ = cert_pem(server.get());
  server_key_pem_ = key_pem(server_key.get());
}

TestCa::Files TestCa::write_server_files(const std::filesystem::path& dir) const {
  Files files{dir / "server.crt", dir / "server.key"};
  write_file(files.cert, server_cert_pem_);
  write_file(files.key, server_key_pem_);
  return files;
}

const TestCa& shared_test_ca() {
  static const TestCa ca("Morvane Shared Test Root");
  return ca;
}

const net::HttpClients& test_clients() {
  static const net::HttpClients clients = [] {
    auto built = net::HttpClients::build(shared_test_ca().root_pem());
    // A throw leaves the static unset, so the next call tries again.
    if (!built) throw std::runtime_error(built.error().message());
    return std::move(*built);
  }();
  return clients;
}

}  // namespace morvane::testing
