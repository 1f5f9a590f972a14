// The facade's thin calls for the sign-in screen and the banners: the saved
// password, the browser lookup, the service's web address and the
// self-updater; and the hand in play that Log out and close wait for.

#include <mutex>
#include <stdexcept>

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

std::string BackendApi::encrypt(const std::string& text) const {
  try {
    return api::encrypt(text);
  } catch (...) {  // nothing protected is nothing stored
    return {};
  }
}

std::optional<config::Settings> BackendApi::pull_settings() const {
  try {
    return api::pull_settings(token());
  } catch (...) {  // a merge that cannot be read leaves the local settings
    return std::nullopt;
  }
}

std::optional<std::pair<int, int>> BackendApi::db_counts() const {
  const nlohmann::json v = live("db_counts");
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  for (const auto& n : v)
    if (!n.is_number_integer() || n.get<long long>() < 0 || n.get<long long>() > 1'000'000) return std::nullopt;
  return std::pair{v[0].get<int>(), v[1].get<int>()};
}

namespace {
std::mutex lookup_m;
std::function<std::optional<std::string>()> lookup_fn;  // guarded by lookup_m
}  // namespace

void set_chrome_lookup(std::function<std::optional<std::string>()> lookup) {
  std::lock_guard g(lookup_m);
  lookup_fn = std::move(lookup);
}

std::optional<std::string> BackendApi::find_chrome() const {
  std::function<std::optional<std::string>()> fn;
  {
    std::lock_guard g(lookup_m);
    fn = lookup_fn;
  }
  if (!fn) throw std::runtime_error("no browser lookup");
  return fn();
}

std::string BackendApi::server_url() const { return api::server_url(); }

bool BackendApi::can_self_update() const { return updater::can_self_update(); }

bool hand_in_play(BackendApi& b) {
  try {
    if (b.bj_running()) return true;
    const RunStatus s = b.status();
    return s.running && s.finishing;
  } catch (...) {
    return false;
  }
}

std::optional<double> hand_finish_left(BackendApi& b) {
  try {
    if (b.bj_running()) {
      const nlohmann::json st = b.bj_status();
      if (auto it = st.is_object() ? st.find("finish_left") : st.end(); it != st.end() && it->is_number())
        return it->get<double>();
      return std::nullopt;
    }
    return b.status().finish_left;
  } catch (...) {
    return std::nullopt;
  }
}

void BackendApi::start_update(const std::string& url, std::function<void(int)> progress,
                              std::function<void(bool, const std::string&)> done,
                              std::vector<std::string> alternatives) {
  updater::start(url, std::move(progress), std::move(done), std::move(alternatives));
}

}  // namespace brisquel::service
