/*
 * Creates a short-lived certificate authority and a server certificate signed by it, all in memory
 * through OpenSSL. Each certificate is filled in by NewCertificate, given its issuer and
 * extensions, and signed last, because the signature covers all of that. The authority must be
 * complete first, since the server certificate takes its issuer name and key identifier from it.
 */
#include "support/test_certs.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace skarvel::testing {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// Needs the certificate's public key to be set already, as "hash" is computed from it; "keyid" is
// read from issuer. X509_add_ext stores a copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCertificate(EVP_PKEY* key, const std::string& common_name) {
  X509* cert = X509_new();
  Check(cert != nullptr, "X509_new");
  // Versions count from 0, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the encoded positive number within 8 bytes: 0xF3 becomes 0x73.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Starting an hour back tolerates a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

}  // namespace

TestCertificates::TestCertificates(const std::vector<std::string>& dns_names) {
  ca_key_ = EVP_EC_gen("P-256");
  server_key_ = EVP_EC_gen("P-256");
  Check(ca_key_ && server_key_, "key generation");

  ca_cert_ = NewCertificate(ca_key_, "skarvel test authority");
  // Subject and issuer are the same, which makes this certificate self-signed.
  X509_set_issuer_name(ca_cert_, X509_get_subject_name(ca_cert_));
  AddExtension(ca_cert_, ca_cert_, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca_cert_, ca_cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca_cert_, ca_cert_, NID_subject_key_identifier, "hash");
  Check(X509_sign(ca_cert_, ca_key_, EVP_sha256()) > 0, "signing the authority");

  server_cert_ = NewCertificate(server_key_, dns_names.empty() ? "localhost" : dns_names.front());
  X509_set_issuer_name(server_cert_, X509_get_subject_name(ca_cert_));
  std::string san;
  // Two names give "DNS:a.test,DNS:b.test"; with no names the extension is left out.
  for (const auto& name : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + name;
  if (!san.empty()) AddExtension(server_cert_, ca_cert_, NID_subject_alt_name, san);
  AddExtension(server_cert_, ca_cert_, NID_basic_constraints, "CA:FALSE");
  AddExtension(server_cert_, ca_cert_, NID_ext_key_usage, "serverAuth");
  AddExtension(server_cert_, ca_cert_, NID_authority_key_identifier, "keyid");
  Check(X509_sign(server_cert_, ca_key_, EVP_sha256()) > 0, "signing the server certificate");

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, ca_cert_);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  ca_pem_.assign(data, static_cast<size_t>(size));
  BIO_free(bio);
}

TestCertificates::~TestCertificates() {
  X509_free(server_cert_);
  EVP_PKEY_free(server_key_);
  X509_free(ca_cert_);
  EVP_PKEY_free(ca_key_);
}

}  // namespace skarvel::testing
