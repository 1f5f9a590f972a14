/*
 * Follows live baccarat tables over a casino lobby's WebSocket and turns them into rows for
 * callers. A worker thread connects, subscribes to the table keys the server sends and passes each
 * table message to apply_message, which merges it into that table's state and drops the table's
 * cached row. Results are kept as a road, a string of P, B and T, pieced together from whole grids
 * and single results that may arrive in either order. Reading goes through each_row, which sorts
 * the tables, makes missing rows and reuses the rest. One mutex guards the shared state, and a
 * generation number, raised by each start and stop, shuts out a loop that has been replaced.
 */
#include "providers/pp_feed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cctype>
#include <cmath>
#include <mutex>
#include <set>

#include "browser/devtools.h"
#include "net/ws_client.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "core/worker.h"
#include "providers/evo_table_choice.h"

namespace brisquel::pp_feed {

namespace jx = core::jsonx;

// rule_profile looks for these inside the lowercased table name, so an entry with a capital letter
// would never match. The order counts too: the first entry found is the one named in the profile.
const std::vector<std::string_view> VARIANT_WORDS{
    "mega",      "super 8",       "super8",    "fortune 6",    "fortune6",     "big small", "hi lo",  "hi-lo",
    "hilo",      "amazing",       "seotda",    "squeeze",      "priv",         "multiplay", "no commission",
    "lightning", "first person",  "peek",      "dragon tiger", "sic bo",       "sicbo",     "007",    "mtb",
    "golden wealth"};

// Compared with the whole lowercased subtype, not searched for inside it, so each entry must be
// the complete word.
const std::vector<std::string_view> VARIANT_SUBTYPES{"seotdabaccarat",   "megabaccarat",      "super8baccarat",
                                                     "fortune6baccarat", "baccaratmultiplay", "bigsmall",
                                                     "hilo",             "amazingbaccarat"};

namespace {

// The result letter of a socket winner code; 0 for any other value.
char winner_letter(const json* w) {
  if (!w || !w->is_string()) return 0;
  const auto& s = w->get_ref<const std::string&>();
  if (s == "PLAYER_WIN") return 'P';
  if (s == "BANKER_WIN") return 'B';
  if (s == "TIE") return 'T';
  return 0;
}

// A road decoded from a grid starts with P or B, because decode_bigroad writes ties only after a
// winner. Results must lose their leading ties before they can be compared with such a road:
// "TTPB" becomes "PB", and ties alone become empty.
std::string strip_leading_ties(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == 'T') ++i;
  return std::string(s.substr(i));
}

std::string last_n(std::string_view s, std::size_t n) {
  return std::string(s.size() > n ? s.substr(s.size() - n) : s);
}

std::string no_ties(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != 'T') out.push_back(c);
  return out;
}

// The grid as a list of columns; nothing when it does not parse or is no list.
std::optional<json> grid_of(const json& stat) {
  // The grid may come as JSON text or as a list already parsed; both end as the same list.
  if (stat.is_string()) {
    json j = jx::parse(stat.get_ref<const std::string&>());
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    return j;
  }
  if (stat.is_array()) return stat;
  return std::nullopt;
}

}  // namespace

// Two roads match when they have the same length and the same P and B order, wherever the ties
// sit: "PTB" matches "PBT", but "PB" does not match "PBT".
bool equivalent(std::string_view a, std::string_view b) { return a.size() == b.size() && no_ties(a) == no_ties(b); }

