/*
 * Reads one scan of the lobby socket into table rows and chooses playable tables from them.
 * PpBjLobby::scan drives the exchange: it asks for the available tables, subscribes with the first
 * key list that comes back, feeds each message to a PpLobbyScan and then has pp_row_of turn the
 * merged messages into rows. Rows that are kept go to last_, which answers the look-ups called
 * without rows and stands in when a scan brings nothing. The choosers and the look-ups ending in
 * _in or _of that take a plain row list work on that list alone, without socket or lock. The error
 * text has its own mutex, err_m_.
 */
#include "blackjack/pp_bj_lobby.h"

#include <algorithm>
#include <cmath>

#include "net/ws_client.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;

namespace {

// Slack for comparing money held as doubles: a minimum of 0.30000000000000004 still fits a stake
// of 0.3.
constexpr double LOBBY_EPS = 1e-9;

// Seven-seat tables never played: private, VIP and variant tables.
bool not_a_seat_room(std::string_view name) {
  // Fragments match anywhere in the name and in either case, so "priv" also drops "Private Table
  // 2". Names written with and without the blank need both spellings here, because the blanks of
  // the name are not normalised first.
  return core::contains_any_ci(name, {"priv", "vip", "free bet", "freebet", "one blackjack", "bet behind pro",
                                      "betbehind pro", "bet behindpro", "betbehindpro", "two split", "twosplit",
                                      "salon", "elite", "azure", "platinum", "diamond", "ruby"});
}

// The longest table name read as "One Blackjack <number>"; a longer one is
// simply not numbered.
constexpr std::size_t NUMBERED_NAME_MAX = 64;

// Blanks collapsed to one, trimmed, lower case.
std::string blanks_collapsed(const std::string& s) {
  // A blank is only remembered when met and written just before the next visible character, so a
  // run of them gives one: "One   Blackjack  3" becomes "one blackjack 3".
  std::string out;
  bool blank = false;
  for (char c : core::trim(s)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return core::lower_ascii(out);
}

// A step1 of 0 or less and a missing balance each switch their own check off. The balance is held
// against the table minimum, not against step1: with a minimum of 5, a stake of 10 and a balance
// of 4 fail on the balance.
bool fits_stake(const BJLobbyRow& r, double step1, std::optional<double> bal) {
  if (step1 > 0 && r.min > step1 + LOBBY_EPS) return false;
  if (bal && r.min > *bal + LOBBY_EPS) return false;
  return true;
}

}  // namespace

std::string pp_type(const BJLobbyRow& r) { return jx::text(r.extra, "type"); }
std::string pp_subtype(const BJLobbyRow& r) { return jx::text(r.extra, "subtype"); }
std::string pp_loader(const BJLobbyRow& r) { return jx::text(r.extra, "loader"); }
bool pp_open(const BJLobbyRow& r) { return jx::is_true(r.extra, "open"); }
bool pp_maint(const BJLobbyRow& r) { return jx::is_true(r.extra, "maint"); }
// A row without a code gives nothing instead of an empty text, so by_code cannot match it.
std::optional<std::string> pp_code(const BJLobbyRow& r) {
  std::string c = jx::text(r.extra, "code");
  return c.empty() ? std::nullopt : std::optional<std::string>(c);
}

bool known_one_id(const std::string& id) {
  return std::any_of(std::begin(PP_ONE_IDS), std::end(PP_ONE_IDS), [&](const char* k) { return id == k; });
}

// ---- the scan's messages ----

PpLobbyScan::Got PpLobbyScan::add(const json& msg) {
  if (!msg.is_object()) return Got::nothing;
  // Only the first list is taken; a later one falls through to the tableId test, which keeps the
  // caller from subscribing twice in one scan. An empty list counts as known too, and
  // nearly_complete is then true at once, since 0 >= 0.
  if (!keys_known_)
    if (const json* k = jx::get(msg, "tableKey"); k && k->is_array()) {
      for (const auto& v : *k)
        if (auto t = jx::as_text(v)) keys_.push_back(*t);
      keys_known_ = true;
      return Got::keys;
    }
  const json* tid = jx::get(msg, "tableId");
  if (!tid) return Got::nothing;
  auto id = jx::as_text(*tid);
  if (!id || id->empty()) return Got::nothing;
  // A name or a type marks a full snapshot; a message with neither is a delta. An id enters order_
  // only with its first snapshot, so order_ and snaps_ hold the same ids and rows() can use at()
  // without a check.
  if (jx::has(msg, "tableName") || jx::has(msg, "tableType")) {
    if (!snaps_.count(*id)) order_.push_back(*id);
    snaps_[*id] = msg;
    deltas_.erase(*id);  // a later snapshot already holds what came before it
    return Got::snapshot;
  }
  deltas_[*id].push_back(msg);
  return Got::delta;
}

bool PpLobbyScan::nearly_complete() const {
  // With 20 keys 19 snapshots are enough, with 10 keys all 10 are needed (9.5 rounded up). Only
  // the numbers are compared: a snapshot for an id outside the key list counts as well.
  return keys_known_ && static_cast<double>(snaps_.size()) >= 0.95 * static_cast<double>(keys_.size());
}

std::vector<BJLobbyRow> PpLobbyScan::rows() const {
  std::vector<BJLobbyRow> out;
  for (const auto& id : order_) {
    // Works on a copy, so the stored snapshot stays as received and rows() can be called again.
    // The merge is by top-level field: a delta that carries tableLimits replaces that whole
    // object, and the last delta wins.
    json t = snaps_.at(id);
    if (auto d = deltas_.find(id); d != deltas_.end())
      for (const auto& delta : d->second)
        for (auto it = delta.begin(); it != delta.end(); ++it) t[it.key()] = it.value();
    if (auto r = pp_row_of(t)) out.push_back(std::move(*r));
  }
  return out;
}

std::optional<BJLobbyRow> pp_row_of(const json& t) {
  const std::string type = jx::text(t, "tableType");
  if (type != "BLACKJACK" && type != "ONEBJ") return std::nullopt;
  BJLobbyRow r;
  r.id = jx::as_text(t.value("tableId", json())).value_or("");
  if (r.id.empty()) return std::nullopt;
  r.name = jx::text(t, "tableName");
  if (r.name.empty()) r.name = r.id;
  const json* lim = jx::get(t, "tableLimits");
  r.min = lim ? jx::num(*lim, "minBet", 0.0) : 0.0;
  // An unknown minimum ends up as 0, which fits_stake accepts for a positive stake.
  if (!std::isfinite(r.min)) r.min = 0.0;
  // Tells a table that sent no seat flags from one with empty seats: without flags r.free stays
  // unset and pick() passes the table over. With seat1 and seat3 true, occupied is "0" and "2" and
  // free is 5. A seat whose flag is missing counts as free once another flag is there.
  bool any_flag = false;
  std::vector<std::string> occ;
  for (int k = 1; k <= 7; ++k) {
    const std::string key = "seat" + std::to_string(k);
    if (!jx::has(t, key)) continue;
    any_flag = true;
    if (jx::is_true(t, key)) occ.push_back(std::to_string(k - 1));  // the room numbers seats from 0
  }
  if (any_flag) {
    r.free = 7 - static_cast<int>(occ.size());
    r.occupied = std::move(occ);
  }
  r.extra["type"] = type;
  r.extra["subtype"] = jx::text(t, "tableSubtype");
  r.extra["loader"] = jx::text(t, "gameLoaderKey");
  r.extra["open"] = jx::is_true(t, "tableOpen");
  r.extra["maint"] = jx::is_true(t, "maintenance");
  if (const json* img = jx::get(t, "tableImage"); img && img->is_string())
    if (auto code = pp_feed::_internal_code(img->get_ref<const std::string&>())) r.extra["code"] = *code;
  return r;
}

// ---- the reader ----

PpBjLobby::PpBjLobby(Options o) : clock_(o.clock), o_(std::move(o)) {
  // The process clock is not owned here; the empty deleter keeps the shared_ptr from destroying
  // it.
  if (!clock_) clock_ = std::shared_ptr<core::Clock>(&core::clock(), [](core::Clock*) {});
}

std::vector<BJLobbyRow> PpBjLobby::scan(double timeout, bool) {
  const pp_feed::LobbySocketConf c = o_.conf ? o_.conf() : pp_feed::conf();
  net::WsOptions opt;
  opt.origin = c.origin;
  opt.ca_file = o_.ca_file ? o_.ca_file() : pp_feed::ca_file();
  opt.max_message = pp_feed::MAX_MESSAGE;
  PpLobbyScan seen;
  std::string err;
  net::WsClient ws;
  // Names the stage in progress and becomes the prefix of the error text, so it must change before
  // each call that can throw.
  const char* step = "connect";
  try {
    ws.connect(c.ws_url, PP_SCAN_CONNECT, opt);
    step = "send";
    ws.write(json{{"type", "available"}, {"casinoId", c.casino}}.dump(), 5.0);
    step = "recv";
    // Time starts after the connect and the first send, so a slow connection comes on top of
    // `timeout`.
    const double start = clock_->now();
    std::optional<double> end_at;
    while (true) {
      const double now = clock_->now();
      if (now - start >= timeout || (end_at && now >= *end_at)) break;
      auto text = ws.read(PP_SCAN_RECV);
      // No text means nothing came within the wait; going round again lets the time checks run. An
      // empty text is treated as a closed connection.
      if (!text) continue;
      if (text->empty()) throw std::runtime_error("closed by the lobby");
      json m = jx::parse(*text);
      if (seen.add(m) == PpLobbyScan::Got::keys) {
        step = "send";
        ws.write(json{{"type", "subscribe"},
                      {"isDeltaEnabled", true},
                      {"casinoId", c.casino},
                      {"key", seen.keys()},
                      {"currency", pp_feed::CURRENCY}}
                     .dump(),
                 5.0);
        step = "recv";
      }
      // Set once, when the share is first reached; later messages do not push it back. Reached 2.0
      // s into the scan, reading ends at about 3.5 s, or at `timeout` if that is sooner.
      if (!end_at && seen.nearly_complete()) end_at = clock_->now() + PP_SCAN_TAIL;
    }
  } catch (const std::exception& e) {
    err = core::utf8_cut(std::string(step) + ": " + e.what(), 80);
  } catch (...) {
    err = std::string(step) + ": unknown";
  }
  ws.close();
  // Reached after an error too: `seen` lives outside the try, so the tables read before a broken
  // connection still become rows.
  auto rows = seen.rows();
  const bool kept = last_.keep(rows, clock_->now());
  {
    std::lock_guard g(err_m_);
    // An error is recorded even when rows were kept. The text is cleared only by an error-free
    // scan whose rows were kept.
    if (!err.empty()) err_ = err;
    else if (kept) err_.clear();
  }
  return kept ? rows : last_.get();
}

void PpBjLobby::keep(const std::vector<BJLobbyRow>& rows) {
  if (!last_.keep(rows, clock_->now())) return;
  std::lock_guard g(err_m_);
  err_.clear();
}

std::vector<BJLobbyRow> PpBjLobby::last_rows() { return last_.get(); }

bool PpBjLobby::fresh(double max_age) { return last_.fresh(clock_->now(), max_age); }

std::string PpBjLobby::err() const {
  std::lock_guard g(err_m_);
  return err_;
}

std::vector<BJLobbyRow> PpBjLobby::seat_rooms(const std::optional<std::vector<BJLobbyRow>>& rows, bool allow_speed) {
  return seat_rooms_of(rows ? *rows : last_rows(), allow_speed);
}

std::vector<BJLobbyRow> PpBjLobby::seat_rooms_of(const std::vector<BJLobbyRow>& rows, bool allow_speed) {
  std::vector<BJLobbyRow> out;
  for (const auto& r : rows) {
    if (pp_type(r) != "BLACKJACK" || !pp_open(r) || pp_maint(r)) continue;
    const std::string sub = core::lower_ascii(pp_subtype(r));
    if (sub != PP_SEAT_SUBTYPE && !(allow_speed && sub == PP_SPEED_SUBTYPE)) continue;
    if (not_a_seat_room(r.name)) continue;
    out.push_back(r);
  }
  return out;
}

std::vector<BJLobbyRow> PpBjLobby::pick(const std::vector<BJLobbyRow>& rows, std::size_t n, double step1,
                                        std::optional<double> bal, const std::set<std::string>& exclude,
                                        bool allow_speed) {
  std::vector<BJLobbyRow> out;
  for (auto& r : seat_rooms_of(rows, allow_speed)) {
    // A table with an unknown number of free seats is left out just like a full one.
    if (exclude.count(r.id) || !r.free || *r.free <= 0 || !fits_stake(r, step1, bal)) continue;
    out.push_back(std::move(r));
  }
  // The comparator reads free without a check because the loop above lets through only rows that
  // have it. A table with 5 free seats and a minimum of 10 comes before one with 3 free and a
  // minimum of 5.
  std::stable_sort(out.begin(), out.end(), [](const BJLobbyRow& a, const BJLobbyRow& b) {
    if (*a.free != *b.free) return *a.free > *b.free;
    if (a.min != b.min) return a.min < b.min;
    return a.name < b.name;
  });
  if (out.size() > n) out.resize(n);
  return out;
}

std::vector<BJLobbyRow> PpBjLobby::one_rooms(const std::vector<BJLobbyRow>& rows) {
  struct Ranked {
    bool numbered;
    long long no;
    std::string key;
    BJLobbyRow row;
  };
  std::vector<Ranked> list;
  for (const auto& r : rows) {
    if (pp_type(r) != "ONEBJ" || !pp_open(r) || pp_maint(r)) continue;
    const std::string key = r.name.size() <= NUMBERED_NAME_MAX ? blanks_collapsed(r.name) : "";
    constexpr std::string_view one = "one blackjack ";
    // The number is compared as a number, so "One Blackjack 2" precedes "One Blackjack 10". A
    // plain "One Blackjack" has lost its trailing blank to the trim and falls among the
    // unnumbered.
    if (core::starts_with(key, one) && core::all_digits(std::string_view(key).substr(one.size()))) {
      long long no = 0;
      try {
        no = std::stoll(key.substr(one.size()));
      } catch (...) {
        no = 0;  // too many digits: first among the numbered
      }
      list.push_back({true, no, key, r});
    } else {
      list.push_back({false, 0, core::lower_ascii(r.name), r});
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Ranked& a, const Ranked& b) {
    if (a.numbered != b.numbered) return a.numbered;
    if (a.numbered) return a.no < b.no;
    return a.key < b.key;
  });
  std::vector<BJLobbyRow> out;
  for (auto& x : list) out.push_back(std::move(x.row));
  return out;
}

std::vector<BJLobbyRow> PpBjLobby::pick_one(const std::vector<BJLobbyRow>& rows, double step1,
                                            std::optional<double> bal, const std::set<std::string>& exclude) {
  std::vector<BJLobbyRow> out;
  // Unlike pick(), this asks for no free seat and sets no limit on the count; the order is that of
  // one_rooms.
  for (auto& r : one_rooms(rows))
    if (!exclude.count(r.id) && fits_stake(r, step1, bal)) out.push_back(std::move(r));
  return out;
}

std::optional<BJLobbyRow> PpBjLobby::row_of_in(const std::string& id, const std::vector<BJLobbyRow>& rows) {
  for (const auto& r : rows)
    if (r.id == id) return r;
  return std::nullopt;
}

std::optional<BJLobbyRow> PpBjLobby::row_of(const std::string& id, const std::optional<std::vector<BJLobbyRow>>& rows) {
  return row_of_in(id, rows ? *rows : last_rows());
}

std::string PpBjLobby::loader_in(const std::string& id, const std::vector<BJLobbyRow>& rows) {
  for (const auto& r : rows)
    if (r.id == id) {
      const std::string k = pp_loader(r);
      return k.empty() ? PP_SEAT_LOADER : k;
    }
  return known_one_id(id) ? PP_ONE_LOADER : PP_SEAT_LOADER;
}

bool PpBjLobby::is_one_in(const std::string& id, const std::vector<BJLobbyRow>& rows) {
  // A listed row decides by its type; the fixed id list is asked only when the id is not among the
  // rows.
  for (const auto& r : rows)
    if (r.id == id) return pp_type(r) == "ONEBJ";
  return known_one_id(id);
}

std::string PpBjLobby::loader_of(const std::string& id, const std::optional<std::vector<BJLobbyRow>>& rows) {
  return loader_in(id, rows ? *rows : last_rows());
}

bool PpBjLobby::is_one(const std::string& id, const std::optional<std::vector<BJLobbyRow>>& rows) {
  return is_one_in(id, rows ? *rows : last_rows());
}

std::optional<BJLobbyRow> PpBjLobby::by_code(const std::string& code,
                                             const std::optional<std::vector<BJLobbyRow>>& rows) {
  for (const auto& r : rows ? *rows : last_rows())
    if (pp_code(r) == code) return r;
  return std::nullopt;
}

std::shared_ptr<PpBjLobby> pp_bj_lobby() {
  // One shared instance, so the rows kept by one caller's scan serve the look-ups of the others,
  // start_url among them.
  static auto lobby = std::make_shared<PpBjLobby>();
  return lobby;
}

}  // namespace brisquel::blackjack
