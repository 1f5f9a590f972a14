/*
 * Turns loosely shaped table snapshots and lobby rows into typed values, with fallbacks in place
 * of errors for missing or null fields. Snapshot readers pull phase, seat, hands and cards out of
 * JSON that comes in two shapes, one with a seats array and one with fields for up to two hands.
 * Lobby lookups search the rows passed in, or the reader's last rows when none are passed. The
 * stake preference and the kept rows each sit behind their own mutex and are handed out as copies.
 */
#include "blackjack/bj_contract.h"

#include <cctype>

#include "browser/devtools.h"
#include "browser/own_tabs.h"
#include "core/best_effort.h"
#include "core/chips_log.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "core/web_address.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;

std::optional<bool> BJRoomDriver::tab_on(const std::string& target_id, const std::string& host) {
  try {
    const json list = chrome::local_request("/json");
    if (!list.is_array()) return std::nullopt;
    for (const auto& t : list) {
      if (jx::text(t, "id") != target_id) continue;
      const std::string url = jx::text(t, "url");
      // A page with no address yet, or about:blank, still counts as being on the host; an empty
      // host turns the address check off.
      if (url.empty() || url == "about:blank" || host.empty() || core::on_host(url, host)) return true;
      chrome::forget_own_tab(target_id);
      return false;
    }
    // The list was read and lacks the id, so this is a firm no, unlike the nullopt given when the
    // list could not be read.
    return false;
  } catch (...) {
    return std::nullopt;  // no answer is no word on the tab
  }
}

void repin(std::optional<std::string>& slot, const std::optional<std::string>& target_id) {
  // An unchanged pin returns early, so a tab already held is not released and taken again.
  if (slot == target_id) return;
  if (slot) chrome::release_tab(*slot);
  slot = target_id;
  if (slot) chrome::hold_tab(*slot);
}

core::Reason action_reason(const std::string& why, const json& vals) {
  static const std::pair<std::string_view, std::string_view> codes[] = {
      {"not_armed", "not_armed"},       {"no_change", "no_change"},        {"not_seated", "not_seated"},
      {"seat_taken", "seat_taken"},     {"moving", "button_moving"},       {"offscreen", "button_moving"},
      {"dry", "dry_run"},               {"no_snapshot", "no_table_read"},  {"not_betting_time", "not_bet_window"},
      {"no_round", "no_round"},         {"short_time", "time_short"},
  };
  for (const auto& [word, code] : codes)
    if (why == word) return core::Reason(std::string(code), vals);
  // A browser failure ("cdp:…") is told by the browser layer's code, else
  // it is a free text; a page script's word ("no_hit", "stand_disabled",
  // "bad_role:x") names a button it could not press.
  if (why.empty()) return {};
  // Must come before the character test below: a lower-case "cdp:" text would pass that test and
  // be reported as a missing button.
  if (core::starts_with(why, "cdp:")) return core::browser_reason(why);
  // "bad_role:x" passes and becomes button_missing with that word as its code, while "Timed out"
  // fails on the capital T and yields an empty reason. The unsigned type matters because
  // std::islower is undefined for negative values.
  for (unsigned char c : why)
    if (!(std::islower(c) || std::isdigit(c) || c == '_' || c == ':')) return {};
  return core::Reason("button_missing", {{"code", why}});
}

void to_json(json& j, const BJLobbyRow& r) {
  // Extra fields go in first, so the named fields below overwrite any extra that shares their key.
  j = r.extra.is_object() ? r.extra : json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["min"] = r.min;
  j["occupied"] = r.occupied ? json(*r.occupied) : json(nullptr);
  j["free"] = r.free ? json(*r.free) : json(nullptr);
}

void from_json(const json& j, BJLobbyRow& r) {
  r = BJLobbyRow{};
  if (!j.is_object()) return;
  r.id = jx::text(j, "id");
  r.name = jx::text(j, "name");
  r.min = jx::num(j, "min", 0.0);
  // Anything but an array leaves occupied unset, which to_json writes back as null; an empty array
  // stays a known, empty list.
  if (const json* occ = jx::get(j, "occupied"); occ && occ->is_array()) {
    std::vector<std::string> seats;
    for (const auto& s : *occ)
      if (auto t = jx::as_text(s)) seats.push_back(*t);
    r.occupied = seats;
  }
  if (const json* f = jx::get(j, "free"))
    if (auto n = jx::as_whole(*f)) r.free = static_cast<int>(*n);
  r.extra = json::object();
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "id" && it.key() != "name" && it.key() != "min" && it.key() != "occupied" && it.key() != "free")
      r.extra[it.key()] = it.value();
}

