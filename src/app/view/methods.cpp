/*
 * Reads and edits the entries under `patterns` in the shared settings document, works out the bet
 * mode from the ticked ones and words them for display. Readers use list(), which leaves the
 * document as it is; writers use list_mut(), which first puts an array in place if there is none.
 * Adding, ticking, picking and deleting then go through finish(), which stores the new bet mode
 * and saves, while the cleaning and naming passes do not touch the bet mode. How an entry counts
 * depends on its type, its mode and, for a vesk entry, on the pick's rule looked up at that
 * moment, so its class can change without an edit.
 */
#include "app/view/methods.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/cfgmap.h"
#include "core/jsonx.h"
#include "core/text.h"

namespace brisquel::view {

namespace jx = core::jsonx;

namespace {

// Static, so that list() can hand out a reference that outlives the call.
const Json& empty_list() {
  static const Json e = Json::array();
  return e;
}

bool in(const auto& v, const auto& set) { return std::find(std::begin(set), std::end(set), v) != std::end(set); }

// An entry with no type counts as a shape. A type that is not a string gives empty text, which
// equals none of the kinds.
std::string type_of(const Json& e) {
  if (!e.is_object()) return "";
  const Json* t = jx::get(e, "type");
  if (!t) return "shape";
  return t->is_string() ? t->get<std::string>() : "";
}

// The object test comes first because value() throws on any other kind of JSON.
bool on_of(const Json& e) { return e.is_object() && jx::truthy(e.value("on", Json(false))); }

// The pick number of a vesk entry: absent (or null/empty) counts as 1.
std::optional<std::int64_t> pick_no(const Json& v) {
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return 1;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Only whole values pass: 2.0 gives 2, while 2.5 is cut to 2, differs from the original and
    // gives nothing.
    if (d == double(std::int64_t(d))) return std::int64_t(d);
    return std::nullopt;
  }
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      const std::string s = v.get<std::string>();
      const long long n = std::stoll(s, &used);
      // stoll stops at the first character that is no digit, so the length test refuses "2x". Text
      // without a number, or one too large, throws and also ends as nothing.
      if (used == s.size()) return n;
    } catch (...) {
    }
  }
  return std::nullopt;
}
// An unreadable pick falls back to 1 here, whereas _vesk_rule treats it as having no rule.
std::int64_t pick_of(const Json& e) {
  const Json* p = jx::get(e, "pick");
  auto n = pick_no(p ? *p : Json());
  return n ? *n : 1;
}

// Returns the first non-empty text in key order. Blank keys are skipped, so a caller can leave out
// a step without building a different list.
std::string first_text(const nlohmann::json& p, std::initializer_list<std::string> keys) {
  for (const auto& k : keys) {
    if (k.empty()) continue;
    const nlohmann::json* v = jx::get(p, k);
    if (!v) continue;
    auto t = jx::as_text(*v);
    if (t && !t->empty()) return *t;
  }
  return "";
}

template <class T>
Json to_list(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& x : v) a.push_back(x);
  return a;
}

}  // namespace

std::string_view auto_key(std::string_view type) {
  if (type == "seat") return "seat_title";
  if (type == "pj") return "pj_title";
  if (type == "ai") return "ai_title";
  return "pattern";
}

std::string pat_kind_of(const Json& settings) {
  const Json* k = settings.is_object() ? jx::get(settings, "pat_kind") : nullptr;
  if (k && k->is_string() && in(k->get<std::string>(), PAT_KINDS)) return k->get<std::string>();
  return "shape";
}

