#include "blackjack/bj_settings.h"

#include <cmath>

#include "blackjack/bj_room.h"
#include "core/cfgmap.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/site_adapter.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;

namespace {

// Capital changes smaller than this are reading noise.
constexpr double CAPITAL_STEP = 0.01;

Settings make_defaults() {
  Settings d = Settings::object();
  d["table_kind"] = "inf";
  d["table_id"] = "";
  d["base"] = 1;
  d["sizing"] = "flat";
  d["ladder"] = Settings::array({1, 2, 4, 8});
  d["paroli_n"] = 1;
  d["ramp"] = Settings::array({Settings::array({1, 1}), Settings::array({2, 2}), Settings::array({3, 4}),
                               Settings::array({4, 6})});
  d["decks"] = 8;
  d["tp_amt"] = 0;
  d["sl_amt"] = 0;
  d["max_hands"] = 0;
  d["bust_stop"] = false;
  d["insurance"] = false;
  d["double_soft"] = true;
  d["double_after_split"] = true;
  d["surrender"] = false;
  d["seat"] = -1;
  d["watch_on"] = false;
  d["watch_rooms"] = 2;
  d["watch_enter"] = 2;
  d["watch_exit"] = 1;
  d["watch_max_seated"] = 1;
  d["bet_behind"] = false;
  d["bet_behind_seat"] = "wins";
  d["watch_manual"] = "";
  return d;
}

// Adds the missing defaults; answers whether anything was added.
bool repair(Settings& doc) {
  bool changed = false;
  if (!doc.is_object()) {
    doc = Settings::object();
    changed = true;
  }
  auto it = doc.find("bj");
  if (it == doc.end() || !it->is_object()) {
    doc["bj"] = Settings::object();
    changed = true;
  }
  Settings& block = doc["bj"];
  for (const auto& [key, def] : BJ_DEFAULTS().items()) {
    if (block.contains(key)) continue;
    block[key] = def;  // a copy: lists are never shared between blocks
    changed = true;
  }
  // An older block kept one Evolution table whatever the kind: it becomes
  // the choice of the kind it belongs to.
  if (const std::string old = jx::text(block, "table_id"); !old.empty()) {
    std::string kind = jx::text(block, "table_kind", "inf");
    for (const auto& t : TABLES)
      if (old == t.id) kind = t.kind;
    const char* key = bj_table_key(false, kind);
    if (jx::text(block, key).empty()) block[key] = old;
    block["table_id"] = "";
    changed = true;
  }
  return changed;
}

// The text of a table id key; "" when absent, empty or no text.
std::string id_text(const Settings& block, const char* key) { return jx::text(block, key); }

}  // namespace

const char* bj_table_key(bool pp, std::string_view kind) {
  const bool inf = kind == "inf";
  if (pp) return inf ? "pp_one_table_id" : "pp_table_id";
  return inf ? "inf_table_id" : "seat_table_id";
}

const Settings& BJ_DEFAULTS() {
  static const Settings d = make_defaults();
  return d;
}

Settings& _bj_cfg(Settings& doc) {
  repair(doc);
  return doc["bj"];
}

Settings bj_block(core::SettingsStore& store) {
  Settings doc = store.get();
  if (repair(doc)) doc = store.update([](Settings& s) { repair(s); });
  return doc["bj"];
}

Settings bj_edit(core::SettingsStore& store, const std::function<void(Settings& block)>& change) {
  Settings doc = store.update([&](Settings& s) { change(_bj_cfg(s)); });
  return doc["bj"];
}

bool _bj_is_pp() {
  try {
    return site_adapter::is_bj() && site_adapter::is_pp();
  } catch (...) {
    return false;
  }
}

nlohmann::json default_builder(const Settings& doc) { return cfgmap::build(doc).map; }

nlohmann::json _bj_fund_cfg(const Settings& doc, const ConfigBuilder& build) {
  nlohmann::json out = nlohmann::json::object();
  try {
    const nlohmann::json made = build ? build(doc) : default_builder(doc);
    if (!made.is_object()) return out;
    for (const char* k : _BJ_LIMIT_KEYS)
      if (auto it = made.find(k); it != made.end()) out[k] = *it;
  } catch (...) {
    // No limit keys: the block's own stand rather than failing the start.
    out = nlohmann::json::object();
  }
  return out;
}

