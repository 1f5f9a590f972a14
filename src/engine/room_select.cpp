// Room selection: the board pick, the fixed room, a random pick's visiting
// order, else a lobby scan filtered by freshness, recent rooms, minimum bet
// and road length, chosen by the active betting mode.

#include <algorithm>
#include <set>

#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/random.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/sides.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

namespace {

// Chooses the next room and returns its name with a reason, or no name with the reason for that.
// _pick_room takes the user's room first, then the fixed one, then a lobby scan that is narrowed
// step by step. The recent-room and minimum-bet filters give way when they would leave nothing,
// while the road-length filter can end the search without a room. The betting mode then makes the
// choice among the remaining rows. Rejections noted by _reject_room are read back here for as long
// as REJECT_HOLD lasts.
std::string fold(const std::string& s) { return core::fold_case(core::trim(s)); }

std::string with_number(std::string text, long long n) { return core::replace_all(text, "%d", std::to_string(n)); }

template <class Pred>
std::vector<LobbyRow> keep(const std::vector<LobbyRow>& rows, Pred pred) {
  std::vector<LobbyRow> out;
  for (const auto& r : rows)
    if (pred(r)) out.push_back(r);
  return out;
}

// The list must not be empty, as the random range would then end at -1. The result refers into the
// caller's vector and must not outlive it.
const LobbyRow& any_of_rows(const std::vector<LobbyRow>& rows) {
  auto i = core::random().randint(0, static_cast<std::int64_t>(rows.size()) - 1);
  return rows[static_cast<std::size_t>(i)];
}

}  // namespace

