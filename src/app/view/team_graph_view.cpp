#include "app/view/team_graph_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/view/run_view.h"
#include "core/jsonx.h"
#include "core/num.h"

namespace brisquel::view {

namespace jx = core::jsonx;
using nlohmann::json;

void TeamSeries::reset(double now) {
  made_ = true;
  ser_.assign(1, 0.0);
  t0_ = now;
  at_ = 0;
}

bool TeamSeries::feed(const json& tm, double now) {
  const std::string id = jx::text(tm, "team_id");
  if (!made_ || id != key_) {
    key_ = id;
    reset(now);
  }
  const double v = jx::num(tm, "sum_pnl", 0.0);
  const bool live = jx::flag(tm, "armed") && !jx::flag(tm, "stopped");
  bool mark = false;
  if (live != live_) {
    live_ = live;
    mark = true;
  }
  if (v != ser_.back()) {
    ser_.push_back(v);
    at_ = now;
    if (ser_.size() > CAP) ser_.erase(ser_.begin() + 1, ser_.end() - std::ptrdiff_t(KEEP));
    mark = true;
  }
  return mark || now - drawn_ >= REDRAW_S;
}

int team_graph_window(const nlohmann::json& settings) {
  return jx::flag(settings, "team_graph_all") ? 0 : PnlSeries::PNL_RECENT;
}

namespace team_graph_rules {

// The high-water mark in its shape, standing on `m`.
void high_mark(Prims& out, Pt m, const std::string& shape, const std::function<int(double)>& px) {
  const Ink amber = ink("amber");
  const double s = px(4);
  if (shape == "ring") {
    out.push_back(prim_circle(m, s, amber, {}, std::max(1, px(2)), "high"));
  } else if (shape == "star") {
    Prim star = prim_poly({}, amber, "high");
    for (int i = 0; i < 10; ++i) {
      const double r = i % 2 ? s * 0.45 : s, a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
      star.pts.push_back({m.x + r * std::cos(a), m.y - px(7) + r * std::sin(a)});
    }
    out.push_back(std::move(star));
  } else if (shape == "flag" || shape.empty()) {
    out.push_back(prim_line({m.x, m.y - px(2)}, {m.x, m.y - px(13)}, amber, std::max(1, px(1)), {}, "high"));
    out.push_back(prim_poly({{m.x, m.y - px(13)}, {m.x + px(9), m.y - px(10)}, {m.x, m.y - px(7)}}, amber, "high"));
  } else {
    const Pt c{m.x, m.y - px(7)};
    out.push_back(prim_poly({{c.x, c.y - s}, {c.x + s, c.y}, {c.x, c.y + s}, {c.x - s, c.y}}, amber, "high"));
  }
}

}  // namespace team_graph_rules

using team_graph_rules::high_mark;

int team_graph_height(const std::function<int(double)>& px, double cap_h) {
  const double label_over_switch = 2 * cap_h + px(4) + px(3) + px(2);
  const double plot_and_numbers = px(14) + px(20) + px(3) + cap_h + px(4);
  return std::max(px(56), int(std::ceil(std::max(label_over_switch, plot_and_numbers))));
}

TeamGraphOut team_graph_draw(const TeamGraphIn& in) {
  TeamGraphOut out;
  const auto& px = in.px;
  const std::vector<double>& all = *in.ser;
  if (all.empty()) return out;
  std::vector<double> ser = all;
  int off = 0;
  if (in.window > 0 && all.size() > std::size_t(in.window) + 1) {
    off = int(all.size()) - 1 - in.window;
    ser.assign(all.end() - (in.window + 1), all.end());
  }
  out.offset = off;
  const double W = in.W, H = in.H;
  if (W < px(60)) return out;
  Prims& P = out.prims;
  const double top = *std::max_element(ser.begin(), ser.end());
  const double bottom = *std::min_element(ser.begin(), ser.end());
  const double cur = ser.back();
  double hi = top, lo = bottom;
  if (hi == lo) hi = cur + 1, lo = cur - 1;
  const double pad = (hi - lo) * 0.08;
  hi += pad, lo -= pad;
  out.line = ink(cur >= 0 ? "green_lt" : "neg");
  const std::string cur_txt = in.signed_money(cur);
  const auto marks = pnl_marks(lo, hi, 10);
  double lw = 0;
  for (double m : marks) lw = std::max(lw, in.measure(in.signed_money(m), GFont::cap));
  const double gx0 = lw + px(6), gx1 = W - in.measure(cur_txt, GFont::cap_bold) - px(16);
  // The point numbers below the axis keep a whole caption line inside the
  // canvas, and the ticks end where the window switch's box begins.
  const double gy0 = px(14), gy1 = H - std::max<double>(px(16), px(3) + in.cap_h + px(4));
  const int n = std::max(1, int(ser.size()) - 1);
  auto X = [&](double i) { return gx0 + (gx1 - gx0) * i / n; };
  auto Y = [&](double v) { return gy1 - (gy1 - gy0) * (v - lo) / (hi - lo); };
  // grid and mark labels, from the highest down
  std::vector<double> sorted = marks, placed;
  std::sort(sorted.rbegin(), sorted.rend());
  for (double m : sorted) {
    const double y = Y(m);
    if (y < gy0 - px(1) || y > gy1 + px(1)) continue;
    const bool zero = m == 0;
    P.push_back(prim_line({gx0, y}, {gx1 + px(4), y}, ink(zero ? "edge" : "border2"), 1,
                          zero ? std::vector<double>{3, 3} : std::vector<double>{1, 4}, "grid"));
    // Labels a line of the caption font apart, or the next one is left out.
    bool clear = true;
    for (double py : placed)
      if (std::fabs(py - y) < in.cap_h + px(1)) clear = false;
    if (!clear) continue;
    placed.push_back(y);
    P.push_back(prim_text({gx0 - px(3), y}, in.signed_money(m), GFont::cap, ink(zero ? "text2" : "text3"), -1, false, "mark"));
  }
  P.push_back(prim_line({gx0, gy1}, {gx1 + px(4), gy1}, ink("border"), 1, {}, "axis"));
  // the window switch
  const std::string tog = in.window != 0 ? in.tr->t("pnl_all") : in.tr->t("pnl_recent", {{"n", PnlSeries::PNL_RECENT}});
  const double tw = in.measure(tog, GFont::cap_under);
  const double tx1 = W - px(4), ty1 = H - px(2);
  const Pt b0{tx1 - tw - px(5), ty1 - in.cap_h - px(2)}, b1{tx1 + px(4), ty1 + px(2)};
  out.toggle = std::make_pair(b0, b1);
  P.push_back(prim_rect(b0, b1, ink("border"), ink("card"), "switch"));
  P.push_back(prim_text({tx1, ty1}, tog, GFont::cap_under, ink("acc_tx"), -1, true, "switch"));
  // point numbers of the whole series
  if (n >= 2) {
    // A number that would touch the one before it is left out (a narrow
    // plot at the smallest scale), its tick kept.
    double last_right = -1e9;
    for (int h : hand_ticks(off, n)) {
      const double x = X(h - off);
      P.push_back(prim_line({x, gy1}, {x, gy1 + px(3)}, ink("border"), 1, {}, "tick"));
      P.back().label = std::to_string(h);  // the number the tick stands for
      const double half = in.measure(std::to_string(h), GFont::cap) / 2;
      if (x < b0.x - px(14) && x + half <= b0.x - px(2) && x - half >= last_right + px(2)) {
        P.push_back(prim_text({x, gy1 + px(3) + in.cap_h / 2}, std::to_string(h), GFont::cap, ink("text3"), 0, false, "number"));
        last_right = x + half;
      }
    }
  }
  const auto minutes = std::int64_t(std::floor(in.minutes)), hands = std::int64_t(all.size()) - 1;
  out.caption = count_with_noun(in.tr->t("team_graph_min", {{"m", minutes}}), minutes) + " · " +
                session_caption(*in.tr, hands);
  // areas and lines, split where they cross zero
  const double zy = Y(0), base = std::clamp(zy, gy0, gy1);
  const double lwid = std::max(1, px(1));
  Prims lines;
  auto piece = [&](Pt a, Pt b, bool above, bool up) {
    P.push_back(prim_poly({a, b, {b.x, base}, {a.x, base}},
                          above ? ink_mix("card", "green_lt", 0.14) : ink_mix("card", "neg", 0.14), "area"));
    lines.push_back(prim_line(a, b, ink(up ? "green_lt" : "neg"), lwid, {}, "line"));
  };
  for (std::size_t i = 1; i < ser.size(); ++i) {
    const double a = ser[i - 1], b = ser[i];
    const Pt pa{X(double(i - 1)), Y(a)}, pb{X(double(i)), Y(b)};
    const bool up = b >= a;
    if ((a > 0 && b < 0) || (a < 0 && b > 0)) {
      const double f = a / (a - b);
      const Pt c{pa.x + (pb.x - pa.x) * f, zy};
      piece(pa, c, a >= 0, up);
      piece(c, pb, b >= 0, up);
    } else {
      piece(pa, pb, (a + b) / 2 >= 0, up);
    }
  }
  P.insert(P.end(), lines.begin(), lines.end());
  bool high_at_end = false;
  if (top > 0 && ser.size() >= 2) {
    const auto at = std::find(ser.begin(), ser.end(), top) - ser.begin();
    high_mark(P, {X(double(at)), Y(top)}, in.high_shape, px);
    high_at_end = std::size_t(at) == ser.size() - 1;
  }
  const Pt e{X(double(ser.size() - 1)), Y(cur)};
  out.end = e;
  P.push_back(prim_circle(e, px(3), ink("card"), out.line, 1, "ball"));
  // The value's label keeps off the window switch: when the total sits low
  // it is lifted to end above the switch's box, and kept inside the canvas.
  // A high-water mark on the end point stands where the label would begin.
  // It stays above the axis, which runs under it while the end stands left.
  double ly = std::min(e.y, gy1 - in.cap_h / 2);
  const double lx0 = e.x + (high_at_end ? px(11) : px(7)), lx1 = lx0 + in.measure(cur_txt, GFont::cap_bold);
  const double clear = px(3);
  if (lx1 > b0.x - clear && ly + in.cap_h / 2 > b0.y - clear) ly = b0.y - clear - in.cap_h / 2;
  ly = std::max(ly, in.cap_h / 2);
  if (lx1 > b0.x - clear && ly + in.cap_h / 2 > b0.y - clear) {
    // No room above the switch: the label ends before it, on the ball's line.
    P.push_back(prim_text({b0.x - clear, std::min(e.y, H - in.cap_h / 2)}, cur_txt, GFont::cap_bold, out.line, -1,
                          false, "value"));
    return out;
  }
  P.push_back(prim_text({lx0, ly}, cur_txt, GFont::cap_bold, out.line, 1, false, "value"));
  return out;
}

std::optional<Prim> team_pulse_ring(Pt end, const Ink& col, int i, const std::function<int(double)>& px) {
  if (i < 0 || i >= 16) return std::nullopt;
  return prim_circle(end, px(3) + px(8) * i / 16.0, ink_mix(col.key, "card", i / 16.0), {}, std::max(1, px(1)), "pulse");
}

}  // namespace brisquel::view
