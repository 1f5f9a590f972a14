#pragma once
// A backend that reaches nothing: signed out unless told otherwise, no run,
// no picks. The screenshot program and the window's benchmark draw the
// screens against it; the window tests start from it.

#include <string>
#include <utility>

#include "service/backend_api.h"

namespace brisquel::app {

class OfflineBackend : public service::BackendApi {
 public:
  nlohmann::json user_rec;  // the signed-in user's record; null: signed out
  std::string tok;
  std::optional<service::ServiceNotice> note;

  std::string set_site(const std::string&, const std::string&) override { return "evolution"; }
  service::LoginResult login(const std::string&, const std::string&) override {
    service::LoginResult r;
    r.reason = "offline";
    return r;
  }
  service::SignupResult signup(const std::string&, const std::string&, const std::string&,
                               const std::string&) override {
    service::SignupResult r;
    r.reason = "offline";
    return r;
  }
  service::ReferralInfo get_referral(const std::string&) override { return {}; }
  bool set_payout_wallet(const std::string&) override { return false; }
  std::vector<nlohmann::json> get_picks() const override { return {}; }
  std::string token() const override { return tok; }
  void set_token(const std::string& t) override {
    tok = t;
    if (t.empty()) user_rec = nullptr;
  }
  nlohmann::json user() const override { return user_rec; }
  std::string latest_version() const override { return ""; }
  double last_ok() const override { return 0; }
  bool start_bot(const config::Settings&) override { return false; }
  bool stop_bot(bool) override { return true; }
  bool pause_bot() override { return false; }
  bool restart_bot() override { return false; }
  bool set_step(std::int64_t) override { return false; }
  PlaceBetResult manual_bet(const std::string&, double) override { return {}; }
  service::RunStatus status() const override { return {}; }
  std::optional<double> engine_start_balance() const override { return std::nullopt; }
  std::pair<bool, std::optional<std::string>> check_health() const override { return {true, std::nullopt}; }
  bool reset_profit() override { return true; }
  std::optional<service::ServiceNotice> notice() const override { return note; }
};

}  // namespace brisquel::app
