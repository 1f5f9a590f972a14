#pragma once
// The settings tab (tab key "settings"): the account, the display currency,
// the screen size, the DB table rules (DB sites only), the referral code,
// link and statistics, the payout wallet, the support and channel cards and
// sign-out. The referral part is drawn when the service answers; the rest
// shows at once. Service calls run on workers.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <functional>
#include <QPointer>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config.h"
#include "service/backend_api.h"

namespace brisquel::app {
class Shell;
}
namespace brisquel::kit {
class RoundButton;
}

namespace brisquel::screens {

namespace settings_tab {

// The currencies the drop-down offers, "auto" first.
extern const std::vector<std::string> CURRENCIES;
// What `currency` stores for a pick: "" for "auto".
std::string currency_value(std::string_view choice);
// What the drop-down shows for the stored value.
std::string currency_shown(const config::Settings& s);
// The three DB rule codes in their fixed order.
extern const std::vector<std::string> DB_RULES;
// The ticked rules: `db_rules` when it is a list, else "standard" alone.
std::set<std::string> db_rules_ticked(const config::Settings& s);
// The referral link: the service address (no trailing "/"), "/r/" and the
// code as one percent-encoded path segment.
std::string ref_link(std::string_view server, std::string_view code);
// "$" and the amount with group commas and two decimals; 0 for no number.
std::string earned_text(double v);

}  // namespace settings_tab

class SettingsTab : public QObject {
  Q_OBJECT
 public:
  explicit SettingsTab(app::Shell& w);
  ~SettingsTab() override;
  // _tab_settings: the whole tab into `parent`.
  void build(QWidget* parent);
  // The team section after the payout wallet (owned by the team panel); empty: none.
  std::function<void(QWidget* parent)> team_section;

  void _set_currency(const std::string& choice);
  void _save_db_rules();
  void _save_wallet();
  void _copy_ref(const std::string& code);
  void _copy_link(const std::string& link);

  // What tests look at.
  QWidget* referral_holder() const { return ref_holder_; }
  QLabel* wallet_msg() const { return wallet_msg_; }
  QLineEdit* wallet_field() const { return wallet_; }
  bool referral_pending() const { return ref_busy_; }
  bool wallet_pending() const { return wallet_busy_; }

 private:
  void _db_rules_section(QWidget* parent);
  void _ref_link_row(QWidget* parent, const std::string& code);
  void draw_referral(const service::ReferralInfo& info);
  kit::RoundButton* copy_button(QWidget* parent, const char* key);

  app::Shell& w_;
  std::vector<std::pair<std::string, QPointer<QObject>>> rule_vars_;
  QPointer<QWidget> ref_holder_;
  QPointer<QLineEdit> wallet_;
  QPointer<QLabel> wallet_msg_;
  QPointer<kit::RoundButton> wallet_btn_, copy_lbl_, link_copy_;
  bool ref_busy_ = false, wallet_busy_ = false;
  std::jthread ref_worker_, wallet_worker_;  // joined before the rest goes
};

void install_settings_tab(app::Shell& w);

}  // namespace brisquel::screens