// Reads the drawn grid back into the order of play. Each filled top cell starts a streak, which
// runs down while the winner stays the same and, once blocked, runs right along its row. With
// columns B,B,B and P,empty,B the walk takes three B down, then the B in the second column's third
// row, then P: BBBBP.
std::optional<std::vector<RoadCell>> bigroad_to_seq(const json& stat) {
  auto grid = grid_of(stat);
  if (!grid) return std::nullopt;
  const json& g = *grid;
  const int cols = static_cast<int>(g.size());
  // A place outside the grid, a column that is no list, an empty text and "---" all read as no
  // cell, so the walk needs no bounds checks of its own.
  auto cell = [&](int x, int y) -> const std::string* {
    if (x < 0 || y < 0 || x >= cols || !g[x].is_array() || y >= static_cast<int>(g[x].size())) return nullptr;
    const json& c = g[x][y];
    if (!c.is_string()) return nullptr;  // no cell text: nothing there
    const auto& s = c.get_ref<const std::string&>();
    if (s.empty() || s == "---") return nullptr;
    return &s;
  };
  std::set<std::pair<int, int>> used;
  std::vector<RoadCell> out;
  auto emit = [&](const std::string& s) {
    // The first character is the winner, the second the pair mark, and the digits from the third
    // on the tie count: "B-12" gives B, '-' and 12 ties. A text of one or two characters has no
    // ties.
    RoadCell c;
    c.winner = s[0];
    c.pair = s.size() > 1 ? s[1] : 0;
    int ties = 0;
    for (std::size_t i = 2; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ties = ties * 10 + (s[i] - '0');
    c.ties = ties;
    out.push_back(c);
  };
  for (int x = 0; x < cols; ++x) {
    const std::string* top = cell(x, 0);
    if (!top || used.count({x, 0})) continue;
    int cx = x, cy = 0;
    bool turned = false;
    while (true) {
      // The cell is known to exist: the walk starts on a filled top cell and moves only to cells
      // that same_free has found.
      const std::string& here = *cell(cx, cy);
      used.insert({cx, cy});
      emit(here);
      const char w = here[0];
      // Cells already taken are refused, so a streak going down stops above the tail of an earlier
      // streak even when both have the same winner.
      auto same_free = [&](int nx, int ny) {
        const std::string* n = cell(nx, ny);
        return n && (*n)[0] == w && !used.count({nx, ny});
      };
      if (!turned) {
        if (same_free(cx, cy + 1)) {
          ++cy;
          continue;
        }
        // After the turn the streak never goes down again; the step to the right is tried at once
        // from this same cell.
        turned = true;
      }
      // In the top row the cell to the right is the start of the next column's streak, so a streak
      // still in that row ends here.
      if (cy != 0 && same_free(cx + 1, cy)) {
        ++cx;
        continue;
      }
      break;
    }
  }
  return out;
}

// Each cell becomes its winner followed by its ties, so cells "P-2" and "B" give "PTTB". One cell
// with another letter rejects the whole grid, while a grid without cells gives an empty road,
// which apply_message treats as a cleared table and not as a bad grid.
std::optional<std::string> decode_bigroad(const json& stat) {
  auto seq = bigroad_to_seq(stat);
  if (!seq) return std::nullopt;
  std::string road;
  for (const auto& c : *seq) {
    if (c.winner != 'P' && c.winner != 'B') return std::nullopt;
    road.push_back(c.winner);
    road.append(static_cast<std::size_t>(std::max(0, c.ties)), 'T');
  }
  return road;
}

// The way back from a road to columns of (side, ties). A tie is counted on the hand before it;
// ties before the first hand wait in `leading` and go to that hand. "TTPPB" gives the columns
// (P,2),(P,0) and (B,0). A road of ties alone gives no columns.
BigRoad big_road(std::string_view bead) {
  BigRoad cols;
  cols.reserve(bead.size() / 2 + 1);
  int leading = 0;
  for (char c : bead) {
    if (c == 'T') {
      if (cols.empty()) ++leading;
      else ++cols.back().back().second;
      continue;
    }
    if (c != 'P' && c != 'B') continue;
    if (!cols.empty() && cols.back().back().first == c) cols.back().emplace_back(c, 0);
    else cols.push_back({{c, 0}});
    if (leading) {
      cols.front().front().second += leading;
      leading = 0;
    }
  }
  return cols;
}

// The checks run from the most to the least decisive: another game, a variant by name or subtype,
// a high minimum, then standard. An empty type counts as baccarat. Only the standard profile
// carries payouts, so the others reach the row with an empty payout.
RuleProfile rule_profile(const PpTableConfig& cfg) {
  if (!cfg.type.empty() && cfg.type != "BACCARAT") return {"other", {"not_baccarat"}, {}};
  const std::string name = core::lower_ascii(cfg.name);
  const std::string sub = core::lower_ascii(cfg.subtype);
  std::vector<std::string> hits;
  for (auto w : VARIANT_WORDS)
    if (name.find(w) != std::string::npos) hits.emplace_back(w);
  if (std::find(VARIANT_SUBTYPES.begin(), VARIANT_SUBTYPES.end(), sub) != VARIANT_SUBTYPES.end()) hits.push_back(sub);
  // Just the first hit is reported, with its spaces replaced: a table called "Super 8 Squeeze"
  // becomes "variant:super_8".
  if (!hits.empty()) return {"variant", {"variant:" + core::replace_all(hits.front(), " ", "_")}, {}};
  // A minimum that gives no number is passed over, and the table can still be standard.
  if (auto m = core::_num(cfg.min_bet); m && *m >= HIGH_MIN) return {"variant", {"high_min"}, {}};
  RuleProfile p{"standard", {"commission"}, {{"B", 0.95}, {"P", 1.0}, {"T", 8.0}}};
  if (core::starts_with(sub, "speed")) p.rules.push_back("speed");
  return p;
}

// Takes the run of letters and digits after "/snaps/", but only if a slash closes it:
// "/snaps/abc1/x.jpg" gives "abc1", while "/snaps/abc1.jpg" does not count and the search goes on
// to the next "/snaps/".
std::optional<std::string> _internal_code(std::string_view img) {
  static constexpr std::string_view KEY = "/snaps/";
  for (std::size_t at = img.find(KEY); at != std::string_view::npos; at = img.find(KEY, at + 1)) {
    std::size_t b = at + KEY.size(), e = b;
    while (e < img.size() && std::isalnum(static_cast<unsigned char>(img[e]))) ++e;
    if (e > b && e < img.size() && img[e] == '/') return std::string(img.substr(b, e - b));
  }
  return std::nullopt;
}

// A message with a table name or type is a snapshot, which sets the configuration and replaces the
// road; any other is a delta, which changes only what it carries. The road is decided in three
// steps: the grid, then a delta's single results, then a comparison with the old road that sets
// the times. `now` must come from the clock that is later used to read the rows.
void apply_message(Tables& t, const json& msg, double now) {
  if (!msg.is_object()) return;
  const json* tid = jx::get(msg, "tableId");
  if (!tid) return;
  auto id_text = jx::as_text(*tid);
  if (!id_text) return;
  const std::string& id = *id_text;
  const bool snapshot = msg.contains("tableName") || msg.contains("tableType");
  const json* results = jx::get(msg, "gameResult");
  const bool has_results = results && results->is_array();
  // A delta may come before the table's first snapshot. It then creates an entry without a
  // configuration, which each_row leaves out until a snapshot fills it.
  PpTable& tb = t.tables[id];
  // The cached row is dropped before anything is known to differ, so the next read makes it again
  // from the new state.
  tb.row.reset();

  if (snapshot) {
    // The name and the code keep their former value when the snapshot lacks them; the limits,
    // loader and currency become null instead.
    if (!tb.cfg) tb.cfg.emplace();
    auto& c = *tb.cfg;
    c.id = id;
    if (auto n = jx::get(msg, "tableName"); n && n->is_string()) c.name = n->get<std::string>();
    c.type = jx::text(msg, "tableType");
    c.subtype = jx::text(msg, "tableSubtype");
    c.lang = jx::text(msg, "dedicatedLanguage");
    if (auto img = jx::get(msg, "tableImage"); img && img->is_string())
      if (auto code = _internal_code(img->get_ref<const std::string&>())) c.code = code;
    const json* lim = jx::get(msg, "tableLimits");
    auto limit = [&](const char* k) -> json {
      if (!lim || !lim->is_object()) return nullptr;
      auto v = jx::get(*lim, k);
      return v ? *v : json(nullptr);
    };
    c.min_bet = limit("minBet");
    c.min_default = limit("minBet");
    c.max_bet = limit("maxBet");
    c.ranges = limit("ranges");
    c.max_players = limit("maxPlayers");
    auto field = [&](const char* k) -> json {
      auto v = jx::get(msg, k);
      return v ? *v : json(nullptr);
    };
    c.loader = field("gameLoaderKey");
    c.currency = field("currency");
    tb.name_key = sort_key(c.name);
    // The new pointer also tells write_fields that the rule has changed, since it compares
    // pointers and not contents.
    tb.rule = std::make_shared<const RuleProfile>(rule_profile(c));
    t.order.clear();  // the rows' order is made again
  }
  auto& s = tb.st;
  // Status values are stored as the JSON that came; make_row decides later what counts as open or
  // shuffling.
  if (auto v = jx::get(msg, "tableOpen")) s.open = *v;
  if (auto v = jx::get(msg, "newTable")) s.new_ = *v;
  if (auto v = jx::get(msg, "shuffle")) s.shuffle = *v;
  if (auto v = jx::get(msg, "totalSeatedPlayers")) s.players = *v;
  if (auto v = jx::get(msg, "dealer"); v && v->is_object()) {
    if (auto n = jx::get(*v, "name")) s.dealer = *n;
  }
  if (auto v = jx::get(msg, "baccaratShoeSummary"); v && v->is_object()) s.summary = *v;
  if (snapshot && has_results) {
    std::string tail;
    for (const auto& r : *results) {
      char l = r.is_object() ? winner_letter(jx::get(r, "winner")) : 0;
      // An unreadable result keeps its place as '?', so the tail has one character for each result
      // sent.
      tail.push_back(l ? l : '?');
    }
    s.gr_tail = tail;
  }

  // For another game the status is kept up to date but no road is followed.
  if (tb.cfg && !tb.cfg->type.empty() && tb.cfg->type != "BACCARAT") return;

  // `seen` tells a table that has never had a road from one whose road is empty; `old` is empty in
  // both cases.
  const bool seen = tb.bead.has_value();
  const std::string old = seen ? *tb.bead : std::string();
  std::optional<std::string> road;
  auto& gids = tb.gids;

  if (const json* stat = jx::get(msg, "statistics")) {
    auto dec = decode_bigroad(*stat);
    if (!dec) {
      // an invalid grid leaves the road undecided
    } else if (snapshot || old.empty()) {
      // With no earlier hands to compare, or with a snapshot, the grid is taken as it stands.
      road = *dec;
      if (snapshot && has_results) {
        std::string g;
        for (const auto& r : *results)
          if (r.is_object())
            if (char l = winner_letter(jx::get(r, "winner"))) g.push_back(l);
        // The snapshot's grid can lag behind its own result list. If the road ends with the
        // results less their last k, and not with all of them, those k are added: road "PBBP" with
        // results "BBPB" fits at k = 1 and becomes "PBBPB". The comparison looks at 12 letters at
        // most.
        const std::string whole = last_n(strip_leading_ties(g), 12);
        for (std::size_t k = 1; k <= 3 && g.size() > k; ++k) {
          const std::string core_part = last_n(strip_leading_ties(g.substr(0, g.size() - k)), 12);
          if (!core_part.empty() && core::ends_with(*road, core_part) && !core::ends_with(*road, whole)) {
            *road += g.substr(g.size() - k);
            break;
          }
        }
      }
      if (snapshot) s.snap_bead = *road;
    } else if (dec->empty()) {
      road = std::string();
    } else {
      // Both roads are compared over the shorter length. Where they agree, the old letters stay,
      // because the grid may place ties differently; where they don't, the grid wins.
      const std::size_t n_old = old.size(), n_dec = dec->size();
      if (n_dec == n_old && equivalent(*dec, old)) {
        road = old;
      } else if (n_dec > n_old && equivalent(std::string_view(*dec).substr(0, n_old), old)) {
        road = old + dec->substr(n_old);
        // `ahead` counts hands the grid showed before their single results came. Old "PB" and grid
        // "PBP" leave it at 1, so the later result P is matched to the third hand and not added
        // twice.
        tb.ahead += static_cast<int>(n_dec - n_old);
      } else if (n_dec < n_old && n_old - n_dec <= 3 && equivalent(*dec, std::string_view(old).substr(0, n_dec))) {
        // The grid is up to three hands behind but agrees so far, so the longer road is kept.
        road = old;
      } else {
        road = *dec;
        tb.ahead = 0;
      }
    }
    if (snapshot) {
      // The game ids of the snapshot replace the known ones, so that a delta repeating one of
      // these games is skipped.
      gids.clear();
      if (has_results)
        for (const auto& r : *results)
          if (r.is_object())
            if (auto g = jx::get(r, "gameId"))
              if (auto gt = jx::as_text(*g)) gids.push_back(*gt);
      tb.ahead = 0;
    }
  }

  if (!snapshot && has_results) {
    // If this same message brought a usable grid, its results are checked against the road just
    // made and not against the old one.
    std::string base = road ? *road : old;
    bool appended = false;
    for (const auto& r : *results) {
      if (!r.is_object()) continue;
      const char l = winner_letter(jx::get(r, "winner"));
      if (!l) continue;
      std::optional<std::string> gid;
      if (auto g = jx::get(r, "gameId")) gid = jx::as_text(*g);
      // A game id already known means the result is counted. A result without an id can't be
      // recognised that way, so only the `ahead` check below can hold it back.
      if (gid) {
        if (std::find(gids.begin(), gids.end(), *gid) != gids.end()) continue;
        gids.push_back(*gid);
      }
      if (tb.ahead > 0) {
        // The oldest hand still waiting for its result: with 5 hands and `ahead` at 2 that is
        // index 3. A tie on either side is accepted, as ties may sit elsewhere in the grid. A
        // mismatch ends the waiting, and the result is added as a new hand.
        const long k = static_cast<long>(base.size()) - tb.ahead;
        if (k >= 0 && k < static_cast<long>(base.size()) && (base[k] == l || base[k] == 'T' || l == 'T')) {
          if (--tb.ahead <= 0) tb.ahead = 0;
          continue;
        }
        tb.ahead = 0;
      }
      base.push_back(l);
      appended = true;
    }
    // When all results were skipped the road stays undecided, so a mere repeat does not move the
    // table's times.
    if (appended) road = base;
  }
  while (gids.size() > MAX_GIDS) gids.pop_front();

  // Nothing new about the road. A table met for the first time still gets an empty one, so that it
  // counts as seen from now on.
  if (!road) {
    if (!seen) {
      tb.bead.emplace();
      tb.big = std::make_shared<const BigRoad>();
      tb.upd = now;
    }
    return;
  }
  if (!old.empty()) {
    if (*road != old) {
      // A road that got shorter, or whose beginning no longer agrees with the old one, belongs to
      // a new shoe. Ids of the old shoe are then dropped.
      const bool new_shoe =
          road->size() < old.size() || !equivalent(std::string_view(*road).substr(0, old.size()), old);
      if (new_shoe) gids.clear();
      // `res_at` moves only for a new hand or a new shoe; a change in the place of ties moves
      // `upd` alone.
      if (road->size() > old.size() || new_shoe) tb.res_at = now;
      tb.upd = now;
    }
  } else {
    if (!road->empty()) tb.res_at = now;
    tb.upd = now;
  }
  // The cut comes after the comparison above, which needs the full beginning. It drops the oldest
  // hands, and since `ahead` counts from the end it stays right.
  if (road->size() > SHOE_HANDS_MAX) road->erase(0, road->size() - SHOE_HANDS_MAX);
  // A new object is made instead of changing the old one, because rows already handed out may
  // share it.
  if (*road != old || !tb.big) tb.big = std::make_shared<const BigRoad>(big_road(*road));
  tb.bead = std::move(*road);
}

// Turns a name into bytes whose plain string order is the name order, so make_order can sort
// without splitting names at every comparison. std::string compares char as unsigned, which the
// high bytes written here rely on.
std::string sort_key(const std::string& name) {
  std::string out;
  for (const auto& [kind, value, ch] : chrome::name_key(name)) {
    // a character (0x01 and its code point) sorts before a number (0x02 and
    // the bits of a non-negative double, which keep its order); both big-endian
    std::uint64_t bits = kind ? std::bit_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(ch);
    const int bytes = kind ? 8 : 4;
    out.push_back(kind ? '\x02' : '\x01');
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  }
  return out;
}

// Classic comes before any other kind, then the names decide: the same two steps make_order uses
// for configured tables.
bool row_less(const PpRowData& a, const PpRowData& b) {
  if (a.kind != b.kind) return a.kind == "classic";
  return chrome::name_less(a.name, b.name);
}

namespace {

// The fields a change of a table's status or road writes, in the order of
// PpWritten::spots.
enum Spot { PHASE, OPEN, SHUFFLE, DEALER, PLAYERS, GR_TAIL, SNAP_BEAD, HAND, BEAD, LAST, BIG_ROAD, UPDATED_AT, SPOTS };
constexpr std::array<std::string_view, SPOTS> SPOT_KEYS = {
    "phase", "open", "shuffle", "dealer", "players", "gr_tail", "snap_bead", "hand", "bead", "last", "big_road", "updated_at"};
// Checks the number of spots only. The enum, the key list and the use of `at` must also agree in
// order, or a value lands under another key.
static_assert(std::tuple_size_v<decltype(PpWritten::spots.at)> == SPOTS);

// The provider fields of a row, written over what `x` holds. `was`: the
// row whose fields `x` holds (only what differs is written, its big road
// made from the road as a feed's row has it), `spots` where they sit in
// `x`, if known; none: every field.
void write_fields(json& x, const PpRowData& r, const PpRowData* was = nullptr,
                  const providers::FieldSpots<SPOTS>* spots = nullptr) {
  using namespace providers;
  auto differs = [&](auto member) { return !was || !(r.*member == was->*member); };
  // A remembered place saves the lookup by key, and is used only along with `was`, when `x` is
  // known to hold an earlier row.
  auto at = [&](Spot s) -> json& { return was && spots && spots->found() ? *spots->at[s] : field(x, SPOT_KEYS[s]); };
  if (!x.is_object()) x = json::object();
  // These fields are the same for each row, so writing them once into a fresh tree is enough.
  if (!was) {
    put_text(field(x, "provider"), "pragmatic");
    field(x, "countdown") = nullptr;
    put_ints(field(x, "banker_six"), {});
    field(x, "partial") = false;
  }
  if (differs(&PpRowData::id)) {
    put_text(field(x, "id"), r.id);
    put_text(field(x, "no"), r.id);
  }
  if (differs(&PpRowData::code)) put_text_or_null(field(x, "code"), r.code);
  if (differs(&PpRowData::subtype)) put_text(field(x, "subtype"), r.subtype);
  if (differs(&PpRowData::lang)) put_text(field(x, "lang"), r.lang);
  if (differs(&PpRowData::kind)) put_text(field(x, "kind"), r.kind);
  if (differs(&PpRowData::limit_min) || differs(&PpRowData::limit_max)) {
    json& limits = field(x, "limits");
    if (!limits.is_object()) limits = json::object();
    put_value(field(limits, "min"), r.limit_min);
    put_value(field(limits, "max"), r.limit_max);
  }
  if (differs(&PpRowData::rule)) {  // made once per configuration
    put_text(field(x, "rule_profile"), r.rule->profile);
    put_texts(field(x, "rules"), r.rule->rules);
    json& payout = field(x, "payout");
    // Assigning the sides one by one would leave behind those of the former profile. If the sets
    // of sides differ, as when a standard table becomes a variant, the object is emptied first.
    bool same_sides = payout.is_object() && payout.size() == r.rule->payout.size();
    for (auto it = r.rule->payout.begin(); same_sides && it != r.rule->payout.end(); ++it)
      same_sides = payout.contains(it->first);
    if (!same_sides) payout = json::object();
    for (const auto& [k, v] : r.rule->payout) payout[k] = v;
  }
  if (differs(&PpRowData::phase)) put_text(at(PHASE), r.phase);
  if (differs(&PpRowData::open)) at(OPEN) = r.open;
  if (differs(&PpRowData::shuffle)) at(SHUFFLE) = r.shuffle;
  if (differs(&PpRowData::dealer)) put_value(at(DEALER), r.dealer);
  if (differs(&PpRowData::players)) put_value(at(PLAYERS), r.players);
  if (differs(&PpRowData::gr_tail)) put_text_or_null(at(GR_TAIL), r.gr_tail);
  if (differs(&PpRowData::snap_bead)) put_text_or_null(at(SNAP_BEAD), r.snap_bead);
  if (differs(&PpRowData::bead)) {
    // The hand count includes ties, as it is the length of the road.
    at(HAND) = r.bead.size();
    const std::string_view before = was ? std::string_view(was->bead) : std::string_view();
    put_letters(at(BEAD), r.bead, before);
    auto last6 = [](std::string_view road) { return road.substr(road.size() > 6 ? road.size() - 6 : 0); };
    put_letters(at(LAST), last6(r.bead), last6(before));
    if (was) {
      put_big_road(at(BIG_ROAD), r.bead, before);
    } else {
      // Columns become lists of [side, ties] pairs: "PPTB" gives [[["P",0],["P",1]],[["B",0]]].
      json big = json::array();
      for (const auto& col : *r.big_road) {
        json c = json::array();
        for (const auto& [side, ties] : col) c.push_back(json::array({std::string(1, side), ties}));
        big.push_back(std::move(c));
      }
      at(BIG_ROAD) = std::move(big);
    }
  }
  if (differs(&PpRowData::updated_at)) at(UPDATED_AT) = r.updated_at ? json(*r.updated_at) : json(nullptr);
}

LobbyRow lobby_row(const PpRowData& r, std::optional<double> since, core::SharedJson extra) {
  LobbyRow row;
  row.name = r.name;
  row.seq = r.bead;
  row.min_bet = r.min_bet;
  row.max_bet = r.max_bet;
  row.vis = true;
  row.age = 0.0;
  row.since = since;
  row.extra = std::move(extra);
  return row;
}

}  // namespace

namespace {

// Every table in the rows' order: classic before speed, then by name;
// tables without a configuration last.
void make_order(const Tables& t) {
  using Entry = std::map<std::string, PpTable>::value_type;
  struct Key {
    bool listed, speed;
    const std::string* name;  // sort_key of the name
    const Entry* entry;       // in the map's order, which breaks ties
  };
  static const std::string none;
  std::vector<Key> keys;
  keys.reserve(t.tables.size());
  for (const Entry& e : t.tables) {
    const PpTable& tb = e.second;
    if (tb.cfg) keys.push_back({true, core::starts_with(core::lower_ascii(tb.cfg->subtype), "speed"), &tb.name_key, &e});
    else keys.push_back({false, false, &none, &e});
  }
  // Equal names keep the map's order by id because the sort is stable, so rows do not swap places
  // between reads.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.listed != b.listed) return a.listed;
    if (a.speed != b.speed) return !a.speed;
    return *a.name < *b.name;
  });
  t.order.clear();
  t.order.reserve(keys.size());
  for (const Key& k : keys) t.order.push_back(k.entry);
  // The entries point into this one map. Noting its address lets each_row see when an order was
  // copied along with another Tables object and must be made again.
  t.order_for = &t.tables;
}

