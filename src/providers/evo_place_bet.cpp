#include "providers/evo_place_bet.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "providers/evo_room.h"
#include "browser/frame_context.h"
#include "browser/shown.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/chips_log.h"
#include "core/clock.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/one_hand.h"

namespace brisquel::roomctl {

using chrome::CDPError;
using chrome::Page;
using core::_fmt;
using core::round2;

void clog(std::string_view line) {
  core::best_effort([&] {
    core::rotate_chips_log();
    core::chips_log("", line);
  });  // a lost log line never stops a bet
}

namespace {

std::string sprintf_s(const char* f, ...) {
  va_list a;
  va_start(a, f);
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, f, a);
  va_end(a);
  return buf;
}

std::string fmt_opt(std::optional<double> v) { return v ? _fmt(*v) : std::string("-"); }

double now() { return core::clock().now(); }
void sleep(double s) { core::clock().sleep_for(core::Seconds(s)); }

struct Snap {
  std::optional<double> total;
  std::optional<double> total_step;  // the smallest step the total's text can show
  bool undo = false;
  std::optional<ScreenPoint> undo_pos;
  bool open = false;
  std::map<std::string, std::optional<double>> spots;
  std::vector<RoomChip> chips;
};

std::optional<double> opt_num(const json& j, const char* k) {
  auto* v = core::jsonx::get(j, k);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

Snap snap_of(const json& j) {
  Snap s;
  s.total = opt_num(j, "total");
  if (s.total) s.total = round2(*s.total);
  s.total_step = opt_num(j, "total_step");
  if (s.total_step && !(*s.total_step > 0)) s.total_step.reset();
  s.undo = core::jsonx::flag(j, "undo");
  if (auto* u = core::jsonx::get(j, "undo_pos"); u && u->is_object())
    s.undo_pos = ScreenPoint{static_cast<int>(core::jsonx::whole(*u, "x", 0)),
                             static_cast<int>(core::jsonx::whole(*u, "y", 0))};
  s.open = core::jsonx::flag(j, "open");
  if (auto* sp = core::jsonx::get(j, "spots"); sp && sp->is_object())
    for (auto it = sp->begin(); it != sp->end(); ++it)
      s.spots[it.key()] = it.value().is_number() ? std::optional<double>(it.value().get<double>()) : std::nullopt;
  if (auto* cs = core::jsonx::get(j, "chips"); cs && cs->is_array())
    for (const auto& c : *cs)
      if (c.is_object())
        s.chips.push_back({core::jsonx::text(c, "label", ""), static_cast<int>(core::jsonx::whole(c, "x", 0)),
                           static_cast<int>(core::jsonx::whole(c, "y", 0))});
  return s;
}

// The bet's one connection to the game target.
class Sess {
 public:
  Sess() : tab_(chrome::evo_tab()) {
    if (!tab_) throw CDPError(NO_GAME_FRAME);
    page_ = std::make_unique<Page>(tab_);
    chrome::keep_shown(*tab_);  // chips behind the user's tab go down as fast as in front
  }
  ~Sess() { close(); }

  json eval(const std::string& js, double timeout = 8) {
    if (page_) {
      try {
        return roomctl::eval(*page_, js, timeout);
      } catch (const CDPError&) {
        page_.reset();
      }
    }
    // Reopened once; when the target is gone the failure reaches the caller
    // and the next call tries again from nothing.
    page_ = std::make_unique<Page>(tab_);
    return roomctl::eval(*page_, js, timeout);
  }

  std::optional<Snap> snap() {
    try {
      json v = eval(snap_js_);
      if (v.is_string()) v = core::jsonx::parse(v.get<std::string>());
      if (!v.is_object()) return std::nullopt;
      return snap_of(v);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  bool click(int x, int y, double settle = 0.35, double gap = 0.04) {
    try {
      if (!page_) page_ = std::make_unique<Page>(tab_);
      page_->send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"buttons", 0}});
      nap(gap);
      page_->send("Input.dispatchMouseEvent", {{"type", "mousePressed"},
                                               {"x", x},
                                               {"y", y},
                                               {"button", "left"},
                                               {"clickCount", 1},
                                               {"buttons", 1}});
      nap(gap + 0.03);
      page_->send("Input.dispatchMouseEvent", {{"type", "mouseReleased"},
                                               {"x", x},
                                               {"y", y},
                                               {"button", "left"},
                                               {"clickCount", 1},
                                               {"buttons", 0}});
    } catch (const CDPError&) {
      return false;
    }
    nap(settle);
    return true;
  }

  bool undo(const std::optional<Snap>& given) {
    std::optional<Snap> s = given ? given : snap();
    if (!s || !s->undo_pos) return false;
    return click(s->undo_pos->x, s->undo_pos->y, 0.05);
  }

  void close() noexcept {
    if (page_) page_->close();
  }

 private:
  std::optional<chrome::DevToolsTarget> tab_;
  std::unique_ptr<Page> page_;
  std::string snap_js_ = chrome::script_call("room_snap.js", nullptr, ROOM_LIB);
};

double spots_sum(const std::optional<Snap>& s) {
  double sum = 0;
  if (s)
    for (const auto& [side, v] : s->spots)
      if (v) sum += *v;
  return sum;
}

using Sig = std::vector<std::tuple<std::string, int, int>>;
std::optional<Sig> sig_of(const std::optional<Snap>& s) {
  if (!s || s->chips.empty()) return std::nullopt;
  Sig sig;
  for (const auto& c : s->chips) sig.emplace_back(c.label, c.x, c.y);
  return sig;
}

// A chip's outcome: went in, did not, undecided, or the window closed.
enum class Res { yes, no, unsure, closed };

class Placement {
 public:
  Placement(Sess& sess, const RoomState& st, std::string side, double t0)
      : sess_(sess), st_(st), side_(std::move(side)), t0_(t0) {}