RoomPick Engine::_pick_room() {
  const double now = clock().now();
  if (auto ur = _user_room.get()) {
    auto it = _room_rejected.find(*ur);
    // A room rejected within REJECT_HOLD is dropped as the user's choice, which stops the engine
    // from returning straight to it; an older rejection no longer counts.
    if (it != _room_rejected.end() && now - it->second < REJECT_HOLD)
      _user_room.set(std::nullopt);
    else
      return {*ur, "user"};
  }
  if (cfg_text("room_mode") == "fixed") {
    std::string sel = cfg_text("sel_room");
    // Fixed mode without a chosen room falls through to the scan.
    if (!sel.empty()) return {sel, "fixed"};
  }
  const bool fav = cfg_flag("fav_only");
  auto scan = [&] {
    auto rows = CH()->collect_roads(4, true, true, fav);
    return _fresh(CH()->pick_tables(rows, fav, true));
  };
  std::vector<LobbyRow> rows = scan();
  // The check is told whether the scan came back empty. Only an empty scan is repeated after fixed
  // or given up after bad; rows already found are used either way.
  std::string lang = _evo_lang_check(rows.empty());
  if (_stop.is_set()) return {std::nullopt, "evo_lang"};
  if (rows.empty() && lang == "fixed") rows = scan();
  if (rows.empty() && lang == "bad") return {std::nullopt, "evo_lang"};

  const double max_box = cfg_num("max_box", 55);

  // A random pick's visiting order.
  if (auto rr = _random_rule()) {
    const json* rooms = jx::get(*rr, "rooms");
    if (rooms && rooms->is_array()) {
      std::vector<std::string> order;
      for (const auto& x : *rooms) {
        std::string s = fold(jx::text(&x));
        if (!s.empty()) order.push_back(s);
      }
      std::map<std::string, std::string> cand;  // folded -> the row's own name
      for (const auto& r : rows) {
        std::string f = fold(r.name);
        // Names are compared folded, so case and outer spaces do not matter, and rooms with a road
        // longer than max_box are left out.
        if (std::find(order.begin(), order.end(), f) != order.end() &&
            static_cast<double>(road_len(r.seq)) <= max_box)
          cand.emplace(f, r.name);
      }
      // An empty order also ends here, which keeps the modulo below from dividing by zero.
      if (cand.empty()) return {std::nullopt, "none"};
      std::string cur = fold(_last_room.value_or(""));
      std::size_t start = 0;
      auto at = std::find(order.begin(), order.end(), cur);
      // The search starts behind the last room: for A, B, C with B last, the order is C, A, B. An
      // unknown last room starts at the front.
      if (at != order.end()) start = static_cast<std::size_t>(at - order.begin()) + 1;
      for (std::size_t k = 0; k < order.size(); ++k) {
        const std::string& nm = order[(start + k) % order.size()];
        auto it = cand.find(nm);
        if (it == cand.end()) continue;
        // The last room is taken again only when it is the sole candidate.
        if (nm == cur && cand.size() > 1) continue;
        _last_tables = rows;
        return {it->second, "fit"};
      }
      return {std::nullopt, "none"};
    }
  }

  // Recent rooms.
  const bool streak = _streak_rule().has_value();
  std::set<std::string> skip;
  // A streak rule avoids rooms still under rejection and the last room; other picks avoid the
  // recent list, or the last room when that list is empty.
  if (streak) {
    for (const auto& [nm, t] : _room_rejected)
      if (now - t < REJECT_HOLD) skip.insert(nm);
    if (_last_room) skip.insert(*_last_room);
  } else if (!_recent_rooms.empty()) {
    skip.insert(_recent_rooms.begin(), _recent_rooms.end());
  } else if (_last_room) {
    skip.insert(*_last_room);
  }
  auto not_recent = [&](const std::vector<LobbyRow>& in, const std::set<std::string>& s) {
    auto out = keep(in, [&](const LobbyRow& r) { return !s.count(r.name); });
    // If every row was visited recently, a repeat is preferred to having no room.
    return out.empty() ? in : out;
  };
  rows = not_recent(rows, skip);
  _last_tables = rows;
  if (rows.empty()) return {std::nullopt, "none"};

  // Minimum bet.
  const double need = _min_bet_needed();
  if (need > 0) {
    // A minimum of zero or less does not exclude a room.
    auto fit = keep(rows, [&](const LobbyRow& r) { return r.min_bet <= 0 || r.min_bet <= need + 1e-9; });
    // When no room is cheap enough the list stays as it was.
    if (!fit.empty()) {
      if (fit.size() < rows.size() && !_said_minbet) {
        _said_minbet = true;
        say("minbet_few", {{"amt", core::_fmt(std::optional<double>(need))}, {"n", fit.size()}, {"all", rows.size()}});
      }
      rows = std::move(fit);
    }
  }

  // Road length.
  const double low = cfg_num("min_box", 0);
  const double high = streak ? _streak_late() : max_box;
  auto cells = [](const LobbyRow& r) { return static_cast<double>(road_len(r.seq)); };
  auto within = keep(rows, [&](const LobbyRow& r) { return low <= cells(r) && cells(r) <= high; });
  // The second pass drops only the upper bound: with limits 10 and 55 and roads of 5 and 60, it
  // keeps the 60.
  if (within.empty()) within = keep(rows, [&](const LobbyRow& r) { return cells(r) >= low; });
  if (within.empty())
    return {std::nullopt, with_number("6매가 %d개 이상인 방이 없습니다", static_cast<long long>(low)),
            {"no_road_room", {{"n", static_cast<long long>(low)}}}};
  rows = std::move(within);

  const std::string mode = bet_mode();
  if (mode == "hunt") {
    auto pats = cfg_patterns();
    // Lobby order comes before pattern order: the first room with any match is taken.
    for (const auto& r : rows) {
      Bead b = to_bead(r.seq);
      for (const auto& p : pats)
        if (match_pattern(b, p))
          return {r.name, core::replace_all("패턴 %s 발견", "%s", _plabel(p)), {"pattern_found", {{"pat", _plabel(p)}}}};
    }
    return {std::nullopt, "패턴이 나온 방이 없습니다", {"no_pattern_room"}};
  }

  if (auto vp = _vesk_pattern()) {
    const double top = streak ? _streak_late() : max_box;
    const json* rule = jx::get(*vp, "rule");
    const bool has_rule = rule && rule->is_object();
    const long long pick = jx::whole(*vp, "pick", 1);
    auto seam = rules_.get();
    auto cand = keep(rows, [&](const LobbyRow& r) {
      double len = cells(r);
      // The upper bound is tested again because the road-length fallback may have let longer roads
      // through.
      if (len > top) return false;
      Bead b = to_bead(r.seq);
      // A rule without a rule_room_ok hook is judged by vesk1_room_ok, whatever the pick number.
      if (has_rule) return seam.rule_room_ok ? seam.rule_room_ok(*rule, b, nullptr) : vesk1_room_ok(b, nullptr);
      if (pick == 1) return len >= 12 && vesk1_room_ok(b, nullptr);
      if (pick == 3) return len >= 6;
      return len >= 1;
    });
    if (cand.empty()) {
      if (streak) return {std::nullopt, "none"};
      return {std::nullopt, "조건에 맞는 방이 없습니다", {"no_fit_room"}};
    }
    if (streak) {
      // The smallest since goes first, a missing one counts as 99, and the stable sort keeps lobby
      // order among equals.
      std::stable_sort(cand.begin(), cand.end(),
                       [](const LobbyRow& a, const LobbyRow& b) { return a.since.value_or(99) < b.since.value_or(99); });
      return {cand.front().name, "fit"};
    }
    std::set<std::string> recent(_recent_rooms.begin(), _recent_rooms.end());
    if (recent.empty() && _last_room) recent.insert(*_last_room);
    auto fresh = keep(cand, [&](const LobbyRow& r) { return !recent.count(r.name); });
    // When all candidates are recent, only the last three rooms are avoided: in a list of 8 these
    // are indexes 5 to 7. If that leaves nothing too, all candidates are allowed.
    if (fresh.empty()) {
      std::set<std::string> last3;
      for (std::size_t i = _recent_rooms.size() > 3 ? _recent_rooms.size() - 3 : 0; i < _recent_rooms.size(); ++i)
        last3.insert(_recent_rooms[i]);
      fresh = keep(cand, [&](const LobbyRow& r) { return !last3.count(r.name); });
    }
    if (fresh.empty()) fresh = cand;
    return {any_of_rows(fresh).name, "fit"};
  }

  const double top = max_box;
  auto eligible = keep(rows, [&](const LobbyRow& r) { return cells(r) >= 6 && cells(r) <= top; });
  // Short roads are the last resort: first the upper bound is dropped, then the minimum of 6
  // cells.
  if (eligible.empty()) eligible = keep(rows, [&](const LobbyRow& r) { return cells(r) >= 6; });
  if (eligible.empty()) eligible = rows;
  eligible = not_recent(eligible, skip);
  const LobbyRow& r = any_of_rows(eligible);
  const auto hands = static_cast<long long>(road_len(r.seq));
  return {r.name, with_number("6매 %d개", hands), {"road_len", {{"n", hands}}}};
}

