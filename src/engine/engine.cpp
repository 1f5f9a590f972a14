/*
 * Controls a betting loop that runs on its own thread while other threads start, stop, configure
 * and query it. Two kinds of request wait for a hand in progress: a stop is noted first and takes
 * effect when the hand is released, and a new money plan is held until no hand runs and the stake
 * sequence is at its start. Waits inside the loop are cut into short naps that watch for the stop
 * and for a lost table session. Leaving or losing a table clears what was counted there.
 */
#include "engine/engine.h"
#include "engine/sides.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "core/call_budget.h"
#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

Engine::Engine(EngineConfig cfg, BetSink sink, std::shared_ptr<core::Clock> clock)
    : clock_(std::move(clock)) {
  cfg_.set(cfg.is_object() ? std::move(cfg) : json::object());
  bet_sink_.set(std::move(sink));
}

Engine::~Engine() {
  // Sets the stop event at once, even with a hand held, unlike stop(); the thread has to be joined
  // before the members it uses go away.
  _stop.set();
  browser_watch_.end();
  std::lock_guard g(thread_m_);
  if (thread_.joinable()) thread_.join();
  browser_watch_.join();
}

core::Clock& Engine::clock() const { return clock_ ? *clock_ : core::clock(); }

// ---------------------------------------------------------------- lifecycle

bool Engine::start() {
  std::lock_guard g(thread_m_);
  if (alive_.load()) return false;
  // A finished thread stays joinable until joined, and assigning over a joinable std::thread ends
  // the program.
  if (thread_.joinable()) thread_.join();
  _stop.clear();
  // Clears the last run's requests before the new thread exists, so that an old stop cannot end
  // the new run.
  _asked = false;
  _holding = false;
  asked_at_ = std::numeric_limits<double>::quiet_NaN();
  ask_noted_ = false;
  _pause = false;
  _bust_hit = false;
  _rnd.with([](Rnd& r) { r.seq.reset(); });
  // Set before the thread starts, so a join() right after start() does not take the engine for
  // finished.
  alive_ = true;
  // Before the engine's thread, which ends the watch as it ends.
  browser_watch_.start(clock(), [this](const std::string& code) { say(code); });
  failed_windows_.reset();
  thread_ = std::thread([this] {
    // Once Stop is asked no browser call outlasts the standing hand's bound.
    const core::CallBudgetScope budget([this] { return finish_left(); });
    _run();
    {
      // Changed under the mutex join() waits with, or the wake-up could fall between its test and
      // its wait and be lost.
      std::lock_guard d(done_m_);
      alive_ = false;
    }
    done_cv_.notify_all();
    browser_watch_.end();
  });
  return true;
}

// The browser watch goes on while a standing hand is finished: it ends
// with the engine's thread.
std::optional<double> Engine::finish_left() const {
  // NaN stands for no stop asked, which means no limit. After a stop the answer shrinks with the
  // clock and drops below zero once the time is used up.
  const double at = asked_at_.load();
  if (std::isnan(at)) return std::nullopt;
  return at + FINISH_SEC - clock().now();
}

void Engine::stop() {
  // Later calls leave the time alone, so pressing Stop again does not extend the limit.
  if (!ask_noted_.exchange(true)) asked_at_ = clock().now();  // the first ask counts
  // Writes the request and then reads `_holding`, while _hold_hand writes `_holding` and then
  // reads the request. In that order at least one side sees the other; reversed on both sides, a
  // hand could begin with the stop unnoticed.
  _asked = true;
  if (!_holding.load()) _stop.set();
}

// Claims the hand. On false a stop was already asked, the claim is withdrawn and the hand must not
// begin.
bool Engine::_hold_hand() {
  _holding = true;
  if (!_asked.load()) return true;
  _holding = false;
  _stop.set();
  return false;
}

void Engine::_release_hand() {
  _plan_hand_end();
  _holding = false;
  // Carries out a stop that stop() left pending because the hand was held.
  if (_asked.load()) _stop.set();
}

