/*
 * Turns a team record, held as JSON, into what a member's card shows: texts, colour names, bet
 * tables, pick entries, ladder decisions and the shapes of a small P&L graph. The functions keep
 * nothing between calls; each takes the member or its `info` map, plus a translator or callbacks
 * where texts are needed. A field that is absent or of the wrong type mostly ends as an empty
 * text, an empty list or a dash instead of an error. `team_bounded` works ahead of that: it copies
 * a record and cuts its lists and texts to fixed limits. The readers do not call it, so bounding a
 * record is up to the caller.
 */
#include "app/view/team_cards_view.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/view/bet_tables.h"
#include "app/view/methods.h"
#include "app/view/money.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::view {

namespace jx = core::jsonx;
using nlohmann::json;

// Named, not anonymous: the view's files compile in one batch.
namespace card_rules {

// The pointer leads into `m`, so `m` must outlive its use. An `info` that is not an object counts
// as absent, which leaves callers with one null test.
const json* member_info(const json& m) {
  const json* info = jx::get(m, "info");
  return info && info->is_object() ? info : nullptr;
}

// Positive numbers of a list; nothing when the list holds a value that is no number.
std::optional<std::vector<double>> positives(const json* v) {
  // An absent value or one that is not a list gives an empty vector, not nullopt, so a caller that
  // needs amounts has to test for both. Zeros and negatives are dropped without failing the list:
  // [5, 0, -2, 10] gives {5, 10}.
  std::vector<double> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    // Booleans are refused before the conversion so that `true` cannot pass as an amount, whatever
    // `_num` makes of it.
    if (e.is_boolean()) return std::nullopt;
    auto d = core::_num(e);
    if (!d) return std::nullopt;
    if (*d > 0) out.push_back(*d);
  }
  return out;
}

// The separator depends on what is already written, not on the position: {"", "a"} gives "a" with
// no separator in front, while an empty part in the middle leaves two separators in a row.
std::string join_with(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string digits(std::int64_t n) { return std::to_string(n); }

}  // namespace card_rules

using namespace card_rules;

// ---- primitives ----

Prim prim_line(Pt a, Pt b, Ink pen, double width, std::vector<double> dash, std::string tag) {
  // The builders fill just the fields their kind uses and leave the rest at the defaults of
  // `Prim`. A line has no `fill`, a polygon no `pen`.
  Prim p;
  p.kind = Prim::line;
  p.pts = {a, b};
  p.pen = std::move(pen);
  p.width = width;
  p.dash = std::move(dash);
  p.tag = std::move(tag);
  return p;
}

Prim prim_poly(std::vector<Pt> pts, Ink fill, std::string tag) {
  Prim p;
  p.kind = Prim::poly;
  p.pts = std::move(pts);
  p.fill = std::move(fill);
  p.tag = std::move(tag);
  return p;
}

Prim prim_circle(Pt c, double r, Ink pen, Ink fill, double width, std::string tag) {
  Prim p;
  p.kind = Prim::circle;
  // A circle is its centre as the single point plus `r`; lines and rectangles carry two points
  // instead.
  p.pts = {c};
  p.r = r;
  p.pen = std::move(pen);
  p.fill = std::move(fill);
  p.width = width;
  p.tag = std::move(tag);
  return p;
}

Prim prim_rect(Pt a, Pt b, Ink pen, Ink fill, std::string tag) {
  Prim p;
  p.kind = Prim::rect;
  p.pts = {a, b};
  p.pen = std::move(pen);
  p.fill = std::move(fill);
  p.tag = std::move(tag);
  return p;
}

Prim prim_text(Pt at, std::string label, GFont f, Ink col, int align, bool bottom, std::string tag) {
  Prim p;
  p.kind = Prim::text;
  p.pts = {at};
  p.label = std::move(label);
  p.font = f;
  // The colour of a text travels in `fill`, not in `pen`.
  p.fill = std::move(col);
  p.align = align;
  p.bottom = bottom;
  p.tag = std::move(tag);
  return p;
}

// ---- numbers and ladders ----

std::string _team_fmt_amt(double v) { return core::_fmt(std::optional<double>(v)); }

// A value that reads as a number is formatted like any amount; `*d` is a double, so the inner call
// takes the other overload and does not recurse. A text that is no number comes back unchanged,
// null gives "", and a boolean skips the number path and is printed as JSON.
std::string _team_fmt_amt(const json& v) {
  if (!v.is_boolean())
    if (auto d = core::_num(v)) return _team_fmt_amt(*d);
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? "" : v.dump();
}

// Dollar signs and commas are stripped before parsing, so "$1,000" reads as 1000. Blank boxes are
// skipped, and {"1", "", "2"} gives {1, 2}. One unreadable box voids the whole reading, because
// sending the rest would shift the later steps. All boxes blank gives an empty vector, and the
// range of the amounts is not checked here.
std::optional<std::vector<double>> _team_lad_read(const std::vector<std::string>& texts) {
  std::vector<double> out;
  for (const auto& raw : texts) {
    std::string s = core::trim(raw);
    s = core::replace_all(core::replace_all(s, "$", ""), ",", "");
    if (s.empty()) continue;
    auto d = core::parse_number(s);
    if (!d) return std::nullopt;
    out.push_back(*d);
  }
  return out;
}

// Returns the amounts with an empty reason, or no amounts with a reason code that
// `team_ladder_why_text` puts into words. An unreadable or empty ladder is refused first.
TeamLadderSend team_ladder_to_send(const std::optional<std::vector<double>>& read, std::size_t hidden) {
  if (!read || read->empty()) return {{}, "read"};
  // With steps hidden, the boxes hold just the front of a longer ladder; sending them would
  // replace the whole ladder with that part.
  if (hidden > 0) return {{}, "cut"};
  const std::string why = team_assign_out_of_bounds(json{{"ladder", *read}});
  if (!why.empty()) return {{}, why};
  return {*read, ""};
}

std::string team_assign_out_of_bounds(const json& body) {
  // The members' own check decides what is refused, so nothing goes that a
  // member would refuse; the leader is told which of its bounds it breaks.
  const auto refused = core::assignment_refusal(body);
  if (!refused) return "";
  const json* lad = jx::get(body, "ladder");
  // Length is tested before size, so a ladder that is both too long and too high is reported as
  // "steps".
  if (*refused == "bad_ladder" && lad && lad->is_array() && lad->size() > core::LADDER_STEPS_MAX) return "steps";
  // `base` may be a single number; it is wrapped in a one-item list so that the same loop serves
  // both keys.
  for (const char* k : {"ladder", "base"}) {
    const json* v = jx::get(body, k);
    if (!v) continue;
    for (const json& x : v->is_array() ? *v : json::array({*v}))
      if (auto d = x.is_boolean() ? std::nullopt : core::_num(x); d && std::isfinite(*d) && *d > core::LADDER_AMOUNT_MAX)
        return "big";
  }
  // This is the fallback for every refusal not explained above, not a test for a zero amount.
  return "zero";
}

