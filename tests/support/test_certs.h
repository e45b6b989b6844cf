// Certificates made at test time: a fresh certificate authority and a server
// certificate for given DNS names signed by it, so that TLS servers of the
// tests (the cloud stand-in, later the object-storage one) can be trusted
// through a CA file exactly as a private cloud's authority would be. Keys are
// EC P-256, valid from an hour ago for a day. One instance per server; not
// shared between threads while being made.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace skarvel::testing {

class TestCertificates {
 public:
  // Throws std::runtime_error when OpenSSL fails.
  explicit TestCertificates(const std::vector<std::string>& dns_names);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The authority's certificate in PEM form, for a CA file.
  const std::string& ca_pem() const { return ca_pem_; }
  // The server's certificate and key (owned here; servers take their own references).
  X509* server_cert() const { return server_cert_; }
  EVP_PKEY* server_key() const { return server_key_; }

 private:
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* server_cert_ = nullptr;
  std::string ca_pem_;
};

}  // namespace skarvel::testing