bool Engine::toggle_pause() {
  bool was = _pause.load();
  // A failed exchange reloads `was`, so two toggles at the same moment both count. The answer is
  // the new state.
  while (!_pause.compare_exchange_weak(was, !was)) {
  }
  return !was;
}

void Engine::pause() { _pause = true; }
void Engine::resume() { _pause = false; }

bool Engine::join(double timeout_seconds) {
  {
    // std::thread::join has no time limit, so the wait is on the flag and the join follows once
    // the loop is over.
    std::unique_lock l(done_m_);
    if (!done_cv_.wait_for(l, std::chrono::duration<double>(timeout_seconds), [this] { return !alive_.load(); }))
      return false;
  }
  std::lock_guard g(thread_m_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  browser_watch_.join();
  return true;
}

void Engine::set_bet_sink(BetSink sink) { bet_sink_.set(std::move(sink)); }
void Engine::set_record_sess(std::string sess) { _record_sess.set(std::move(sess)); }
void Engine::set_rule_seam(RuleSeam seam) { rules_.set(std::move(seam)); }
void Engine::set_pass(std::function<bool(Engine&)> pass) { pass_.set(std::move(pass)); }
void Engine::set_browser_probe(std::function<bool()> probe) { browser_watch_.set_probe(std::move(probe)); }

// ---------------------------------------------------------------- config

json Engine::cfg_get(const std::string& key) const {
  return cfg_.with([&](const json& c) {
    auto it = c.find(key);
    return it == c.end() ? json() : *it;
  });
}

void Engine::cfg_set(const std::string& key, json value) {
  cfg_.with([&](json& c) { c[key] = std::move(value); });
}

void Engine::cfg_update(const json& entries) {
  if (!entries.is_object()) return;
  cfg_.with([&](json& c) {
    // Merges the top level only: a nested object is replaced whole.
    for (auto it = entries.begin(); it != entries.end(); ++it) c[it.key()] = it.value();
  });
}

namespace {
// A key the configuration lacks reads as null, as the offer writes it.
bool same_keys(const json& cfg, const json& entries) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    auto at = cfg.find(it.key());
    if (at == cfg.end() ? !it.value().is_null() : *at != it.value()) return false;
  }
  return true;
}
}  // namespace

// Takes the plan now or keeps it waiting. A later offer replaces the waiting one, and offering the
// values already in force withdraws it.
Engine::PlanTake Engine::offer_plan(const json& money) {
  if (!money.is_object()) return PlanTake::same;
  std::lock_guard g(plan_m_);
  if (cfg_.with([&](const json& c) { return same_keys(c, money); })) {
    plan_wait_.reset();  // put back as it was: nothing waits
    return PlanTake::same;
  }
  // Compared before the plan is overwritten, so repeating the same offer does not announce
  // "plan_held" again.
  const bool told = plan_wait_ && *plan_wait_ == money;
  plan_wait_ = money;
  if (!plan_hand_ && step.load() == 1 && _press.load() == 0) {
    _plan_take_locked();
    return PlanTake::taken;
  }
  if (!told) say("plan_held");
  return PlanTake::held;
}

// The caller holds plan_m_. The amount is worked out after the update, so the event shows the new
// plan's stake for the next hand.
void Engine::_plan_take_locked() {
  if (!plan_wait_) return;
  cfg_update(*plan_wait_);
  plan_wait_.reset();
  say("plan_new", {{"hand", count.load() + 1}, {"amount", _bet_amount()}});
}

void Engine::_plan_hand_start() {
  std::lock_guard g(plan_m_);
  // Taken before the hand is marked as running; from then on offers wait and the hand keeps one
  // plan throughout.
  if (step.load() == 1 && _press.load() == 0) _plan_take_locked();
  plan_hand_ = true;
}

void Engine::_plan_hand_end() {
  std::lock_guard g(plan_m_);
  plan_hand_ = false;
  // A hand that ends on step 3 leaves the plan waiting; the first hand boundary back at step 1
  // without a press takes it.
  if (step.load() == 1 && _press.load() == 0) _plan_take_locked();
}

void Engine::_set_step(long long v) {
  cfg_.with([&](json&) { step = v; });
}