// The row of a configured table, `since` left out.
PpRowData make_row(const std::string& id, const PpTable& tb) {
  const PpTableConfig& c = *tb.cfg;
  PpRowData r;
  r.id = id;
  r.code = c.code;
  r.name = c.name;
  r.subtype = c.subtype;
  r.lang = c.lang;
  r.kind = core::starts_with(core::lower_ascii(c.subtype), "speed") ? "speed" : "classic";
  r.limit_min = c.min_bet;
  r.limit_max = c.max_bet;
  r.rule = tb.rule ? tb.rule : std::make_shared<const RuleProfile>(rule_profile(c));
  const PpTableStatus& st = tb.st;
  // Only an explicit false closes a table; a missing or odd value leaves it open.
  r.open = !(st.open.is_boolean() && !st.open.get<bool>());
  r.shuffle = core::jsonx::truthy(st.shuffle);
  r.dealer = st.dealer;
  r.players = st.players;
  r.gr_tail = st.gr_tail;
  r.snap_bead = st.snap_bead;
  // Closed wins over shuffling when both are set.
  r.phase = !r.open ? "closed" : r.shuffle ? "shuffle" : "unknown";
  if (tb.bead) r.bead = *tb.bead;
  r.big_road = tb.big ? tb.big : std::make_shared<const BigRoad>(big_road(r.bead));
  r.updated_at = tb.upd;
  r.min_bet = core::_num(c.min_bet).value_or(0);
  r.max_bet = core::_num(c.max_bet).value_or(0);
  return r;
}