// `steps` and `shown` matter for "cut" alone, whose text is a full sentence and returns directly.
// The other reasons are looked up first and then set into the "not sent" sentence.
std::string team_ladder_why_text(const std::string& why, const i18n::I18n& tr, std::size_t steps, std::size_t shown) {
  if (why.empty()) return "";
  std::string text;
  try {
    if (why == "steps") text = tr.t("team_lad_why_steps", {{"n", core::LADDER_STEPS_MAX}});
    else if (why == "big") text = tr.t("team_lad_why_big", {{"max", _team_fmt_amt(core::LADDER_AMOUNT_MAX)}});
    else if (why == "cut") return tr.t("team_lad_longer", {{"n", steps}, {"m", shown}});
    else text = tr.t("team_lad_why_" + why);
    return tr.t("team_lad_not_sent", {{"why", text}});
  } catch (...) {
    // `text` tells how far the lookup came: still empty means the reason itself failed and the raw
    // code is shown; otherwise the wrapping sentence failed and the reason stands by itself.
    return text.empty() ? why : text;
  }
}

// Counts the steps a report says it has beyond those it carries: `ladn` 12 with 10 amounts in
// `lad` gives 2. A missing `ladn`, or one not above the carried count, gives 0, as does a ladder
// that carries nothing readable.
std::size_t team_lad_hidden(const json& info) {
  const json* n = jx::get(info, "ladn");
  auto d = n && !n->is_boolean() ? core::_num(*n) : std::nullopt;
  const std::size_t carried = team_lad_of(info).size();
  // Written as a negated comparison so that NaN also ends here.
  if (!d || !(*d > double(carried)) || carried == 0) return 0;
  // The cap comes before the conversion, since turning a double too large for `size_t` into one is
  // undefined behaviour. The subtraction cannot wrap: the value is above `carried` by now.
  return std::size_t(std::min(*d, 1e9)) - carried;
}

// Unlike `positives`, this keeps zeros and negatives, and one value that is no number empties the
// result. Leaving out a single step would move the ones after it to wrong positions.
std::vector<double> team_lad_of(const json& info) {
  const json* lad = jx::get(info, "lad");
  std::vector<double> out;
  if (!lad || !lad->is_array()) return out;
  for (const auto& e : *lad) {
    auto d = e.is_boolean() ? std::nullopt : core::_num(e);
    if (!d) return {};
    out.push_back(*d);
  }
  return out;
}

bool team_lad_refresh(const std::vector<double>& lad, bool focused, const std::vector<std::string>& box_texts,
                      const std::vector<double>& shown) {
  // An empty report gives nothing to draw, and a redraw while a box has the focus would overwrite
  // what is being typed.
  if (lad.empty() || focused) return false;
  // Boxes whose numbers are not the ladder shown hold what the leader typed
  // and has not sent (or could not): left alone.
  const auto read = _team_lad_read(box_texts);
  // Past this point the boxes hold exactly the ladder last shown. With {1, 2} shown and {1, 2, 4}
  // reported the answer is true. Boxes "1", "", "2" also read as {1, 2}, but three boxes against
  // two amounts ask for a redraw.
  if (!read || *read != shown) return false;
  // The same ladder with a box left empty by an edit is drawn again.
  return lad != shown || box_texts.size() != shown.size();
}

// True when the member's reported ladder is the one sent, compared number by number without
// tolerance. A sent ladder longer than a report can carry is matched on its first
// TEAM_REPORT_LAD_MAX steps.
bool team_lad_acked(const std::vector<double>& lad, const std::vector<double>& sent) {
  // A report carries every step a member takes.
  const std::size_t n = std::min(sent.size(), TEAM_REPORT_LAD_MAX);
  // The size test has to stand before `std::equal`, which would otherwise read past the end of a
  // shorter `sent`. An empty report confirms nothing, even when nothing was sent.
  return !lad.empty() && lad.size() == n && std::equal(lad.begin(), lad.end(), sent.begin());
}

// ---- tables ----

std::optional<TeamTable> team_table_of(const json& e) {
  // All or nothing: `a` must hold at least one positive amount, and an optional field that is
  // present but malformed refuses the whole table.
  if (!e.is_object()) return std::nullopt;
  auto a = positives(jx::get(e, "a"));
  if (!a || a->empty()) return std::nullopt;
  TeamTable tb;
  tb.a = std::move(*a);
  // Absent and null mean the same and leave the field unset. The three fields below follow this
  // rule too.
  if (const json* i = jx::get(e, "i"); i && !i->is_null()) {
    auto w = i->is_boolean() ? std::nullopt : jx::as_whole(*i);
    if (!w) return std::nullopt;
    tb.i = *w;
  }
  if (const json* t = jx::get(e, "t"); t && !t->is_null()) {
    auto ties = positives(t);
    if (!ties) return std::nullopt;
    tb.t = std::move(*ties);
  }
  if (const json* b = jx::get(e, "b"); b && !b->is_null()) {
    auto d = b->is_boolean() ? std::nullopt : core::_num(*b);
    if (!d) return std::nullopt;
    tb.b = *d;
  }
  if (const json* p = jx::get(e, "p"); p && !p->is_null()) {
    auto w = p->is_boolean() ? std::nullopt : jx::as_whole(*p);
    if (!w) return std::nullopt;
    tb.p = *w;
  }
  return tb;
}