  std::string el() const { return sprintf_s("%.1fs", now() - t0_); }

  // Every read of the bet goes here, so that the finest step the total's
  // text ever showed is known at the closing check.
  std::optional<Snap> snap() {
    auto s = sess_.snap();
    if (s && s->total_step && (!finest_step_ || *s->total_step < *finest_step_)) finest_step_ = s->total_step;
    if (s && s->total) {
      last_total_ = s->total;
      watch_fall(*s->total, top_, "합계");
    }
    if (s) {
      // A spot that showed an amount and shows none now holds nothing.
      auto sp = s->spots[side_];
      if (sp) last_spot_ = sp;
      if (sp || top_spot_) watch_fall(sp.value_or(0), top_spot_, "자리");
    }
    return s;
  }

  // One stake goes into one hand. Once chips of this bet lie on the table
  // its total only grows, but for our own UNDO and a leftover the display
  // forgets; a fall beyond those means the table dealt or cleared the
  // spots under the placement, and a chip pressed now lands in the next hand.
  // The total and the side's spot are each watched against their own top:
  // a late total can still show chips the spots have already lost.
  void watch_fall(double shown, std::optional<double>& top, const char* what) {
    if (undoing_ || proven_ <= 0.005) return;
    if (top && core::hand_let_go(shown, *top, finest_step_.value_or(0.01) + ghost_) && !dealt_) {
      dealt_ = true;
      clog(sprintf_s("   %s %s → %s: 테이블이 이 판을 닫음 → 더 놓지 않음 %s", what, _fmt(*top).c_str(),
                     _fmt(shown).c_str(), el().c_str()));
    }
    if (!top || shown > *top) top = shown;
  }