// Calls `take(table, its made row)` for each listed table in the rows' order.
template <class Take>
std::size_t each_row(const Tables& t, bool all_tables, bool baccarat_only, Take take) {
  // The order changes only with a configuration or a new table: sorted
  // once. A table's row is made once per change and copied after that.
  if (t.order_for != &t.tables || t.order.size() != t.tables.size()) make_order(t);
  // Even a read fills caches in the tables, both the order and the rows, so two readers of one
  // Tables object need the lock just as a writer does.
  std::size_t listed = 0;
  for (const auto* e : t.order) {
    const PpTable& tb = e->second;
    if (!tb.cfg || tb.cfg->name.empty()) continue;
    if (baccarat_only && tb.cfg->type != "BACCARAT") continue;
    if (!all_tables && (!tb.bead || tb.bead->empty())) continue;
    if (!tb.row) {
      auto made = std::make_shared<PpRowData>(make_row(e->first, tb));
      // The tree may still hold the fields of an earlier row, named by `written`. The new row is
      // then written as differences against that row and not against the latest one.
      auto tree = tb.fields.next();
      try {
        if (tree.written) write_fields(tree.fields, *made, tree.written->row.get(), &tree.written->spots);
        else write_fields(tree.fields, *made);
      } catch (...) {
        tree.written.reset();  // written whole next time
        throw;
      }
      tb.row = std::move(made);
      // The places are looked up only after a whole write, when every key is there.
      if (!tree.written) tree.written.emplace().spots.find(tree.fields, SPOT_KEYS);
      tree.written->row = tb.row;
      tb.lobby = std::make_shared<const LobbyRow>(lobby_row(*tb.row, std::nullopt, core::SharedJson(tb.fields.shared())));
    }
    take(tb, tb.row);
    ++listed;
  }
  return listed;
}