// A member's reported tables win over `own_tables`. The two come in different shapes: reported
// ones use the short keys of `team_table_of`, the own ones the longer keys read further down.
std::vector<TeamTable> _team_member_tables(const json& member, const json& own_tables) {
  std::vector<TeamTable> out;
  if (const json* info = member_info(member)) {
    const json* tbls = jx::get(*info, "tbls");
    if (tbls && tbls->is_array() && !tbls->empty()) {
      for (const auto& e : *tbls)
        if (auto tb = team_table_of(e)) out.push_back(std::move(*tb));
      // Returns even when no reported row could be read. A member that reports tables is not shown
      // somebody else's in their place.
      return out;
    }
  }
  if (!own_tables.is_array()) return out;
  for (const auto& t : own_tables) {
    if (!t.is_object()) continue;
    const json* src = jx::get(t, "amounts");
    // `raw` steps in when `amounts` is absent, empty or not a list. An `amounts` list with entries
    // but no positive one does not fall back; that table is skipped.
    if (!src || !src->is_array() || src->empty()) src = jx::get(t, "raw");
    auto a = positives(src);
    if (!a || a->empty()) continue;
    TeamTable tb;
    tb.a = std::move(*a);
    // A tie list that cannot be read leaves the table without ties, where `team_table_of` would
    // refuse the table.
    if (jx::flag(t, "tie_on")) {
      auto ties = positives(jx::get(t, "tie"));
      if (ties && !ties->empty()) tb.t = std::move(*ties);
    }
    // A base of 0 counts as none, so `b` stays unset and `team_table_assign` sends no `base`. `i`
    // is not set for these tables either, which leaves out `tbl`.
    if (const json* b = jx::get(t, "base"); b && !b->is_boolean())
      if (auto d = core::_num(*b); d && *d != 0) tb.b = *d;
    if (jx::flag(t, "paroli_on")) tb.p = paroli_n_of(t.value("paroli_n", json(1)));
    out.push_back(std::move(tb));
  }
  return out;
}

// `n` is printed as given. The square brackets appear just when there is a tag, for example
// "[TIE]" for a table with tie amounts.
std::string _team_tbl_label(std::size_t n, const TeamTable& tb, const i18n::I18n& tr) {
  std::vector<std::string> amts, tags;
  for (double v : tb.a) amts.push_back(_team_fmt_amt(v));
  if (!tb.t.empty()) tags.push_back("TIE");
  if (tb.p) tags.push_back(tr.t("paroli_tag", {{"n", *tb.p}}));
  std::string s = std::to_string(n) + ". " + join_with(amts, " · ");
  if (!tags.empty()) s += "  [" + join_with(tags, " · ") + "]";
  return s;
}

// Builds the assignment body for one table. Unset fields are left out instead of being sent as
// null, and `p` is not part of the body.
json team_table_assign(const TeamTable& tb) {
  json out = json::object();
  // Both ladders are cut to TEAM_LADDER_MAX steps, keeping the front.
  auto cut = [](const std::vector<double>& v) {
    json a = json::array();
    for (std::size_t i = 0; i < v.size() && i < TEAM_LADDER_MAX; ++i) a.push_back(v[i]);
    return a;
  };
  out["ladder"] = cut(tb.a);
  if (tb.i) out["tbl"] = *tb.i;
  if (!tb.t.empty()) out["tie_ladder"] = cut(tb.t);
  if (tb.b) out["base"] = *tb.b;
  return out;
}

// ---- picks ----