MethodEdit method_edit_of(const Json& s) {
  MethodEdit ed;
  if (!s.is_object()) return ed;
  auto sides = [&](const char* key, std::vector<int>& out) {
    const Json* v = jx::get(s, key);
    if (!v || !v->is_array()) return;
    // A stored array replaces the default even when it is empty, so an editor the user cleared
    // stays clear after a reload. Any other value keeps the default.
    out.clear();
    // A text cell such as "1" is left out; only numbers that read as 1 or 2 are kept.
    for (const auto& c : *v)
      if (auto n = jx::as_whole(c); n && !c.is_string() && (*n == 1 || *n == 2)) out.push_back(int(*n));
  };
  sides("edit_seq", ed.pat_seq);
  sides("edit_seat", ed.seat_seq);
  // Keeps the first cells up to the limit, so a loaded sequence obeys the same bound that pat_add
  // and seat_add enforce.
  if (ed.pat_seq.size() > SHAPE_MAX) ed.pat_seq.resize(SHAPE_MAX);
  if (ed.seat_seq.size() > SEAT_MAX) ed.seat_seq.resize(SEAT_MAX);
  if (const Json* v = jx::get(s, "edit_bet"); v && v->is_number() && v->get<double>() == 2) ed.pat_bet = 2;
  if (const Json* v = jx::get(s, "edit_patmode"); v && v->is_string() && v->get<std::string>() == "follow")
    ed.pat_mode = "follow";
  if (const Json* v = jx::get(s, "edit_pj"); v && v->is_array()) {
    ed.pj_seq.clear();
    for (const auto& c : *v)
      if (c.is_string() && (c == "o" || c == "s") && ed.pj_seq.size() < PJ_MAX) ed.pj_seq.push_back(c.get<std::string>());
  }
  if (const Json* v = jx::get(s, "edit_pj_adv"); v && v->is_string() && v->get<std::string>() == "lose") ed.pj_adv = "lose";
  return ed;
}

Methods::Methods(Sources src) : src_(std::move(src)) {}

std::string Methods::lang() const { return src_.tr ? src_.tr->lang() : "ko"; }

const Json& Methods::list() const {
  const Json& s = *src_.settings;
  const Json* p = s.is_object() ? jx::get(s, "patterns") : nullptr;
  return p && p->is_array() ? *p : empty_list();
}

// Replaces a document that is no object and a `patterns` value that is no array, so call it only
// where a write is meant. The reference points into the document and must not be used after a new
// top-level key has been added.
Json& Methods::list_mut() {
  Json& s = *src_.settings;
  if (!s.is_object()) s = Json::object();
  Json& p = s["patterns"];
  if (!p.is_array()) p = Json::array();
  return p;
}

std::vector<std::size_t> Methods::shown() const {
  std::vector<std::size_t> out;
  const Json& l = list();
  for (std::size_t i = 0; i < l.size(); ++i)
    if (l[i].is_object()) out.push_back(i);
  return out;
}

// ---------------------------------------------------------------- model

bool Methods::_is_follow(const Json& e) {
  if (type_of(e) != "shape") return false;
  const Json* m = jx::get(e, "mode");
  return m && m->is_string() && m->get<std::string>() == "follow";
}

// Exclusive entries outrank the others. A ticked pj with a ticked waiting shape gives "mixed";
// ticking a seat as well gives "always". A waiting shape alone gives "hunt", while a pj alone, or
// nothing ticked, gives "always".
std::string Methods::_cur_bet_mode() const {
  bool exclusive = false, waiting = false, pj_ai = false;
  for (const auto& e : list()) {
    if (!on_of(e)) continue;
    const std::string t = type_of(e);
    // Asked before the type, since EXCLUSIVE lists "vesk" too: a pick whose rule is of kind
    // "shape" has to count as waiting, not as exclusive.
    const bool shape_pick = _vesk_is_shape(e);
    if (!shape_pick && (in(t, EXCLUSIVE) || _is_follow(e))) exclusive = true;
    else if (shape_pick || t == "shape") waiting = true;
    else if (t == "pj" || t == "ai") pj_ai = true;
  }
  if (exclusive) return "always";
  if (waiting && pj_ai) return "mixed";
  if (waiting) return "hunt";
  return "always";
}

// Without a mode the current one is derived from the whole list, which looks up the rules of the
// ticked vesk entries again. Pass a mode to test against another one.
bool Methods::_pat_usable(const Json& e, std::optional<std::string> mode) const {
  if (!e.is_object()) return false;
  const std::string m = mode ? *mode : _cur_bet_mode();
  const std::string t = type_of(e);
  // Must precede the INROOM_TYPES test, which would take every vesk entry for an in-room one.
  if (_vesk_is_shape(e)) return m == "hunt" || m == "mixed";
  if (t == "seat" || _is_follow(e)) return m == "always";
  if (in(t, INROOM_TYPES)) return m == "always" || m == "mixed";
  // Left here are waiting shapes and unknown types.
  return m == "hunt" || m == "mixed";
}

// A ticked entry can still be idle: with a seat and a waiting shape both ticked the mode is
// "always", and the shape is not used.
bool Methods::_pat_used(const Json& e) const { return on_of(e) && _pat_usable(e); }