// Seconds since the latest result, rounded to tenths: 12.34 becomes 12.3. There is no value until
// the table has had a result.
std::optional<double> since_of(const PpTable& tb, double now) {
  if (!tb.res_at) return std::nullopt;
  return std::round((now - *tb.res_at) * 10) / 10;
}

}  // namespace

std::vector<PpRow> rows_of(const Tables& t, double now, bool all_tables, bool baccarat_only) {
  std::vector<PpRow> rows;
  rows.reserve(t.tables.size());
  each_row(t, all_tables, baccarat_only, [&](const PpTable& tb, const std::shared_ptr<const PpRowData>& made) {
    // The row is shared and not copied. `since` stands beside it because it grows with time,
    // without any message that would renew the row.
    rows.push_back({made, since_of(tb, now)});
  });
  return rows;
}

std::vector<LobbyRow> lobby_rows_of(const Tables& t, double now, bool all_tables, bool baccarat_only) {
  std::vector<LobbyRow> rows;
  rows.reserve(t.tables.size());
  each_row(t, all_tables, baccarat_only, [&](const PpTable& tb, const std::shared_ptr<const PpRowData>& made) {
    // Works on a copy, so the cached lobby row keeps its empty `since`.
    rows.emplace_back(*tb.lobby).since = since_of(tb, now);
  });
  return rows;
}

