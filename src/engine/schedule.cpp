// Restarts after a limit, the limit action, and the daily schedule (a new
// day at a set time, an off window), on the local clock.

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/sides.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

namespace {

// Hours wrap at midnight: 545 gives "09:05" and 1440 gives "00:00".
std::string hhmm(int minutes) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", (minutes / 60) % 24, minutes % 60);
  return buf;
}

// Works on its own copy of tm. mktime normalises the shifted day, so 1 March shifted by -1 becomes
// the last day of February.
std::string date_of(std::tm tm, int day_shift = 0) {
  if (day_shift != 0) {
    tm.tm_mday += day_shift;
    // Lets the library work out daylight saving for the shifted day instead of carrying over
    // today's flag.
    tm.tm_isdst = -1;
    std::mktime(&tm);
  }
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

int minute_of(const std::tm& tm) { return tm.tm_hour * 60 + tm.tm_min; }

// Rounds down, so 2.9 gives 2; a value that is not a number gives def.
long long whole_cfg(const json& v, long long def) {
  auto n = core::_num(v);
  if (!n) return def;
  return static_cast<long long>(std::floor(*n));
}

}  // namespace

// True keeps the thread alive, false ends the run. After a limit it lives on only when a valid
// daily start is set, and then waits halted for _day_start.
bool Engine::_on_limit(const std::string& hit) {
  if (hit == "bust") {
    // Lowers the flag raised by _settle_inner. A bust ends the run even when a daily start is set.
    _bust_hit = false;
    say("bust_stop", {{"amount", std::fabs(pnl.load())}, {"pnl", pnl.load()}});
    return false;
  }
  // The limit still reads as hit while halted; returning here keeps it from being announced again.
  if (_halted.load()) return true;
  say("limit_stop", {{"kind", hit},
                     {"amount", std::fabs(pnl.load())},
                     {"peak", core::_fmt(std::optional<double>(peak_pnl.load()))},
                     {"now", core::_fmt(std::optional<double>(pnl.load()))}});
  std::optional<int> start;
  if (cfg_flag("sched_start_on")) start = _sched_parse(cfg_text("sched_start"));
  if (!start) return false;
  _halted = true;
  core::best_effort([&] { _leave_room(true); });  // a failed leave is retried by the next round's checks
  say("day_done", {{"t", hhmm(*start)}});
  return true;
}

// False means the limit stands, because restarts are off or used up, or a stop came during the
// rest. True means play goes on, with a new capital or after a cancelled rest.
bool Engine::_restart_after(const std::string& kind) {
  if (!cfg_flag(kind + "_restart")) return false;
  std::atomic<int>& counter = kind == "tp" ? tp_restarts : kind == "sl" ? sl_restarts : tr_restarts;
  long long mx = whole_cfg(cfg_get(kind + "_restart_max"), 0);
  int used = counter.load();
  // A maximum of 0 or less allows no restarts at all.
  if (mx <= 0 || used >= mx) return false;
  used += 1;
  counter = used;
  const double got = pnl.load();
  long long wait = std::max<long long>(0, whole_cfg(cfg_get(kind + "_restart_wait"), 0));
  if (wait > 0) {
    say("restart_wait", {{"kind", kind}, {"amount", std::fabs(got)}, {"m", wait}, {"n", used}, {"mx", mx}});
    resume_at.set(clock().now() + wait * 60.0);
    resume_kind.set(kind);
    auto rested = _rest_sleep(kind, wait * 60.0);
    resume_at.set(std::nullopt);
    resume_kind.set(std::nullopt);
    if (!rested) {
      // The rest was cut short because the limit was switched off, so the restart counted above is
      // given back and the capital stays as it was.
      counter = used - 1;
      say("restart_cancel", {{"kind", kind}});
      return true;
    }
    if (!*rested) return false;
  }
  const double old = start_balance.get().value_or(0.0);
  std::optional<double> cap = _room_balance();
  _new_capital(old, cap);
  say(kind + "_restart", {{"amount", std::fabs(got)}, {"n", used}, {"mx", mx}});
  _say_limits();
  return true;
}

std::optional<double> Engine::_room_balance() {
  // A new capital is worked out on paper when the room cannot be read.
  try {
    return RC()->state().balance;
  } catch (...) {
    return std::nullopt;
  }
}

// Starts a new stretch from `cap` and clears the results, press, recovery and step of the old one.
// With an old capital of 1000, a pnl of 200 and no readable balance, the capital becomes 1200 and
// limit_scale grows by 1.2.
double Engine::_new_capital(double old, std::optional<double> cap) {
  // Unreadable: the capital the run has reached on paper.
  if (!cap || *cap == 0 || !std::isfinite(*cap)) cap = old + pnl.load();
  // Scales on top of earlier restarts. Both capitals must be positive, which also rules out
  // dividing by zero.
  if (old > 0 && *cap > 0) limit_scale = limit_scale.load() * (*cap / old);
  start_balance.set(*cap);
  // Zeroed only after the paper capital above has used it. The lifetime figure pnl_life is not
  // touched.
  pnl = 0.0;
  peak_pnl = 0.0;
  _tr_armed = false;
  step = 1;
  _rnd.with([](Rnd& r) { r.seq.reset(); });
  _pick.phx.clear();
  _pick.phx_base = 0.0;
  _press_off();
  _rec_need = 0.0;
  _cycle_lost = 0.0;
  return *cap;
}