std::string Methods::_mode_label(std::string_view mode) const {
  if (mode == "hunt") return src_.tr->t("betmode_hunt");
  if (mode == "mixed") return src_.tr->t("betmode_mixed");
  return src_.tr->t("betmode_always");
}

// Wider and narrower than INROOM_TYPES: a follow shape is in-room although its type is "shape",
// and a vesk entry with a shape rule is not.
bool Methods::_is_inroom(const Json& e) const {
  if (!e.is_object() || _vesk_is_shape(e)) return false;
  return in(type_of(e), INROOM_TYPES) || _is_follow(e);
}

// Entry k is neither changed nor checked; the other in-room entries are unticked. Nothing is saved
// here, so the caller goes on to finish().
void Methods::_keep_single_inroom(std::size_t k) {
  Json& l = list_mut();
  for (std::size_t i = 0; i < l.size(); ++i)
    if (i != k && l[i].is_object() && _is_inroom(l[i])) l[i]["on"] = false;
}

void Methods::_fix_inroom_conflict() {
  // Looks first, because list_mut() would add a `patterns` key to a document that has none.
  const Json* p = src_.settings->is_object() ? jx::get(*src_.settings, "patterns") : nullptr;
  if (!p || !p->is_array() || p->empty()) return;
  Json& l = list_mut();
  bool seen = false;
  for (auto& e : l) {
    if (!on_of(e) || !_is_inroom(e)) continue;
    // The first ticked in-room entry in list order wins: with pj, ai and seat all ticked, only the
    // pj stays on.
    if (seen) e["on"] = false;
    seen = true;
  }
}

// Only reports whether a rule was removed; saving is left to the callers.
bool Methods::_strip_pick_rules() {
  const Json* p = src_.settings->is_object() ? jx::get(*src_.settings, "patterns") : nullptr;
  if (!p || !p->is_array()) return false;
  bool removed = false;
  for (auto& e : list_mut())
    if (e.is_object() && type_of(e) == "vesk" && e.contains("rule")) {
      e.erase("rule");
      removed = true;
    }
  return removed;
}

// Builds the list from the service's picks, dropping those that are no object or have no positive
// number. If none remains, three built-in picks without rules take their place, so the result is
// never empty.
std::vector<PickOption> Methods::_server_picks() const {
  const std::string lg = lang();
  std::vector<PickOption> out;
  std::vector<nlohmann::json> picks;
  if (src_.picks) {
    try {
      picks = src_.picks();
    } catch (...) {  // an unreadable pick list reads as none
    }
  }
  for (const auto& p : picks) {
    if (!p.is_object()) continue;
    const nlohmann::json* nv = jx::get(p, "no");
    // A missing or blank number stays 0 and an unreadable one becomes empty; the test below drops
    // both.
    std::optional<std::int64_t> no = 0;
    if (nv && !nv->is_null() && !(nv->is_string() && nv->get<std::string>().empty())) no = jx::as_whole(*nv);
    if (!no || *no <= 0) continue;
    PickOption o;
    o.no = *no;
    // Korean skips the English step. For "ja" the order is name_ja, name_en, name_ko; for "ko" it
    // is just name_ko.
    const std::string en = lg == "ko" ? "" : "name_en";
    o.name = first_text(p, {"name_" + lg, en, "name_ko"});
    if (o.name.empty()) o.name = _pick_default_name(Json(o.no));
    o.hint = first_text(p, {"hint_" + lg, lg == "ko" ? "" : "hint_en", "hint_ko"});
    if (const nlohmann::json* r = jx::get(p, "rule"); r && jx::truthy(*r)) o.rule = *r;
    out.push_back(std::move(o));
  }
  if (!out.empty()) return out;
  for (int i = 1; i <= 3; ++i) {
    PickOption o;
    o.no = i;
    o.name = src_.tr->t("vesk_pick" + std::to_string(i));
    o.hint = src_.tr->t("vesk_hint" + std::to_string(i));
    out.push_back(std::move(o));
  }
  return out;
}