  // Waits for the total (or the side's spot) to move away from `start`.
  struct Change {
    std::optional<double> total;
    std::optional<double> spot;  // the side's spot when the change was seen there
    bool seen = false;
    bool closed = false;
  };
  // `shown`: the total the display still showed when this chip began while
  // the placement expected `start`; a total between the two is the display
  // catching up with earlier chips, not this chip.
  Change wait_change(double start, std::optional<double> spot0, double limit = 1.5,
                     std::optional<double> shown = std::nullopt) {
    const double end = now() + limit;
    Change c;
    std::optional<double> closed_since;
    while (true) {
      auto s = snap();
      if (s && s->total) {
        c.seen = true;
        const bool catching_up = shown && *s->total >= std::min(*shown, start) - 0.001 &&
                                 *s->total <= std::max(*shown, start) + 0.001;
        if (std::fabs(*s->total - start) > 0.001 && !catching_up) {
          c.total = s->total;
          return c;
        }
        auto sp = s->spots[side_];
        if (sp && spot0 && *sp > *spot0 + 0.001) {
          clog(sprintf_s("   합계 %s 그대로지만 자리 %s→%s", _fmt(*s->total).c_str(), _fmt(*spot0).c_str(),
                         _fmt(*sp).c_str()));
          c.total = round2(start + (*sp - *spot0));
          c.spot = sp;
          return c;
        }
        if (!s->open) {
          if (!closed_since) closed_since = now();
          else if (now() - *closed_since > 1.0) {
            c.closed = true;
            return c;
          }
        } else {
          closed_since.reset();
        }
      }
      if (now() >= end) return c;
      sleep(0.08);
    }
  }

  // Presses UNDO and waits for the display to show a fall.
  std::optional<double> undo_wait(double cur, double limit = 2.5) {
    auto s = snap();
    const double sum0 = spots_sum(s);
    // A display still behind `cur` shows no fall of its own until it drops
    // below what it showed at the press.
    const double floor = s && s->total ? std::min(cur, *s->total) : cur;
    // Our own UNDO lowers the total: no fall of the table's.
    undoing_ = true;
    struct Resume {
      Placement& p;
      ~Resume() {
        p.undoing_ = false;
        p.top_.reset();
        p.top_spot_.reset();
      }
    } resume{*this};
    if (!sess_.undo(s)) {
      clog(sprintf_s("   UNDO 버튼 없음 (%s)", el().c_str()));
      return std::nullopt;
    }
    spot_expect_.reset();
    const double end = now() + limit;
    while (now() < end && !core::budget_spent()) {
      sleep(0.1);
      auto n = snap();
      if (!n) continue;
      if (n->total && *n->total < floor - 0.001) {
        clog(sprintf_s("   UNDO → %s (%s)", _fmt(*n->total).c_str(), el().c_str()));
        expect_ = n->total;
        return n->total;
      }
      const double sum = spots_sum(n);
      if (sum0 > 0 && sum < sum0 - 0.001) {
        clog(sprintf_s("   UNDO → 자리 금액 %s→%s (%s)", _fmt(sum0).c_str(), _fmt(sum).c_str(), el().c_str()));
        expect_ = round2(std::max(0.0, cur - (sum0 - sum)));
        return n->total ? *n->total : *expect_;
      }
    }
    clog(sprintf_s("   UNDO 했지만 %.1f초 안에 안 줄었다 (%s)", limit, el().c_str()));
    return std::nullopt;
  }

  // A snapshot taken from a chip row that stands still.
  std::optional<Snap> stable_snap(double limit = 0.8) {
    auto s = snap();
    auto sig = sig_of(s);
    if (sig && stable_row_ && *sig == *stable_row_) return s;
    auto prev = s;
    auto last = s;
    std::optional<Sig> last_sig = sig;
    const double end = now() + limit;
    while (now() < end && !core::budget_spent()) {
      sleep(0.05);
      auto n = snap();
      if (n) last = n;
      auto ns = sig_of(n);
      if (ns) last_sig = ns;
      auto ps = sig_of(prev);
      if (ns && ps && *ns == *ps) {
        stable_row_ = ns;
        return n;
      }
      prev = n;
    }
    stable_row_ = last_sig;
    return last;
  }

  bool put(const RoomChip& chip, const std::optional<Snap>& snap) {
    if (held_ != chip.label) {
      int x = chip.x, y = chip.y;
      if (snap)
        for (const auto& c : snap->chips)
          if (c.label == chip.label) {
            x = c.x;
            y = c.y;
            break;
          }
      if (!sess_.click(x, y, 0.1)) {
        held_.reset();
        return false;
      }
      held_ = chip.label;
    }
    const auto& spot = st_.spots.at(side_);
    return sess_.click(spot.x, spot.y, 0.18);
  }

