#include "net/tls_roots.h"

#include <memory>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/openssl_init.h"
#include "platform/system_roots.h"

namespace brisquel::net {

namespace {

std::mutex source_m;
std::function<std::vector<std::string>()> source;  // empty: the system's

// The system's store is read once: a few hundred certificates, for every
// secure socket the program opens.
const std::vector<std::string>& system_roots_once() {
  static const std::vector<std::string> roots = platform::system_root_certs();
  return roots;
}

}  // namespace

int add_der_certs(X509_STORE* store, const std::vector<std::string>& der) {
  if (!store) return 0;
  platform::openssl_init();
  int added = 0;
  for (const auto& bytes : der) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())), &X509_free);
    // Trailing bytes after the certificate make it no certificate of ours.
    if (!cert || p != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) continue;
    if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
  }
  ERR_clear_error();  // a skipped copy leaves its note on the thread's error queue
  return added;
}

bool trust_system_roots(SSL_CTX* ctx) {
  if (!ctx) return false;
  std::function<std::vector<std::string>()> given;
  {
    std::lock_guard g(source_m);
    given = source;
  }
  const int added = add_der_certs(SSL_CTX_get_cert_store(ctx), given ? given() : system_roots_once());
#ifdef _WIN32
  return added > 0;
#else
  return SSL_CTX_set_default_verify_paths(ctx) == 1 || added > 0;
#endif
}

void set_root_source(std::function<std::vector<std::string>()> s) {
  std::lock_guard g(source_m);
  source = std::move(s);
}

}  // namespace brisquel::net