// Picks 1 to 3 have translated names, and 0 or an unreadable number is shown as pick 1. Any other
// number is written out, so 7 gives "Pick 7".
std::string Methods::_pick_default_name(const Json& no) const {
  auto n = pick_no(no);
  std::int64_t v = n ? *n : 1;
  if (v == 0) v = 1;
  if (v >= 1 && v <= 3) return src_.tr->t("vesk_pick" + std::to_string(v));
  // Room enough for "Pick ", the 20 characters of the longest 64-bit number and the closing zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "Pick %lld", static_cast<long long>(v));
  return buf;
}

// The name in the current pick list wins; a pick that is not in it gets the default name. The list
// is built anew on each call.
std::string Methods::_pick_name(const Json& no) const {
  auto n = pick_no(no);
  const std::int64_t v = n ? *n : 1;
  for (const auto& o : _server_picks())
    if (o.no == v) return o.name;
  return _pick_default_name(no);
}

// Gives a rule only for a pick that is in the current pick list. The registry's rule goes before
// the one that came with the list, which serves when the registry has none.
std::optional<nlohmann::json> Methods::_vesk_rule(const Json& e) const {
  if (type_of(e) != "vesk") return std::nullopt;
  const Json* p = jx::get(e, "pick");
  auto no = pick_no(p ? *p : Json());
  if (!no) return std::nullopt;
  for (const auto& o : _server_picks()) {
    if (o.no != *no) continue;
    // The registry holds the rule the heartbeat keeps current; read it whole.
    if (auto reg = cfgmap::pick_rule(*no)) {
      // Held while the rule is copied, because the registry's rule may be edited in place. The
      // return value is complete before the guard is released, so the caller owns a consistent
      // copy.
      auto guard = cfgmap::read_guard();
      return nlohmann::json(*reg);
    }
    return o.rule;
  }
  return std::nullopt;
}

// False when no rule is known, so a pick from the built-in list that has no registry rule counts
// as in-room.
bool Methods::_vesk_is_shape(const Json& e) const {
  auto r = _vesk_rule(e);
  if (!r || !r->is_object()) return false;
  const nlohmann::json* k = jx::get(*r, "kind");
  return k && k->is_string() && k->get<std::string>() == "shape";
}

// Brings the stored names of vesk entries in line with the current pick list and language. Removed
// rules and changed names share one save, and nothing is written when all of it already matches.
void Methods::_sync_vesk_from_server() {
  std::map<std::int64_t, std::string> names;
  for (const auto& o : _server_picks()) names[o.no] = o.name;
  bool changed = _strip_pick_rules();
  const Json* p = src_.settings->is_object() ? jx::get(*src_.settings, "patterns") : nullptr;
  if (p && p->is_array()) {
    for (auto& e : list_mut()) {
      if (type_of(e) != "vesk") continue;
      auto it = names.find(pick_of(e));
      // An entry whose pick is not in the list keeps its stored name.
      if (it == names.end()) continue;
      const Json* nm = jx::get(e, "name");
      if (!nm || *nm != Json(it->second)) {
        e["name"] = it->second;
        changed = true;
      }
    }
  }
  if (changed && src_.save) src_.save();
}

// Names the first ticked vesk entry whose rule leaves on a win or on a loss. Empty text means that
// there is none.
std::string Methods::_hopping_pick() const {
  for (const auto& e : list()) {
    if (type_of(e) != "vesk" || !on_of(e)) continue;
    const std::int64_t no = pick_of(e);
    std::optional<nlohmann::json> rule;
    try {
      // Asks the registry directly, so unlike _vesk_rule it also finds the rule of a pick that is
      // not in the pick list.
      if (auto reg = cfgmap::pick_rule(no)) {
        auto guard = cfgmap::read_guard();
        rule = *reg;
      }
    } catch (...) {  // an unreadable registry counts as no rule
    }
    if (rule && rule->is_object()) {
      const auto& r = *rule;
      const std::string kind = jx::text(jx::get(r, "kind"), "");
      // The defaults decide for a rule that names neither: on_win reads as "leave", so the pick
      // counts as hopping. With on_win "stay" and no on_lose, both differ from "leave" and the
      // entry is passed over.
      const std::string on_win = jx::text(jx::get(r, "on_win"), "leave");
      const std::string on_lose = jx::text(jx::get(r, "on_lose"), "stay");
      if (kind == "phoenix" || jx::truthy(r.value("fixed_only", nlohmann::json(false))) ||
          (on_win != "leave" && on_lose != "leave"))
        continue;
      return _pick_name(Json(no));
    }
    // Reached only without a rule object; the fixed numbers 1 to 3 then decide.
    if (in(no, VESK_HOPPERS)) return _pick_name(Json(no));
  }
  return "";
}

