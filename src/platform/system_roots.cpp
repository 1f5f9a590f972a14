#include "platform/system_roots.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace brisquel::platform {

#ifdef _WIN32
std::vector<std::string> system_root_certs() {
  std::vector<std::string> out;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return out;
  // Each call frees the context it is given and answers the next one.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
    if ((c->dwCertEncodingType & X509_ASN_ENCODING) && c->pbCertEncoded && c->cbCertEncoded)
      out.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  }
  CertCloseStore(store, 0);
  return out;
}
#else
std::vector<std::string> system_root_certs() { return {}; }
#endif

}  // namespace brisquel::platform
