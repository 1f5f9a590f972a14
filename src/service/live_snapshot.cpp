// The live snapshot the window reads without waiting, the watchers that
// keep it, chip values and currency of the last room, balance readings, the
// hand-over of edited limits and rules to an engine, and the bet-plan checks
// that guard Start. Every value is replaced whole under the backend's guard;
// no lock is held while the browser is asked.

#include <algorithm>
#include <cmath>

#include "browser/wallet.h"
#include "core/best_effort.h"
#include "core/cfgmap.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/sites.h"
#include "core/text.h"
#include "engine/rule_seam.h"
#include "service/backend.h"
#include "service/casino_state.h"

namespace brisquel::service {

namespace jx = core::jsonx;

namespace {

constexpr double PLAN_TOL = 0.000000001;
constexpr double BJ_PASS_EVERY_S = 1.5;
// How long an entry's browser may take to answer on its port.
constexpr double BROWSER_EXPECTED_S = 120.0;
// With no browser of ours, a watcher still looks this often: a browser
// started by a way no entry announces is noticed all the same.
constexpr double NO_BROWSER_PASS_S = 60.0;
constexpr double DB_MIN_DEFAULT = 10.0;
constexpr double PP_MIN = 0.2;

const char* const FIXED_ROOMS[] = {
    "Stake Exclusive Speed Baccarat 1", "Speed Baccarat 1",        "Speed Baccarat 2",
    "Speed Baccarat 3",                 "Korean Speed Baccarat A", "Korean Speed Baccarat B",
    "Emperor Speed Baccarat A",         "Dynasty Speed Baccarat 1"};

const char* const LIMIT_KEYS[] = {
    "tp_amt",          "sl_amt",          "tp_pct",          "sl_pct",         "tp_restart",   "tp_restart_max",
    "sl_restart",      "sl_restart_max",  "tr_arm_amt",      "tr_back_amt",    "tr_restart",   "tr_restart_max",
    "tp_restart_wait", "sl_restart_wait", "tr_restart_wait", "sched_start_on", "sched_start",  "sched_off_on",
    "sched_off_from",  "sched_off_to",    "limit_cap",       "limit_cap_auto"};
const char* const RULE_KEYS[] = {"patterns", "ai_on",   "bet_mode", "shoe_end", "room_mode",
                                 "sel_room", "min_box", "max_box",  "bust_stop"};
const char* const MONEY_KEYS[] = {"bet_method", "bet_base",   "martin_mult", "martin_steps", "fixed_amounts", "banker_fee",
                                  "banker_rate", "round_mode", "tie_amounts", "tie_odds",     "paroli_on",     "paroli_n"};

bool is_game_cur(const std::string& code) {
  return std::find(chrome::GAME_CUR_CODES.begin(), chrome::GAME_CUR_CODES.end(), code) != chrome::GAME_CUR_CODES.end();
}

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The numbers of a JSON list; not a number counts as `bad`.
std::vector<double> numbers(const nlohmann::json* list, double bad) {
  std::vector<double> out;
  if (!list || !list->is_array()) return out;
  for (const auto& v : *list) out.push_back(core::_num(v).value_or(bad));
  return out;
}

// The engine map of a fresh configuration from the settings.
nlohmann::json built_map(const config::Settings& s) { return engine::engine_config(cfgmap::build(s)); }

}  // namespace

// --- the snapshot ---

nlohmann::json Backend::live(const std::string& key, nlohmann::json def) const {
  return casino_.with([&](const CasinoView& v) {
    if (v.live && v.live->is_object())
      if (auto it = v.live->find(key); it != v.live->end()) return *it;
    return def;
  });
}

void Backend::live_put(const std::string& key, nlohmann::json value) {
  casino_.with([&](CasinoView& v) {
    if (!v.live || !v.live->is_object()) v.live = nlohmann::json::object();
    (*v.live)[key] = std::move(value);
  });
}

std::optional<double> Backend::live_balance() const {
  nlohmann::json b = live("balance");
  return core::_num(b);
}

// --- watchers ---

void Backend::start_watch(double every) {
  if (cas_->watch_started.exchange(true)) return;
  cas_->watch.start([this, every](const core::Worker::Run& run) { watch_loop(run, every); });
}

void Backend::watch_loop(const core::Worker::Run& run, double every) {
  while (run.current()) {
    bool bj = false;
    core::best_effort([&] { bj = is_bj(); });  // unknown game: a baccarat pass
    if (bj) {
      // The blackjack pass belongs to the blackjack facade; it keeps its cadence.
      if (wire_.bj_watch_pass) core::best_effort([&] { wire_.bj_watch_pass(); });  // next pass reads again
      if (watch_sleep(run, BJ_PASS_EVERY_S, cas_->watch_wake)) return;
      continue;
    }
    watch_pass();
    if (watch_sleep(run, every, cas_->watch_wake)) return;
  }
}

void Backend::expect_browser() {
  cas_->browser_expected_until.store(clk().now() + BROWSER_EXPECTED_S);
  cas_->watch_wake.set();
  cas_->chips_wake.set();
  cas_->board_wake.set();
}

bool Backend::browser_expected() const {
  if (cas_->entering.load() || clk().now() < cas_->browser_expected_until.load()) return true;
  const nlohmann::json up = live("chrome_alive", false);
  return up.is_boolean() && up.get<bool>();
}

bool Backend::watch_sleep(const core::Worker::Run& run, double every, core::StopEvent& wake) {
  // Cleared before the check: an expectation set after it also sets `wake`.
  wake.clear();
  if (browser_expected()) return run.sleep(core::Seconds(every));
  auto ended = run.ended().listen([&wake] { wake.set(); });
  clk().sleep_for(core::Seconds(NO_BROWSER_PASS_S), &wake);
  return !run.current();
}

void Backend::watch_pass() {
  try {
    auto lobby = lobby_or_throw();
    const bool up = lobby->is_running();
    live_put("chrome_alive", up);
    if (up) {  // a browser no entry announced (one left running) wakes the others too
      cas_->chips_wake.set();
      cas_->board_wake.set();
    }
    if (!up) {
      live_put("lobby_ready", false);
      live_put("ready", nlohmann::json::array({false, "chrome_closed"}));
      return;
    }
    live_put("lobby_ready", lobby->lobby_ready(2.5));
    core::best_effort([&] {  // the old names stay
      auto names = lobby->lobby_tables();
      if (!names.empty()) live_put("rooms", names);
    });
    auto [ok, why] = ready_to_run();
    live_put("ready", nlohmann::json::array({ok, why}));
    core::best_effort([&] {  // the last balance stays
      auto g = lobby->read_game_balance();
      if (!g || !g->amount || !std::isfinite(*g->amount) || *g->amount == 0) return;
      note_game_cur(*g);
      live_put("balance", *g->amount);
      cas_->balance = *g->amount;
      casino_.with([&](CasinoView& v) {
        if (g->currency && !g->currency->empty()) v.currency = *g->currency;
        if (!g->symbol.empty()) v.symbol = g->symbol;
      });
    });
  } catch (...) {
    // A failing browser leaves the last values; the next pass tries again.
  }
}

void Backend::start_chip_watch(double every) {
  if (cas_->chips_started.exchange(true)) return;
  cas_->chips.start([this, every](const core::Worker::Run& run) {
    while (!watch_sleep(run, every, cas_->chips_wake)) chip_pass();
  });
}

void Backend::chip_pass() {
  try {
    if (!is_bj()) refresh_chips();
  } catch (...) {
    // The next pass reads again.
  }
}

// --- chips ---

bool Backend::refresh_chips() {
  try {
    auto room = room_or_throw();
    if (!room->in_room()) return false;
    RoomState st = room->state();
    std::vector<double> seen;
    for (const auto& chip : st.chips) {
      std::optional<double> v;
      core::best_effort([&] { v = room->chip_amount(chip.label); });  // an unknown label is no chip value
      if (!v || !std::isfinite(*v) || *v == 0) continue;
      if (std::find(seen.begin(), seen.end(), *v) == seen.end()) seen.push_back(*v);
    }
    if (seen.empty()) return false;
    std::sort(seen.begin(), seen.end());
    std::string cur;
    static const std::u32string SYMBOLS = U"₩$€£¥₹";
    for (char32_t c : core::utf8_decode(st.balance_text.value_or(""))) {
      if (SYMBOLS.find(c) != std::u32string::npos) {
        cur = core::utf8_encode(std::u32string(1, c));
        break;
      }
    }
    return casino_.with([&](CasinoView& v) {
      const bool changed = v.chips_seen != seen;
      v.chips_seen = std::move(seen);
      v.chips_cur = cur;
      return changed;
    });
  } catch (...) {
    return false;
  }
}

std::vector<double> Backend::get_chip_denoms() const {
  return casino_.with([](const CasinoView& v) { return v.chips_seen; });
}
double Backend::get_chip_unit() const {
  return casino_.with([](const CasinoView& v) { return v.chips_seen.empty() ? 1.0 : v.chips_seen.front(); });
}
bool Backend::chips_known() const {
  return casino_.with([](const CasinoView& v) { return !v.chips_seen.empty(); });
}
std::string Backend::chips_currency() const {
  return casino_.with([](const CasinoView& v) { return v.chips_cur; });
}

// --- currency ---

void Backend::note_game_cur(const GameBalance& g) {
  try {
    const std::string code = upper(g.currency.value_or(""));
    casino_.with([&](CasinoView& v) {
      const std::string old = upper(v.currency);
      if (!code.empty() && !old.empty() && code != old) {
        // The chips read before were in the old currency.
        v.chips_cur.clear();
        v.chips_seen.clear();
        if (!g.symbol.empty()) v.symbol = g.symbol;
      }
    });
    if (!is_game_cur(code)) return;
    if (!cas_->cur_explicit.load())
      if (auto lobby = lobby_side()) lobby->set_wanted_game_currency(code);  // the next entry keeps it
    if (auto eng = engine(); eng && eng->game_currency.get() != code) eng->set_game_currency(code);
  } catch (...) {
    // The currency is noted again at the next reading.
  }
}

std::string Backend::get_symbol() const {
  return casino_.with([](const CasinoView& v) { return v.symbol; });
}
std::string Backend::get_currency() const {
  return casino_.with([](const CasinoView& v) { return v.currency; });
}

std::optional<std::string> Backend::wanted_game_currency(const config::Settings& s) {
  if (!s.is_object()) return std::nullopt;
  for (const char* key : {"currency", "game_currency"}) {
    std::string code = upper(jx::text(s, key));
    if (is_game_cur(code)) return code;
  }
  return std::nullopt;
}

void Backend::set_game_currency_pref(const config::Settings& s) {
  try {
    cas_->cur_explicit = s.is_object() && is_game_cur(upper(jx::text(s, "currency")));
    if (auto lobby = lobby_side()) lobby->set_wanted_game_currency(wanted_game_currency(s));
  } catch (...) {
    // Only values are set; the next save sets them again.
  }
}

std::string Backend::game_currency_seen() const {
  auto eng = engine();
  return eng ? eng->game_currency.get() : std::string();
}

// --- balance ---

double Backend::get_balance() {
  bool bj = false, db = false;
  core::best_effort([&] { bj = is_bj(); });
  core::best_effort([&] { db = is_db(); });
  if (bj || db) {
    // The DB page is never read from here; the watcher keeps the value.
    auto b = live_balance();
    return b && *b != 0 ? *b : cas_->balance.load();
  }
  std::shared_ptr<LobbySide> lobby = lobby_side();
  if (!lobby) return cas_->balance.load();
  std::optional<GameBalance> g;
  core::best_effort([&] { g = lobby->read_game_balance(); });  // then the wallet
  if (g && g->amount && std::isfinite(*g->amount)) {
    note_game_cur(*g);
    cas_->balance = *g->amount;
    casino_.with([&](CasinoView& v) {
      if (g->currency && !g->currency->empty()) v.currency = *g->currency;
      v.symbol = g->symbol;
    });
    return *g->amount;
  }
  core::best_effort([&] {  // the last balance stays
    WalletReading w = lobby->read_wallet();
    if (w.amount && std::isfinite(*w.amount) && cas_->balance.load() == 0) {
      cas_->balance = *w.amount;
      if (w.currency && !w.currency->empty()) casino_.with([&](CasinoView& v) { v.currency = *w.currency; });
    }
  });
  return cas_->balance.load();
}

std::vector<std::string> Backend::get_rooms() {
  try {
    auto names = lobby_or_throw()->lobby_tables();
    if (!names.empty()) return names;
  } catch (...) {
    // The fixed list below.
  }
  return {std::begin(FIXED_ROOMS), std::end(FIXED_ROOMS)};
}

// --- plan ---

namespace {
// The numbers of one list of a fresh configuration; empty on failure.
std::vector<double> planned(const config::Settings& s, const char* key) {
  try {
    auto cfg = cfgmap::build(s);
    return numbers(jx::get(cfg.map, key), 0);
  } catch (...) {
    return {};
  }
}
}  // namespace

std::vector<double> Backend::planned_amounts(const config::Settings& s) { return planned(s, "fixed_amounts"); }
std::vector<double> Backend::planned_ties(const config::Settings& s) { return planned(s, "tie_amounts"); }

bool Backend::apply_limits(const config::Settings& s) {
  try {
    nlohmann::json map = built_map(s);
    nlohmann::json keys = nlohmann::json::object();
    for (const char* k : LIMIT_KEYS) keys[k] = map.contains(k) ? map[k] : nlohmann::json();
    if (wire_.bj_take_limits && wire_.bj_take_limits(keys)) return true;
    auto eng = engine();
    if (!eng) return false;
    eng->cfg_update(keys);
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> Backend::apply_rules(const config::Settings& s) {
  auto eng = engine();
  if (!eng || !eng->running()) return std::nullopt;
  nlohmann::json map;
  try {
    map = built_map(s);
  } catch (...) {
    return std::nullopt;
  }
  nlohmann::json rules = nlohmann::json::object();
  for (const char* k : RULE_KEYS)
    if (map.contains(k)) rules[k] = map[k];
  eng->cfg_update(rules);
  nlohmann::json money = nlohmann::json::object();
  for (const char* k : MONEY_KEYS) money[k] = map.contains(k) ? map[k] : nlohmann::json();
  // A cycle under way keeps its ladder: the engine takes a new one between cycles.
  return eng->offer_plan(money) == engine::Engine::PlanTake::taken ? "all" : "rules";
}

std::optional<Backend::PlanProblem> Backend::bet_plan_problem(const config::Settings& s) {
  std::vector<double> amounts = planned_amounts(s);
  if (amounts.empty()) return PlanProblem{"no_amounts", std::nullopt};
  const double low = *std::min_element(amounts.begin(), amounts.end());
  bool db = false, pp = false;
  core::best_effort([&] { db = is_db(); });
  if (!db) {
    if (wire_.is_pp) {
      core::best_effort([&] { pp = wire_.is_pp(); });
    } else {
      auto pair = held_site();
      auto entry = sites::get(pair.first, pair.second);
      pp = entry && entry->provider == "pragmatic";
    }
  }
  if (db) {
    double need = 0;
    core::best_effort([&] {  // no feed: the default minimum
      auto lobby = lobby_side();
      if (!lobby) return;
      for (const auto& r : lobby->feed_tables())
        if (r.min_bet > 0 && std::isfinite(r.min_bet) && (need == 0 || r.min_bet < need)) need = r.min_bet;
    });
    if (need == 0) need = DB_MIN_DEFAULT;
    if (low < need - PLAN_TOL) return PlanProblem{"db_min_bet", need};
  }
  if (pp && low < PP_MIN - PLAN_TOL) return PlanProblem{"pp_min_bet", PP_MIN};
  if (s.is_object()) {
    const auto* tables = jx::get(s, "bet_tables");
    const std::int64_t active = jx::whole(s, "active_bet", -1);
    // While a team's assignment is in force (it keeps the member's own plan
    // aside) its ladder is the plan: no saved table needs picking.
    const auto* team_plan = jx::get(s, "team_own_plan");
    const bool assigned = team_plan && team_plan->is_object();
    if (tables && tables->is_array() && !tables->empty() && active < 0 && !assigned)
      return PlanProblem{"no_table_sel", std::nullopt};
  }
  try {
    nlohmann::json map = built_map(s);
    std::string mode = jx::text(map, "bet_mode");
    if (mode.empty()) mode = "hunt";
    std::string room_mode = jx::text(map, "room_mode");
    if (room_mode.empty()) room_mode = "auto";
    const bool paroli = jx::truthy(map.value("paroli_on", nlohmann::json(false)));
    bool waiting_shape = false, in_room_rule = false;
    const auto* pats = jx::get(map, "patterns");
    for (const auto& p : pats && pats->is_array() ? *pats : nlohmann::json::array()) {
      if (!p.is_object()) continue;
      const std::string kind = jx::text(p, "kind");
      const bool follow = kind == "shape" && jx::text(p, "mode") == "follow";
      if (kind == "shape" && !follow) waiting_shape = true;
      if (kind == "pj" || kind == "ai" || kind == "vesk" || (mode != "mixed" && (kind == "seat" || follow)))
        in_room_rule = true;
      if (kind != "vesk") continue;
      const auto* rule = jx::get(p, "rule");
      if (!rule || !rule->is_object()) continue;
      if (jx::truthy(rule->value("needs_paroli", nlohmann::json(false))) && !paroli)
        return PlanProblem{"need_paroli", std::nullopt};
      if ((jx::truthy(rule->value("fixed_only", nlohmann::json(false))) || jx::text(*rule, "kind") == "phoenix") &&
          room_mode != "fixed")
        return PlanProblem{"need_fixed", std::nullopt};
    }
    if (mode == "hunt" && !waiting_shape) return PlanProblem{"no_shape", std::nullopt};
    if ((mode == "always" || mode == "mixed") && !in_room_rule) return PlanProblem{"no_rule", std::nullopt};
  } catch (...) {
    // A plan that cannot be read further blocks nothing here.
  }
  return std::nullopt;
}

std::optional<Backend::PlanWarning> Backend::bet_plan_warning(const config::Settings& s) const {
  const double unit = get_chip_unit();
  if (unit <= 1) return std::nullopt;
  int below = 0;
  for (double a : planned_amounts(s))
    if (a > 0 && a < unit) ++below;
  if (below == 0) return std::nullopt;
  return PlanWarning{"below_min", unit, below};
}

std::pair<bool, std::string> Backend::ready_to_run() {
  auto lobby = lobby_or_throw();
  if (!lobby->is_running()) return {false, "chrome_closed"};
  bool in = false;
  core::best_effort([&] { in = room_or_throw()->in_room(); });  // a failed probe: not in a room
  if (in) return {true, "in_room"};
  if (lobby->evo_failed()) return {false, "expired"};
  if (!lobby->lobby_ready(5)) return {false, "no_lobby"};
  return {true, "ok"};
}

}  // namespace brisquel::service