bool Methods::clean_on_load() {
  const bool stripped = _strip_pick_rules();
  _fix_inroom_conflict();
  const Json* p = src_.settings->is_object() ? jx::get(*src_.settings, "patterns") : nullptr;
  if (p && p->is_array())
    for (auto& e : list_mut()) {
      if (!e.is_object()) continue;
      // These are the values that on_of, type_of and _is_follow already assume for a missing
      // field, so filling them in does not change how the entry counts.
      if (!e.contains("on")) e["on"] = false;
      if (!e.contains("type")) e["type"] = "shape";
      if (!e.contains("mode")) e["mode"] = "wait";
    }
  // Filled fields and unticked entries do not show in the result; only a removed rule does.
  return stripped;
}

// ---------------------------------------------------------------- texts

std::string Methods::_pb_name(int side) const {
  const bool ko = lang() == "ko";
  if (side == 1) return ko ? "플" : "P";
  return ko ? "뱅" : "B";
}

std::string Methods::_pj_label(std::string_view tok) const {
  const bool ko = lang() == "ko";
  if (tok == "o") return ko ? "퐁당" : "Opp";
  return ko ? "줄타기" : "Same";
}

// A vesk entry is named by its pick, whatever name is stored, and an ai entry gets no number.
// Others take their own name or the automatic label, followed by the number.
std::string Methods::_pat_label(const Json& e, std::size_t index) const {
  const std::string t = type_of(e);
  if (t == "vesk") {
    const Json* p = jx::get(e, "pick");
    return _pick_name(p ? *p : Json());
  }
  std::string label;
  if (const Json* nm = jx::get(e, "name"); nm && nm->is_string() && !nm->get<std::string>().empty())
    label = nm->get<std::string>();
  else if (t == "shape") label = src_.tr->t(_is_follow(e) ? "pattern_follow" : "pattern_wait");
  else label = src_.tr->t(auto_key(t));
  if (t == "ai") return label;
  std::int64_t num = jx::whole(jx::get(e, "num"), 0);
  // Without a usable num the list position stands in: index 2 gives 3.
  if (num == 0) num = std::int64_t(index) + 1;
  return label + " " + std::to_string(num);
}

// In English the cells 1, 1, 2 with bet 1 read "PPB → bet P"; in follow mode they read "bet in
// order: P·P·B", and the bet is left out.
std::string Methods::shape_readout(const MethodEdit& ed) const {
  if (ed.pat_seq.empty()) return "";
  const bool ko = lang() == "ko";
  std::string out;
  if (ed.pat_mode == "follow") {
    for (std::size_t i = 0; i < ed.pat_seq.size(); ++i) out += (i ? "·" : "") + _pb_name(ed.pat_seq[i]);
    return ko ? out + " 순서로 배팅" : "bet in order: " + out;
  }
  for (int v : ed.pat_seq) out += _pb_name(v);
  if (ko) return out + " 나오면 → " + _pb_name(ed.pat_bet) + " 배팅";
  return out + " → bet " + _pb_name(ed.pat_bet);
}

std::string Methods::pj_readout(const MethodEdit& ed) const {
  if (ed.pj_seq.empty()) return "";
  if (ed.pj_seq.size() == 1) return src_.tr->t("pj_single", {{"x", _pj_label(ed.pj_seq[0])}});
  std::string seq;
  for (std::size_t i = 0; i < ed.pj_seq.size(); ++i) seq += (i ? " · " : "") + _pj_label(ed.pj_seq[i]);
  return src_.tr->t("pj_order", {{"seq", seq}});
}

std::string Methods::seat_readout(const MethodEdit& ed) const {
  if (ed.seat_seq.empty()) return "";
  std::string seq;
  for (int v : ed.seat_seq) seq += _pb_name(v);
  const auto n = static_cast<long long>(ed.seat_seq.size());
  return src_.tr->t(src_.tr->plural("seat_readout", n), {{"n", n}, {"seq", seq}});
}

// A vesk entry with a shape rule adds to neither count: it is not in-room, and its type is not
// "shape".
std::pair<int, int> Methods::select_counts() const {
  int inroom = 0, shapes = 0;
  for (const auto& e : list()) {
    if (!_pat_used(e)) continue;
    if (_is_inroom(e)) ++inroom;
    if (type_of(e) == "shape" && !_is_follow(e)) ++shapes;
  }
  return {inroom, shapes};
}