  // A chip whose money the table showed (a total that moved, a spot that
  // rose, an UNDO that appeared): counted in `proven_`, which no later
  // reading of a slow or frozen display takes back.
  std::pair<Res, double> proved(double money, std::optional<double> spot_after) {
    proven_ = round2(proven_ + money);
    spot_expect_ = spot_after;
    if (!undoing_) {
      if (last_total_ && (!top_ || *last_total_ > *top_)) top_ = last_total_;
      if (last_spot_ && (!top_spot_ || *last_spot_ > *top_spot_)) top_spot_ = last_spot_;
    }
    return {Res::yes, money};
  }

  void ghost_gone(const std::string& label, double now_v, double start) {
    clog(sprintf_s("   %s → 합계 %s (잔상 %s 사라짐 · 이 칩은 들어감) %s", label.c_str(), _fmt(now_v).c_str(),
                   _fmt(start).c_str(), el().c_str()));
    ghost_ = 0;
    ghost_dropped_ = true;
    expect_ = now_v;
    top_ = now_v;  // the leftover's fall was the display's, not the table's
    top_spot_.reset();
    if (!scale_) scale_ = 1.0;
  }

  std::pair<Res, double> put_verified(const RoomChip& chip) {
    const std::string& label = chip.label;
    const double amt = chip_amount(label).value_or(0);
    std::optional<double> first_ratio;  // the rise of a first attempt that the spot contradicted
    for (int attempt = 1; attempt <= 2; ++attempt) {
      std::optional<Snap> snap = held_ == label ? this->snap() : stable_snap();
      if (dealt_) return {Res::closed, 0};
      if (snap && !snap->open && proven_ > 0.005) {
        // Chips of this bet are down: a window that opens again is the next hand's.
        clog(sprintf_s("   마감 — 놓지 않음 %s", el().c_str()));
        return {Res::closed, 0};
      }
      if (!snap || !snap->total || amt <= 0) {
        bool ok = put(chip, snap);
        clog(sprintf_s("   %s 놓음 (합계 못 읽음 · 확인 없이) %s", label.c_str(), el().c_str()));
        expect_.reset();
        spot_expect_.reset();
        return ok ? std::pair{Res::yes, amt} : std::pair{Res::no, 0.0};
      }
      if (!snap->open) {
        const double end = now() + 1.0;
        while (!snap->open && now() < end) {
          sleep(0.15);
          if (auto n = this->snap()) snap = n;
        }
        if (!snap->open) {
          clog(sprintf_s("   마감 — 놓지 않음 %s", el().c_str()));
          return {Res::closed, 0};
        }
      }
      // A display that has not caught up with the chips already proved keeps
      // the placement's own expectation as the start: a late rise there
      // belongs to an earlier chip.
      double start = snap->total.value_or(0);
      std::optional<double> shown;
      if (expect_ && std::fabs(*expect_ - start) > 0.001) {
        clog(sprintf_s("   합계 %s 아직 따라오는 중 → 기준 %s %s", _fmt(start).c_str(), _fmt(*expect_).c_str(),
                       el().c_str()));
        shown = start;
        start = *expect_;
      }
      const bool undo0 = snap->undo;
      // A spot without an amount holds nothing: its first chip shows there too.
      double spot0 = snap->spots[side_].value_or(0);
      // Likewise a spot still behind the chips proved on it: a rise up to
      // what they explain is theirs, not this chip's.
      if (spot_expect_ && *spot_expect_ > spot0 + 0.001) {
        clog(sprintf_s("   자리 %s 아직 따라오는 중 → 기준 %s %s", _fmt(spot0).c_str(), _fmt(*spot_expect_).c_str(),
                       el().c_str()));
        spot0 = *spot_expect_;
      }
      if (!put(chip, snap)) {
        clog(sprintf_s("   %s 클릭 실패 %s", label.c_str(), el().c_str()));
        return {Res::no, 0};
      }
      Change ch = wait_change(start, spot0, 1.5, shown);
      // The table dealt while this chip went down: whether it went into
      // that hand only the balance tells.
      if (dealt_) return {Res::closed, 0};
      if (!ch.total && ch.seen && !ch.closed) {
        auto s2 = this->snap();
        if (s2 && s2->undo && !undo0) {
          clog(sprintf_s("   %s 합계 아직 %s 이지만 UNDO 가 생김 → 들어간 것 %s", label.c_str(), _fmt(start).c_str(),
                         el().c_str()));
          expect_ = round2(start + amt * scale_.value_or(1.0));
          return proved(amt, round2(spot0 + amt * scale_.value_or(1.0)));
        }
        Change again = wait_change(start, spot0, 3.5, shown);
        again.seen = again.seen || ch.seen;
        ch = again;
        if (dealt_) return {Res::closed, 0};
      }
      if (!ch.total) {
        if (ch.closed) {
          clog(sprintf_s("   %s 기다리는 중 마감 %s", label.c_str(), el().c_str()));
          return {Res::closed, 0};
        }
        if (!ch.seen) {
          clog(sprintf_s("   %s 합계를 못 읽음 → 들어간 것으로 봄 %s", label.c_str(), el().c_str()));
          expect_.reset();
          spot_expect_.reset();
          return {Res::yes, amt};
        }
        // Pressing again without evidence puts two chips down on a slow line.
        clog(sprintf_s("   %s 5초 동안 합계 %s 그대로 · 증거 없음 → 다시 누르지 않음 %s", label.c_str(),
                       _fmt(start).c_str(), el().c_str()));
        return {Res::unsure, 0};
      }
      const double now_v = *ch.total;
      const double delta = round2(now_v - start);
      const double e = amt * scale_.value_or(1.0);
      const double tol = std::max(0.05, e * 0.25);
      if (ghost_ > 0.01 && now_v > 0.005 && std::fabs(now_v - e) <= tol && std::fabs(delta - e) > tol) {
        ghost_gone(label, now_v, start);
        return proved(amt, std::nullopt);
      }
      if (delta <= 0.005) {
        if (ghost_ > 0.01 && now_v < start - 0.005 && now_v > 0.005 && std::fabs(now_v - e) <= tol) {
          ghost_gone(label, now_v, start);
          return proved(amt, std::nullopt);
        }
        clog(sprintf_s("   %s → 합계가 오히려 %s (%s) — 검산에 맡김", label.c_str(), _fmt(now_v).c_str(),
                       el().c_str()));
        return {Res::unsure, 0};
      }
      const double amt_tol = std::max(0.05, amt * 0.25);
      if (!scale_) {
        const double ratio = delta / amt;
        if (ratio <= 1.25 || attempt == 2) {
          const double unit = ratio >= 0.2 && ratio <= 1.25 ? ratio : 1.0;
          // A unit other than 1 is also what a smaller chip still held looks
          // like; it is believed only once a second reading agrees.
          bool trusted = std::fabs(unit - 1.0) <= 0.05 ||
                         (first_ratio && std::fabs(ratio - *first_ratio) <= *first_ratio * 0.25);
          if (!trusted) {
            auto after = this->snap();
            if (auto spot = after ? after->spots[side_] : std::nullopt) {
              const double rise = round2(*spot - spot0);
              trusted = std::fabs(rise - amt) <= amt_tol;
              if (!trusted && attempt == 1) {
                clog(sprintf_s("   %s 눌렀는데 +%s · 자리 +%s — 다른 칩이 눌림 → 물리고 다시 %s", label.c_str(),
                               _fmt(delta).c_str(), _fmt(rise).c_str(), el().c_str()));
                first_ratio = ratio;
              }
            }
          }
          if (!first_ratio || attempt == 2) {
            scale_ = unit;
            unit_trusted_ = trusted;
            if (!trusted) unit_chip_rise_ = delta;
            clog(sprintf_s("   %s → 합계 %s (+%s) 단위 %.2f %s", label.c_str(), _fmt(now_v).c_str(),
                           _fmt(delta).c_str(), *scale_, el().c_str()));
            expect_ = now_v;
            return proved(round2(delta / *scale_), ch.spot);
          }
        } else {
          clog(sprintf_s("   %s 눌렀는데 +%s — 큰 칩이 눌림 → 물리고 다시 %s", label.c_str(), _fmt(delta).c_str(),
                         el().c_str()));
        }
      } else {
        if (std::fabs(delta - e) <= std::max(0.05, e * 0.25)) {
          clog(sprintf_s("   %s → 합계 %s (+%s) %s", label.c_str(), _fmt(now_v).c_str(), _fmt(delta).c_str(),
                         el().c_str()));
          unit_trusted_ = true;
          expect_ = now_v;
          return proved(amt, ch.spot);
        }
        if (!unit_trusted_ && std::fabs(delta - amt) <= amt_tol) {
          // This chip rose by its face value: the unit learnt before was a
          // smaller chip still held, and that chip put only its own rise.
          clog(sprintf_s("   %s → 합계 %s (+%s) 단위 1.00 · 앞의 칩은 다른 칩이었음 %s", label.c_str(),
                         _fmt(now_v).c_str(), _fmt(delta).c_str(), el().c_str()));
          // It was counted as its rise under that unit; it put only its rise.
          const double wrong = round2(unit_chip_rise_ - unit_chip_rise_ / *scale_);
          miscounted_ += wrong;
          proven_ = round2(proven_ + wrong);
          scale_ = 1.0;
          unit_trusted_ = true;
          expect_ = now_v;
          return proved(amt, ch.spot);
        }
        clog(sprintf_s("   %s 눌렀는데 +%s (기대 %s) — 다른 칩이 눌림 → 물리고 다시 %s", label.c_str(),
                       _fmt(delta).c_str(), sprintf_s("%.2f", e).c_str(), el().c_str()));
      }
      if (!undo_wait(now_v)) {  // it stays on the table
        expect_ = now_v;
        return proved(round2(delta / scale_.value_or(1.0)), std::nullopt);
      }
      held_.reset();
    }
    return {Res::unsure, 0};
  }

