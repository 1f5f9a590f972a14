/*
 * Builds a two-level certificate chain in memory: a self-signed authority, then a server
 * certificate signed with the authority's key, both returned as PEM together with the server's
 * key. new_cert makes either kind, depending on whether it gets an issuer, and failures caught by
 * check end in an exception. spki_hash stands apart: it reads a certificate from disk and reports
 * problems with an empty string.
 */
#include "support/service/test_ca.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/fileio.h"

namespace brisquel::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key k(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(k != nullptr, "key");
  return k;
}

// The context gives OpenSSL the subject and issuer certificates, from which values such as "hash"
// and "keyid" are computed. X509_add_ext stores a copy, so the extension is freed here.
void add_ext(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed authority. Otherwise issuer_key must be the key of `issuer`,
// or the signature will not verify.
Cert new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key) {
  Cert x(X509_new(), X509_free);
  check(x != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(x.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit set, DER would put a zero byte in front; clearing it keeps the serial within
  // 8 bytes.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
  BN_free(bn);
  // Starting an hour back tolerates a verifier whose clock runs a little behind.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 7 * 24 * 3600);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : x.get();
  // For a self-signed certificate the signer is x itself, so its subject must be filled in before
  // this copy.
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
  // Hashes the public key, so the key must be set by now. The authority's copy is what
  // "keyid:always" reads for the server certificate.
  add_ext(x.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_ext(x.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_ext(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(x.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match an address against IP entries and a host name against DNS entries, hence both.
    add_ext(x.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  } else {
    add_ext(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Comes last because the signature covers all fields and extensions set above.
  check(X509_sign(x.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return x;
}

template <class F>
std::string to_pem(F write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(bio && write(bio.get()), "pem");
  char* data = nullptr;
  // The data still belongs to the BIO, so it is copied before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCerts make_test_certs(const std::string& ca_name) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), ca_name.c_str(), nullptr, nullptr);
  Key key = new_key();
  Cert cert = new_cert(key.get(), "127.0.0.1", ca.get(), ca_key.get());
  TestCerts out;
  out.ca_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()) == 1; });
  out.cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  out.key_pem = to_pem(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
  return out;
}

// The argument is a file path, not PEM text.
std::string spki_hash(const std::string& cert_pem) {
  auto pem = core::read_file(std::filesystem::path(cert_pem));
  if (!pem) return "";
  // The BIO reads pem's memory in place, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return "";
  unsigned char* der = nullptr;
  // Covers only the public key structure, so a reissued certificate with the same key gives the
  // same hash. With der null, OpenSSL allocates the buffer, which is freed below.
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(n), digest);
  OPENSSL_free(der);
  X509_free(cert);
  unsigned char b64[64] = {0};
  // 32 digest bytes become 44 characters plus a terminating zero, which fits the 64 bytes.
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return reinterpret_cast<char*>(b64);
}

}  // namespace brisquel::testing