// Once the name is empty, _pat_label builds it again in the current language. The number is kept
// apart in num, so the entry does not lose it.
bool Methods::_strip_auto_names(const i18n::Strings& tables) {
  static const char* const keys[] = {"pattern",   "pattern_wait", "pattern_follow", "seat_title", "pj_title",
                                     "ai_title",  "vesk_title",   "vesk_pick1",     "vesk_pick2", "vesk_pick3"};
  std::set<std::string> labels;
  for (const auto& [code, table] : tables)
    for (const char* k : keys)
      if (auto it = table.find(k); it != table.end() && !it->second.empty()) labels.insert(it->second);
  const Json* p = src_.settings->is_object() ? jx::get(*src_.settings, "patterns") : nullptr;
  if (!p || !p->is_array()) return false;
  bool cleared = false;
  Json& l = list_mut();
  for (std::size_t i = 0; i < l.size(); ++i) {
    Json& e = l[i];
    if (!e.is_object()) continue;
    const Json* nm = jx::get(e, "name");
    if (!nm || !nm->is_string()) continue;
    const std::string name = core::trim(nm->get<std::string>());
    if (name.empty()) continue;
    // Splits at the last blank: "Pattern 4" gives the head "Pattern" and the tail "4".
    const auto cut = name.rfind(' ');
    const std::string head = cut == std::string::npos ? name : name.substr(0, cut);
    const std::string tail = cut == std::string::npos ? "" : name.substr(cut + 1);
    const bool digits = !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The whole name is tested as well, because a label may itself contain a blank.
    if (!(labels.count(name) || (labels.count(head) && digits))) continue;
    e["name"] = "";
    // A stored num wins over the digits in the name; without digits the list position is used.
    if (!e.contains("num")) {
      std::int64_t n = std::int64_t(i) + 1;
      if (digits) {
        try {
          n = std::stoll(tail);
        } catch (...) {  // too many digits: the list position stands in
        }
      }
      e["num"] = n;
    }
    cleared = true;
  }
  if (cleared && src_.save) src_.save();
  return cleared;
}

// ---------------------------------------------------------------- list changes

bool Methods::_save_limit_ok() const { return list().size() < MAX_PATTERNS; }

// Call it after the list has been changed, since the bet mode is computed from the list as it
// stands.
void Methods::finish() {
  const std::string mode = _cur_bet_mode();
  Json& l = list_mut();
  // Copied before bet_mode is written: ordered_json keeps its members in a vector, so adding a key
  // can move them and leave `l` dangling.
  Json copy = l;
  (*src_.settings)["bet_mode"] = mode;
  (*src_.settings)["patterns"] = std::move(copy);
  if (src_.save) src_.save();
}

bool Methods::append_entry(Json entry) {
  Json& l = list_mut();
  // Taken before the push, so the fifth entry gets 5. This replaces the 0 that save_entry put
  // there.
  entry["num"] = std::int64_t(l.size()) + 1;
  l.push_back(std::move(entry));
  const std::size_t k = l.size() - 1;
  // Read back from the list, because `entry` has been moved from.
  if (_is_inroom(l[k])) _keep_single_inroom(k);
  finish();
  return true;
}

// A new entry of `type` with the fields of its kind after the common ones.
bool Methods::save_entry(const char* type, bool empty, std::string_view name, Json fields) {
  // Refuses before anything is touched, so the list stays unchanged on false.
  if (empty || !_save_limit_ok()) return false;
  Json e = Json::object();
  e["type"] = type;
  e["name"] = core::trim(name);
  e["on"] = true;
  // Keeps num's place among the common keys, as ordered_json writes keys in the order they were
  // added; append_entry sets the value.
  e["num"] = 0;
  for (auto it = fields.begin(); it != fields.end(); ++it) e[it.key()] = it.value();
  return append_entry(std::move(e));
}

bool Methods::_pat_save(const MethodEdit& ed, std::string_view name) {
  // Pairs that start with a string make nlohmann build an object here, not an array; save_entry
  // needs its keys.
  return save_entry("shape", ed.pat_seq.empty(), name,
                    Json{{"seq", to_list(ed.pat_seq)}, {"bet", ed.pat_bet}, {"mode", ed.pat_mode}});
}