// Writes a whole tree of its own, apart from the cached ones, and so needs no table and no lock.
LobbyRow to_lobby_row(const PpRow& r) {
  json x = json::object();
  write_fields(x, *r);
  return lobby_row(*r, r.since, std::move(x));
}

// ---- the feed ----

namespace {

struct Feed {
  // The process clock is made first, so at exit it outlives the loop that
  // reads it: statics end in the reverse order of their making.
  Feed() { core::clock(); }
  std::mutex lock;  // guards everything below but the worker
  bool on = false;
  // Raised by each start and stop; a loop whose number no longer matches must leave the state
  // alone.
  std::uint64_t gen = 0;
  // An empty address, casino or origin means the configured default. `sub_cur` is the currency
  // last subscribed with, which can differ from `currency`.
  std::string ws_url, casino, origin, currency, sub_cur, ca_file, error;
  Tables t;
  double last = 0;  // monotonic seconds of the latest sign of life
  core::Worker worker;  // last: its threads end before the state goes
};

Feed& feed() {
  static Feed f;
  return f;
}

double mono() { return core::clock().now(); }
double wall() { return core::clock().wall_now(); }  // only what the server reads

// The caller must hold the lock. The mutex is not recursive, so code already inside it has to use
// this and not conf().
LobbySocketConf conf_locked(const Feed& f) {
  auto d = config::pp_lobby();
  return {f.ws_url.empty() ? d.ws_url : f.ws_url, f.casino.empty() ? d.casino : f.casino,
          f.origin.empty() ? d.origin : f.origin};
}

// Being switched on is not enough: a configured table must have arrived, and the latest sign of
// life must be younger than FEED_STALE. A fresh start is therefore not alive yet.
bool alive_locked(const Feed& f) {
  const auto& tables = f.t.tables;
  return f.on && std::any_of(tables.begin(), tables.end(), [](const auto& kv) { return kv.second.cfg.has_value(); }) &&
         mono() - f.last < FEED_STALE;
}

// Bytes that are not valid UTF-8 are replaced, where the default handler would throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// One connection of generation `my`, from opening to its end. Every write
// to the state happens under the lock and only while `my` is current, so a
// superseded loop never touches the tables of a newer start.
// The worker's own end (a newer start, a stop, the process ending) cuts
// every wait on the socket short, so the loop never outlives its owner.
void hold(Feed& f, std::uint64_t my, const core::Worker::Run& run, const LobbySocketConf& c, const std::string& ca) {
  // Call it with the lock held, as it reads `on` and `gen`.
  auto mine = [&] { return run.current() && f.on && f.gen == my; };
  net::WsClient ws;
  net::WsOptions options;
  options.origin = c.origin;
  options.ca_file = ca;
  options.user_agent = "Mozilla/5.0";
  options.max_message = MAX_MESSAGE;
  options.stop_on = {&run.ended()};
  ws.connect(c.ws_url, CONNECT_TIMEOUT, std::move(options));
  {
    std::lock_guard g(f.lock);
    if (!mine()) return;
    f.last = mono();
  }
  // The exchange has a fixed order: this greeting, then the server's list of table keys, then one
  // subscription to those keys.
  ws.write(dump({{"type", "available"}, {"casinoId", c.casino}}), 5.0);
  double last_ping = mono();
  bool subscribed = false;
  while (true) {
    {
      std::lock_guard g(f.lock);
      if (!mine()) return;
    }
    // The cadence counts from when a ping is due, so a slow send does not
    // put the next one off.
    if (const double now = mono(); now - last_ping > PING_EVERY) {
      ws.write(dump({{"type", "ping"}, {"pingTime", static_cast<std::int64_t>(wall() * 1000)}}), 5.0);
      last_ping = now;
    }
    // A second of the clock's time, in real time: pings and the stale check
    // keep the clock's pace.
    auto text = ws.read(core::clock().real_time(core::Seconds(RECV_TIMEOUT)).count());
    // No text within the wait is normal on a quiet line; the loop goes round again for the ping
    // unless the feed has gone stale.
    if (!text) {
      std::lock_guard g(f.lock);
      if (mono() - f.last > FEED_STALE) return;  // stale: renew the connection
      continue;
    }
    // An empty text is taken as the end of the connection, and loop() then opens a new one.
    if (text->empty()) return;
    json m = jx::parse(*text);
    if (!m.is_object()) continue;
    if (!subscribed) {
      if (const json* keys = jx::get(m, "tableKey"); keys && keys->is_array()) {
        json list = json::array();
        for (const auto& k : *keys)
          if (auto kt = jx::as_text(k)) list.push_back(*kt);
        std::string cur;
        {
          std::lock_guard g(f.lock);
          if (!mine()) return;
          f.sub_cur = f.currency.empty() ? std::string(CURRENCY) : f.currency;
          cur = f.sub_cur;
          f.last = mono();
        }
        // Sent after the lock is released, so a slow socket does not hold up callers who want
        // rows.
        ws.write(dump({{"type", "subscribe"},
                       {"isDeltaEnabled", true},
                       {"casinoId", c.casino},
                       {"key", list},
                       {"currency", cur}}),
                 5.0);
        subscribed = true;
      }
    }
    if (m.contains("pongTime")) {
      std::lock_guard g(f.lock);
      // A pong counts for less than a table message: it sets `last` to PONG_AGE before now, and
      // never moves it back.
      if (mine()) f.last = std::max(f.last, mono() - PONG_AGE);
    }
    if (m.contains("tableId")) {
      std::lock_guard g(f.lock);
      if (!mine()) return;
      apply_message(f.t, m, mono());
      f.last = mono();
    }
  }
}

void loop(std::uint64_t my, const core::Worker::Run& run) {
  Feed& f = feed();
  // A connection that ends, by return or by exception, is followed by a wait and another try until
  // the feed is stopped or replaced.
  while (run.current()) {
    LobbySocketConf c;
    std::string ca;
    {
      std::lock_guard g(f.lock);
      if (!f.on || f.gen != my) break;
      // The settings are copied anew for each attempt, so a change made meanwhile applies from the
      // next connection.
      c = conf_locked(f);
      ca = f.ca_file;
    }
    try {
      hold(f, my, run, c, ca);
    } catch (const std::exception& e) {
      std::lock_guard g(f.lock);
      // The message stays after a later connection succeeds; only feed_start clears it.
      if (f.gen == my) f.error = std::string("error: ") + core::utf8_cut(e.what(), 80);
    } catch (...) {
      std::lock_guard g(f.lock);
      if (f.gen == my) f.error = "error: unknown";
    }
    {
      std::lock_guard g(f.lock);
      if (!f.on || f.gen != my) break;
    }
    if (run.sleep(core::Seconds(RECONNECT_WAIT))) break;
  }
  std::lock_guard g(f.lock);
  // A loop that has been replaced must not switch off its successor.
  if (f.gen == my) f.on = false;
}

}  // namespace

