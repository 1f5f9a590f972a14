/*
 * Builds the tables board record from lobby rows and runs the board's page scripts in a casino
 * tab. board_show turns rows into JSON with board_data, which formats stakes through stake_text,
 * and parses the page's answer. The filter, open and hide calls send one value each and report
 * only whether the script ran. Nothing is kept here between calls.
 */
#include "providers/evo_board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "providers/evo_table_choice.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"

namespace brisquel::chrome {

namespace {

// Trailing zeros drop out: 5.0 prints as 5 and 0.20 as 0.2.
std::string short_num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// An empty result means no tab or a CDPError; a script that ran and returned null still gives a
// value.
std::optional<json> eval_on(const std::optional<DevToolsTarget>& tab, const std::string& js) {
  auto t = tab ? tab : stake_tab();
  if (!t) return std::nullopt;
  try {
    Page p(t);
    return p.eval(js, 15);
  } catch (const CDPError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string stake_text(const std::string& sym, double min_bet, std::optional<double> max_bet) {
  // Written as a negation so that NaN also counts as no minimum.
  if (!(min_bet > 0)) return "";
  std::string s = (sym.empty() ? std::string("$") : sym) + short_num(min_bet);
  if (max_bet) {
    if (*max_bet >= 1000) {
      double k = *max_bet / 1000, r = std::round(k);
      // std::round takes halves away from zero, so an exact half is rounded at half scale and
      // doubled: 3500 gives k 3.5, round(1.75) is 2, hence 4k.
      if (std::fabs(k - std::trunc(k)) == 0.5) r = 2 * std::round(k / 2);  // halves to even: 2500 -> 2k
      s += "~" + short_num(r) + "k";
    } else {
      s += "~" + short_num(*max_bet);
    }
  }
  return s;
}

json board_data(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room,
                const std::optional<std::vector<std::string>>& usable, const std::optional<json>& words,
                const std::string& sym, const std::optional<std::string>& flt) {
  // Pointers into `rows`, so sorting copies no row; they are valid only during this call.
  std::vector<const LobbyRow*> named;
  for (const auto& r : rows)
    if (!r.name.empty()) named.push_back(&r);
  std::stable_sort(named.begin(), named.end(),
                   [](const LobbyRow* a, const LobbyRow* b) { return name_less(a->name, b->name); });
  int cols = 16;
  json list = json::array();
  for (const LobbyRow* r : named) {
    // Ties take no column in this count, only P and B do.
    int pb = static_cast<int>(std::count_if(r->seq.begin(), r->seq.end(), [](char c) { return c == 'P' || c == 'B'; }));
    cols = std::max(cols, pb);
    // No usable list marks every table usable; an empty list marks none.
    bool u = !usable || std::find(usable->begin(), usable->end(), r->name) != usable->end();
    list.push_back({{"n", r->name},
                    {"q", r->seq},
                    {"s", r->since ? json(*r->since) : json(nullptr)},
                    {"f", r->fav},
                    {"b", stake_text(sym, r->min_bet, r->max_bet)},
                    {"u", u}});
  }
  return {{"room", room.value_or("")},
          {"cols", std::min(cols, 30)},
          {"rows", list},
          {"t", words && words->is_object() ? *words : json::object()},
          {"flt", flt.value_or("")}};
}

std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room,
                                     const std::optional<std::vector<std::string>>& usable,
                                     const std::optional<json>& words, const std::string& sym,
                                     const std::optional<DevToolsTarget>& tab, const std::optional<std::string>& flt) {
  auto v = eval_on(tab, script_call("board.js", board_data(rows, room, usable, words, sym.empty() ? "$" : sym, flt)));
  // A reply that is not text counts as no reply.
  if (!v || !v->is_string()) return std::nullopt;
  return BoardReply::parse(v->get<std::string>());
}

bool board_set_filter(const std::string& flt, const std::optional<DevToolsTarget>& tab) {
  return eval_on(tab, script_call("board_view.js", flt)).has_value();
}

bool board_open(const std::optional<DevToolsTarget>& tab) {
  return eval_on(tab, script_call("board_fold.js", false)).has_value();
}

bool board_hide(const std::optional<DevToolsTarget>& tab) {
  return eval_on(tab, script_call("board_fold.js", true)).has_value();
}

}  // namespace brisquel::chrome
