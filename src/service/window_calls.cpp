// The facade's thin calls for the sign-in screen and the banners: the saved
// password, the browser lookup and the service's web address.

#include "browser/chrome.h"
#include "service/api.h"
#include "service/backend_api.h"

namespace brisquel::service {

std::string BackendApi::decrypt(const std::string& protected_text) const {
  try {
    return api::decrypt(protected_text);
  } catch (...) {  // a damaged value reads as no password
    return {};
  }
}

std::optional<std::string> BackendApi::find_chrome() const {
  auto path = chrome::find_chrome();
  if (!path) return std::nullopt;
  return path->string();
}

std::string BackendApi::server_url() const { return api::server_url(); }

}  // namespace brisquel::service