// Three answers: true when the time is up, false on a stop, and nothing when the limit was
// switched off meanwhile.
std::optional<bool> Engine::_rest_sleep(const std::string& kind, double secs) {
  core::Clock& c = clock();
  const double end = c.now() + secs;
  while (c.now() < end) {
    if (_stop.is_set()) return false;
    if (!_limit_armed(kind)) return std::nullopt;
    _watch_session();
    double left = end - c.now();
    if (left <= 0) break;
    // Naps of at most 0.15 seconds keep the checks above frequent during a long rest.
    c.sleep_for(core::Seconds(std::min(0.15, left)), &_stop);
  }
  return true;
}

// The "tr" limit counts as set by its "back" amount alone; the other kinds go by their goal.
bool Engine::_limit_armed(const std::string& kind) {
  if (kind == "tr") return _tr_amt("back") > 0;
  return _limit_goal(kind) > 0;
}

// Minutes since midnight: "9:05" gives 545, while "24:00" or "9" gives nothing. Parts after the
// second are ignored.
std::optional<int> Engine::_sched_parse(const std::string& text) {
  auto parts = core::split(core::trim(text), ':');
  if (parts.size() < 2) return std::nullopt;
  auto h = core::parse_integer(core::trim(parts[0]));
  auto m = core::parse_integer(core::trim(parts[1]));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  return static_cast<int>(*h * 60 + *m);
}

// Gives the time the off window ends when `now` lies inside it. The end minute is already outside,
// and equal ends make no window.
std::optional<std::string> Engine::_sched_off_now(const std::tm& now) {
  if (!cfg_flag("sched_off_on")) return std::nullopt;
  auto from = _sched_parse(cfg_text("sched_off_from"));
  auto to = _sched_parse(cfg_text("sched_off_to"));
  if (!from || !to || *from == *to) return std::nullopt;
  int m = minute_of(now);
  // A window over midnight is two pieces: from 23:00 to 06:00, minute 1410 (23:30) and minute 100
  // (01:40) are both inside.
  bool inside = *from < *to ? (*from <= m && m < *to) : (m >= *from || m < *to);
  if (!inside) return std::nullopt;
  return hhmm(*to);
}

bool Engine::_sched_start_due(const std::tm& now) {
  if (!cfg_flag("sched_start_on")) return false;
  auto start = _sched_parse(cfg_text("sched_start"));
  if (!start) return false;
  const std::string today = date_of(now);
  const bool reached = minute_of(now) >= *start;
  if (!_day_started_for) {
    // The first call only sets the mark. With a start at 09:00, a run begun at 10:00 marks today
    // and waits for tomorrow; one begun at 08:00 marks yesterday, so 09:00 today is still due.
    _day_started_for = reached ? today : date_of(now, -1);
    return false;
  }
  return reached && *_day_started_for != today;
}

// Takes the capital from the room, else from the game balance, else from the paper value in
// _new_capital, and then gives back all restarts.
void Engine::_day_start(const std::tm& now) {
  const double old = start_balance.get().value_or(0.0);
  std::optional<double> cap = _room_balance();
  if (!cap || *cap == 0 || !std::isfinite(*cap)) {
    try {
      auto gb = CH()->read_game_balance();
      cap = gb ? gb->amount : std::nullopt;
    } catch (...) {
      cap.reset();
    }
  }
  const double capital = _new_capital(old, cap);
  _pick.flip = {{"side", nullptr}, {"losses", 0}};
  tp_restarts = 0;
  sl_restarts = 0;
  tr_restarts = 0;
  _halted = false;
  // Cleared here so that the end of a halt is reported by day_start, without a sched_resume as
  // well.
  _off_announced = false;
  // Without this mark the start would be due again on the next tick.
  _day_started_for = date_of(now);
  say("day_start", {{"amount", capital}});
}

// True means no play now, and the 5-second wait is already done.
bool Engine::_sched_tick() {
  const std::tm now = clock().local_now();
  // A new day waits until the ladder is back at step 1, so a losing series is not cut off midway.
  // A halted run plays no hands, so its step does not hold the day back.
  if (_sched_start_due(now) && (step.load() <= 1 || _halted.load())) _day_start(now);
  auto off = _sched_off_now(now);
  const bool halted = _halted.load();
  if ((off || halted) && (step.load() <= 1 || halted)) {
    if (room.get()) {
      core::best_effort([&] { _leave_room(true); });  // a failed leave is retried by the next round's checks
    }
    if (!_off_announced) {
      _off_announced = true;
      // A halted run said day_done when it stopped, so only the off window is announced here.
      if (!halted) say("sched_off", {{"t", off.value_or("")}});
    }
    phase.set(phases::WAIT);
    _sleep(5);
    return true;
  }
  if (_off_announced) {
    _off_announced = false;
    say("sched_resume");
  }
  return false;
}

}  // namespace brisquel::engine