// ---- driver readings of the common fields ----

namespace {

std::vector<std::string> cards_of(const json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& c : *v)
    if (c.is_string()) out.push_back(c.get<std::string>());
  return out;
}

std::optional<std::string> text_or_null(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return jx::as_text(*v);
}

}  // namespace

std::string BJRoomDriver::phase(const BJTableState& st) {
  auto p = text_or_null(jx::get(st, "phase"));
  return p && !p->empty() ? *p : "Unknown";
}

std::optional<double> BJRoomDriver::time_left(const BJTableState& st) { return core::_num(jx::get(st, "left")); }

bool BJRoomDriver::in_room(const BJTableState* st) {
  // Declared outside the if because st points into it until the function returns.
  std::optional<BJTableState> fresh;
  if (!st) {
    fresh = state();
    if (!fresh) return false;
    st = &*fresh;
  }
  auto k = text_or_null(jx::get(*st, "kind"));
  return k && !k->empty();
}

std::optional<std::string> BJRoomDriver::my_seat(const BJTableState& st) {
  const json* seats = jx::get(st, "seats");
  if (!seats || !seats->is_array()) return std::nullopt;
  // The first seat flagged as mine decides: if its id does not read as text the answer is nothing,
  // and later seats are not tried.
  for (const auto& s : *seats)
    if (jx::flag(s, "mine")) return jx::as_text(s.value("id", json()));
  return std::nullopt;
}

std::vector<PlayerHand> BJRoomDriver::my_hands(const BJTableState& st) {
  std::vector<PlayerHand> out;
  if (jx::text(st, "kind") == "seat") {
    const json* seats = jx::get(st, "seats");
    if (!seats || !seats->is_array()) return out;
    for (const auto& s : *seats) {
      if (!jx::flag(s, "mine")) continue;
      const json* hs = jx::get(s, "h");
      if (!hs || !hs->is_array()) continue;
      for (const auto& h : *hs) {
        PlayerHand ph{cards_of(jx::get(h, "c")), jx::text(h, "sc"), text_or_null(jx::get(h, "res"))};
        if (!ph.cards.empty()) out.push_back(std::move(ph));
      }
    }
    return out;
  }
  auto res = text_or_null(jx::get(st, "res"));
  // The first hand is added even without cards, so a second hand keeps index 1; the list is
  // cleared only when both are empty. Both hands carry the same table-wide result.
  out.push_back({cards_of(jx::get(st, "h1")), jx::text(st, "s1"), res});
  auto h2 = cards_of(jx::get(st, "h2"));
  if (!h2.empty()) out.push_back({std::move(h2), jx::text(st, "s2"), res});
  if (out.front().cards.empty() && out.size() == 1) out.clear();
  return out;
}

// Unlike my_hands, this covers every seat and keeps slots without cards. Labels join seat id and
// hand index: the second hand of seat "3" is "seat3.1".
std::vector<CardSlot> BJRoomDriver::all_cards(const BJTableState& st) {
  std::vector<CardSlot> out;
  out.push_back({"dealer", cards_of(jx::get(st, "dealer"))});
  if (jx::text(st, "kind") == "seat") {
    const json* seats = jx::get(st, "seats");
    if (seats && seats->is_array())
      for (const auto& s : *seats) {
        const json* hs = jx::get(s, "h");
        if (!hs || !hs->is_array()) continue;
        std::string id = jx::as_text(s.value("id", json())).value_or("");
        for (std::size_t i = 0; i < hs->size(); ++i)
          out.push_back({"seat" + id + "." + std::to_string(i), cards_of(jx::get((*hs)[i], "c"))});
      }
    return out;
  }
  out.push_back({"h1", cards_of(jx::get(st, "h1"))});
  out.push_back({"h2", cards_of(jx::get(st, "h2"))});
  return out;
}

