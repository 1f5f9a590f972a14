/*
 * Keeps a live copy of the DB lobby's tables by polling a script hook inside a DB game frame, and
 * builds lobby rows from that copy. feed_start finds a frame that answers the probe, installs the
 * hook and starts the poller thread. A usable reply goes first through _apply, which stores
 * configurations, states and roads, and then through _check_events, which adds results to roads
 * that have no other source. feed_tables and feed_alive read the same Feed under one lock. A
 * generation number ties a poller to its feed, so starting or stopping makes an older poller leave
 * without touching newer data.
 */
#include "providers/db_feed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "browser/frame_context.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "core/web_address.h"
#include "providers/road_bound.h"

namespace brisquel::db_feed {

using chrome::CDPError;
using chrome::DevToolsTarget;
using chrome::Page;
using chrome::script_call;

// Table type ids and the kind words used in rows. A type missing here gives the kind "other", and
// since rows are sorted by kind first, changing a word also moves its tables in the list.
const std::map<int, std::string>& KINDS() {
  static const std::map<int, std::string> k = {{2001, "classic"}, {2002, "speed"},      {2003, "squeeze"},
                                               {2004, "vip"},     {2005, "co_squeeze"}, {2034, "lightning"},
                                               {2038, "etouch"}};
  return k;
}

// The keys of KINDS as a list, built once and sent with each poll, so a type added to KINDS is
// asked for without a second edit.
const std::vector<int>& _TYPES() {
  static const std::vector<int> t = [] {
    std::vector<int> v;
    for (const auto& [id, _] : KINDS()) v.push_back(id);
    return v;
  }();
  return t;
}

// State numbers of a table and their phase words; a number not listed leaves the phase "unknown"
// in write_extra.
const std::map<int, std::string>& PHASES() {
  static const std::map<int, std::string> p = {{1, "shuffle"}, {2, "betting"}, {3, "dealing"}, {4, "result"}};
  return p;
}

// Event ids handed to the page hook at install. Of these, only 303 is turned into a result here;
// the others are merely kept in the event queue.
const std::vector<int>& _EV_IDS() {
  static const std::vector<int> ids = {216, 217, 219, 303, 351, 285};
  return ids;
}

// Reduces the point ids of a finished round to "T", "B" or "P", or "" when no known id is present.
// Elements that are not numbers are skipped.
std::string result_of_points(const json& points) {
  if (!points.is_array()) return "";
  auto has = [&](int id) {
    for (const auto& p : points)
      if (auto v = core::_num(p); v && *v == id) return true;
    return false;
  };
  // The order decides when several ids are present: ties come first, so [3001, 3003] gives "T" and
  // not "B".
  static const std::pair<int, const char*> order[] = {{3003, "T"}, {5753, "T"}, {3001, "B"},
                                                      {5751, "B"}, {3002, "P"}, {5752, "P"}};
  for (const auto& [id, r] : order)
    if (has(id)) return r;
  return "";
}

// ---- roads ----

namespace {

// Strict decoder: a character outside the standard alphabet, such as a space or a line break,
// rejects the whole text. Missing padding is filled in first, so "QUI" decodes like "QUI=" to
// "AB".
std::optional<std::string> base64_decode(std::string_view in) {
  std::string s(in);
  while (s.size() % 4) s += '=';
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int v[4], pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      if (c == '=') {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = val(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Three pads mean a single leftover character, which cannot hold a byte, and padding is
    // accepted in the last group only.
    if (pad > 2 || (pad && i + 4 != s.size())) return std::nullopt;
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// Reads a byte string as a stream of bits. It keeps a reference, so the string must outlive the
// reader.
class BitReader {
 public:
  explicit BitReader(const std::string& bytes) : b_(bytes) {}
  // The next `n` bits, most significant first; past the end, the bits that
  // remain, or 0 when none do.
  std::uint32_t read(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n && pos_ < b_.size() * 8; ++i, ++pos_) {
      unsigned byte = static_cast<unsigned char>(b_[pos_ / 8]);
      v = (v << 1) | ((byte >> (7 - pos_ % 8)) & 1u);
    }
    return v;
  }

 private:
  const std::string& b_;
  std::size_t pos_ = 0;
};

std::string shortest(double v) {
  std::string s = core::float_repr(v);
  if (core::ends_with(s, ".0")) s.resize(s.size() - 2);
  return s;
}

bool in_set(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

}  // namespace

// Unpacks a road paper into result letters, the positions of Banker-six hands and the pair bits.
// Empty input is a valid empty road; nothing is returned for bad base64, an impossible size or a
// hole between hands, and _apply then falls back to the glyph road.
std::optional<Bead> decode_bead(std::string_view b64, std::string_view layout) {
  Bead out;
  if (b64.empty()) return out;
  auto bytes = base64_decode(b64);
  if (!bytes) return std::nullopt;
  const bool light = layout == "lightning";
  BitReader r(*bytes);
  r.read(8);  // version
  std::uint32_t rows = r.read(8), cols = r.read(8);
  // Bounds the grid to 2400 cells before memory is reserved. Truncated input that ends before the
  // row count reads as 0 rows and is rejected here too.
  if (rows < 1 || rows > 12 || cols > 200) return std::nullopt;
  struct Cell {
    bool present;
    int res, pair;
  };
  std::vector<Cell> cells;
  cells.reserve(rows * cols);
  for (std::uint32_t i = 0; i < rows * cols; ++i) {
    // Present and absent cells take the same width: 1 + 2 + 2 = 1 + 4 = 5 bits, or 1 + 2 + 2 + 8 =
    // 1 + 12 = 13 bits for lightning. Both branches must consume the same number, or all later
    // cells shift.
    if (r.read(1)) {
      int res = static_cast<int>(r.read(2)), pair = static_cast<int>(r.read(2));
      if (light) r.read(8);
      cells.push_back({true, res, pair});
    } else {
      r.read(light ? 12 : 4);
      cells.push_back({false, 0, 0});
    }
  }
  while (!cells.empty() && !cells.back().present) cells.pop_back();
  // Trailing empty cells are already gone, so an absent cell here is a gap; skipping it would join
  // hands that are not neighbours, and the road is refused instead.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    if (!c.present) return std::nullopt;
    static const char letters[] = {'P', 'B', 'T', 'B'};
    out.road += letters[c.res & 3];
    // Value 3 is a Banker win as well, hence the second 'B' in the letters. The index stored is
    // the hand's place in the road, and code that cuts the road must move it along.
    if (c.res == 3) out.six.push_back(static_cast<int>(i));
    out.pairs.push_back(c.pair);
  }
  return out;
}

// Translates a road written in Chinese characters, several of which stand for each result.
// Trailing dots are ignored, but one unknown character voids the whole road, since dropping it
// would shift every later hand.
std::optional<std::string> _glyph_bead(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  static const std::u32string banker = U"装妆撞庄壮狀戆僮憩企器起旗气其齐桩", player = U"闲现县线显",
                              tie = U"合河荷和禾";
  std::u32string s = core::utf8_decode(*text);
  while (!s.empty() && s.back() == U'.') s.pop_back();
  std::string out;
  for (char32_t c : s) {
    if (in_set(c, banker))
      out += 'B';
    else if (in_set(c, player))
      out += 'P';
    else if (in_set(c, tie))
      out += 'T';
    else
      return std::nullopt;
  }
  return out;
}

json big_road(std::string_view road) {
  json cols = json::array();
  providers::put_big_road(cols, road);
  return cols;
}

namespace {

// Takes a rate given as a number or as text; of a range such as "0.95~1" only the part before '~'
// counts, giving 0.95.
std::optional<double> rate_of(const json& rate) {
  if (rate.is_number()) return core::_num(rate);
  if (!rate.is_string()) return std::nullopt;
  std::string s = rate.get<std::string>();
  s = s.substr(0, s.find('~'));
  return core::parse_number(core::trim(s));
}

std::vector<std::int64_t> ids_of(const json& group) {
  std::vector<std::int64_t> out;
  if (auto ids = core::jsonx::get(group, "ids"); ids && ids->is_array())
    for (const auto& v : *ids)
      if (auto n = core::jsonx::as_whole(v)) out.push_back(*n);
  return out;
}

// The bet groups of a configuration by reference, or a shared empty array when they are absent.
// The result points into cfg, so cfg must stay alive and unchanged while it is used.
const json& groups_of(const json& cfg) {
  static const json none = json::array();
  auto g = core::jsonx::get(cfg, "bpl");
  return g && g->is_array() ? *g : none;
}

}  // namespace

// Derives payouts, rule names and a profile from the bet groups. The map holds pointers into cfg
// for the length of the call, and when an id appears in two groups the later group wins.
RuleProfile rule_profile(const json& cfg) {
  RuleProfile p;
  std::map<std::int64_t, const json*> by_id;
  bool any_light = false;
  for (const auto& g : groups_of(cfg)) {
    if (!g.is_object()) continue;
    for (auto id : ids_of(g)) by_id[id] = &g;
    if (auto l = core::jsonx::get(g, "light"); l && !l->is_null()) any_light = true;
  }
  auto rate = [&](std::int64_t id) -> std::optional<double> {
    auto it = by_id.find(id);
    if (it == by_id.end()) return std::nullopt;
    auto r = core::jsonx::get(*it->second, "rate");
    return r ? rate_of(*r) : std::nullopt;
  };
  auto type = core::jsonx::as_whole(cfg.is_object() ? cfg.value("type", json()) : json());
  std::optional<double> b, pl, t;
  // Lightning tables carry their main bets under other ids, so the choice made here decides which
  // three rates are read. Either the type or a non-null "light" in one group is enough.
  if ((type && *type == 2034) || any_light) {
    b = rate(5751), pl = rate(5752), t = rate(5753);
    p.rules.push_back("lightning");
    p.profile = "lightning";
  } else {
    b = rate(3001), pl = rate(3002), t = rate(3003);
    // Without readable rates for both Banker and Player the table is filed as "other", not
    // "standard".
    p.profile = b && pl ? "standard" : "other";
  }
  if (b) {
    p.payout["B"] = *b;
    if (std::fabs(*b - 0.95) <= 1e-9) p.rules.push_back("commission");
  }
  if (pl) p.payout["P"] = *pl;
  if (t) {
    p.payout["T"] = *t;
    p.rules.push_back("tie_" + shortest(*t));
  }
  // The rule depends on the bet being offered, not on its rate: with an unreadable rate the rule
  // is still listed and "B_nc" is null.
  if (by_id.count(3013)) {
    p.rules.push_back("no_commission");
    auto nc = rate(3013);
    p.payout["B_nc"] = nc ? json(*nc) : json(nullptr);
  }
  return p;
}

// Limits come from the first group that holds a Banker or Player bet, even if its own min or max
// is null. Failing that, "lim" is used when at least one of its ends is not zero; otherwise the
// result is null, and _apply stores 0 for both limits.
json _limits(const json& cfg) {
  for (const auto& g : groups_of(cfg)) {
    if (!g.is_object()) continue;
    for (auto id : ids_of(g))
      if (id == 5751 || id == 5752 || id == 3001 || id == 3002)
        return {{"min", g.value("min", json())}, {"max", g.value("max", json())}};
  }
  if (auto lim = core::jsonx::get(cfg, "lim"); lim && lim->is_object()) {
    json mn = lim->value("min", json()), mx = lim->value("max", json());
    if (core::_num(mn, 0) != 0 || core::_num(mx, 0) != 0) return {{"min", mn}, {"max", mx}};
  }
  return nullptr;
}

// ---- frames ----

bool _is_db_path(std::string_view address) {
  // Every page and frame address of the browser comes here, whatever a
  // script made of it: a plain scan, and no game address is this long.
  if (address.size() > DB_ADDRESS_MAX) return false;
  const std::string scheme = core::lower_ascii(address.substr(0, 8));
  const std::size_t host_at = core::starts_with(scheme, "https://") ? 8 : core::starts_with(scheme, "http://") ? 7 : 0;
  if (host_at == 0) return false;
  std::string_view path = address.substr(host_at);
  path = path.substr(std::min(path.find_first_of("/?#"), path.size()));
  path = path.substr(0, path.find_first_of("?#"));
  // "/egret<anything>/" then "hall" or "game" as a whole segment
  if (!core::starts_with(path, "/egret")) return false;
  const std::size_t slash = path.find('/', 1);
  if (slash == std::string_view::npos) return false;
  const std::string_view segment = path.substr(slash + 1, path.find('/', slash + 1) - (slash + 1));
  return segment == "hall" || segment == "game";
}

// Tells whether a browser target may be probed or hooked as a DB frame. The two other hosts are
// ruled out before the path is looked at, so a matching path on them does not count.
bool _is_db_target(const DevToolsTarget& t) {
  if (core::on_host(t.url, config::stake_host()) || core::on_host(t.url, config::evo_host())) return false;
  if (t.type != "iframe" && t.type != "page") return false;
  return _is_db_path(t.url);
}

// Returns the first DB target whose probe answers ok, with the version, path and count it
// reported. A matching address alone is not enough, and a frame that fails to answer does not end
// the search.
std::optional<DbFrameTarget> find_db_frame() {
  for (const auto& t : chrome::all_targets()) {
    if (!_is_db_target(t)) continue;
    try {
      Page p(t);
      json r = p.eval(script_call("db/feed_probe.js"), 6);
      if (!r.is_object() || !core::jsonx::is_true(r, "ok")) continue;
      DbFrameTarget f;
      static_cast<DevToolsTarget&>(f) = t;
      f._ver = core::jsonx::text(r, "ver", "");
      f._path = core::jsonx::text(r, "path", "");
      f._n = static_cast<int>(core::jsonx::whole(r, "n", 0));
      return f;
    } catch (const CDPError&) {
      // this frame cannot be read now: the next one
    }
  }
  return std::nullopt;
}

// ---- applying polls ----

void _apply(Feed& f, const json& poll, double now, double offset) {
  // Merges one poll into the feed; the caller holds the lock when the feed is the shared one.
  // `now` is steady time in seconds and `offset` is what turns page time into it.
  if (auto tables = core::jsonx::get(poll, "tables"); tables && tables->is_object()) {
    for (const auto& [key, rec] : tables->items()) {
      auto tid = core::parse_integer(key);
      if (!tid || !rec.is_object()) continue;
      auto found = f.tables.find(*tid);
      const bool first = found == f.tables.end();
      TableState& ts = f.tables[*tid];
      // Dropping the cached row fields makes row_of write them again; a change to a table without
      // this would stay unseen in its rows.
      ts.extra.reset();
      // A table's configuration comes again with each of its changes; the
      // same one changes nothing.
      if (auto cfg = core::jsonx::get(rec, "cfg"); cfg && cfg->is_object() && *cfg != ts.cfg) {
        const bool listed = !ts.cfg.is_null();
        // Each table enters the list once, at its first configuration. feed_start counts this list
        // to decide that the lobby has loaded.
        if (!listed) f.cfg_order.push_back(*tid);
        ts.cfg = *cfg;
        // write_extra compares this counter to decide whether the configuration part of a row must
        // be rewritten, so it has to rise with every accepted change.
        ++ts.cfg_gen;
        const std::string no = core::jsonx::text(ts.cfg, "no", ""), kind = ts.kind;
        if (!listed || no != ts.no) f.rows_order.clear();  // the rows' order is made again
        ts.no = no;
        ts.name = core::jsonx::text(ts.cfg, "name", "");
        ts.kind = "other";
        if (auto type = core::jsonx::as_whole(cfg->value("type", json())))
          if (auto k = KINDS().find(static_cast<int>(*type)); k != KINDS().end()) ts.kind = k->second;
        if (ts.kind != kind) f.rows_order.clear();
        ts.limits = _limits(*cfg);
        ts.min_bet = core::_num(core::jsonx::get(ts.limits, "min"), 0);
        ts.max_bet = core::_num(core::jsonx::get(ts.limits, "max"), 0);
        ts.rules = rule_profile(*cfg);
      }
      ts.st = rec;
      std::optional<std::string> old;
      // `old` stays unset for a table seen for the first time, so a road that is already there on
      // arrival is not taken for a new result.
      if (!first) old = ts.bead;
      const std::string old_src = ts.src;
      auto shoe = core::jsonx::as_whole(rec.value("boot", json()));
      // Both shoe numbers must be known for a change to count; a missing number on either side
      // proves nothing.
      const bool shoe_changed = shoe && ts.boot_now && *shoe != *ts.boot_now;
      if (shoe_changed) ts.fresh = true;
      std::optional<std::string> glyph;
      if (auto gb = core::jsonx::get(rec, "gb"); gb && gb->is_string()) glyph = _glyph_bead(gb->get<std::string>());

      std::string road, src;
      std::vector<int> six;
      const std::string rp = core::jsonx::text(rec, "rp", "");
      if (!rp.empty()) {
        std::string rk = core::jsonx::text(rec, "rk", "");
        // The road paper is preferred, as it alone brings the Banker-six marks. If it cannot be
        // decoded the glyph road takes its place, or an empty road when there is none either.
        auto d = decode_bead(rp, rk.empty() ? "main" : rk);
        if (!d) {
          road = glyph.value_or("");
          src = "glyph";
        } else {
          road = d->road;
          six = d->six;
          src = "roadpaper";
        }
      } else if (glyph && !glyph->empty()) {
        road = *glyph;
        src = "glyph";
      } else {
        src = "events";
        // A road made from events is complete only if it was followed from the start of the shoe.
        // A table first met while shuffling (state 1) qualifies; one met in mid-shoe is marked
        // partial until its shoe number changes.
        if (first) ts.fresh = core::jsonx::whole(rec, "st", 0) == 1;
        // The collected road is kept only if it also came from events and the shoe is the same.
        // _apply adds no letters to it; that is the work of _check_events.
        if (old && old_src == "events" && !shoe_changed) road = *old;
      }
      if (old && road != *old) {
        // Only a longer road means a new result. A shorter one, as after a new shoe, or one
        // changed at equal length updates `upd` but leaves the time of the last result alone.
        if (road.size() > old->size()) ts.res_at = now;
        ts.upd = now;
      }
      if (first) ts.upd = now;
      ts.bead = std::move(road);
      ts.six = std::move(six);
      ts.src = src;
      ts.partial = src == "events" && !ts.fresh;
      ts.boot_now = shoe;
    }
  }
  if (auto ev = core::jsonx::get(poll, "ev"); ev && ev->is_array()) {
    for (const auto& e : *ev) {
      if (!e.is_object()) continue;
      json c = e;
      // Page milliseconds become steady seconds: if the page clock read 5000 when ours read 105,
      // the offset is 100 and an event at 4000 gets 104.
      c["at"] = core::jsonx::num(e, "t", 0) / 1000.0 + offset;
      if (core::jsonx::whole(e, "id", 0) == 303) {
        std::string r = result_of_points(e.value("ap", json::array()));
        c["res"] = r.empty() ? json(nullptr) : json(r);
      }
      c["handled"] = false;
      f.ev.push_back(std::move(c));
    }
    while (f.ev.size() > FEED_EVENTS) f.ev.pop_front();
  }
}

// Appends results from queued 303 events to the roads of tables that have neither a road paper nor
// a glyph road. It must run after _apply, which settles each table's source for this poll.
void _check_events(Feed& f, double now) {
  for (auto& e : f.ev) {
    if (core::jsonx::whole(e, "id", 0) != 303 || core::jsonx::is_true(e, "handled")) continue;
    auto tid = core::jsonx::as_whole(e.value("tid", json()));
    if (!tid) continue;
    auto it = f.tables.find(*tid);
    if (it == f.tables.end() || it->second.cfg.is_null()) {
      // A result for a table that is unknown or has no configuration yet is given up at once, not
      // kept for later.
      e["handled"] = true;
      continue;
    }
    const double at = core::jsonx::num(e, "at", 0);
    // An event is left for a later poll until it is 3 seconds old. If a road paper or glyph road
    // has become the table's source by then, the result is not added, so it is not counted twice.
    if (now - at < 3.0) continue;
    e["handled"] = true;
    std::string r = core::jsonx::text(e, "res", "");
    TableState& ts = it->second;
    if (!r.empty() && ts.src == "events") {
      const json rid = e.value("rid", json());
      if (!rid.is_null()) {
        // The same round can be delivered again, for instance when the cursor returns to 0 after a
        // reload. The last 32 round ids are remembered; an event without an id cannot be checked
        // and is added.
        if (std::find(ts.ev_rounds.begin(), ts.ev_rounds.end(), rid) != ts.ev_rounds.end()) continue;
        ts.ev_rounds.push_back(rid);
        if (ts.ev_rounds.size() > 32) ts.ev_rounds.pop_front();
      }
      ts.extra.reset();
      ts.bead += r;
      // A shoe change that never showed must not let the road grow forever.
      if (ts.bead.size() > providers::SHOE_HANDS_MAX) {
        const std::size_t cut = ts.bead.size() - providers::SHOE_HANDS_MAX;
        // The oldest hands go: with a road 2 over the limit, the first 2 letters are erased, marks
        // 0 and 1 are dropped and mark 5 becomes 3.
        ts.bead.erase(0, cut);
        // The Banker-six marks name cells of the road: they move with it.
        std::erase_if(ts.six, [&](int i) { return i < static_cast<int>(cut); });
        for (int& i : ts.six) i -= static_cast<int>(cut);
      }
      // The result is dated by the event and not by this poll, so the waiting time above does not
      // make it look newer than it is.
      ts.res_at = at;
      ts.upd = now;
    }
  }
}

namespace {

json one_decimal(std::optional<double> v) { return v ? json(core::round_to(*v, 1)) : json(nullptr); }


// The fields a poll writes, in the order of TableState::Written::spots.
enum Spot {
  PHASE, STATUS, PAUSED, COUNTDOWN, COUNTDOWN_TOTAL, ROUND_ID, ROUND_NO, SHOE, HAND, BEAD, LAST, BIG_ROAD, BANKER_SIX,
  PARTIAL, SOURCE, ONLINE, UPDATED_AT, SPOTS
};
// Must follow the order of Spot name by name, because the enum value is the index. The assertion
// below compares only the number of entries and would not notice two swapped names.
constexpr std::array<std::string_view, SPOTS> SPOT_KEYS = {
    "phase", "status", "paused", "countdown", "countdown_total", "round_id", "round_no", "shoe", "hand",
    "bead", "last", "big_road", "banker_six", "partial", "source", "online", "updated_at"};
static_assert(std::tuple_size_v<decltype(TableState::Written::spots.at)> == SPOTS);

// The provider fields of a table's row, written over what `x` holds; `was`:
// what `x` was last written from (the fields made from it that did not
// change are left as they are, and its spots say where the others sit),
// none: every field.
void write_extra(json& x, std::int64_t id, const TableState& ts, const TableState::Written* was) {
  using namespace providers;
  // After the first full write the fields are reached through stored pointers instead of a key
  // search. This relies on the row's keys staying in place between writes.
  auto at_spot = [&](Spot s) -> json& { return was && was->spots.found() ? *was->spots.at[s] : field(x, SPOT_KEYS[s]); };
  static const json empty = json::object(), none;
  auto at = [](const json& j, const char* key) -> const json& {
    const json* v = core::jsonx::get(j, key);
    return v ? *v : none;
  };
  const json& cfg = ts.cfg;
  const json& st = ts.st.is_object() ? ts.st : empty;
  auto status = core::jsonx::as_whole(at(st, "st"));
  std::string_view phase = "unknown";
  if (status)
    if (auto p = PHASES().find(static_cast<int>(*status)); p != PHASES().end()) phase = p->second;
  // An explicit open = false overrides the state number; a missing "open" does not close the
  // table.
  if (st.contains("open") && st["open"] == false) phase = "closed";
  json countdown = nullptr;
  if (phase == "betting")
    if (auto left = core::jsonx::as_num(at(st, "left"))) countdown = one_decimal(std::max(0.0, *left) / 1000);
  json total = nullptr;
  if (auto tot = core::jsonx::as_num(at(st, "tot")); tot && *tot != 0) total = *tot / 1000;

  if (!x.is_object()) x = json::object();
  if (!was) {
    put_text(field(x, "provider"), "db");
    field(x, "id") = id;
  }
  // Names, limits and rules are costly to rewrite and seldom change, so they are skipped while the
  // generation is the same.
  if (!was || was->cfg_gen != ts.cfg_gen) {
    put_text(field(x, "no"), core::jsonx::text(cfg, "no", ""));
    put_text(field(x, "name_raw"), ts.name);  // as the adapter's naming keeps it: its rows then share these fields
    put_value(field(x, "names"), at(cfg, "names"));
    put_value(field(x, "hall"), at(cfg, "hall"));
    put_value(field(x, "hall_id"), at(cfg, "hall_id"));
    put_value(field(x, "type_id"), at(cfg, "type"));
    put_text(field(x, "kind"), ts.kind);
    put_value(field(x, "limits"), ts.limits);
    put_text(field(x, "rule_profile"), ts.rules.profile);
    put_texts(field(x, "rules"), ts.rules.rules);
    put_value(field(x, "payout"), ts.rules.payout);
    const json& modes = at(cfg, "modes");
    put_value(field(x, "modes"), modes.is_array() ? modes : json::array());
  }
  put_text(at_spot(PHASE), phase);
  put_value(at_spot(STATUS), at(st, "st"));
  at_spot(PAUSED) = core::jsonx::truthy(at(st, "pause"));
  at_spot(COUNTDOWN) = countdown;
  at_spot(COUNTDOWN_TOTAL) = total;
  put_value(at_spot(ROUND_ID), at(st, "rid"));
  put_value(at_spot(ROUND_NO), at(st, "rno"));
  put_value(at_spot(SHOE), at(st, "boot"));
  if (!was || was->bead != ts.bead) {
    const std::string_view before = was ? std::string_view(was->bead) : std::string_view();
    at_spot(HAND) = ts.bead.size();
    put_letters(at_spot(BEAD), ts.bead, before);
    // The last six letters, or the whole road when it is shorter: a road of 8 letters starts at
    // index 2.
    auto last6 = [](std::string_view road) { return road.substr(road.size() > 6 ? road.size() - 6 : 0); };
    put_letters(at_spot(LAST), last6(ts.bead), last6(before));
    put_big_road(at_spot(BIG_ROAD), ts.bead, before);
  }
  if (!was || was->six != ts.six) put_ints(at_spot(BANKER_SIX), ts.six);
  at_spot(PARTIAL) = ts.partial;
  put_text(at_spot(SOURCE), ts.bead.empty() && ts.src == "events" ? std::string_view("empty") : std::string_view(ts.src));
  put_value(at_spot(ONLINE), at(st, "onl"));
  at_spot(UPDATED_AT) = ts.upd;
}

// The row: name, road, limits and the time since the newest result on the
// record itself (fav false, vis true, age 0: the DB lobby has no favourites),
// the provider fields in `extra`.
LobbyRow row_of(std::int64_t id, const TableState& ts, double now) {
  // The fields are rebuilt only after _apply or _check_events has cleared them, and rows read in
  // between share one tree. What was written is remembered so that the next rebuild touches only
  // what differs.
  if (!ts.extra) {
    auto tree = ts.fields.next();
    try {
      write_extra(tree.fields, id, ts, tree.written ? &*tree.written : nullptr);
    } catch (...) {
      tree.written.reset();  // written whole next time
      throw;
    }
    // The pointers can be collected only after the first complete write, when every key exists.
    if (!tree.written) tree.written.emplace().spots.find(tree.fields, SPOT_KEYS);
    tree.written->cfg_gen = ts.cfg_gen;
    tree.written->bead.assign(ts.bead);
    tree.written->six.assign(ts.six.begin(), ts.six.end());
    ts.extra = ts.fields.shared();
  }
  LobbyRow r;
  r.name = ts.name;
  r.seq = ts.bead;
  r.fav = false;
  r.vis = true;
  r.age = 0.0;
  r.min_bet = ts.min_bet;
  r.max_bet = ts.max_bet;
  // Worked out at each read and kept outside the shared fields, since it grows even when the table
  // does not change. It stays unset until a result has been seen to arrive.
  if (ts.res_at) r.since = core::round_to(now - *ts.res_at, 1);
  r.extra = core::SharedJson(ts.extra);
  return r;
}

}  // namespace

std::vector<LobbyRow> rows_of(const Feed& f, bool all_tables, double now) {
  // The order changes only with a configuration: sorted once, then the
  // rows are built straight from it.
  if (f.rows_for != &f.tables || f.rows_order.empty()) {
    f.rows_order.clear();
    for (auto id : f.cfg_order) {
      auto it = f.tables.find(id);
      if (it != f.tables.end()) f.rows_order.emplace_back(id, &it->second);
    }
    std::stable_sort(f.rows_order.begin(), f.rows_order.end(), [](const auto& a, const auto& b) {
      // Table numbers are compared as text, so "10" comes before "2". Equal pairs keep the order
      // in which their configurations arrived.
      if (a.second->kind != b.second->kind) return a.second->kind < b.second->kind;
      return a.second->no < b.second->no;
    });
    f.rows_for = &f.tables;
  }
  std::vector<LobbyRow> out;
  out.reserve(f.rows_order.size());
  for (const auto& [id, ts] : f.rows_order) {
    if (ts->no.empty() && ts->name.empty()) continue;
    if (!all_tables && ts->bead.empty()) continue;
    out.push_back(row_of(id, *ts, now));
  }
  return out;
}

// Alive means switched on, at least one configured table, and news no older than FEED_STALE; a
// poller that runs without receiving anything does not count.
bool alive_of(const Feed& f, double now) {
  if (!f.on) return false;
  bool cfg = std::any_of(f.tables.begin(), f.tables.end(), [](const auto& t) { return !t.second.cfg.is_null(); });
  return cfg && now - f.last <= FEED_STALE;
}

// ---- the feed and its poller ----

namespace {

// The one feed of the process with its poller. The poller takes `lock` on every turn, so joining
// it while holding `lock` would deadlock; that is why the thread has a mutex of its own.
struct Shared {
  std::mutex lock;  // guards feed; never held across a DevTools call
  Feed feed;
  std::mutex thread_m;  // guards poller and stop (taken before lock, never inside it)
  std::jthread poller;
  std::shared_ptr<core::StopEvent> stop;
  ~Shared() { reap(); }
  void reap() {
    std::lock_guard g(thread_m);
    if (stop) stop->set();
    if (poller.joinable()) poller.join();
  }
};

Shared& S() {
  static Shared s;
  return s;
}

// The feed's times (page times moved by the poll's offset, ages of rows and
// of the feed itself) are on the steady clock: a wall-clock step neither
// ages nor freshens them.
double mono() { return core::clock().now(); }

bool install(Page& p) {
  json r = p.eval(script_call("db/feed_hook.js", _EV_IDS()), 6);
  return r == "ok" || r == "installed";
}

// Lets a poller find out between polls whether its feed was stopped or replaced by a newer one.
bool still(std::uint64_t gen) {
  std::lock_guard g(S().lock);
  return S().feed.on && S().feed.gen == gen;
}

// Body of the poller thread, which owns its page connection. It ends on the stop event, on a
// changed generation or after POLL_MISSES failed calls without a usable reply between them, and
// then marks the feed off so that feed_alive reports it.
void poll_loop(std::unique_ptr<Page> page, std::uint64_t gen, std::shared_ptr<core::StopEvent> stop) {
  auto& clk = core::clock();
  std::int64_t cursor = 0;
  bool full = true;
  int misses = 0;
  json prev_g;
  auto pause = [&] { clk.sleep_for(core::Seconds(FEED_POLL), stop.get()); };
  while (still(gen) && !stop->is_set()) {
    json reply;
    try {
      reply = page->eval(
          script_call("db/feed_poll.js", {{"since", cursor}, {"full", full ? 1 : 0}, {"types", _TYPES()}},
                      "db/road_lib.js"),
          8);
    } catch (const CDPError&) {
      if (++misses >= POLL_MISSES) break;
      pause();
      continue;
    }
    if (reply.is_null()) {
      // The hooks are gone (a reload): put them back and ask for everything.
      try {
        if (install(*page)) {
          cursor = 0;
          full = true;
        }
      } catch (const CDPError&) {
        if (++misses >= POLL_MISSES) break;
      }
      pause();
      continue;
    }
    misses = 0;
    json poll = reply.is_string() ? core::jsonx::parse(reply.get<std::string>()) : json(json::value_t::discarded);
    // A reply that is not a JSON object is passed over without moving the cursor, so the next poll
    // asks for the same events again.
    if (poll.is_discarded() || !poll.is_object()) {
      pause();
      continue;
    }
    const double now = mono();
    // Measured anew with each poll, so a drift between the two clocks does not build up. Without a
    // page time the offset becomes 0.
    const double offset = now - core::jsonx::num(poll, "now", now * 1000) / 1000.0;
    json g = poll.value("g", json());
    // The very first poll has nothing to compare with, and a full poll from cursor 0 has missed
    // nothing; neither is dropped.
    if (!prev_g.is_null() && g != prev_g && (cursor != 0 || !full)) {
      // A new hook object counts its events from 1: this poll was asked with
      // the old cursor and may miss results. Drop it and ask again from 0.
      prev_g = g;
      cursor = 0;
      full = true;
      pause();
      continue;
    }
    prev_g = g;
    {
      std::lock_guard l(S().lock);
      Feed& f = S().feed;
      // Checked again under the lock that guards the writing, because feed_stop can raise the
      // generation while the page is answering.
      if (f.gen != gen) break;
      f.g = g;
      f.ver = core::jsonx::text(poll, "ver", "");
      f.path = core::jsonx::text(poll, "path", "");
      _apply(f, poll, now, offset);
      _check_events(f, now);
      auto tables = core::jsonx::get(poll, "tables");
      auto ev = core::jsonx::get(poll, "ev");
      auto all = core::jsonx::get(poll, "all");
      if ((tables && tables->is_object() && !tables->empty()) || (ev && ev->is_array() && !ev->empty()))
        f.last = now;
      else if (all && all->is_array() && !all->empty())
        f.last = std::max(f.last, now - 1.0);
      // Moves only after the events were stored and never backwards here, so events already taken
      // are not asked for again.
      cursor = std::max(cursor, core::jsonx::whole(poll, "n", 0));
    }
    full = false;
    pause();
  }
  {
    std::lock_guard l(S().lock);
    // Only the poller of the current generation may switch the feed off; a late one must not end
    // its successor.
    if (S().feed.gen == gen) S().feed.on = false;
  }
  page->close();
}

}  // namespace

bool feed_alive() {
  std::lock_guard l(S().lock);
  return alive_of(S().feed, mono());
}

// Does nothing when the feed is already alive. `timeout` limits only the search for a frame, which
// is tried at least once; waiting for the tables can add about 10 seconds.
bool feed_start(double timeout) {
  if (feed_alive()) return true;
  auto& clk = core::clock();
  const double end = clk.now() + timeout;
  std::optional<DbFrameTarget> frame;
  while (true) {
    frame = find_db_frame();
    if (frame || clk.now() >= end) break;
    clk.sleep_for(core::Seconds(1.0));
  }
  if (!frame) return false;
  std::unique_ptr<Page> page;
  try {
    page = std::make_unique<Page>(static_cast<const DevToolsTarget&>(*frame));
    if (!install(*page)) {
      page->close();
      return false;
    }
  } catch (const CDPError&) {
    return false;
  }
  auto& s = S();
  {
    std::lock_guard t(s.thread_m);
    if (s.stop) s.stop->set();
    // The old poller is joined before the feed is reset, so its closing step cannot switch the new
    // feed off. `lock` is not held here, as the old poller may still need it to finish.
    if (s.poller.joinable()) s.poller.join();
    std::uint64_t gen;
    {
      std::lock_guard l(s.lock);
      Feed& f = s.feed;
      f.on = true;
      gen = ++f.gen;
      f.id = frame->id;
      f.target = static_cast<const DevToolsTarget&>(*frame);
      f.tables.clear();
      f.cfg_order.clear();
      // This order points into the tables just cleared, so it has to be emptied under the same
      // lock.
      f.rows_order.clear();
      f.ev.clear();
      // Counts the start as news, so the feed is not stale before its first reply.
      f.last = mono();
    }
    s.stop = std::make_shared<core::StopEvent>();
    s.poller = std::jthread(poll_loop, std::move(page), gen, s.stop);
  }
  for (int i = 0; i < 40; ++i) {
    {
      std::lock_guard l(s.lock);
      // Ten configured tables are enough to report success early. A smaller lobby is waited on for
      // 40 steps of 0.25 s and then judged by feed_alive.
      if (s.feed.cfg_order.size() >= 10) return true;
    }
    clk.sleep_for(core::Seconds(0.25));
  }
  return feed_alive();
}

// Stops the feed, removes the hooks and joins the poller. True means at least one frame confirmed
// that no hook is left in it, not that every frame did.
bool feed_stop() {
  std::optional<DevToolsTarget> stored;
  {
    std::lock_guard l(S().lock);
    S().feed.on = false;
    // Raised before the slow DevTools calls, so a reply still on its way is discarded instead of
    // applied to a stopped feed.
    ++S().feed.gen;
    stored = S().feed.target;
  }
  std::vector<DevToolsTarget> visit;
  // The stored frame is visited even if it is no longer listed. It may come up twice, which does
  // no harm because "none" is accepted as an answer.
  if (stored) visit.push_back(*stored);
  for (const auto& t : chrome::all_targets())
    if (_is_db_target(t)) visit.push_back(t);
  bool any = false;
  for (const auto& t : visit) {
    try {
      Page p(t);
      json r = p.eval(script_call("db/feed_unhook.js"), 6);
      if (r == "removed" || r == "none") any = true;
    } catch (const CDPError&) {
      // a frame gone or busy: the others still count
    }
  }
  S().reap();
  return any;
}

// The rows are built while the lock is held, because rows_of refreshes the cached order and row
// fields even though it takes a const Feed.
std::vector<LobbyRow> feed_tables(bool all_tables) {
  const double now = mono();
  std::lock_guard l(S().lock);
  return rows_of(S().feed, all_tables, now);
}

Feed feed_snapshot() {
  std::lock_guard l(S().lock);
  return S().feed;
}

}  // namespace brisquel::db_feed
