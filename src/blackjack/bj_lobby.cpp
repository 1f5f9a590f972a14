/*
 * Turns the lobby's socket messages into table rows and picks tables from them. A scan opens its
 * own connection to the tab, feeds matching frames to LobbyMerge until configurations, information
 * and seats have arrived or time runs out, then builds the rows and keeps them as the last rows.
 * The static choosers filter and sort rows without touching that state. When the tab cannot be
 * reached, the kept rows are returned instead.
 */
#include "blackjack/bj_lobby.h"

#include <algorithm>

#include "blackjack/bj_room.h"
#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;

namespace {

// Private, VIP and variant tables, by their name.
bool private_by_name(std::string_view name) {
  // These are fragments, not whole names: a table called "Salon 3" is caught by "salon".
  return core::contains_any_ci(name, {"priv", "vip", "salon", "free bet", "bet stacker", "infinite", "power", "fun fun",
                                      "lightning", "ilimitado", "grand"});
}

}  // namespace

bool LobbyMerge::add(std::string_view text) {
  // Read with the depth guard before anything below copies a part of it;
  // key order kept, so the configurations keep the lobby's order.
  const auto msg = jx::parse<nlohmann::ordered_json>(text);
  if (!msg.is_object()) return false;
  const auto type = msg.find("type");
  const auto args = msg.find("args");
  // The types are checked before use because get_ref below throws on a value that is no string.
  if (type == msg.end() || !type->is_string() || args == msg.end() || !args->is_object()) return false;
  const std::string& kind = type->get_ref<const std::string&>();
  auto part = [&](const char* key) -> const nlohmann::ordered_json* {
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
  };
  if (kind == "lobby.configs") {
    const auto* c = part("configs");
    if (!c || !c->is_object()) return false;
    for (const auto& [id, cfg] : c->items()) {
      // An id enters the order on first sight only, so a repeated configuration replaces the old
      // one without moving or doubling its row. rows() relies on each id in the order having a
      // configuration, since it reads with at().
      if (!configs.count(id)) order.push_back(id);
      configs[id] = json(cfg);
    }
    got_configs = true;
    return true;
  }
  if (kind == "lobby.infos") {
    const auto* i = part("infos");
    if (!i || !i->is_object()) return false;
    for (const auto& [id, info] : i->items()) infos[id] = json(info);
    got_infos = true;
    return true;
  }
  if (kind == "lobby.infoUpdated") {
    std::string id;
    // The first key that yields text wins, so tableId goes before id.
    for (const char* k : {"tableId", "id"})
      if (const auto* v = part(k); id.empty() && v) id = jx::text(v);
    if (id.empty()) return false;
    json& info = infos[id];
    // An update may come before the full table information; the fresh null entry has to become an
    // object before keys are set. Just the two listed fields change, and got_infos stays as it was
    // because one update is not the whole table.
    if (!info.is_object()) info = json::object();
    for (const char* k : {"tableStatus", "privateState"})
      if (const auto* v = part(k)) info[k] = json(*v);
    return true;
  }
  if (kind == "lobby.seats") {
    const auto* s = part("seats");
    if (!s || !s->is_object()) return false;
    for (const auto& [id, seat] : s->items()) seats[id] = json(seat);
    got_seats = true;
    return true;
  }
  return false;
}

