#include "platform/openssl_init.h"

#include <openssl/crypto.h>

#include <mutex>

namespace brisquel::platform {

void openssl_init() {
  static std::once_flag once;
  // The first initialisation decides whether OpenSSL registers its exit
  // handler; later ones (libcurl's among them) cannot add it back.
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

namespace {
const bool set_up_before_main = (openssl_init(), true);
}  // namespace

}  // namespace brisquel::platform