// An empty argument leaves the present value, so one setting can be changed alone.
void configure(const std::string& ws_url, const std::string& casino, const std::string& origin) {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  if (!ws_url.empty()) f.ws_url = ws_url;
  if (!casino.empty()) f.casino = casino;
  if (!origin.empty()) f.origin = origin;
}

LobbySocketConf conf() {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  return conf_locked(f);
}

void set_ca_file(const std::string& pem_path) {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  f.ca_file = pem_path;
}

std::string ca_file() {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  return f.ca_file;
}

// Read when a connection subscribes, so a running one keeps its currency until it is renewed. An
// empty code selects the default.
void set_currency(const std::string& code) {
  std::string up = code;
  for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Feed& f = feed();
  std::lock_guard g(f.lock);
  f.currency = up;
}

std::optional<std::string> feed_currency() {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  if (f.sub_cur.empty()) return std::nullopt;
  return f.sub_cur;
}

// Does nothing if the feed is alive; otherwise it clears the tables and starts a new loop. It
// returns true as soon as ten baccarat tables are configured, and at the deadline it answers with
// feed_alive, so fewer tables can also do.
bool feed_start(double timeout) {
  try {
    if (feed_alive()) return true;
    Feed& f = feed();
    std::uint64_t my;
    {
      std::lock_guard g(f.lock);
      f.on = true;
      // Raised in the same locked step that clears the tables, so the former loop cannot write
      // into the new ones.
      my = ++f.gen;
      f.error.clear();
      f.t = Tables{};
      f.last = mono();
    }
    f.worker.start([my](const core::Worker::Run& run) { loop(my, run); });
    const double deadline = mono() + timeout;
    while (true) {
      {
        std::lock_guard g(f.lock);
        // Counted under the lock, which is released before the sleep so that the loop can add
        // tables in between.
        const auto n = std::count_if(f.t.tables.begin(), f.t.tables.end(),
                                     [](const auto& kv) { return kv.second.cfg && kv.second.cfg->type == "BACCARAT"; });
        if (n >= 10) return true;
      }
      if (mono() >= deadline) break;
      core::clock().sleep_for(core::Seconds(0.25));
    }
    return feed_alive();
  } catch (...) {
    return false;  // the loop, once started, goes on trying
  }
}

