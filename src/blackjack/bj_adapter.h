#pragma once
// The Evolution blackjack entry adapter: from a signed-in casino tab to a
// table in the dedicated tab (one entry at a time), re-entering a table of
// the wanted kind, renewing a lost session, the room preference and the
// table driver's money switch.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blackjack/bj_contract.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/bj_room.h"

namespace brisquel::blackjack {

class BjAdapter : public BJEntryAdapter {
 public:
  BjAdapter(std::shared_ptr<BjRoom> room, std::shared_ptr<BjLobby> lobby);

  void configure(const std::string& site, const std::string& game) override;
  // Sets the driver's ARMED.
  bool set_armed(bool on) override;
  bool armed() const override;
  // Whether data/bj_armed.on exists (nothing gates a click on it).
  bool flag_present() const;

  std::vector<BJLobbyRow> seat_candidates(const std::vector<BJLobbyRow>& rows,
                                          const std::set<std::string>& exclude) override;
  bool open_game(const std::string& kind, const std::optional<std::string>& table_id, const ProgressFn& progress,
                 double timeout = 90) override;
  std::optional<std::string> resolve_and_enter(const std::string& kind, const std::optional<std::string>& want_id,
                                               const ProgressFn& say, bool fresh) override;
  RecoverResult recover(const std::string& table_id, const std::string& kind, double timeout = 60) override;

  const std::shared_ptr<BjRoom>& room() const { return room_; }
  const std::shared_ptr<BjLobby>& lobby() const { return lobby_; }

 private:
  std::shared_ptr<BjRoom> room_;
  std::shared_ptr<BjLobby> lobby_;
  std::timed_mutex enter_;
};

// The process's Evolution blackjack modules (driver, adapter, lobby reader).
BJModules evo_bj_modules();
// Registers the Evolution adapter and driver with the provider dispatch,
// keeping the Pragmatic ones already registered.
void wire_evo_bj();

}  // namespace brisquel::blackjack