  // The display total once it has reached `want_screen` or stood still. A
  // display still short of the chips proved is given longer to stand still:
  // it may only be slow.
  std::optional<double> settled(double want_screen, double limit = 2.5, double still = 0.6) {
    auto read = [&]() -> std::optional<double> {
      auto s = snap();
      return s ? s->total : std::nullopt;
    };
    std::optional<double> v = read();
    double changed = now();
    const double end = now() + limit;
    while (true) {
      if (v && std::fabs(*v - want_screen) <= 0.01) return v;
      const bool behind = expect_ && (!v || std::fabs(*v - *expect_) > finest_step_.value_or(0.01) - 0.005);
      if (now() - changed >= (behind ? std::max(still, 1.5) : still)) return v;
      if (now() >= end) return v;
      sleep(0.1);
      auto n = read();
      if (n != v) {
        v = n;
        changed = now();
      }
    }
  }

  std::optional<double> scale_;
  bool unit_trusted_ = false;     // a second reading agreed with the learnt unit
  double unit_chip_rise_ = 0;     // the rise of the chip the unit was learnt from, while not trusted
  double miscounted_ = 0;         // money counted under a unit that proved wrong (negative)
  double ghost_ = 0;
  bool ghost_dropped_ = false;
  std::optional<double> expect_;  // the total the display should show once it has caught up
  std::optional<double> spot_expect_;  // likewise the side's spot
  double proven_ = 0;                  // money of this bet the table showed
  std::optional<double> finest_step_;
  std::optional<double> last_total_, last_spot_;  // the last total and side's spot read
  std::optional<double> top_spot_;                 // likewise the side's spot
  std::optional<double> top_;  // the highest total since chips of this bet lay down (or our last UNDO)
  bool undoing_ = false;       // our own UNDO is under way
  bool dealt_ = false;         // the total fell under the placement: the hand is gone