std::string _team_pat_desc(std::string_view code, const std::function<std::string(std::string_view)>& pj_label) {
  // Splits at commas and keeps empty parts, so every cell holds its position; an empty text gives
  // one empty part.
  auto tokens = [](std::string_view s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
      auto comma = s.find(',', at);
      out.emplace_back(s.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    return out;
  };
  // The two-character prefix selects how the rest is read; with "S:" it is shown as it stands. A
  // code with no known prefix gives "", which the caller takes as no description.
  if (code.starts_with("S:")) return std::string(code.substr(2));
  if (code.starts_with("J:")) {
    auto t = tokens(code.substr(2));
    std::vector<std::string> parts;
    // At most eight parts are named, and " …" marks that more follow.
    for (std::size_t i = 0; i < t.size() && i < 8; ++i) parts.push_back(pj_label ? pj_label(core::trim(t[i])) : t[i]);
    std::string s = join_with(parts, " · ");
    if (t.size() > 8) s += " …";
    return s;
  }
  if (code.starts_with("T:")) {
    auto t = tokens(code.substr(2));
    std::string s;
    // One sign per cell for up to 36 cells: "T:1,2,0" gives "PB·". Any value other than 1 or 2
    // becomes a dot, so the cells stay aligned.
    for (std::size_t i = 0; i < t.size() && i < 36; ++i) {
      const std::string v = core::trim(t[i]);
      s += v == "1" ? "P" : v == "2" ? "B" : "·";
    }
    return s;
  }
  return "";
}

// Builds the choices for one member: its methods first, then a divider, then the picks. Each entry
// pairs a label with the JSON payload that stands for it.
std::vector<TeamPickEntry> _team_member_picks(const json& member, const TeamPickTexts& tx) {
  const i18n::I18n& tr = *tx.tr;
  // The viewer's own name for a pick number goes before any name the member sent. An empty name
  // counts as none.
  auto viewer_name = [&](std::int64_t no) -> std::optional<std::string> {
    for (const auto& [n, name] : tx.viewer_picks)
      if (n == no && !name.empty()) return name;
    return std::nullopt;
  };
  const json* info = member_info(member);
  std::vector<TeamPickEntry> methods, picks;
  const json* pats = info ? jx::get(*info, "pats") : nullptr;
  if (pats && pats->is_array()) {
    for (const auto& row : *pats) {
      // A row is read by position: index, type, pick number, own name, whether it is on,
      // description. The first two are required; the others may be missing.
      if (!row.is_array() || row.size() < 2 || row[0].is_boolean()) continue;
      auto idx = jx::as_whole(row[0]);
      auto type = jx::as_text(row[1]);
      if (!idx || *idx < 0 || !type) continue;
      const std::string own = row.size() > 3 ? jx::text(&row[3]) : "";
      const bool on = row.size() > 4 && jx::truthy(row[4]);
      const std::string desc = row.size() > 5 && row[5].is_string() ? _team_pat_desc(row[5].get<std::string>(), tx.pj_label) : "";
      std::string name;
      json payload;
      // A "vesk" entry is named after its pick and carries the pick number in the payload; without
      // a usable number it takes 0. Other types are known by their index alone.
      if (*type == "vesk") {
        auto no = row.size() > 2 && !row[2].is_boolean() ? jx::as_whole(row[2]) : std::nullopt;
        const std::int64_t n = no.value_or(0);
        auto vn = viewer_name(n);
        name = vn ? *vn : tx.pick_name ? tx.pick_name(json(n)) : digits(n);
        payload = {{"pat", *idx}, {"pick", n}};
      } else {
        // Labels count from 1 while the payload keeps the index from 0: index 0 is shown as "1"
        // but sent as `pat` 0.
        name = !own.empty() ? own : tr.t(auto_key(*type)) + " " + digits(*idx + 1);
        payload = {{"pat", *idx}};
      }
      std::string label = digits(*idx + 1) + " · " + (on ? "✓ " : "") + name;
      if (!desc.empty()) label += "   " + desc;
      methods.push_back({std::move(label), std::move(payload)});
    }
  }
  std::vector<std::pair<std::int64_t, std::string>> names;
  const json* pk = info ? jx::get(*info, "pk") : nullptr;
  // The leader's picks are used just when the member sent no list or an empty one. A list whose
  // rows are all unreadable gives no picks.
  if (pk && pk->is_array() && !pk->empty()) {
    for (const auto& row : *pk) {
      if (!row.is_array() || row.empty() || row[0].is_boolean()) continue;
      auto no = jx::as_whole(row[0]);
      if (!no) continue;
      const std::string en = row.size() > 1 ? jx::text(&row[1]) : "";
      const std::string ko = row.size() > 2 ? jx::text(&row[2]) : "";
      std::string name;
      // Order of names: the viewer's, the Korean one when the interface is Korean, the English
      // one, the Korean one in any language, and last the bare number.
      if (auto vn = viewer_name(*no)) name = *vn;
      else if (tr.lang() == "ko" && !ko.empty()) name = ko;
      else if (!en.empty()) name = en;
      else if (!ko.empty()) name = ko;
      else name = digits(*no);
      names.emplace_back(*no, std::move(name));
    }
  } else {
    names = tx.leader_picks;
  }
  for (auto& [no, name] : names) picks.push_back({tr.t("vesk_title") + " · " + name, json{{"pick", no}}});
  std::vector<TeamPickEntry> out = std::move(methods);
  // The divider is added when there is something on both sides of it. Its null payload tells it
  // from a real choice.
  if (!out.empty() && !picks.empty()) out.push_back({"—", nullptr});
  out.insert(out.end(), picks.begin(), picks.end());
  return out;
}

// ---- card texts ----

std::string team_money(double v, const std::string& cur, const std::string& lang) {
  // `MoneyText` is given a language source and nothing else, because just the currency's prefix
  // and suffix are taken from it. The lambda holds its own copy of `lang`.
  MoneyText::Sources src;
  src.lang = [lang] { return lang; };
  const MoneyText mt(std::move(src));
  const auto [pre, suf] = mt._cur_fmt(cur);
  const std::string code = core::lower_ascii(cur);
  // Won and yen drop the decimals when the amount is whole: 1500 is written with none, 1500.5 with
  // two.
  const bool whole_cur = (code == "krw" || code == "jpy") && v == std::trunc(v);
  return pre + core::_fmt_fixed(v, whole_cur ? 0 : 2) + suf;
}

TeamHead team_head(const json& m, const i18n::I18n& tr, const std::string& team_cur,
                   const std::function<std::string(double, const std::string&)>& money) {
  TeamHead h;
  const bool joined = jx::text(m, "status") == "joined";
  const bool alive = jx::flag(m, "alive");
  // An invitation not yet accepted is shown as "…" whatever the other fields say, which is why
  // `joined` is tested before `alive`.
  if (!joined) {
    h.status = "…";
  } else if (!alive) {
    // Its last word was a run: nobody can say it has stopped.
    h.status = tr.t(jx::text(m, "state") == "run" ? "team_lost_run" : "team_lost");
  } else {
    const std::string st = jx::text(m, "state");
    h.status = tr.t(st == "run" ? "team_running" : st == "stopped" ? "team_stopped" : "team_idle");
  }
  const double pnl = jx::num(m, "pnl", 0.0);
  if (joined) {
    char buf[64];
    // The sign is written for gains too: 12.5 gives "+12.50" and 0 gives "+0.00", shown in green.
    std::snprintf(buf, sizeof buf, "%+.2f", pnl);
    h.pnl = buf;
  }
  h.pnl_col = pnl >= 0 ? "green_lt" : "neg";
  h.dot_col = alive && joined ? "green" : "text_dim";
  if (joined) {
    // The record's own currency comes first, then the one in `info`, then the team's.
    std::string cur = jx::text(m, "cur");
    if (cur.empty())
      if (const json* info = member_info(m)) cur = jx::text(*info, "cur");
    cur = core::trim(cur);
    // Upper-casing lets "usd" match a team currency of "USD"; `team_cur` itself is compared as
    // given and has to be in capitals already.
    for (char& c : cur)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (cur.empty()) cur = team_cur;
    h.cap = money(jx::num(m, "cap", 0.0), cur);
    // The code is added just when it differs from the team's, to point out a capital that is not
    // in the common currency.
    if (cur != team_cur) h.cap += " · " + cur;
  }
  return h;
}

std::string team_step_text(const json& m, const i18n::I18n& tr) {
  const std::int64_t step = jx::whole(m, "step", 0);
  const json* info = member_info(m);
  // A step number means nothing without a ladder to place it in, so a missing or unreadable ladder
  // gives no text.
  if (step <= 0 || !info || team_lad_of(*info).empty()) return "";
  // A position in the ladder ("Step 2"), not a count of steps.
  return "▶ " + tr.t("step_n", {{"n", step}});
}

std::string team_recovery_text(const json& info, const i18n::I18n& tr) {
  const double rec = jx::num(info, "rec", 0.0);
  // The negated comparison hides zero, negative values and NaN alike.
  if (!(rec > 0)) return "";
  char buf[32];
  // `%g` leaves out needless zeros: 2.0 is written "2" and 1.5 stays "1.5".
  std::snprintf(buf, sizeof buf, "%g", rec);
  return tr.t("team_recovery_short", {{"m", buf}});
}

std::string team_method_text(const json& info, const i18n::I18n& tr,
                             const std::function<std::string(const json& no)>& pick_name) {
  if (!info.is_object() || info.empty()) return "—";
  std::vector<std::string> parts;
  if (const json* p = jx::get(info, "pick"); p && !p->is_null()) {
    // A text starting with "t:" brings its own wording after the prefix. A number has to be looked
    // up through `pick_name`. Any other form adds nothing.
    if (p->is_string() && p->get<std::string>().starts_with("t:")) {
      std::string rest = p->get<std::string>().substr(2);
      if (!rest.empty()) parts.push_back(rest);
    } else if (p->is_number() && !p->is_boolean()) {
      std::string name;
      try {
        name = pick_name ? pick_name(*p) : "";
      } catch (...) {
      }
      // A lookup that throws, gives nothing or was not supplied ends here, and the number itself
      // is shown.
      if (name.empty()) name = jx::text(p);
      parts.push_back(name);
    }
  }
  const std::string mth = jx::text(info, "mth");
  // A report that names no method counts as "martin". Any other value adds no part, so the line
  // can still end as a dash.
  if (mth.empty() || mth == "martin") parts.push_back(tr.t("martin"));
  if (jx::is_true(info, "par")) parts.push_back(tr.t("paroli_chk"));
  return parts.empty() ? "—" : join_with(parts, " · ");
}

std::string team_room_text(const json& info, bool leader_card, const i18n::I18n& tr) {
  if (!info.is_object() || info.empty()) return "—";
  const std::string shoe = jx::text(info, "shoe");
  // Unknown or missing values read as "continue" here, and as the automatic mode for `room` below.
  const std::string shoe_txt = tr.t(shoe == "move" ? "shoe_move" : shoe == "stop" ? "shoe_stop" : "shoe_continue");
  std::string s;
  // The leader's card leaves out the room mode and begins with the room name, if there is one.
  if (!leader_card) s = tr.t(jx::text(info, "room") == "fixed" ? "mode_fixed" : "mode_auto") + " · ";
  const std::string rn = jx::text(info, "rn");
  if (!rn.empty()) s += core::utf8_cut(rn, 16) + " · ";
  return s + tr.t("shoe_title") + ": " + shoe_txt;
}

std::string team_room_now_text(const json& info) {
  if (!info.is_object() || info.empty()) return "—";
  std::string s = jx::text(info, "room_now");
  return s.empty() ? "—" : s;
}

std::string team_room_mode(const json& info) {
  const std::string r = jx::text(info, "room");
  // The value is passed on as sent; just an empty one becomes "auto".
  return r.empty() ? "auto" : r;
}

std::optional<std::vector<std::string>> team_rooms_of(const json& info) {
  const json* r = jx::get(info, "rooms");
  if (!r || !r->is_array() || r->empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *r)
    if (e.is_string() && !e.get<std::string>().empty()) out.push_back(e.get<std::string>());
  // A list with no usable name gives nullopt, the same as no list, so a returned list has at least
  // one room.
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> team_room_matches(const std::vector<std::string>& rooms, std::string_view query) {
  auto out = core::names_containing(rooms, query);
  // Cut after the search, so the limit counts matches and not the rooms looked through.
  if (out.size() > 30) out.resize(30);
  return out;
}

// The state alone does not do: a member that dropped out keeps "run" as its last reported state.
bool team_live(const json& m) { return jx::text(m, "state") == "run" && jx::flag(m, "alive"); }

std::string team_ev_colour(std::string_view c) {
  if (c == "win" || c == "press" || c == "press_done" || c == "tie_win") return "green_lt";
  // The prefix test covers every code that begins with "lose"; "press_lose" does not begin that
  // way and is named separately.
  if (c.starts_with("lose") || c == "press_lose") return "neg";
  return "text3";
}

std::array<TeamEvLine, 3> team_event_lines(const json& m,
                                           const std::function<std::string(const core::EngineEvent&)>& ev_line) {
  std::array<TeamEvLine, 3> out{};
  const json* info = member_info(m);
  const json* ev = info ? jx::get(*info, "ev") : nullptr;
  if (!ev || !ev->is_array()) return out;
  const json* bev = jx::get(m, "base_evn");
  std::optional<double> base = bev && !bev->is_boolean() ? core::_num(*bev) : std::nullopt;
  std::vector<const json*> rows;
  for (const auto& row : *ev) {
    if (!row.is_array() || row.size() < 2) continue;
    // Events numbered up to `base_evn` happened before the team's start and are hidden. A row too
    // short to carry a number is kept; a number that cannot be read drops its row.
    if (base && row.size() >= 4) {
      auto n = row[3].is_boolean() ? std::nullopt : core::_num(row[3]);
      if (!n || !(*n > *base)) continue;
    }
    rows.push_back(&row);
  }
  const std::size_t n = std::min<std::size_t>(3, rows.size());
  for (std::size_t k = 0; k < n; ++k) {
    // With five rows left, `n` is 3 and `k` runs over rows 2, 3 and 4. With two rows, `n` is 2 and
    // the targets are `out[1]` and `out[2]`.
    const json& row = *rows[rows.size() - n + k];
    TeamEvLine& line = out[3 - n + k];
    try {
      core::EngineEvent e;
      e.t = jx::text(&row[0]);
      e.code = jx::text(&row[1]);
      if (row.size() > 2 && row[2].is_object()) e.vals = row[2];
      line.text = core::trim(e.t + "  " + (ev_line ? ev_line(e) : e.code));
      line.col = team_ev_colour(e.code);
    } catch (...) {
      // A failing formatter blanks its own line and leaves the others.
      line = {};
    }
  }
  return out;
}

namespace {
// A code the member's summary gives, held to what a code is.
std::string summary_code(const json& m, const char* key) {
  const json* info = member_info(m);
  return info ? core::utf8_cut(jx::text(*info, key), 24) : "";
}
}  // namespace

std::string team_refusal_text(const json& m, const i18n::I18n& tr) {
  const std::string why = summary_code(m, "cmd_why");
  // While the member runs, an older refusal no longer applies and is not shown.
  if (why.empty() || jx::text(m, "state") == "run") return "";
  // The codes of a bet plan that cannot run; any other is the casino's readiness.
  static const std::set<std::string> plan = {"no_amounts", "no_table_sel", "need_paroli", "need_fixed",
                                             "no_shape",   "no_rule",      "db_min_bet",  "pp_min_bet"};
  const std::string text = why == "running"   ? tr.t("team_start_why_running")
                           : why == "too_old" ? tr.t("team_why_too_old")
                           : plan.count(why)  ? tr.t("team_why_plan")
                                              : tr.t("team_why_not_ready");
  try {
    // If the surrounding sentence cannot be made, the reason alone is returned.
    return tr.t("team_m_refused", {{"why", text}});
  } catch (...) {
    return text;
  }
}

std::string team_assign_refusal_text(const json& m, const i18n::I18n& tr) {
  const std::string why = summary_code(m, "assign_why");
  if (why.empty()) return "";
  const std::string k = "team_err_" + why;
  // A code without a translation is shown raw, so a new refusal code still reaches the leader.
  const std::string text = tr.has(k) ? tr.t(k) : why;
  try {
    return tr.t("team_m_assign_refused", {{"why", text}});
  } catch (...) {
    return text;
  }
}

// Three outcomes: nullopt when nothing was refused, an empty vector when a refusal came without a
// usable ladder, and otherwise the refused amounts, up to TEAM_REPORT_LAD_MAX of them.
std::optional<std::vector<double>> team_refused_lad(const json& m) {
  const json* info = member_info(m);
  if (!info || summary_code(m, "assign_why").empty()) return std::nullopt;
  const json* l = jx::get(*info, "assign_lad");
  std::vector<double> out;
  if (l && l->is_array())
    for (const auto& x : *l) {
      if (out.size() >= TEAM_REPORT_LAD_MAX) break;
      auto d = x.is_boolean() ? std::nullopt : core::_num(x);
      if (!d) return std::vector<double>{};  // a step that is no amount: no ladder a card sent
      out.push_back(*d);
    }
  return out;
}

// Cuts the series to the part since the team's start and shifts it to begin at 0. `sern` is the
// full count of points, while `ser` may hold a thinned selection of them.
std::vector<double> team_rebase(const json& m) {
  std::vector<double> ser;
  const json* info = member_info(m);
  const json* s = info ? jx::get(*info, "ser") : nullptr;
  if (s && s->is_array())
    for (const auto& e : *s)
      if (auto d = e.is_boolean() ? std::nullopt : core::_num(e)) ser.push_back(*d);
  const double sern = info ? jx::num(*info, "sern", 0.0) : 0;
  const json* b = jx::get(m, "base_sern");
  const double bs = b && !b->is_boolean() ? core::_num(*b, 0.0) : 0;
  // `base_sern` counts the points the series had at the team's start: the
  // last of them (point bs − 1) is the P&L the team run started from, and the
  // first hand after it is point bs. A series shorter than that was begun
  // again since (a new run): all of it came after the start.
  if (ser.size() < 2 || sern <= 0 || bs <= 1 || bs > sern) return ser;
  // The series ends at the starting point: no hand has been played since.
  if (bs == sern) return {};
  // Point j of the series is point j·(n−1)/(sern−1) of the thinned one.
  const double n = double(ser.size());
  // With 5 points standing for 9 and `base_sern` 5, this is (5 − 1)·(5 − 1)/(9 − 1) = 2, so the
  // cut falls at index 2 and {0, 1, 3, 4, 6} becomes {0, 1, 3}. Rounding down takes the kept point
  // at or before the start. The 1e-9 stops a whole result that came out a hair low from losing one
  // index.
  const std::size_t k = std::min(ser.size() - 1, std::size_t(std::floor((bs - 1) * (n - 1) / std::max(1.0, sern - 1) + 1e-9)));
  const double at = ser[k];
  std::vector<double> out;
  for (std::size_t i = k; i < ser.size(); ++i) out.push_back(core::round2(ser[i] - at));
  return out;
}

TeamCardSeries team_card_series(const json& m) {
  const json* info = member_info(m);
  // Without `st` the series is rebased to the team's start; with it, the points are taken as they
  // come and the flag in the result says so.
  if (!info || !jx::truthy(info->value("st", json(false)))) return {team_rebase(m), false};
  TeamCardSeries out{{}, true};
  if (const json* s = jx::get(*info, "ser"); s && s->is_array())
    for (const auto& e : *s)
      if (auto d = e.is_boolean() ? std::nullopt : core::_num(e)) out.points.push_back(*d);
  // The report's P&L was counted as it went out; the points a second before.
  const double head = core::round2(jx::num(m, "pnl", 0.0));
  // A single point draws no line, so an empty series gets a 0 in front: a P&L of 5 gives {0, 5}.
  if (out.points.empty() && head != 0) out.points.push_back(0);
  // Half a cent is the least difference that counts, which avoids a second end point for the same
  // displayed amount.
  if (!out.points.empty() && std::fabs(out.points.back() - head) >= 0.005) out.points.push_back(head);
  return out;
}

// ---- layout ----

int team_cols(int cards, int width, const std::function<int(double)>& px) {
  // A width of 1 or less is what a widget reports before it is laid out, so px(540) is assumed; at
  // scale 1 that gives 540/240 = 2 columns. The result is at least 1, even with no cards, so it
  // can be used as a divisor.
  if (width <= 1) width = px(540);
  return std::max(1, std::min(cards, width / std::max(1, px(240))));
}

int team_lad_per(int width, int box_w, const std::function<int(double)>& px) {
  // The same holds for the boxes: with neither width known yet, scale 1 gives 215/56 = 3 boxes in
  // a row.
  if (width <= 1) width = px(215);
  if (box_w < px(20)) box_w = px(56);
  return std::max(1, width / std::max(1, box_w));
}

int team_room_now_size(const std::function<bool(int size)>& fits) {
  // Sizes 9, 8 and 7 are tried in that order; 6 is returned without asking whether it fits.
  for (int s = 9; s > 6; --s)
    if (fits(s)) return s;
  return 6;
}

// ---- the mini graph ----

json team_mini_key(const std::vector<double>& ser) {
  // A short key for telling whether a series changed: count, last eight points, first point and
  // sum. A change between the first point and the last eight shows through the sum alone.
  json last = json::array();
  for (std::size_t i = ser.size() > 8 ? ser.size() - 8 : 0; i < ser.size(); ++i) last.push_back(ser[i]);
  double sum = 0;
  for (double v : ser) sum += v;
  return json::array({ser.size(), last, ser.empty() ? json(nullptr) : json(ser.front()), sum});
}

Prims team_mini_draw(const std::vector<double>& ser, double W, double H, const std::function<int(double)>& px,
                     const Measure& measure) {
  Prims out;
  if (W < 40) W = px(270);
  if (H <= 0) H = px(26);
  const std::size_t n = ser.size();
  // One point makes no line; a dashed rule at half height takes its place.
  if (n < 2) {
    out.push_back(prim_line({3, H / 2}, {W - 3, H / 2}, ink("border"), 1, {2, 3}));
    return out;
  }
  // Both limits start at 0, so the zero line lies inside the graph even when all points are on one
  // side of it.
  double lo = 0, hi = 0;
  for (double v : ser) lo = std::min(lo, v), hi = std::max(hi, v);
  // A series of zeros has no range; 1 is used to keep the divisions below defined.
  const double range = hi - lo == 0 ? 1 : hi - lo;
  const double last = ser.back();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.2f", last);
  // The end value stands right of the line: room for the whole amount (a
  // run's P&L runs to five digits and more), clear of the end's ring.
  const double label_w = measure ? measure(buf, GFont::mono_cap_bold) : 0;
  // At scale 1 with a 60 px label, 66 px are kept free. The end point lies at W − 69 and its ring
  // reaches W − 65; the label ends at W − 2 and begins at W − 62, 3 px clear of the ring.
  const double x_end = W - std::max(double(px(52)), label_w + 2 + px(3) + px(4) - 3);  // the end point is 3 px in
  auto X = [&](std::size_t i) { return 3 + double(i) * (x_end - 6) / double(n - 1); };
  // The top value lands 3 px below the upper edge and the lowest 3 px above the bottom. `y0` is
  // the same formula for the value 0.
  auto Y = [&](double v) { return 3 + (hi - v) * (H - 6) / range; };
  const double y0 = 3 + hi * (H - 6) / range;
  out.push_back(prim_line({3, y0}, {x_end - 3, y0}, ink("border"), 1, {2, 3}));
  const double lw = std::max(1.0, double(px(1.5)));
  // Lines are gathered apart and added after all the fills; otherwise the fill of one segment
  // could cover the line of its neighbour.
  Prims lines;
  auto piece = [&](Pt a, Pt b, double va, double vb, bool up) {
    // The fill follows the side of zero the segment is on, the line its direction, so a rise that
    // is still below zero has a loss fill under a green line.
    const bool above = (va + vb) / 2 >= 0;
    out.push_back(prim_poly({a, b, {b.x, y0}, {a.x, y0}},
                            above ? ink_mix("bg", "green_lt", 0.16) : ink_mix("bg", "neg", 0.18)));
    lines.push_back(prim_line(a, b, ink(up ? "green_lt" : "neg"), lw));
  };
  for (std::size_t i = 1; i < n; ++i) {
    const double a = ser[i - 1], b = ser[i];
    const Pt pa{X(i - 1), Y(a)}, pb{X(i), Y(b)};
    const bool up = b >= a;
    // A segment that crosses zero is split there so that each half gets its own fill. From 2 to
    // −1, `f` is 2/3 and the crossing lies two thirds along. The strict comparisons leave out
    // segments that merely touch zero and keep the divisor above 0.
    if ((a > 0 && b < 0) || (a < 0 && b > 0)) {
      const double f = std::fabs(a) / (std::fabs(a) + std::fabs(b));
      const Pt c{pa.x + (pb.x - pa.x) * f, y0};
      piece(pa, c, a, 0, up);
      piece(c, pb, 0, b, up);
    } else {
      piece(pa, pb, a, b, up);
    }
  }
  out.insert(out.end(), lines.begin(), lines.end());
  const std::string col = last >= 0 ? "green_lt" : "neg";
  const Pt e{X(n - 1), Y(last)};
  out.push_back(prim_circle(e, px(4), ink(col), {}, std::max(1, px(1)), "tip_ring"));
  // The ring is placed with the rest but starts hidden; its tag tells it from the dot.
  out.back().hidden = true;
  out.push_back(prim_circle(e, 2, {}, ink(col), 1, "dot"));
  out.push_back(prim_text({W - 2, H / 2}, buf, GFont::mono_cap_bold, ink(col), -1, false, "value"));
  return out;
}


// ---- bounds ----

namespace card_bounds {

// What a card shows at most, as the member's own summary makes it.
constexpr std::size_t MEMBERS_MAX = 50, ID_MAX = 64, TEXT_MAX = 120, CODE_MAX = 32, TABLES_MAX = core::BET_TABLES_MAX,
                      PICKS_MAX = 20, PATS_MAX = 20, ROOMS_MAX = 120, ROOM_MAX = 50, EVENTS_MAX = 3,
                      EV_VALS_MAX = 16, POINTS_MAX = 300, LIST_MAX = 20;

// Cuts values in place and reports each cut through `said`, which may be empty; the cuts are made
// either way. `said` is held by reference and must outlive the cutter.
struct Cutter {
  const TeamCutSaid& said;
  std::string who;  // whose field, for the log line
  void tell(const std::string& field, const std::string& what) const {
    if (said) said(who + field, what);
  }
  void text(json& v, std::size_t max, const std::string& field) const {
    if (!v.is_string()) return;
    const std::string& t = v.get_ref<const std::string&>();
    if (t.size() <= max) return;  // no more code points than bytes
    const std::size_t n = core::utf8_length(t);
    if (n <= max) return;
    tell(field, "held " + std::to_string(n) + " characters; cut to " + std::to_string(max));
    // `t` refers to the text inside `v`, so it must not be used after this assignment.
    v = core::utf8_cut(t, max);
  }
  // A list cut to its first (or last) `max` items; true when it was cut.
  bool list(json& v, std::size_t max, const std::string& field, bool keep_last = false) const {
    if (!v.is_array() || v.size() <= max) return false;
    tell(field, "held " + std::to_string(v.size()) + " items; cut to " + std::to_string(max));
    json out = json::array();
    // With `keep_last`, 5 items and a limit of 3 start at index 2, which keeps the newest of a
    // list that grows at its end.
    const std::size_t from = keep_last ? v.size() - max : 0;
    for (std::size_t i = from; i < from + max; ++i) out.push_back(std::move(v[i]));
    v = std::move(out);
    return true;
  }
  // Any value: texts, lists and maps cut alike, `depth` levels down.
  void any(json& v, const std::string& field, int depth = 2) const {
    if (v.is_string()) return text(v, TEXT_MAX, field);
    if (!v.is_structured()) return;
    // `depth` counts the container levels still allowed. With the default of 2, a list of lists of
    // plain values passes, and a container inside those becomes null.
    if (depth <= 0) {
      tell(field, "nested too deep; dropped");
      v = nullptr;
      return;
    }
    if (v.is_array()) {
      list(v, LIST_MAX, field);
      for (auto& x : v) any(x, field, depth - 1);
      return;
    }
    // A map with too many keys is emptied as a whole, where a list would keep its first items.
    if (v.size() > LIST_MAX) {
      tell(field, "held " + std::to_string(v.size()) + " keys; dropped");
      v = json::object();
      return;
    }
    for (auto it = v.begin(); it != v.end(); ++it) any(it.value(), field + "." + it.key(), depth - 1);
  }
  // A list of plain values: a text cut, anything nested dropped.
  void plain(json& v, const std::string& field) const {
    // The length is left alone here, so callers run `list` first with a limit of their own.
    // Ladders and point series take this way because `any` would cut them to LIST_MAX.
    if (!v.is_array()) return any(v, field);
    for (auto& x : v) {
      if (x.is_structured()) {
        tell(field, "held a nested item; dropped");
        x = nullptr;
      }
      text(x, CODE_MAX, field);
    }
  }
  void items(json& v, std::size_t max, const std::string& field, const std::function<void(json&)>& each) const {
    if (!v.is_array()) return;
    list(v, max, field);
    for (auto& x : v) each(x);
  }
};

void bound_table(const Cutter& c, json& e) {
  if (!e.is_object()) return;
  for (auto it = e.begin(); it != e.end();) {
    const std::string& k = it.key();
    // Just the two ladders may be as long as a ladder can be; the other fields get the general
    // limits with one level of nesting.
    if (k == "a" || k == "t") {
      c.list(it.value(), core::LADDER_STEPS_MAX, "tbls." + k);
      c.plain(it.value(), "tbls." + k);
    } else {
      c.any(it.value(), "tbls." + k, 1);
    }
    ++it;
  }
}

void bound_info(const Cutter& c, json& info) {
  if (!info.is_object()) return;
  // A ladder longer than a member takes is cut, and says how long it was.
  if (json* lad = info.contains("lad") ? &info["lad"] : nullptr; lad && lad->is_array()) {
    // The length is taken before the cut and kept in `ladn` unless the member reported a larger
    // one. `team_lad_hidden` relies on it to know that steps are missing. Doing this before the
    // loop avoids adding a key while the map is being walked.
    const std::size_t n = lad->size();
    if (c.list(*lad, TEAM_REPORT_LAD_MAX, "lad")) {
      const double said_n = jx::num(info, "ladn", 0);
      if (!(said_n > double(n))) info["ladn"] = n;
    }
  }
  for (auto it = info.begin(); it != info.end(); ++it) {
    const std::string& k = it.key();
    json& v = it.value();
    if (k == "lad") {
      c.plain(v, k);
    } else if (k == "tbls") {
      c.items(v, TABLES_MAX, k, [&](json& e) { bound_table(c, e); });
    } else if (k == "pk" || k == "pats") {
      // The widths match the columns `_team_member_picks` reads: number and two names for `pk`,
      // six positions for `pats`.
      const std::size_t width = k == "pk" ? 3 : 6;
      c.items(v, k == "pk" ? PICKS_MAX : PATS_MAX, k, [&](json& row) {
        c.list(row, width, k);
        c.any(row, k, 1);
        // Names as the summary cuts them; a method's description a little longer.
        if (row.is_array())
          for (std::size_t i = 0; i < row.size(); ++i) c.text(row[i], k == "pats" && i == 5 ? TEXT_MAX : 24, k);
      });
    } else if (k == "rooms") {
      c.items(v, ROOMS_MAX, k, [&](json& r) {
        if (r.is_string()) c.text(r, ROOM_MAX, k);
        else c.any(r, k, 0);
      });
    } else if (k == "ev") {
      // The newest rows are the ones shown.
      c.list(v, EVENTS_MAX, k, true);
      if (v.is_array())
        for (auto& row : v) {
          // Four positions are kept: time, code, values and the event number that
          // `team_event_lines` compares with `base_evn`.
          c.list(row, 4, k);
          if (!row.is_array()) continue;
          for (std::size_t i = 0; i < row.size(); ++i) {
            // The values of an event are the one map allowed in a row; in another position a
            // container is dropped by `any` at depth 0.
            if (i == 2 && row[i].is_object()) {
              if (row[i].size() > EV_VALS_MAX) {
                c.tell(k, "held an event of " + std::to_string(row[i].size()) + " values; dropped");
                row[i] = json::object();
              }
              for (auto& x : row[i]) c.any(x, k, 0), c.text(x, 24, k);
            } else {
              c.any(row[i], k, 0);
              c.text(row[i], CODE_MAX, k);
            }
          }
        }
    } else if (k == "ser") {
      c.list(v, POINTS_MAX, k, true);
      c.plain(v, k);
    } else if (k == "room_now") {
      c.text(v, 40, k);
    } else if (k == "rn") {
      c.text(v, 30, k);
    } else if (k == "pick") {
      c.text(v, 22, k);
    } else if (k == "mth" || k == "room" || k == "shoe" || k == "cur") {
      c.text(v, CODE_MAX, k);
    } else {
      // A key not named above falls under the general limits. A new field that needs more than
      // LIST_MAX items wants a branch of its own.
      c.any(v, k);
    }
  }
}

}  // namespace card_bounds

json team_bounded(const json& tm, const TeamCutSaid& said) {
  using namespace card_bounds;
  if (!tm.is_object()) return tm;
  // The work is done on a copy; the caller's record stays as it was.
  json out = tm;
  const Cutter top{said, "team record: "};
  for (auto it = out.begin(); it != out.end(); ++it) {
    const std::string& k = it.key();
    json& v = it.value();
    if (k != "members") {
      top.any(v, k);
      continue;
    }
    if (!v.is_array()) continue;
    top.list(v, MEMBERS_MAX, "members");
    // The members are gathered into a new list because some are left out, which would be awkward
    // while walking the old one.
    json kept = json::array();
    for (auto& m : v) {
      if (!m.is_object()) {
        top.any(m, "members", 1);
        kept.push_back(std::move(m));
        continue;
      }
      const json* id = jx::get(m, "user_id");
      // The id is sent back in the leader's commands: never cut, a member
      // whose id is past any user's is left out.
      if (id && id->is_string() && core::utf8_length(id->get<std::string>()) > ID_MAX) {
        top.tell("members", "held a user id of " + std::to_string(core::utf8_length(id->get<std::string>())) +
                                " characters; that member dropped");
        continue;
      }
      // The start of the id names the member in the log line, so that the line itself stays short.
      const Cutter c{said, "member " + core::utf8_cut(jx::text(m, "user_id"), 12) + ": "};
      for (auto mi = m.begin(); mi != m.end(); ++mi) {
        const std::string& mk = mi.key();
        json& mv = mi.value();
        // The length was checked above, and the id has to stay exactly as it came.
        if (mk == "user_id") continue;
        if (mk == "info") {
          if (mv.is_object()) bound_info(c, mv);
          else c.any(mv, mk);
        } else if (mk == "assign" && mv.is_object()) {
          // The ladders get their own limit first; `any` then applies the general ones to the
          // whole assignment, these lists included.
          for (const char* l : {"ladder", "tie_ladder"})
            if (mv.contains(l)) c.list(mv[l], TEAM_LADDER_MAX, std::string("assign.") + l);
          c.any(mv, mk);
        } else if (mv.is_string()) {
          // Fields that hold codes get the shorter limit, free texts the longer one.
          c.text(mv, mk == "cmd_why" || mk == "status" || mk == "state" || mk == "cur" ? CODE_MAX : TEXT_MAX, mk);
        } else {
          c.any(mv, mk);
        }
      }
      kept.push_back(std::move(m));
    }
    v = std::move(kept);
  }
  return out;
}

}  // namespace brisquel::view
