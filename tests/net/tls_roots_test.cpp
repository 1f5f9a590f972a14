// A secure socket opened without a CA file of its own trusts the system's
// root store, as the HTTPS side does: on Windows that store is read into
// OpenSSL's; here the test stands a store of its own in for it.

#include "net/tls_roots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/fileio.h"
#include "net/ws_client.h"
#include "platform/system_roots.h"
#include "support/service/fake_service.h"
#include "support/service/test_ca.h"

namespace brisquel::testing {
namespace {

// The DER bytes of a PEM certificate.
std::string der_of(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return {};
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert.get(), &out);
  std::string der(reinterpret_cast<const char*>(out), n > 0 ? n : 0);
  OPENSSL_free(out);
  return der;
}

TEST(OutsideInput, SecureSocketsTrustTheAuthoritiesOfTheSystemStore) {
  FakeService tls(FakeService::Options{.tls = true});
  tls.on_ws("/ws", [](FakeWsConn& c) {
    while (c.read()) {
    }
  });
  const std::string url = "wss" + tls.url().substr(5) + "/ws";
  const std::string ours = der_of(core::read_file(tls.ca_file()).value_or(""));
  const std::string another = der_of(make_test_certs("Another Test CA").ca_pem);
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(another.empty());
  struct Case {
    const char* name;
    std::vector<std::string> store;  // DER certificates
    bool opens;
  } cases[] = {
      {"the server's authority among others and damaged entries",
       {"not a certificate", another, ours.substr(0, ours.size() / 2), ours, ours + "trailing bytes"},
       true},
      {"only another authority", {another}, false},
      {"an empty store", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::set_root_source([&c] { return c.store; });
    net::WsClient ws;
    bool opened = false;
    try {
      ws.connect(url, 10, net::WsOptions{});
      opened = ws.is_open();
    } catch (const std::exception&) {
      opened = false;  // the handshake refused the certificate
    }
    EXPECT_EQ(opened, c.opens);
  }
  net::set_root_source({});
}

#ifdef _WIN32
// The system's own store, as the program reads it on Windows: certificates
// that OpenSSL takes, every one.
TEST(OutsideInput, TheWindowsRootStoreGivesCertificatesOpenSslTakes) {
  const auto roots = platform::system_root_certs();
  ASSERT_FALSE(roots.empty());
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  EXPECT_EQ(net::add_der_certs(store.get(), roots), static_cast<int>(roots.size()));
}
#endif

}  // namespace
}  // namespace brisquel::testing
