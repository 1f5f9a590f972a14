#pragma once
// A throw-away certificate authority and a server certificate for
// 127.0.0.1 / localhost it signed, made with OpenSSL when a test starts.

#include <string>

namespace brisquel::testing {

struct TestCerts {
  std::string ca_pem;    // the authority's certificate
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // the server's private key
};

// Throws std::runtime_error when OpenSSL fails.
TestCerts make_test_certs(const std::string& ca_name = "Brisquel Test CA");

// SHA-256 of a certificate's public key, Base64 (what a browser is told to
// trust with --ignore-certificate-errors-spki-list); "" when unreadable.
std::string spki_hash(const std::string& cert_pem_path);

}  // namespace brisquel::testing