std::optional<std::string> BJRoomDriver::round_id(const BJTableState& st) {
  return text_or_null(jx::get(st, "gid"));
}

// ---- adapter ----

void BJEntryAdapter::set_pref(const json& step1, std::optional<double> bal) {
  // Both fields change under one lock, so pref() cannot return a stake from one call with a
  // balance from another.
  std::lock_guard g(pref_m_);
  pref_.step1 = core::_num(step1).value_or(0.0);
  pref_.bal = bal;
}

BJPref BJEntryAdapter::pref() const {
  std::lock_guard g(pref_m_);
  return pref_;
}

// ---- lobby reader ----

double BJLobbyReader::min_of(const std::string& table_id, const std::optional<std::vector<BJLobbyRow>>& rows) {
  // An empty list passed in is searched as it is and gives 0.0; only an absent one falls back to
  // the last rows.
  const auto list = rows ? *rows : last_rows();
  for (const auto& r : list)
    if (r.id == table_id) return r.min;
  return 0.0;
}

std::optional<std::string> BJLobbyReader::name_of(const std::string& table_id,
                                                  const std::optional<std::vector<BJLobbyRow>>& rows) {
  const auto list = rows ? *rows : last_rows();
  for (const auto& r : list)
    if (r.id == table_id) return r.name;
  return std::nullopt;
}

bool LastRows::keep(const std::vector<BJLobbyRow>& rows, double now) {
  // Time stays untouched too, so after an empty scan the kept rows go on ageing from the last one
  // that found tables.
  if (rows.empty()) return false;
  std::lock_guard g(m_);
  rows_ = rows;
  at_ = now;
  return true;
}

std::vector<BJLobbyRow> LastRows::get() const {
  std::lock_guard g(m_);
  return rows_;
}

bool LastRows::fresh(double now, double max_age) const {
  std::lock_guard g(m_);
  // The limit is exclusive: rows kept at 100 with max_age 30 are fresh at 129 but not at 130.
  return !rows_.empty() && now - at_ < max_age;
}

std::string name_key(const std::string& s) {
  std::string out;
  // Works on whole code points, so a white-space character of several bytes is dropped as one.
  for (char32_t c : core::utf8_decode(s))
    if (!core::is_space(c)) out += core::utf8_encode(std::u32string(1, c));
  return core::lower_ascii(out);
}

// Results follow the order of the names, not of the rows. With rows "VIP Blackjack 1" and
// "Blackjack 1", the names "blackjack1,blackjack" give the second row by exact match, then the
// first by containment, since the second is already chosen.
std::vector<BJLobbyRow> BJLobbyReader::by_names(const std::vector<BJLobbyRow>& rows, const std::string& names) {
  std::vector<BJLobbyRow> out;
  std::set<std::size_t> chosen;
  for (const auto& raw : core::split(names, ',')) {
    const std::string want = name_key(raw);
    // An empty part, as in "a,,b", is contained in every name and would pick an arbitrary row.
    if (want.empty()) continue;
    std::optional<std::size_t> hit;
    for (std::size_t i = 0; i < rows.size() && !hit; ++i)
      if (!chosen.count(i) && name_key(rows[i].name) == want) hit = i;
    for (std::size_t i = 0; i < rows.size() && !hit; ++i)
      if (!chosen.count(i) && name_key(rows[i].name).find(want) != std::string::npos) hit = i;
    if (!hit) continue;
    chosen.insert(*hit);
    out.push_back(rows[*hit]);
  }
  return out;
}

std::string join_texts(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// ---- chips log ----

std::string mask_secrets(std::string_view text) { return core::mask_session_values(text); }

std::string launch_failed(const std::string& why) { return why.empty() ? "BJ_LAUNCH_FAILED" : "BJ_LAUNCH_FAILED: " + why; }

void bj_clog(std::string_view tag, std::string_view text) {
  // Masking runs inside the wrapped call, so a failure there is covered as well as one in writing.
  core::best_effort([&] { core::chips_log(tag, mask_secrets(text)); });  // a log line never stops play
}

}  // namespace brisquel::blackjack
