/*
 * Carries a reason through JSON event values and back, and holds the table that says which values
 * each code has. put_reason stores the text under its key and the coded reason under the same key
 * with REASON_SUFFIX, where reason_at looks for it. Reading is lenient: input of the wrong shape
 * gives an empty reason instead of an exception. browser_reason goes the other way, from failure
 * text to a code, and find_reason looks a code up in the table.
 */
#include "core/reason.h"

#include <unordered_map>

namespace brisquel::core {

using nlohmann::json;

// vals is a public field and may have been set to another kind since construction, so the object
// shape is enforced again on writing.
json Reason::to_json() const { return {{"code", code}, {"vals", vals.is_object() ? vals : json::object()}}; }

Reason Reason::from_json(const json& j) {
  Reason r;
  if (!j.is_object()) return r;
  auto c = j.find("code");
  // Without a text code the values mean nothing, so the whole reason stays empty. The code is not
  // checked against the table; one that find_reason does not know is still kept.
  if (c == j.end() || !c->is_string()) return r;
  r.code = c->get<std::string>();
  auto v = j.find("vals");
  // Bad or missing vals do not cost the code: r keeps its empty object.
  if (v != j.end() && v->is_object()) r.vals = *v;
  return r;
}

void put_reason(json& vals, const std::string& key, const std::string& text, const Reason& rc) {
  // vals must be an object, or null, which becomes one here; nlohmann throws on a text key for
  // other kinds.
  vals[key] = text;
  // With key "why" the reason goes under "why_rc". A reason without a code adds nothing, and
  // reason_at then answers an empty one.
  if (rc.has_code()) vals[key + std::string(REASON_SUFFIX)] = rc.to_json();
}

json reason_vals(const std::string& key, const std::string& text, const Reason& rc) {
  json v = json::object();
  put_reason(v, key, text, rc);
  return v;
}

Reason reason_at(const json& vals, const std::string& key) {
  // find() on a value that is not an object gives end(), but the explicit check keeps the lookup
  // to the shape put_reason writes.
  if (!vals.is_object()) return {};
  auto it = vals.find(key + std::string(REASON_SUFFIX));
  return it == vals.end() ? Reason{} : Reason::from_json(*it);
}

Reason browser_reason(std::string_view text) {
  // The words of the DevTools client's failures (browser/devtools).
  static const std::pair<std::string_view, std::string_view> words[] = {
      {"응답 시간 초과", "browser_slow"}, {"연결 끊김", "browser_lost"},
      {"탭 연결 실패", "browser_lost"},   {"연결할 탭이 없습니다", "browser_lost"},
      {TAB_HELD, "tab_held"},
  };
  // The first entry found in the text wins, so order matters if a text holds the words of two. The
  // match is on exact bytes: a failure reworded at its source gets no code until its entry here
  // follows. Each code given here also has a row in reason_codes().
  for (const auto& [word, code] : words)
    if (text.find(word) != std::string_view::npos) return Reason(std::string(code));
  return {};
}

const std::vector<ReasonCode>& reason_codes() {
  // Each row is the code, the names of its values, then those that are money. The third list
  // repeats names from the second: chip_unmakeable carries chips and amount, but only amount is
  // money.
  static const std::vector<ReasonCode> codes = {
      // placing a stake: refusals before any chip
      {"not_armed", {}, {}},
      {"bad_amount", {}, {}},
      {"zero_amount", {}, {}},
      {"unknown_side", {"side"}, {}},
      {"not_at_table", {}, {}},
      {"no_board", {"err"}, {}},
      {"not_bet_time", {"phase"}, {}},
      {"time_short", {"secs"}, {}},
      {"no_spot", {"side"}, {}},
      {"minbet", {"min", "req"}, {"min", "req"}},
      {"below_min", {"amount"}, {"amount"}},
      {"below_chip", {"amount"}, {"amount"}},
      {"no_chips", {}, {}},
      {"chip_unmakeable", {"chips", "amount"}, {"amount"}},
      {"no_balance", {}, {}},
      {"low_balance", {"bal", "amount"}, {"bal", "amount"}},
      {"nc_mode", {}, {}},
      {"std_mode", {}, {}},
      {"seat_missing", {}, {}},
      {"behind_needs_player", {"seat"}, {}},
      {"seat_taken", {"seat"}, {}},
      {"sit_fail", {"seat", "why"}, {}},
      // placing a stake: how it ended
      {"done", {}, {}},
      {"already_placed", {}, {}},
      {"chip_short", {"left"}, {"left"}},
      {"stake_cut", {"placed", "meant"}, {"placed", "meant"}},
      {"leftover", {"amount"}, {"amount"}},
      {"total_differs", {"target", "shown"}, {"target", "shown"}},
      {"time_over", {"placed"}, {"placed"}},
      {"time_short_placed", {"placed"}, {"placed"}},
      {"partly_placed", {"amount", "placed"}, {"amount", "placed"}},
      {"table_changed", {}, {}},
      {"chip_click_fail", {"chip", "why"}, {"chip"}},
      {"chip_not_selected", {"chip"}, {"chip"}},
      {"spot_click_fail", {"why"}, {}},
      {"chip_unseen", {}, {}},
      {"stray_undo_fail", {"why", "change"}, {}},
      {"stray_undone", {"change"}, {}},
      {"stray_amount_undone", {}, {}},
      {"stray_amount_kept", {"amount"}, {"amount"}},
      {"stray_unsure", {"change"}, {}},
      {"no_server_ack", {}, {}},
      {"confirm_fail", {}, {}},
      // blackjack actions: why a press or a seat did not take
      {"no_change", {}, {}},
      {"not_seated", {}, {}},
      {"button_moving", {}, {}},
      {"button_missing", {"code"}, {}},
      {"dry_run", {}, {}},
      {"no_table_read", {}, {}},
      {"not_bet_window", {}, {}},
      {"no_round", {}, {}},
      // the browser layer's own failures
      {"browser_slow", {}, {}},
      {"browser_lost", {}, {}},
      {"tab_held", {}, {}},
      // choosing a room
      {"road_len", {"n"}, {}},
      {"no_road_room", {"n"}, {}},
      {"pattern_found", {"pat"}, {}},
      {"no_pattern_room", {}, {}},
      {"no_fit_room", {}, {}},
  };
  return codes;
}

const ReasonCode* find_reason(std::string_view code) {
  // Built once, on the first call. The pointers and the text views used as keys stay valid because
  // the table is a static const vector that never grows or moves.
  static const std::unordered_map<std::string_view, const ReasonCode*> index = [] {
    std::unordered_map<std::string_view, const ReasonCode*> m;
    for (const auto& c : reason_codes()) m[c.code] = &c;
    return m;
  }();
  auto it = index.find(code);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace brisquel::core
