// An OpenSSL provider module as someone else might plant it beside a
// configuration file: loading it leaves a mark (the file named by
// BRISQUEL_PLANTED_MARK), then it declines to serve.
#include <openssl/core.h>

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(const OSSL_CORE_HANDLE*,
                                                                          const OSSL_DISPATCH*,
                                                                          const OSSL_DISPATCH**, void**) {
  if (const char* mark = std::getenv("BRISQUEL_PLANTED_MARK")) {
    if (std::FILE* f = std::fopen(mark, "w")) {
      std::fputs("loaded\n", f);
      std::fclose(f);
    }
  }
  return 0;
}
