#pragma once
// The plan of a baccarat run that only the user ends: always Banker at one
// table, a martingale of three from 1,000, no profit or loss limit.

#include <nlohmann/json.hpp>
#include <string>

namespace brisquel::testing {

inline nlohmann::ordered_json banker_run_settings(const std::string& table) {
  return {{"site", "stake"},
          {"game", "evo_baccarat"},
          {"lang", "en"},
          {"bet_tables",
           {{{"name", "plan"},
             {"method", "martin"},
             {"base", 1000},
             {"mult", 2.0},
             {"steps", 3},
             {"raw", {1000, 2000, 4000}},
             {"amounts", {1000.0, 2000.0, 4000.0}},
             {"banker_fee", true},
             {"banker_rate", 5.0},
             {"round_mode", "nearest"},
             {"tie", nlohmann::json::array()},
             {"tie_on", false},
             {"paroli_on", false},
             {"paroli_n", 1}}}},
          {"active_bet", 0},
          {"patterns", {{{"type", "seat"}, {"name", "Banker"}, {"on", true}, {"seat", {2}}}}},  // 2: Banker
          {"bet_mode", "always"},
          {"room_mode", "fixed"},
          {"sel_room", table},
          {"tp_on", false},
          {"sl_on", false},
          {"tr_on", false},
          {"bust_stop", false}};
}

}  // namespace brisquel::testing
