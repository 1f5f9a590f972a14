#pragma once
// Getting to a Pragmatic blackjack table: the provider session (from the
// launch address the signed-in casino page issues), the dedicated tab, the
// start address of a table, entering it (confirmed only when the room's
// store shows the same table id), leaving to the provider's lobby and the
// lobby's blackjack category. The casino tab is asked for one launch
// address and is never navigated; the session id never reaches a log line.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "blackjack/pp_bj_room.h"
#include "providers/pp_room.h"

namespace brisquel::pp_bj_room {

inline constexpr const char* LOBBY_WORLD = "bq_bjlobby";
inline constexpr double POLL_EVERY = 0.8;  // s between two looks at the tab while entering or waiting for a session

// The clock of the entry's waits and of `dead_at`.
core::Clock& nav_clock();

// The provider session: host, ssid, cid, lang ("en" at first), lobby_url, at.
using Session = pp_room::Session;
Session session();
// Replaces the record whole (and the host the dedicated-tab test adopts).
void set_session(const Session& s);
// `host` and `ssid` are both set.
bool session_ok();
// Reads the session from a game address ("/gs2c/" with an `ssid`); its
// `lang` (else `language`) becomes the session's language. False, and no
// change, for any other address.
bool set_session_from_url(const std::string& u);
// The table's start address; nothing without a session. `loader` empty:
// the lobby's key for the id; `lang` empty: the session's, else "en".
std::optional<std::string> start_url(const std::string& id, const std::string& loader = {},
                                     const std::string& lang = {});

// The launch address from the casino tab (`tab`, else the casino tab), in
// the wanted game currency: (address, "") or (nothing, reason).
std::pair<std::optional<std::string>, std::string> fetch_launch_url(
    const std::optional<DevToolsTarget>& tab = std::nullopt);
// Sends the dedicated tab (opened when there is none) to a fresh launch
// address and waits up to `timeout` s for its session.
bool open_dedicated(double timeout = 45);
// Why the last open_dedicated got no launch address ("" when it got one).
std::string launch_why();
bool recover_session(double timeout = 60);
// Sends the dedicated tab to the table's start address and waits up to
// `timeout` s for the room to show that table (the kind does not change the
// address). Marks `dead_at` when the provider shows its signed-out page.
bool goto_table(const std::string& id, const std::string& kind, double timeout = 25);
// Parks the dedicated tab on the session's lobby address; true without tab
// or session.
bool leave();
// Shows the blackjack category of the provider's lobby in the dedicated
// tab (no money, no mouse events): true for "ok" or "already".
bool show_bj_lobby();
// Closes the dedicated tab and forgets it.
bool close_dedicated();

// The whole driver: reading and pressing, and the navigation above.
class NavDriver final : public Driver {
 public:
  bool goto_table(const std::string& table_id, const std::string& kind, double timeout = 25,
                  const std::optional<std::string>& expect = std::nullopt) override;
  bool leave() override { return pp_bj_room::leave(); }
  bool open_dedicated(double timeout = 45) override { return pp_bj_room::open_dedicated(timeout); }
  std::string launch_why() override { return pp_bj_room::launch_why(); }
  bool has_show_bj_lobby() const override { return true; }
  bool show_bj_lobby() override { return pp_bj_room::show_bj_lobby(); }
};

// The process's Pragmatic driver.
std::shared_ptr<NavDriver> driver();

}  // namespace brisquel::pp_bj_room