bool Methods::_pj_save(const MethodEdit& ed, std::string_view name) {
  return save_entry("pj", ed.pj_seq.empty(), name, Json{{"pj", to_list(ed.pj_seq)}, {"advance", ed.pj_adv}});
}

bool Methods::_seat_save(const MethodEdit& ed, std::string_view name) {
  return save_entry("seat", ed.seat_seq.empty(), name, Json{{"seat", to_list(ed.seat_seq)}});
}

bool Methods::vesk_ticked(std::int64_t no) const {
  for (const auto& e : list())
    if (type_of(e) == "vesk" && on_of(e) && pick_of(e) == no) return true;
  return false;
}

// Keeps at most one vesk entry. With pick 2 ticked, selecting 2 removes it, and selecting 3
// replaces it.
void Methods::_vesk_select(std::int64_t no) {
  // Must be read before the vesk entries are taken out, or the second click could not untick.
  const bool was_on = vesk_ticked(no);
  Json& l = list_mut();
  Json kept = Json::array();
  for (auto& e : l)
    if (type_of(e) != "vesk") kept.push_back(std::move(e));
  l = std::move(kept);
  if (!was_on) {
    Json e = Json::object();
    e["type"] = "vesk";
    e["pick"] = no;
    e["name"] = _pick_name(Json(no));
    e["on"] = true;
    l.push_back(std::move(e));
    _keep_single_inroom(l.size() - 1);
  }
  finish();
}

bool Methods::has_ai() const {
  for (const auto& e : list())
    if (type_of(e) == "ai") return true;
  return false;
}

// One ai entry at most: a second is refused even while the first is unticked. It gets no num,
// since its label shows none.
bool Methods::_ai_select() {
  if (has_ai() || !_save_limit_ok()) return false;
  Json e = Json::object();
  e["type"] = "ai";
  e["name"] = "";
  e["on"] = true;
  Json& l = list_mut();
  l.push_back(std::move(e));
  _keep_single_inroom(l.size() - 1);
  finish();
  return true;
}

// The index counts positions in the whole list, as shown() returns them, not the rows on display.
void Methods::_pat_toggle(std::size_t i) {
  Json& l = list_mut();
  if (i >= l.size() || !l[i].is_object()) return;
  const bool now = !on_of(l[i]);
  l[i]["on"] = now;
  // Only ticking can break the one-in-room rule, so unticking skips this.
  if (now && _is_inroom(l[i])) _keep_single_inroom(i);
  finish();
}

// Later entries move up one position but keep their stored num, so indexes taken earlier are out
// of date.
void Methods::_pat_delete(std::size_t i) {
  Json& l = list_mut();
  if (i >= l.size()) return;
  l.erase(l.begin() + std::ptrdiff_t(i));
  finish();
}

// ---------------------------------------------------------------- editors

bool Methods::pat_add(MethodEdit& ed, int v) {
  if (ed.pat_seq.size() >= SHAPE_MAX) return false;
  // Any value other than 1 is stored as 2, so the sequence holds only cells that method_edit_of
  // accepts on reload.
  ed.pat_seq.push_back(v == 1 ? 1 : 2);
  return true;
}

bool Methods::pj_add(MethodEdit& ed, const std::string& tok) {
  if (ed.pj_seq.size() >= PJ_MAX) return false;
  ed.pj_seq.push_back(tok == "o" ? "o" : "s");
  return true;
}

bool Methods::seat_add(MethodEdit& ed, int v) {
  if (ed.seat_seq.size() >= SEAT_MAX) return false;
  ed.seat_seq.push_back(v == 1 ? 1 : 2);
  return true;
}

// Writes the keys that method_edit_of reads back; a change to one needs the same change in the
// other.
void Methods::_persist_edit(const MethodEdit& ed) {
  Json& s = *src_.settings;
  if (!s.is_object()) s = Json::object();
  s["edit_seq"] = to_list(ed.pat_seq);
  s["edit_bet"] = ed.pat_bet;
  s["edit_patmode"] = ed.pat_mode;
  s["edit_pj"] = to_list(ed.pj_seq);
  s["edit_pj_adv"] = ed.pj_adv;
  s["edit_seat"] = to_list(ed.seat_seq);
  if (src_.save) src_.save();
}

}  // namespace brisquel::view