void Engine::_reject_room() {
  if (auto r = room.get()) {
    const double now = clock().now();
    _room_rejected[*r] = now;
    for (auto it = _room_rejected.begin(); it != _room_rejected.end();) {
      // Entries outlive the hold itself by far, so this cleanup cannot remove one that _pick_room
      // still enforces.
      if (now - it->second > 4 * REJECT_HOLD)
        it = _room_rejected.erase(it);
      else
        ++it;
    }
  }
  _user_room.set(std::nullopt);
}

std::vector<LobbyRow> Engine::_fresh(std::vector<LobbyRow> rows) const {
  auto fresh = keep(rows, [](const LobbyRow& r) { return r.age && *r.age <= MAX_AGE; });
  // Rows without an age count as stale. With fewer than 5 fresh rows the full list is kept, so the
  // choice does not shrink to a handful.
  return fresh.size() < 5 ? rows : fresh;
}

double Engine::_min_bet_needed() const {
  json ladder = cfg_get("fixed_amounts");
  std::optional<double> best;
  // The smallest positive amount sets the need: 0, 500, 100 gives 100. Without one, bet_base is
  // used, and a result of 0 switches the minimum-bet filter off.
  if (ladder.is_array())
    for (const auto& x : ladder)
      if (auto v = core::_num(x); v && *v > 0 && (!best || *v < *best)) best = v;
  if (best) return *best;
  return std::max(0.0, cfg_num("bet_base", 0.0));
}

// Serves as the upper road length for streak picks; a missing, unreadable or zero late_from gives
// 55.
int Engine::_streak_late() const {
  auto rule = _streak_rule();
  if (!rule) return 55;
  auto v = core::_num(jx::get(*rule, "late_from"));
  if (!v) return 55;
  auto w = core::whole_of(*v);
  return w && *w != 0 ? static_cast<int>(*w) : 55;
}

void Engine::_board_off() {
  core::best_effort([&] { CH()->board_hide(); });  // a board left showing only covers the lobby
}

std::string Engine::_plabel(const json& p) {
  if (!p.is_object()) return p.is_string() ? p.get<std::string>() : p.dump();
  // A secret pattern is labelled by its name or a fixed text, so its seq does not appear in
  // messages.
  if (jx::truthy(p.value("secret", json()))) {
    std::string name = jx::text(p, "name");
    return name.empty() ? "Brisquel" : name;
  }
  std::string seq = jx::text(p, "seq");
  if (!seq.empty()) return seq;
  std::string name = jx::text(p, "name");
  return name.empty() ? "?" : name;
}

}  // namespace brisquel::engine