// The switch and the number change first, so the loop stops writing at once, and the worker is
// ended with the lock free, since the loop takes it on its way out. The tables remain.
bool feed_stop() {
  Feed& f = feed();
  {
    std::lock_guard g(f.lock);
    f.on = false;
    ++f.gen;
  }
  f.worker.end(f.worker.generation());
  return true;
}

bool feed_alive() {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  return alive_locked(f);
}

// Does not ask whether the feed is alive: after a stop it still returns the last known rows.
std::vector<PpRow> feed_tables(bool all_tables, bool baccarat_only) {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  return rows_of(f.t, mono(), all_tables, baccarat_only);
}

std::vector<LobbyRow> feed_lobby_rows(bool all_tables) {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  return lobby_rows_of(f.t, mono(), all_tables, true);
}

namespace {

// The first listed baccarat row `match` takes, found under the lock: only
// that row is copied out, not every table's.
template <class Match>
std::optional<PpRow> first_row(Match match) {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  std::optional<PpRow> found;
  const PpTable* at = nullptr;
  // Includes tables whose road is still empty. The walk cannot be cut short, so `!at` keeps the
  // first match and lets the rest pass.
  each_row(f.t, true, true, [&](const PpTable& tb, const std::shared_ptr<const PpRowData>& made) {
    if (!at && match(*made)) at = &tb, found = PpRow{made, std::nullopt};
  });
  // The pointer into the tables is still good here because the lock is held until the return.
  if (found) found->since = since_of(*at, mono());
  return found;
}

}  // namespace

std::optional<PpRow> table_by_id(const std::string& tid) {
  return first_row([&](const PpRowData& r) { return r.id == tid; });
}

std::optional<PpRow> table_by_code(const std::string& code) {
  return first_row([&](const PpRowData& r) { return r.code && *r.code == code; });
}

std::string last_error() {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  return f.error;
}

// Merges a message without a connection. It leaves `last` alone, so it does not count as a sign of
// life.
void feed_apply(const json& msg) {
  Feed& f = feed();
  std::lock_guard g(f.lock);
  apply_message(f.t, msg, mono());
}

}  // namespace brisquel::pp_feed
