#pragma once
// The team's combined P&L graph, without widgets: the series of team totals
// (one point each time the total changes, reset on a new team or a team
// start), when it must be drawn again, and the drawing itself as a list of
// primitives: scale marks, grid, axis, the window switch, point numbers, the
// areas and lines split at zero, the high-water mark and the end ball. The
// pulse ring around the end point is one primitive per step.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/view/team_cards_view.h"
#include "i18n/i18n.h"

namespace brisquel::view {

class TeamSeries {
 public:
  static constexpr std::size_t CAP = 3000, KEEP = 2000;
  static constexpr double REDRAW_S = 30;

  // _team_graph_reset: a new series at 0.
  void reset(double now);
  // _team_graph_feed: takes a team state; true when the graph must be drawn
  // (a point added, liveness changed, or the last drawing 30 s old).
  bool feed(const nlohmann::json& tm, double now);
  // A drawing happened at `now`.
  void drawn(double now) { drawn_ = now; }

  const std::vector<double>& series() const { return ser_; }
  const std::string& key() const { return key_; }
  bool live() const { return live_; }
  double t0() const { return t0_; }
  double at() const { return at_; }
  bool exists() const { return made_; }

 private:
  bool made_ = false;
  std::vector<double> ser_;
  std::string key_;
  double t0_ = 0, at_ = 0, drawn_ = -1e18;
  bool live_ = false;
};

// _team_graph_window: 0 with `team_graph_all` on, else 50.
int team_graph_window(const nlohmann::json& settings);

struct TeamGraphIn {
  const std::vector<double>* ser = nullptr;
  int window = 50;
  double W = 0, H = 0;
  double minutes = 0;  // since the series began
  const i18n::I18n* tr = nullptr;
  std::function<std::string(double)> signed_money;  // _team_usd_num
  Measure measure;
  double cap_h = 12;  // line height of the caption font
  std::function<int(double)> px;
  std::string high_shape = "flag";  // pnl_high_mark
};
struct TeamGraphOut {
  Prims prims;
  std::optional<Pt> end;                  // the end ball's centre
  Ink line;                               // the line colour of the current value
  std::optional<std::pair<Pt, Pt>> toggle;  // the switch's box
  std::string caption;                    // the block's right caption
  int offset = 0;                         // number of the first shown point
};
// The canvas's height: px(56), or more where the caption font is tall for
// it (Thai, and every language at the smallest scales, whose captions keep
// the least text size): the end value fits above the window switch, and the
// plot keeps room between its top and the point numbers.
int team_graph_height(const std::function<int(double)>& px, double cap_h);
// _team_graph_draw's picture; empty when the canvas is narrower than 60 px.
TeamGraphOut team_graph_draw(const TeamGraphIn& in);
// Step i (0..28) of the end-point pulse: a ring for i < 16, nothing after.
std::optional<Prim> team_pulse_ring(Pt end, const Ink& col, int i, const std::function<int(double)>& px);
constexpr int TEAM_PULSE_STEPS = 29, TEAM_PULSE_MS = 70;

}  // namespace brisquel::view