EngineConfig Engine::cfg_snapshot() const { return cfg_.get(); }

double Engine::cfg_num(const std::string& key, double def) const {
  auto v = core::_num(cfg_get(key));
  // Zero counts as not set: a stored 0 for martin_steps gives the default 8 in set_step.
  return v && *v != 0 ? *v : def;
}

bool Engine::cfg_flag(const std::string& key) const { return jx::truthy(cfg_get(key)); }

std::string Engine::cfg_text(const std::string& key, const std::string& def) const {
  json v = cfg_get(key);
  auto t = jx::as_text(v);
  return t && !t->empty() ? *t : def;
}

std::vector<json> Engine::cfg_patterns() const {
  json p = cfg_get("patterns");
  std::vector<json> out;
  if (!p.is_array()) return out;
  // A server pick's rule is read as the service has it now, so a refresh
  // reaches every reader (kind, leave rules, rooms, sequences) at once.
  auto live = rules_.get().live_rule;
  // `p` is a copy, so the live rule goes to this caller and the stored configuration keeps its
  // own. When `live` answers nothing, the stored rule stays.
  for (auto& x : p) {
    if (live && x.is_object()) {
      const json* rule = core::jsonx::get(x, "rule");
      if (rule && rule->is_object())
        if (auto now = live(*rule)) x["rule"] = std::move(*now);
    }
    out.push_back(std::move(x));
  }
  return out;
}

std::string Engine::bet_mode() const { return cfg_text("bet_mode", "hunt"); }

void Engine::set_step(long long value) {
  long long steps = static_cast<long long>(cfg_num("martin_steps", 8));
  // std::clamp needs its upper bound to be no lower than 1, and a negative or fractional setting
  // could break that. With 8 steps a request for 12 becomes 8.
  if (steps < 1) steps = 1;
  long long v = std::clamp<long long>(value, 1, steps);
  {
    std::lock_guard g(manual_m_);
    _set_step(v);
    _manual_step = v;
    _manual_at = count.load();
  }
  say("set_step", {{"step", v}});
}

// ---------------------------------------------------------------- events