nlohmann::json _bj_engine_cfg(const Settings& doc, std::optional<bool> pp, const ConfigBuilder& build) {
  Settings copy = doc;
  nlohmann::json cfg = nlohmann::json(_bj_cfg(copy));
  const nlohmann::json fund = _bj_fund_cfg(doc, build);
  for (const auto& [k, v] : fund.items()) cfg[k] = v;
  const bool on_pp = pp ? *pp : _bj_is_pp();
  if (on_pp) {
    const std::string kind = jx::text(cfg, "table_kind") == "inf" ? "inf" : "seat";
    cfg["table_kind"] = kind;
    cfg["table_id"] = id_text(cfg, bj_table_key(true, kind));
    cfg["watch_on"] = false;
    cfg["bet_behind"] = false;
    return cfg;
  }
  const std::string kind = jx::text(cfg, "table_kind");
  cfg["table_id"] = id_text(cfg, bj_table_key(false, kind));
  if (id_text(cfg, "table_id").empty()) {
    std::string id = INFINITE_TABLE;
    for (const auto& t : TABLES) {
      if (kind == t.kind) {
        id = t.id;
        break;
      }
    }
    cfg["table_id"] = id;
  }
  return cfg;
}

bool bj_migrate(Settings& doc) {
  bool changed = repair(doc);
  Settings& b = doc["bj"];
  if (jx::text(b, "sizing") == "count") {
    b["sizing"] = "flat";
    b["cnt_on"] = true;
    changed = true;
  }
  if (jx::flag(b, "fund_migrated")) return changed;
  // Each older amount moves on its own: one that cannot be read is left
  // behind, the others still move (a stop-loss must not vanish because the
  // take-profit beside it was garbage).
  // A moved amount is the user's own figure: it leads, not a percentage the
  // row may have held before (that would rewrite the amount from the capital).
  struct Move {
    const char* old_key;
    const char* on_key;
    const char* amount_key;
    const char* by_pct_key;
  } moves[] = {{"tp_amt", "tp_on", "tp_amount", "tp_by_pct"}, {"sl_amt", "sl_on", "sl_amount", "sl_by_pct"}};
  // The block is read from a copy: adding a key to the document moves it.
  const Settings block = b;
  for (const auto& m : moves) {
    const auto* v = jx::get(block, m.old_key);
    std::optional<double> amt = v ? core::_num(*v) : std::optional<double>(0.0);
    if (!amt || *amt <= 0 || jx::flag(doc, m.on_key)) continue;
    doc[m.on_key] = true;
    doc[m.amount_key] = *amt;
    doc[m.by_pct_key] = false;
  }
  if (jx::flag(block, "bust_stop") && !jx::flag(doc, "bust_stop")) doc["bust_stop"] = true;
  Settings& moved = doc["bj"];
  moved["fund_migrated"] = true;
  moved["tp_amt"] = 0;
  moved["sl_amt"] = 0;
  return true;
}

bool _bj_migrate_fund(core::SettingsStore& store) {
  Settings probe = store.get();
  if (!bj_migrate(probe)) return false;  // nothing to move: the file is not written
  store.update([](Settings& doc) { bj_migrate(doc); });
  return true;
}

std::optional<double> bj_capital_rule(const Settings& doc, const nlohmann::json& status, std::optional<double> live,
                                      bool running) {
  if (jx::flag(doc, "capital_manual")) return std::nullopt;
  const double capital = jx::num(doc, "capital", 0);
  if (running) {
    const double start = jx::num(status, "start_balance", 0);
    if (start > 0 && std::fabs(start - capital) >= CAPITAL_STEP) return core::round2(start);
    return std::nullopt;
  }
  if (!live || !std::isfinite(*live) || *live == 0) return std::nullopt;
  if (std::fabs(*live - capital) < CAPITAL_STEP) return std::nullopt;
  return *live;
}

std::optional<double> _bj_capital_tick(core::SettingsStore& store, const nlohmann::json& status,
                                       std::optional<double> live, bool running) {
  try {
    if (!bj_capital_rule(store.get(), status, live, running)) return std::nullopt;  // most ticks write nothing
    std::optional<double> set;
    // Decided again under the store's lock, so a capital typed by hand a
    // moment ago is never overwritten.
    store.update([&](Settings& doc) {
      set = bj_capital_rule(doc, status, live, running);
      if (set) doc["capital"] = *set;
    });
    return set;
  } catch (...) {
    return std::nullopt;  // the next tick reads again
  }
}

}  // namespace brisquel::blackjack
