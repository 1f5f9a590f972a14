/*
 * Builds the short texts that describe a betting setup and its limits from the saved settings, the
 * method model and a status object. The plan, pick and rule texts all start from patterns(), which
 * lists the saved methods, and reuse the same naming helpers. _amount_lines lays the ladder out as
 * a character grid and leaves the grid's measures in _ladder_meta. ladder_mark turns such measures
 * and a step back into a text position, so the layout has to be built first. LadderBudget and
 * MonoFit turn pixel widths into a character budget and a font size, and both remember earlier
 * answers.
 */
#include "app/view/summaries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/jsonx.h"
#include "core/text.h"
#include "i18n/i18n.h"

namespace brisquel::view {

namespace jx = core::jsonx;
using json = nlohmann::json;

// U+FE0F, the variation selector that follows many symbols, counts as emoji here; otherwise
// stripping would stop between a symbol and its selector and leave the selector at the front.
bool is_emoji(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FFFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x23E9 && c <= 0x23FA) || c == 0xFE0F;
}

// Works on code points, since an emoji takes several bytes in UTF-8. Only a leading run is
// removed; emoji further in stay.
std::string _no_emoji(std::string_view s) {
  std::u32string cps = core::utf8_decode(s);
  std::size_t i = 0;
  while (i < cps.size() && is_emoji(cps[i])) ++i;
  // Without a leading emoji the text goes back untouched, its leading spaces included.
  if (i == 0) return std::string(s);
  while (i < cps.size() && core::is_space(cps[i])) ++i;
  return core::utf8_encode(std::u32string_view(cps).substr(i));
}

// Cells equal to 1 become P and any other value B, so seq [1, 1, 0] with bet 1 reads "PPB→P". A
// missing bet counts as 0 and reads B.
std::string _shape_text(const Entry& pat) {
  std::string out;
  if (const Entry* seq = jx::get(pat, "seq"); seq && seq->is_array())
    for (const auto& cell : *seq) out += jx::as_num(cell) == 1.0 ? "P" : "B";
  out += "→";
  out += jx::num(pat, "bet", 0) == 1.0 ? "P" : "B";
  return out;
}

// %g drops trailing zeros: 2.0 gives "2" and 1.5 gives "1.5".
std::string general_num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::optional<LadderMark> ladder_mark(const std::optional<LadderMeta>& meta, int step) {
  if (!meta || step <= 0 || meta->rows < 1 || meta->per < 1) return std::nullopt;
  int i = step - 1;
  int col = (i % meta->per) * (meta->cw + meta->gap);
  return LadderMark{i / meta->per + 1, col, col + meta->cw};
}

std::optional<int> LadderBudget::on_width(int host_w, double dw, int px20) {
  // The negated test also catches NaN, which then falls to 8, so the division below never sees
  // zero or NaN.
  if (!(dw >= 1)) dw = dw > 0 ? 1 : 8;  // unmeasurable: 8, tiny: 1
  int w = host_w - px20;
  // A host this narrow gives no budget and leaves last_ alone, so the next usable width is
  // compared with the last real budget.
  if (w < 60) return std::nullopt;
  // A host of 500 with px20 20 and dw 8 gives 480 / 8 = 60 characters; 12 is the floor.
  int budget = std::max(12, int(w / dw));
  // An unchanged budget returns nothing, so a caller can skip laying out again for a resize that
  // alters no column.
  if (budget == last_) return std::nullopt;
  last_ = budget;
  return budget;
}

// Tries sizes from `start` down and takes the first at which the longest line fits. When none
// fits, or `start` is below `low`, the result is `low`.
int MonoFit::fit(std::string_view text, int width_px, int start, int low, bool bold) {
  // The first of the longest lines decides.
  std::vector<std::string> lines = core::split(text, '\n');
  std::string longest = lines.empty() ? std::string() : lines.front();
  std::size_t longest_n = core::utf8_length(longest);
  for (const std::string& line : lines)
    if (std::size_t n = core::utf8_length(line); n > longest_n) longest = line, longest_n = n;
  // The key holds the line's length, not its text: in a fixed-width font equally long lines
  // measure alike. Text whose glyphs differ in width would break this sharing.
  auto key = std::make_tuple(longest_n, width_px, start, low, bold);
  if (auto it = results_.find(key); it != results_.end()) return it->second;
  int result = low;
  for (int size = start; size >= low; --size) {
    std::optional<double> w;
    try {
      w = measure_ ? measure_(longest, size, bold) : std::nullopt;
    } catch (...) {
      // A throwing measure is treated like a missing one, so the size being tried is accepted
      // instead of the failure reaching the caller.
      w = std::nullopt;
    }
    if (!w || *w <= width_px) {  // cannot measure: take the size being tried
      result = size;
      break;
    }
  }
  results_[key] = result;
  return result;
}