 private:
  Sess& sess_;
  const RoomState& st_;
  std::string side_;
  double t0_;
  std::optional<std::string> held_;
  std::optional<Sig> stable_row_;
};

PlaceBetResult refuse(std::string text, core::Reason rc = {}) {
  return PlaceBetResult{false, 0, std::move(text), std::move(rc)};
}

// The chips one can pick up: a stack lying in a bet spot reads like a chip,
// and "clicking" it would drop the held chip on that spot.
std::vector<RoomChip> chip_row(const std::vector<RoomChip>& chips) {
  std::vector<RoomChip> row;
  for (const auto& c : chips)
    if (!c.in_spot) row.push_back(c);
  return row;
}

// A manual bet and an engine bet never interleave their chips: the browser
// shows one Evolution table at a time, so one lock serves every table.
std::mutex& bet_lock() {
  static std::mutex m;
  return m;
}

PlaceBetResult place(Sess& sess, const RoomState& st, const std::string& side, double amount,
                     std::optional<bool> carry, double t0) {
  Placement pl(sess, st, side, t0);
  // Leftovers.
  double before = st.total_bet.value_or(0);
  // The bet's own read of the display knows its unit: "4.0K" is 4,000.
  if (auto first = pl.snap(); first && first->total) before = *first->total;
  const double target = amount;
  double base = before > 0.01 && !carry ? before : 0;
  if (carry == false && before > 0.01) {
    for (int i = 0; i < 8; ++i) {
      auto u = pl.undo_wait(before);
      if (!u) break;
      before = *u;
      if (before <= 0.01) break;
    }
    if (before > 0.01) base = before;
  }
  if (carry == true && before > 0.01) {
    for (int i = 0; i < 8 && before > target + 0.01; ++i) {
      auto u = pl.undo_wait(before);
      if (!u) break;
      before = *u;
    }
  }
  const double have = carry == true ? before : 0;

  // Plan.
  const double need = round2(std::max(0.0, target - have));
  const std::vector<RoomChip> row = chip_row(st.chips);
  ChipPlan cp;
  if (need > 0.01) {
    cp = chip_plan(need, row);
    if (cp.plan.empty()) {
      std::string labels;
      for (size_t i = 0; i < row.size() && i < 8; ++i) labels += (i ? ", " : "") + row[i].label;
      return refuse("칩으로 만들 수 없는 금액입니다. 이 방 칩: " + labels,
                    {"chip_unmakeable", {{"chips", labels}, {"amount", need}}});
    }
  }
  const double left = cp.left;
  double want = round2(base + target - left);
  pl.ghost_ = base;

  double placed_plan = base + have;
  int unsure = 0;
  bool closed = false;
  for (const auto& chip : cp.plan) {
    auto [r, money] = pl.put_verified(chip);
    if (r == Res::yes) {
      placed_plan += money;
      continue;
    }
    if (r == Res::unsure) ++unsure;
    if (r == Res::closed) closed = true;
    break;
  }
  placed_plan += pl.miscounted_;
  if (pl.ghost_dropped_) {
    placed_plan -= base;
    base = 0;
    want = round2(target - left);
  }
  const double scale = pl.scale_.value_or(1.0);
  const double want_screen = round2(want * scale);

  // Overflow.
  std::optional<double> got = pl.settled(want_screen);
  // What the display can show: whole units, cents, 100 for thousands with
  // one decimal. A difference below that is no difference it can show.
  const double step = pl.finest_step_.value_or(0.01);
  const double tolerance = std::max({0.01, std::min(0.05, want_screen * 0.02), step - 0.005});
  int fixes = 0;
  double proven = pl.proven_;
  while (got && fixes < 3 && *got > want_screen + tolerance && !closed) {
    ++fixes;
    clog(sprintf_s("   넘침 %s > %s → UNDO %d번째", _fmt(*got).c_str(), _fmt(want_screen).c_str(), fixes));
    auto after = pl.undo_wait(*got);
    if (!after) break;
    // What an overflow UNDO took off may have been proved money.
    proven = std::max(0.0, round2(proven - std::max(0.0, *got - *after) / scale));
    got = pl.settled(want_screen);
  }

  std::string message = "완료";
  core::Reason rc{"done"};
  if (left > 0) {
    message = "칩 단위 때문에 " + _fmt(left) + " 만큼 덜 놓았습니다.";
    rc = {"chip_short", {{"left", left}}};
  }
  if (cp.capped) {
    // Not a chip unit's remainder: the plan's chips ran out, and the stake
    // is cut to what they make. Booked as placed, said as cut.
    message = "칩 개수 한도로 " + _fmt(target) + " 중 " + _fmt(round2(target - left)) + " 만 놓았습니다.";
    rc = {"stake_cut", {{"placed", round2(target - left)}, {"meant", target}}};
  }
  if (have > 0.01) {
    message = "남아 있던 " + _fmt(have) + " 을(를) 배팅에 포함했습니다";
    rc = {"leftover", {{"amount", have}}};
  }
  double placed = round2(placed_plan - base);
  if (got) {
    // Beyond the display's resolution the screen is told, and `placed` is
    // the money the table shows rather than the chips counted.
    const double money = round2(*got / scale);
    const double resolution = std::max(0.01, step / scale) - 0.005;
    if (std::fabs(money - want) > resolution) {
      message = "화면 합계와 다름 (목표 " + _fmt(want) + " / 화면 " + _fmt(money) + ")";
      rc = {"total_differs", {{"target", want}, {"shown", money}}};
    }
    const double shown = std::max(0.0, round2(money - base));
    if (std::fabs(shown - placed) > resolution) {
      // The display raises `placed`, or lowers it, but never below the money
      // proved on the table: a late or frozen total proves no chip went away.
      const double floor = std::min(placed, proven);
      if (shown < floor - 0.005)
        clog(sprintf_s("   화면 %s 이지만 자리·합계로 확인된 %s 은(는) 놓인 것 %s", _fmt(shown).c_str(),
                       _fmt(floor).c_str(), pl.el().c_str()));
      placed = std::max(shown, floor);
    }
  }
  if (closed) {
    message = "배팅 시간이 끝나 " + _fmt(placed) + " 만 들어갔습니다";
    rc = {"time_over", {{"placed", placed}}};
  }
  clog(sprintf_s("── 끝: 실제 %s · 화면 %s · 목표 %s · 단위 %.2f · 되돌림 %d · 모름 %d%s · %s · %s",
                 _fmt(placed).c_str(), fmt_opt(got).c_str(), _fmt(want).c_str(), scale, fixes, unsure,
                 closed ? " · 마감" : "", pl.el().c_str(), message.c_str()));
  return PlaceBetResult{true, placed, message, rc};
}

}  // namespace

PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st_in, bool use_min,
                         std::optional<bool> carry) {
  if (!std::isfinite(amount)) return refuse(BAD_STAKE, {"bad_amount"});
  std::unique_lock lock(bet_lock(), std::try_to_lock);
  if (!lock.owns_lock()) {
    lock.lock();
    st_in = nullptr;  // read before the other bet's chips: read again
  }
  RoomState st = st_in ? *st_in : state();
  std::string ph = phase(st.status, &st);
  if (ph != "open") {
    std::string s = st.status && !st.status->empty() ? *st.status : std::string("마감");
    return refuse("배팅 시간이 아닙니다 (" + s + ")", {"not_bet_time", {{"phase", s}}});
  }
  if (!st.spots.count(side)) {
    set_classic_view();
    st = state();
    if (!st.spots.count(side)) return refuse("배팅 자리를 찾을 수 없습니다: " + side, {"no_spot", {{"side", side}}});
  }
  if (auto lo = min_chip(chip_row(st.chips)); lo && amount < *lo) {
    if (!use_min)
      return refuse("이 방의 최소 배팅은 " + _fmt(*lo) + " 입니다 (요청 " + _fmt(amount) + ").",
                    {"minbet", {{"min", *lo}, {"req", amount}}});
    amount = *lo;
  }
  std::unique_ptr<Sess> sess;
  try {
    sess = std::make_unique<Sess>();
  } catch (const CDPError& e) {
    return refuse(e.what());
  }
  const double t0 = now();
  clog(sprintf_s("── %s %s 시작 (화면합계 %s · carry %s)", side.c_str(), _fmt(amount).c_str(),
                 fmt_opt(st.total_bet).c_str(), !carry ? "null" : (*carry ? "true" : "false")));
  try {
    sess->eval(chrome::script_call("room_passthru.js", nullptr, ROOM_LIB));
  } catch (const std::exception&) {
  }
  try {
    auto r = place(*sess, st, side, amount, carry, t0);
    sess->close();
    return r;
  } catch (...) {
    sess->close();
    throw;
  }
}

}  // namespace brisquel::roomctl
