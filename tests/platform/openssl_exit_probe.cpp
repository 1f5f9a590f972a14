// A program with a static object made before anything touches OpenSSL that
// uses OpenSSL again, on a thread of its own, while the process ends (as a
// worker winding down with the statics does). OpenSSL must still be whole
// then: exit code 0, else 3.

#include <openssl/rand.h>

#include <cstdlib>
#include <thread>

#include "platform/openssl_init.h"

namespace {

struct LateUser {
  ~LateUser() {
    int rc = 0;
    std::thread t([&rc] {
      unsigned char b[16];
      rc = RAND_bytes(b, sizeof b);
    });
    t.join();
    if (rc != 1) std::_Exit(3);
  }
};

// Made first of all, so it goes last, after every exit handler.
__attribute__((init_priority(101))) LateUser late;

}  // namespace

int main() {
  brisquel::platform::openssl_init();
  unsigned char b[16];
  return RAND_bytes(b, sizeof b) == 1 ? 0 : 2;
}