std::vector<BJLobbyRow> LobbyMerge::rows() const {
  std::vector<BJLobbyRow> out;
  for (const auto& id : order) {
    const json& c = configs.at(id);
    if (!c.is_object() || jx::text(c, "gt") != "blackjack") continue;
    BJLobbyRow r;
    r.id = id;
    r.name = jx::text(c, "title");
    if (r.name.empty()) r.name = id;
    const json* bl = jx::get(c, "bl");
    // A missing minimum becomes 0, which passes the limit in pick().
    r.min = bl ? core::_num(jx::get(*bl, "min")).value_or(0.0) : 0.0;
    const json* info = infos.count(id) ? &infos.at(id) : nullptr;
    // An explicit boolean false is needed; a configuration without the field is not taken as
    // closed.
    const bool published_false = jx::has(c, "published") && c["published"].is_boolean() && !c["published"].get<bool>();
    r.extra["app"] = jx::text(c, "frontendApp");
    r.extra["closed"] = (info && jx::text(*info, "tableStatus") == "Closed") || published_false;
    r.extra["private"] = (info && jx::is_true(*info, "privateState")) || private_by_name(r.name) ||
                         core::contains_ci(id, "priv");
    if (auto it = seats.find(id); it != seats.end() && it->second.is_object()) {
      std::vector<std::string> occ;
      if (const json* o = jx::get(it->second, "occupied"); o && o->is_array())
        for (const auto& s : *o)
          if (auto t = jx::as_text(s)) occ.push_back(*t);
      // Seven seats less the taken ones: two occupied entries give 5. A seat object without an
      // occupied list gives 7, while a table with no seat object does not get here.
      r.free = 7 - static_cast<int>(occ.size());
      r.occupied = std::move(occ);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string row_app(const BJLobbyRow& r) { return jx::text(r.extra, "app"); }
bool row_closed(const BJLobbyRow& r) { return jx::is_true(r.extra, "closed"); }
bool row_private(const BJLobbyRow& r) { return jx::is_true(r.extra, "private"); }

BjLobby::BjLobby(std::shared_ptr<BjRoom> room, std::shared_ptr<core::Clock> clock)
    : room_(std::move(room)), clock_(std::move(clock)) {
  // The process-wide clock is not owned here, so the pointer gets a deleter that does nothing.
  if (!clock_) clock_ = std::shared_ptr<core::Clock>(&core::clock(), [](core::Clock*) {});
}

std::vector<BJLobbyRow> BjLobby::scan(double timeout, bool reload) {
  auto room = room_ ? room_ : evo_bj_room();
  return scan_tab(room->game_target(), timeout, reload);
}

std::vector<BJLobbyRow> BjLobby::scan_tab(const std::optional<chrome::DevToolsTarget>& tab, double timeout, bool reload) {
  LobbyMerge merged;
  try {
    chrome::Page p(tab);
    // Network events are switched on before the reload, otherwise frames sent while the page loads
    // would be missed.
    p.send("Network.enable", {{"maxTotalBufferSize", 50000000}});
    if (reload) {
      p.send("Page.enable");
      // The category is set first so that the reload comes up in the blackjack lobby.
      p.eval("(() => { location.hash = '#category=blackjack'; return true; })()", 6);
      p.send("Page.reload");
    }
    const double start = clock_->now();
    while (clock_->now() - start < timeout) {
      auto raw = p.read_message(2.0);
      // A cheap text search that spares parsing unrelated events. The method is still checked
      // after parsing, since the same words could stand elsewhere in the message.
      if (raw && raw->find("Network.webSocketFrameReceived") != std::string::npos &&
          (raw->find("lobby.configs") != std::string::npos || raw->find("lobby.infos") != std::string::npos ||
           raw->find("lobby.seats") != std::string::npos || raw->find("lobby.infoUpdated") != std::string::npos)) {
        json ev = jx::parse(*raw);
        if (!ev.is_discarded() && jx::text(ev, "method") == "Network.webSocketFrameReceived") {
          const json* params = jx::get(ev, "params");
          const json* resp = params ? jx::get(*params, "response") : nullptr;
          merged.add(resp ? jx::text(*resp, "payloadData") : "");  // an unreadable frame is skipped
        }
      }
      // Even with all three tables in hand the scan listens for more than 8 seconds, which leaves
      // time for further updates. If one of them never comes, the timeout ends the loop and the
      // rows are built from what arrived.
      if (merged.got_configs && merged.got_infos && merged.got_seats && clock_->now() - start > 8) break;
    }
    core::best_effort([&] { p.send("Network.disable", json::object(), 4); });  // the page reload drops it anyway
    p.close();
  } catch (const std::exception&) {
    return last_rows();  // the tab cannot be reached: the last rows stay in use
  }
  auto rows = merged.rows();
  keep(rows);
  return rows;
}

void BjLobby::keep(const std::vector<BJLobbyRow>& rows) { last_.keep(rows, clock_->now()); }

std::vector<BJLobbyRow> BjLobby::last_rows() { return last_.get(); }

bool BjLobby::fresh(double max_age) { return last_.fresh(clock_->now(), max_age); }

std::optional<std::string> BjLobby::name_of(const std::string& table_id,
                                            const std::optional<std::vector<BJLobbyRow>>& rows) {
  if (auto n = BJLobbyReader::name_of(table_id, rows); n && !n->empty()) return n;
  return builtin_table_name(table_id);
}

std::vector<BJLobbyRow> BjLobby::seat_rooms(const std::vector<BJLobbyRow>& rows) {
  std::vector<BJLobbyRow> out;
  for (const auto& r : rows) {
    const std::string app = row_app(r);
    if (row_closed(r) || row_private(r) || !core::starts_with(app, "blackjack")) continue;
    if (app.find("scalable") != std::string::npos || core::contains_any_ci(app, {"freebet", "stacker"})) continue;
    out.push_back(r);
  }
  return out;
}

std::vector<BJLobbyRow> BjLobby::pick(const std::vector<BJLobbyRow>& rows, std::size_t n, double step1,
                                      const std::set<std::string>& exclude) {
  std::vector<BJLobbyRow> out;
  for (auto& r : seat_rooms(rows)) {
    if (exclude.count(r.id)) continue;
    // A step of 0 turns the limit off. With a step of 5 a minimum of 5 passes, 10 does not; the
    // tiny slack absorbs floating-point error.
    if (step1 > 0 && r.min > step1 + 1e-9) continue;
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const BJLobbyRow& a, const BJLobbyRow& b) {
    // An unknown number of free seats sorts as 3, so such a table stands between one with 4 free
    // and one with 2.
    const int fa = a.free.value_or(3), fb = b.free.value_or(3);
    if (fa != fb) return fa > fb;
    if (a.min != b.min) return a.min < b.min;
    return a.name < b.name;
  });
  // Cut after sorting, so the best n remain.
  if (out.size() > n) out.resize(n);
  return out;
}

std::vector<BJLobbyRow> BjLobby::infinite_rooms(const std::vector<BJLobbyRow>& rows) {
  // Lower ranks come first. The plain infinite table gets 0 and another scalableblackjack table 1.
  // The variant words are tested before the app, so a "lightning" table gets 2 even when its app
  // is scalableblackjack.
  auto rank = [](const BJLobbyRow& r) {
    const std::string app = row_app(r);
    const std::string name = core::lower_ascii(core::trim(r.name));
    if (app == "scalableblackjack" && name == "infinite blackjack") return 0;
    for (const char* w : {"free bet", "power", "stacker", "lightning", "fun fun"})
      if (name.find(w) != std::string::npos) return 2;
    return app == "scalableblackjack" ? 1 : 2;
  };
  std::vector<BJLobbyRow> out;
  for (const auto& r : rows)
    if (!row_closed(r) && core::contains_ci(row_app(r), "scalable")) out.push_back(r);
  std::stable_sort(out.begin(), out.end(), [&](const BJLobbyRow& a, const BJLobbyRow& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (a.min != b.min) return a.min < b.min;
    return a.name < b.name;
  });
  return out;
}

std::shared_ptr<BjLobby> evo_bj_lobby() {
  static auto lobby = std::make_shared<BjLobby>();
  return lobby;
}

}  // namespace brisquel::blackjack
