#pragma once
// The facade through which the window reaches the service session, the
// casino side and the engines. One per process, kept for its whole life.
// Fields that several threads touch sit behind one small lock and are
// replaced whole, so a reader gets the old value or the new one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/outbox.h"

namespace brisquel::service {

struct LoginResult {
  bool ok = false;
  std::string user_id;          // success
  nlohmann::json server;        // success: the service's user record
  std::string reason;           // failure: "empty", "offline", "blocked", "update_required", "bad_login", ...
  std::string latest_version;   // "" when the reply had none
};

struct SignupResult {
  bool ok = false;
  std::string user_id;                    // success
  std::optional<nlohmann::json> no;       // success: member number when the reply had one
  std::optional<std::string> ref_used;    // success: the referral code sent, when not empty
  std::string reason;                     // failure
};

struct ReferralInfo {
  std::string code;
  nlohmann::json no;  // member number (null when the service gave none)
  std::int64_t count = 0;
  double earned = 0;
  double rate = 0;
  std::string wallet;
};

// Links to modules the backend calls but does not own. The composition root
// fills them once at start-up; an empty member falls back as noted.
struct BackendWiring {
  // cfgmap: replaces the whole pick-rule registry from a sign-in's picks
  // list. Empty: the registry is not touched.
  std::function<void(const nlohmann::json& picks)> set_pick_rules;
  // site_adapter: chooses the provider for a (site, game) pair and answers
  // its code. Empty: the catalogue's provider of the normalised pair.
  std::function<std::string(const std::string& site, const std::string& game)> set_site;
  // site_adapter: the (site, game) pair it holds now. Empty: the pair last
  // set through this backend.
  std::function<std::pair<std::string, std::string>()> current_site;
  // site_adapter: whether the chosen provider is DB. Empty: from the pair.
  std::function<bool()> is_db;
};

class Backend {
 public:
  static constexpr double REFERRAL_RATE = 20;

  struct Options {
    core::Clock* clock = nullptr;   // nullptr: the process clock
    BetOutbox::Options outbox;      // the bet queue's clock, poster and thread switch
  };

  explicit Backend(BackendWiring wiring = {});
  Backend(BackendWiring wiring, Options opt);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // --- site and sign-in ---
  std::string set_site(const std::string& site, const std::string& game);
  bool is_db();
  LoginResult login(const std::string& user_id, const std::string& pw);
  SignupResult signup(const std::string& user_id, const std::string& pw, const std::string& email,
                      const std::string& ref_code = "");
  static std::string make_ref_code(std::int64_t user_no);
  // Text form ("42"); "" when it is no whole number.
  static std::string make_ref_code(std::string_view user_no);
  static bool check_ref_code(std::string_view code);
  ReferralInfo get_referral(const std::string& user_id);
  // True when the service took the address (it is kept locally either way).
  bool set_payout_wallet(const std::string& addr);
  std::vector<nlohmann::json> get_picks() const;
  static std::int64_t user_no(std::string_view user_id);

  // --- shared fields (any thread) ---
  std::string token() const;
  void set_token(const std::string& t);  // the window signs out with ""
  nlohmann::json user() const;
  void set_user(nlohmann::json u);
  std::string latest_version() const;
  void set_latest_version(const std::string& v);
  double last_ok() const;
  void set_last_ok(double t);
  std::string wallet() const;
  // A site address map from the service goes to the catalogue; anything
  // else, and any failure there, leaves the catalogue as it was.
  static void take_sites(const nlohmann::json& data);

  // Chip values, game currency, board rows and live snapshot: filled by the
  // casino side, emptied here when the site or game changes.
  struct CasinoView {
    std::vector<double> chips_seen;
    std::string chips_cur, currency, symbol;
    std::vector<nlohmann::json> board_rows;
    std::optional<nlohmann::json> live;
  };
  CasinoView casino_view() const;
  void set_casino_view(CasinoView v);

  // --- bet upload queue ---
  void bet_push(nlohmann::json row);  // the engines' bet sink
  void bet_sender_start();
  bool bet_send_head(const std::string& tok, double timeout = BetOutbox::SEND_TIMEOUT);
  BetOutbox& outbox() { return *outbox_; }

  // Bot control (start, stop, pause, restart, step, manual bet, run status)
  // joins here once the engine is in place.

 private:
  std::pair<std::string, std::string> held_site();

  BackendWiring wire_;
  Options opt_;

  mutable std::mutex m_;  // guards the fields below
  std::string token_;
  nlohmann::json user_;
  std::shared_ptr<const std::vector<nlohmann::json>> picks_ = std::make_shared<const std::vector<nlohmann::json>>();
  std::string latest_version_;
  double last_ok_ = 0;
  std::string wallet_;
  std::pair<std::string, std::string> site_;  // the pair last set (when unwired)
  CasinoView casino_;

  std::unique_ptr<BetOutbox> outbox_;
};

}  // namespace brisquel::service