std::string Engine::local_time(const char* fmt) const {
  std::tm tm = clock().local_now();
  char buf[64];
  // strftime answers 0 when the text does not fit, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

void Engine::_say(const std::string& msg, const std::string& code, json vals) {
  // May call _say again with an event of its own, which then lands ahead of the one being added.
  core::count_window(failed_windows_, code, [this](const std::string& c, json v) { _say({}, c, std::move(v)); });
  EngineEvent e;
  e.t = local_time("%H:%M:%S");
  e.code = code.empty() ? "raw" : code;
  // Only raw events carry text; coded ones carry their code and values.
  e.text = e.code == "raw" ? msg : "";
  e.vals = vals.is_object() ? std::move(vals) : json::object();
  events_.append(std::move(e));
}

// ---------------------------------------------------------------- status

EngineStatus Engine::status() const {
  auto opt = [](const auto& o) -> json {
    if (o) return *o;
    return nullptr;
  };
  // The fields are read one after another, not as one snapshot, so a hand that ends meanwhile can
  // show in some of them and not in others.
  json s = json::object();
  s["phase"] = phase.get();
  s["room"] = opt(room.get());
  s["step"] = step.load();
  s["count"] = count.load();
  s["wins"] = wins.load();
  s["losses"] = losses.load();
  s["pnl"] = pnl.load();
  s["balance"] = opt(balance.get());
  s["start_balance"] = opt(start_balance.get());
  s["paused"] = _pause.load();
  s["browser_silent"] = browser_watch_.silent();
  s["bets_failing"] = failed_windows_.failing();
  s["shoes"] = shoes.load();
  s["peak_pnl"] = peak_pnl.load();
  s["tr_armed"] = _tr_armed.load();
  s["limit_scale"] = limit_scale.load();
  s["lim_scale"] = _lim_scale();
  s["next_bet"] = _bet_amount();
  s["halted"] = _halted.load();
  s["rec_need"] = _rec_need.load();
  s["rec_mult"] = _rec_mult();
  s["rec_on"] = cfg_flag("recovery_on");
  s["rec_cfg_mult"] = cfg_num("recovery_mult", 1.0);
  s["rec_also_profit"] = cfg_flag("recovery_also_profit");
  auto [seq, pos] = _rnd_view();
  s["rnd_seq"] = seq;
  s["rnd_pos"] = pos;
  long long left = 0;
  // Cut to whole seconds and held at 0 once the moment has passed.
  if (auto at = resume_at.get()) left = std::max<long long>(0, static_cast<long long>(*at - clock().now()));
  s["resume_left"] = left;
  s["resume_kind"] = opt(resume_kind.get());
  double since = _wait_since.load();
  s["wait_secs"] = since != 0 ? static_cast<long long>(clock().now() - since) : 0;
  s["log"] = json::array();
  // The window numbers the events by the total: both from one read.
  auto [recent, total] = events_.last_with_total(60);
  json evs = json::array();
  for (const auto& e : recent) evs.push_back(e.to_json());
  s["events"] = std::move(evs);
  s["event_total"] = total;
  s["error"] = opt(last_error.get());
  return s;
}

// ---------------------------------------------------------------- waits

bool Engine::_sleep(double sec) {
  core::Clock& c = clock();
  double end = c.now() + sec;
  while (true) {
    double now = c.now();
    // Time is tested before the stop, so a wait that has run out answers true even if a stop came
    // in. False means cut short.
    if (!(now < end)) return true;
    if (_stop.is_set()) return false;
    _watch_session();
    // The clock is read again because a session recovery in the line above can take longer than
    // the whole wait.
    double left = end - c.now();
    if (left <= 0) return true;
    c.sleep_for(core::Seconds(std::min(0.15, left)), &_stop);
  }
}

bool Engine::_watch_session() {
  double now = clock().now();
  if (now - _evo_checked < SESSION_CHECK) return false;
  // Noted before the check, so one that throws is not repeated at the next nap but after another
  // SESSION_CHECK.
  _evo_checked = now;
  bool dead = false;
  try {
    dead = CH()->evo_failed();
  } catch (...) {
    return false;
  }
  if (!dead) return false;
  // The answer is true whether or not the recovery worked: it says that the session was lost and
  // the room dropped.
  _recover();
  return true;
}

bool Engine::_recover() {
  say("session_lost");
  bool ok = false;
  try {
    ok = CH()->recover_session(70.0);
  } catch (...) {
    ok = false;
  }
  say(ok ? "recovered" : "recover_fail");
  // Also done after a successful recovery, so no count from the old table carries over.
  _drop_room();
  return ok;
}

void Engine::PickState::new_table() {
  turn = 0;
  vesk_state = json::object();
  vesk_len = 0;
  idle = 0;
  idle_len.reset();
  room_wins = 0;
  bail = 0;
}

void Engine::_reset_table_state() {
  _pick.new_table();
  _bead_len.reset();
  _last_total_bet.reset();
  _res_six = false;
  _blank = 0;
}

// Forgets the table without asking the browser to leave and without entering it among the recent
// rooms, unlike _leave_room.
void Engine::_drop_room() {
  room.set(std::nullopt);
  _reset_table_state();
}

void Engine::_leave_room(bool park) {
  auto r = room.get();
  _last_room = r;
  // A room already listed keeps its place. The eleventh entry pushes out the oldest.
  if (r && std::find(_recent_rooms.begin(), _recent_rooms.end(), *r) == _recent_rooms.end()) {
    _recent_rooms.push_back(*r);
    if (_recent_rooms.size() > 10) _recent_rooms.erase(_recent_rooms.begin());
  }
  _reset_table_state();
  _we_left = true;
  if (park) {
    try {
      // A DevToolsError is swallowed so that the room is still cleared below.
      RC()->leave();
    } catch (const DevToolsError&) {
    }
    core::best_effort([&] { CH()->close_pip(); });  // a picture-in-picture left open is closed on the next leave
  }
  room.set(std::nullopt);
  _bead_len.reset();
}

}  // namespace brisquel::engine
