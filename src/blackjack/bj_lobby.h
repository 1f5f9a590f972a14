#pragma once
// The Evolution blackjack lobby reader: listens to the lobby socket of the
// dedicated tab (network events on a connection of its own, switched off
// again after the scan), merges the four lobby message types into rows, and
// chooses seven-seat and infinite tables from them.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "blackjack/bj_contract.h"
#include "browser/devtools.h"
#include "core/clock.h"

namespace brisquel::blackjack {

class BjRoom;

// What the lobby messages said so far: configurations in arrival order,
// table information and seats.
struct LobbyMerge {
  std::vector<std::string> order;
  std::map<std::string, json> configs, infos, seats;
  bool got_configs = false, got_infos = false, got_seats = false;

  // Merges one lobby message ({type, args}, as the socket sent it); false
  // when it is none or no JSON. The tables keep the order the lobby lists them.
  bool add(std::string_view text);
  // One row per configuration with gt "blackjack", in arrival order.
  std::vector<BJLobbyRow> rows() const;
};

// Row fields of the Evolution lobby.
std::string row_app(const BJLobbyRow& r);
bool row_closed(const BJLobbyRow& r);
bool row_private(const BJLobbyRow& r);

class BjLobby : public BJLobbyReader {
 public:
  // room: the driver whose dedicated tab the contract's scan() listens to.
  explicit BjLobby(std::shared_ptr<BjRoom> room = nullptr, std::shared_ptr<core::Clock> clock = nullptr);

  // Listens to the tab's lobby traffic for up to `timeout` s.
  std::vector<BJLobbyRow> scan_tab(const std::optional<chrome::DevToolsTarget>& tab, double timeout = 22,
                                   bool reload = true);
  std::vector<BJLobbyRow> scan(double timeout, bool reload) override;
  std::vector<BJLobbyRow> last_rows() override;
  bool fresh(double max_age = 600) override;
  // The row's name, else a known table's (before the first scan).
  std::optional<std::string> name_of(const std::string& table_id,
                                     const std::optional<std::vector<BJLobbyRow>>& rows = std::nullopt) override;
  // Rows of one scan become the last rows (an empty list changes nothing).
  void keep(const std::vector<BJLobbyRow>& rows);

  static std::vector<BJLobbyRow> seat_rooms(const std::vector<BJLobbyRow>& rows);
  static std::vector<BJLobbyRow> pick(const std::vector<BJLobbyRow>& rows, std::size_t n, double step1 = 0.0,
                                      const std::set<std::string>& exclude = {});
  static std::vector<BJLobbyRow> infinite_rooms(const std::vector<BJLobbyRow>& rows);

 private:
  std::shared_ptr<BjRoom> room_;
  std::shared_ptr<core::Clock> clock_;
  LastRows last_;
};

std::shared_ptr<BjLobby> evo_bj_lobby();

}  // namespace brisquel::blackjack
