#pragma once
// The Pragmatic blackjack entry adapter: from the signed-in casino tab to a
// table in the dedicated tab (one entry at a time), the choice of a table
// that fits the first stake and the balance, moving to another table when
// the engine would sit out, renewing a lost session, the room preference
// and the driver's money switch. The provider ends a session after a few
// windows without a bet, so when no table fits the tab is parked on the
// provider's lobby instead of waiting in a room.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blackjack/bj_contract.h"
#include "blackjack/pp_bj_lobby.h"
#include "blackjack/pp_bj_nav.h"

namespace brisquel::blackjack {

class PpBjAdapter : public PPEntryAdapter {
 public:
  PpBjAdapter(std::shared_ptr<pp_bj_room::NavDriver> room, std::shared_ptr<PpBjLobby> lobby);

  void configure(const std::string& site, const std::string& game) override;
  // Sets the driver's ARMED (and DRY from the data-folder flag).
  bool set_armed(bool on) override;
  bool armed() const override;
  // No flag file gates this provider: always true.
  bool flag_present() const { return true; }

  std::vector<BJLobbyRow> seat_candidates(const std::vector<BJLobbyRow>& rows,
                                          const std::set<std::string>& exclude) override;
  std::vector<BJLobbyRow> one_candidates(const std::vector<BJLobbyRow>& rows, const std::set<std::string>& exclude);
  // ONE candidates for "inf", else seven-seat ones.
  std::vector<BJLobbyRow> candidates(const std::string& kind, const std::vector<BJLobbyRow>& rows,
                                     const std::set<std::string>& exclude);

  bool open_game(const std::string& kind, const std::optional<std::string>& table_id, const ProgressFn& progress,
                 double timeout = 90) override;
  std::optional<std::string> resolve_and_enter(const std::string& kind, const std::optional<std::string>& want_id,
                                               const ProgressFn& say, bool fresh) override;
  std::optional<MoveResult> move(const std::set<std::string>& exclude, std::optional<double> bal,
                                 const std::string& kind) override;
  RecoverResult recover(const std::string& table_id, const std::string& kind, double timeout = 60) override;
  std::pair<bool, std::string> page_dead() override;
  // The dedicated tab exists and is not in a room (any failure: false).
  bool in_lobby();
  std::string currency();
  bool screen_ready();
  std::optional<double> read_balance();
  // Closes the dedicated tab and forgets it.
  bool close();

  // One table with session repair: a missing session is opened first; a
  // signed-out page met within the last 60 s renews it and tries once more.
  virtual bool _goto(const std::string& id, const std::string& kind);
  // Closes the new-feature pop-ups that cover chips and seats (never the
  // inactivity one; only while armed).
  void _after_enter();

  const std::shared_ptr<pp_bj_room::NavDriver>& room() const { return room_; }
  const std::shared_ptr<PpBjLobby>& lobby() const { return lobby_; }

 protected:
  // Waits of the entry (tests may shorten them).
  virtual void nap(double seconds);

 private:
  std::shared_ptr<pp_bj_room::NavDriver> room_;
  std::shared_ptr<PpBjLobby> lobby_;
  std::timed_mutex enter_;
};

// The process's Pragmatic blackjack modules (driver, adapter, lobby reader).
BJModules pp_bj_modules();
// Registers the Pragmatic adapter and driver with the provider dispatch,
// keeping the Evolution ones already registered.
void wire_pp_bj();

}  // namespace brisquel::blackjack