Summaries::Summaries(const i18n::I18n& tr, MoneyText& money, const config::Settings& settings,
                     const MethodModel& model)
    : tr_(tr), money_(money), settings_(settings), model_(model) {}

namespace {
std::string stored_type(const Entry& p) { return jx::text(p, "type", ""); }
bool is_on(const Entry& p) { return jx::flag(p, "on"); }
bool in_room_type(const std::string& t) { return t == "seat" || t == "pj" || t == "ai" || t == "vesk"; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Pads to `w` code points, on the left (right-aligned) or on the right.
std::string pad(const std::string& s, std::size_t w, bool right_align) {
  std::size_t n = core::utf8_length(s);
  if (n >= w) return s;
  std::string fill(w - n, ' ');
  return right_align ? fill + s : s + fill;
}
}  // namespace

// The pointers lead into settings_, so they hold only while its pattern list is unchanged; use
// them within the call and don't store them. A missing or non-array list gives an empty result,
// and entries that aren't objects are skipped.
std::vector<const Entry*> Summaries::patterns() const {
  std::vector<const Entry*> out;
  const Entry* list = jx::get(settings_, "patterns");
  if (!list || !list->is_array()) return out;
  for (const auto& p : *list)
    if (p.is_object()) out.push_back(&p);
  return out;
}

std::string Summaries::vesk_name(const Entry& p) const {
  static const Entry none;
  const Entry* pick = jx::get(p, "pick");
  return tr_.t("vesk_title") + " (" + model_.pick_name(pick ? *pick : none) + ")";
}

std::string Summaries::title_of(const Entry& p) const {
  std::string t = stored_type(p);
  if (t == "pj" || t == "ai" || t == "seat") return tr_.t(t + "_title");
  return "-";
}

// A shape that does not follow comes out as "-" here, which is why _running_plan names its hunted
// shapes with _shape_text directly.
std::string Summaries::_one_method_name(const Entry& p) const {
  std::string t = stored_type(p);
  if (t == "vesk") return vesk_name(p);
  if (t == "shape" && model_.is_follow(p)) return _shape_text(p);
  return title_of(p);
}

// Sorts the methods used in the current mode into three groups: played in the room, vesk picks
// that act as shapes, and plain shapes. The names are listed in that order, while `count` is the
// number of methods, not of shapes.
Plan Summaries::_running_plan() const {
  Plan plan;
  std::vector<const Entry*> used, shapes, in_room, hunting;
  int hunt_shapes = 0;
  auto all = patterns();
  for (const Entry* p : all)
    if (model_.pat_used(*p)) used.push_back(p);
  for (const Entry* p : used) {
    std::string t = stored_type(*p);
    bool follow = t == "shape" && model_.is_follow(*p);
    bool vesk_shape = t == "vesk" && model_.vesk_is_shape(*p);
    if (t == "shape" && !follow) shapes.push_back(p);
    // Both a vesk pick without a shape rule and a following shape belong with the in-room methods,
    // so the stored type alone doesn't decide the group.
    if ((in_room_type(t) && !vesk_shape) || follow) in_room.push_back(p);
    if (vesk_shape) {
      hunting.push_back(p);
      // `rule` is a local copy that `list` and `seq` point into, so it must outlive both.
      json rule = model_.vesk_rule(*p);
      const json* list = jx::get(rule, "shapes");
      // One pick can bring several shapes: a rule with 3 in its list plus 2 plain shapes makes n =
      // 5 below. A rule with only a non-empty seq counts as one.
      if (list && list->is_array() && !list->empty()) hunt_shapes += int(list->size());
      else if (const json* seq = jx::get(rule, "seq"); seq && jx::truthy(*seq)) hunt_shapes += 1;
    }
  }
  std::vector<std::string> names;
  for (const Entry* p : in_room) names.push_back(_one_method_name(*p));
  for (const Entry* p : hunting) names.push_back(_one_method_name(*p));
  for (const Entry* p : shapes) names.push_back(_shape_text(*p));
  plan.names = names.empty() ? "-" : join(names, ", ");
  plan.count = int(used.size());

  std::string mode = model_.cur_bet_mode();
  if (used.empty()) plan.how = tr_.t("plan_none");
  // One shape is "this shape", never "one of these 1 shapes", in any language.
  else if (mode == "hunt") {
    const int n = int(shapes.size()) + hunt_shapes;
    plan.how = tr_.t(tr_.counted("plan_hunt", n), {{"n", n}});
  } else if (mode == "mixed" && !shapes.empty() && !in_room.empty())
    plan.how = tr_.t(tr_.counted("plan_mixed", long(shapes.size())),
                     {{"one", _one_method_name(*in_room.front())}, {"n", int(shapes.size())}});
  else plan.how = tr_.t("plan_always");

  std::vector<std::string> idle_labels;
  std::vector<std::string> first_modes;
  for (const Entry* p : all) {
    // Idle means switched on but not used in the current mode.
    if (!is_on(*p) || model_.pat_used(*p)) continue;
    // The suggested modes are those of the first idle method, so this check must come before its
    // label is pushed.
    if (idle_labels.empty())
      for (std::string_view m : {"hunt", "always", "mixed"})
        if (model_.pat_usable(*p, m)) first_modes.push_back(model_.mode_label(m));
    idle_labels.push_back(model_.pat_label(*p));
  }
  if (!idle_labels.empty())
    plan.warning = tr_.t("plan_unused", {{"names", join(idle_labels, ", ")}, {"modes", join(first_modes, " / ")}});
  return plan;
}

// Names one kind of method by priority, whatever the saved order: a vesk pick, then the first pj,
// ai or seat, then up to three shapes. With nothing switched on the result is "-".
std::string Summaries::_running_pick() const {
  std::vector<const Entry*> on;
  for (const Entry* p : patterns())
    if (is_on(*p)) on.push_back(p);
  for (const Entry* p : on)
    if (stored_type(*p) == "vesk") {
      static const Entry none;
      const Entry* pick = jx::get(*p, "pick");
      return tr_.t("vesk_title") + " — " + model_.pick_name(pick ? *pick : none);
    }
  for (const Entry* p : on) {
    std::string t = stored_type(*p);
    if (t == "pj" || t == "ai" || t == "seat") return title_of(*p);
  }
  std::vector<std::string> shapes;
  for (const Entry* p : on)
    if (stored_type(*p) == "shape" && shapes.size() < 3) shapes.push_back(_shape_text(*p));
  return shapes.empty() ? "-" : join(shapes, ", ");
}

std::string Summaries::_running_what() const {
  std::string mode = model_.cur_bet_mode();
  // Only these three modes have a message key; any other value is shown as stored.
  std::string mode_text = (mode == "hunt" || mode == "always" || mode == "mixed") ? tr_.t("betmode_" + mode) : mode;
  std::vector<const Entry*> on;
  for (const Entry* p : patterns())
    if (is_on(*p)) on.push_back(p);
  auto shape_texts = [&](std::size_t most) {
    std::vector<std::string> out;
    for (const Entry* p : on)
      if (stored_type(*p) == "shape" && out.size() < most) out.push_back(_shape_text(*p));
    return out;
  };
  std::string rule;
  if (mode == "hunt") {
    std::vector<std::string> parts;
    for (const Entry* p : on)
      if (stored_type(*p) == "vesk" && model_.vesk_is_shape(*p)) parts.push_back(vesk_name(*p));
    for (auto& s : shape_texts(3)) parts.push_back(s);
    rule = parts.empty() ? "-" : join(parts, ", ");
  } else {
    rule = "-";
    // The first in-room method in saved order wins here, with no preference for vesk as in
    // _running_pick.
    for (const Entry* p : on) {
      std::string t = stored_type(*p);
      if (!in_room_type(t)) continue;
      rule = t == "vesk" ? vesk_name(*p) : title_of(*p);
      break;
    }
    if (mode == "mixed") {
      auto shapes = shape_texts(2);
      if (!shapes.empty()) rule += " + " + join(shapes, ", ");
    }
  }
  std::string line = tr_.t("betmode_title") + ": " + mode_text + "  ·  " + tr_.t("rule_label") + ": " + rule;
  if (model_.paroli_on()) line += "  ·  " + tr_.t("paroli_tag", {{"n", model_.paroli_n()}});
  return line;
}

std::vector<std::string> Summaries::_limit_warnings() const {
  std::vector<std::string> out;
  try {
    double ladder = model_.ladder_amount();
    // Each warning compares against the ladder's total, so without a positive one there is nothing
    // to say; the negated form also stops NaN.
    if (!(ladder > 0)) return out;
    double cap = jx::num(settings_, "capital", 0);
    if (jx::flag(settings_, "recovery_on")) {
      double m = jx::num(settings_, "recovery_mult", 0);
      // A multiplier of 0 or none means 2, and anything below 1 is raised to 1. A ladder of 100 at
      // 1.5 gives a total of 150.
      double mult = std::max(1.0, m == 0 ? 2.0 : m);
      out.push_back(tr_.t("recovery_warn", {{"ladder", money_._money(ladder)},
                                            {"mult", general_num(mult)},
                                            {"total", money_._money(ladder * mult)}}));
    }
    // A capital of 0 counts as not set and skips the comparison. Once the ladder alone exceeds the
    // capital, the stop-loss warnings are left out.
    if (cap > 0 && ladder > cap) {
      out.push_back(tr_.t("warn_ladder_big", {{"ladder", money_._money(ladder)}, {"cap", money_._money(cap)}}));
      return out;
    }
    if (!jx::flag(settings_, "sl_on")) return out;
    double sl = jx::num(settings_, "sl_amount", 0);
    // Without a fixed amount the stop-loss is a number of whole ladders: 2 cycles of a 100 ladder
    // make 200.
    if (sl <= 0) sl = jx::num(settings_, "sl_cycles", 2) * ladder;
    if (sl > 0 && sl < ladder) out.push_back(tr_.t("warn_sl_small", {{"ladder", money_._money(ladder)}}));
    if (cap > 0 && sl > cap)
      out.push_back(tr_.t("warn_sl_big", {{"need", money_._money(sl)}, {"cap", money_._money(cap)}}));
  } catch (...) {
    // The warnings made so far still help; the rest is left out.
  }
  return out;
}

std::string Summaries::_limit_text_plain(const json& s) const {
  double pnl = jx::num(s, "pnl", 0), tp = jx::num(s, "tp_amt", 0), sl = jx::num(s, "sl_amt", 0);
  double back = jx::num(s, "tr_back_amt", 0), arm = jx::num(s, "tr_arm_amt", 0);
  // With no limit set this returns at once, so the resume time and the halted note appear only
  // beside a limit.
  if (tp <= 0 && sl <= 0 && back <= 0) return tr_.t("limit_none");
  std::vector<std::string> parts;
  double resume = jx::num(s, "resume_left", 0);
  if (resume > 0) {
    // Whole seconds, rounded down: 125.9 becomes 2 min 5 s.
    long long secs = (long long)resume;
    parts.push_back(tr_.t("resume_in", {{"m", secs / 60}, {"s", secs % 60}}));
  }
  if (jx::flag(s, "halted")) parts.push_back(tr_.t("sched_halted", {{"t", jx::text(s, "sched_start", "")}}));
  std::string left = tr_.t("limit_left_word");
  // With a target of 50 and a P&L of 20, 30 is left; past the target the figure stays at 0.
  if (tp > 0)
    parts.push_back(tr_.t("tp_short") + " +" + money_._money(tp) + " (" + money_._money(std::max(0.0, tp - pnl)) +
                    " " + left + ")");
  // The P&L is added because a loss is negative: a limit of 40 at -15 leaves 25.
  if (sl > 0)
    parts.push_back(tr_.t("sl_short") + " -" + money_._money(sl) + " (" + money_._money(std::max(0.0, sl + pnl)) +
                    " " + left + ")");
  if (back > 0) {
    double peak = jx::num(s, "peak_pnl", 0);
    // Once armed, the stop trails the peak: peak 80 with 30 back stops at 50. Before that the text
    // shows the arming amount instead.
    std::string tail = jx::flag(s, "tr_armed")
                           ? tr_.t("tr_on_fmt", {{"peak", money_._money(peak)}, {"stop", money_._money(peak - back)}})
                           : tr_.t("tr_arm_fmt", {{"arm", money_._money(arm)}, {"back", money_._money(back)}});
    parts.push_back(tr_.t("tr_short") + " " + tail);
  }
  return join(parts, "   ") + "  ·  " + tr_.t("limit_stop_note");
}

// Puts the recovery state in front of the plain limits. An amount still to recover takes
// precedence over the merely armed state.
std::string Summaries::_limit_text(const json& s) const {
  std::string plain = _limit_text_plain(s);
  double need = jx::num(s, "rec_need", 0);
  if (need > 0) {
    return _no_emoji(tr_.t("recovery_status", {{"left", money_._money(need)},
                                               {"mult", general_num(jx::num(s, "rec_mult", 1))}})) +
           "   " + plain;
  }
  if (jx::flag(s, "rec_on")) {
    std::string armed = _no_emoji(tr_.t("recovery_armed", {{"mult", general_num(jx::num(s, "rec_cfg_mult", 1))}}));
    if (!jx::flag(s, "rec_also_profit")) armed += " · " + tr_.t("recovery_armed_neg");
    return armed + "   " + plain;
  }
  return plain;
}

// Lays the steps out in equal cells, as many per row as the character budget allows. The whole
// text is in the first string; the second is empty.
std::pair<std::string, std::string> Summaries::_amount_lines(const std::vector<double>& planned,
                                                             const std::vector<double>& ties, int /*cur_step*/,
                                                             std::optional<int> budget) {
  std::size_t n = planned.size();
  // One positive tie gives every cell a tie part, so the columns still line up; steps without a
  // tie amount show 0.
  bool show_ties = std::any_of(ties.begin(), ties.end(), [](double t) { return t > 0; });
  if (n == 0) return {"", ""};
  struct Cell {
    std::string num, amt, tie;
  };
  std::vector<Cell> cells;
  std::size_t wn = 0, wm = 0, wt = 0;
  std::string tie_word = tr_.t("tie_word");
  for (std::size_t i = 0; i < n; ++i) {
    Cell c{std::to_string(i + 1), money_._chip_money(planned[i]), ""};
    if (show_ties) c.tie = "(" + tie_word + " " + money_._chip_money(i < ties.size() ? ties[i] : 0.0) + ")";
    // Widths count code points, not bytes, so a multi-byte currency sign or tie word doesn't skew
    // the padding.
    wn = std::max(wn, core::utf8_length(c.num));
    wm = std::max(wm, core::utf8_length(c.amt));
    wt = std::max(wt, core::utf8_length(c.tie));
    cells.push_back(std::move(c));
  }
  int counted = int(wn + 2 + wm + (show_ties ? 2 + wt : 0));
  int limit = budget ? *budget : 58;
  int per = 1;
  // Finds the largest k, at most 10, whose cells and 5-wide gaps fit. With cells of 10 and a limit
  // of 58, 4 need 55 and 5 need 70, so 4 is taken.
  for (int k = int(std::min<std::size_t>(n, 10)); k >= 2; --k)
    if (k * counted + (k - 1) * 5 <= limit) {
      per = k;
      break;
    }
  // Without a given budget, a ladder of more than 4 steps may go up to 72 wide to get two columns
  // rather than one long one.
  if (!budget && per == 1 && n > 4 && 2 * counted + 5 <= 72) per = 2;
  int rows = int((n + per - 1) / per);
  // Evens the rows out without adding any: 9 steps at 4 per row need 3 rows, so per becomes 3 and
  // the rows are 3, 3, 3 instead of 4, 4, 1.
  per = int((n + rows - 1) / rows);

  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += (i % per == 0) ? "\n" : "     ";
    const Cell& c = cells[i];
    text += " " + pad(c.num, wn, true) + ". " + pad(c.amt, wm, true);
    if (show_ties) text += "  " + pad(c.tie, wt, false);
  }
  // Must match the text built above: the gap is the 5 separating spaces and the cell width
  // includes the leading space. A change to either without the other shifts the columns
  // ladder_mark computes.
  _ladder_meta = LadderMeta{per, rows, 5, int(1 + wn + 2 + wm + (show_ties ? 2 + wt : 0))};
  return {text, ""};
}

}  // namespace brisquel::view
