#include "platform/openssl_init.h"

#include <openssl/crypto.h>

#include <mutex>

namespace brisquel::platform {

void openssl_init() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

}  // namespace brisquel::platform

// Before the C++ static initialisers of the program, so none of them can be
// the first to initialise OpenSSL (with its configuration). The library's
// link options name this symbol, so every program linking it keeps it.
extern "C" __attribute__((constructor(101))) void brisquel_openssl_first() { brisquel::platform::openssl_init(); }
