// The facade's thin calls for the sign-in screen and the banners: the saved
// password, the browser lookup, the service's web address and the
// self-updater.

#include "browser/chrome.h"
#include "service/api.h"
#include "service/backend_api.h"
#include "service/updater.h"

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

bool BackendApi::can_self_update() const { return updater::can_self_update(); }

void BackendApi::start_update(const std::string& url, std::function<void(int)> progress,
                              std::function<void(bool, const std::string&)> done,
                              std::vector<std::string> alternatives) {
  updater::start(url, std::move(progress), std::move(done), std::move(alternatives));
}

}  // namespace brisquel::service
