// Casino entry: the workers that bring the dedicated browser into the lobby
// of the chosen provider and leave their progress as an EntryStep code that
// the window polls, and the thin lobby and room pass-throughs. Provider
// failures are told apart by codes inside their texts, whatever the error's
// type.

#include <exception>
#include <string_view>

#include "core/best_effort.h"
#include "core/text.h"
#include "service/backend.h"
#include "service/casino_state.h"

namespace brisquel::service {

namespace {

// Runs the casino entry on worker threads, so the caller of open_stake or recheck gets its answer
// at once and follows the progress through enter_step and stake_error. The entering flag, the step
// code and the error text in cas_ are shared by two paths. The Evolution path lets one worker run
// at a time by claiming the flag; the DB path replaces workers by generation, with db_m guarding
// each switch. The functions after them block the caller and mostly turn exceptions into plain
// fallback values.
bool has_code(std::string_view text, std::string_view code) { return text.find(code) != std::string_view::npos; }

// Whether the chosen provider is DB; a failing look-up counts as not.
bool on_db(Backend& b) {
  bool db = false;
  core::best_effort([&] { db = b.is_db(); });  // the Evolution path then reports its own failure
  return db;
}

constexpr double LOGIN_CACHE_S = 2.0;
constexpr double DB_DEADLINE_S = 1800;
constexpr double DB_BUSY_WAIT_S = 2.0;
constexpr double DB_PROBE_EVERY_S = 3.0;
constexpr int DB_LOGIN_FAILS = 4;

}  // namespace

// Throws instead of returning null, so a missing browser takes the same way as other failures: the
// entry workers store the text as the last error, and the or_else calls give their fallback. The
// returned pointer keeps the side alive during the caller's work.
std::shared_ptr<LobbySide> Backend::lobby_or_throw() const {
  auto side = lobby_side();
  if (!side) throw std::runtime_error("no browser");
  return side;
}

std::shared_ptr<RoomSide> Backend::room_or_throw() const {
  auto side = room_side();
  if (!side) throw std::runtime_error("no browser");
  return side;
}

void Backend::set_step_code(const std::string& code) {
  // Stored before on_step runs, so a handler that calls enter_step reads the new code. DB entries
  // call this with db_m held: a handler must not call reset_enter or open_stake on the same
  // thread, as they may take that lock.
  cas_->step.set(code);
  if (opt_.on_step) opt_.on_step(code);
}

std::string Backend::enter_step() const { return cas_->step.get(); }
std::string Backend::stake_error() const { return cas_->err.get(); }
bool Backend::entering() const { return cas_->entering.load(); }

// --- Evolution and Pragmatic ---

bool Backend::open_stake() {
  expect_browser();
  if (on_db(*this)) return db_open(true);
  bool idle = false;
  if (!cas_->entering.compare_exchange_strong(idle, true)) return true;  // one entry at a time
  // Cleared before the first step code, so a poll that sees the new entry does not pair it with
  // the old error.
  cas_->err.set("");
  set_step_code("start");
  // entry_gen stays the one opened when the state was built, so a later run does not outdate an
  // earlier one; the flag claimed above is what keeps two entries apart.
  cas_->entry.run(cas_->entry_gen, [this](const core::Worker::Run& run) { evo_entry(run); });
  return true;
}

// Makes up to two attempts. A failure of the first is kept in `first` and answered with a browser
// restart; a failure of the second reaches the outer catch and ends as "error". The returns inside
// the inner try skip the restart, since a finished entry or a missing sign-in needs none.
void Backend::evo_entry(const core::Worker::Run&) {
  ClearOnExit done{cas_->entering};
  ProgressFn progress = [this](const std::string& code) { set_step_code(code); };
  try {
    auto lobby = lobby_or_throw();
    std::exception_ptr first;
    try {
      // A running browser whose game failed gets a session recovery first; when that returns
      // false, the ordinary launch below goes on.
      if (lobby->is_running() && lobby->evo_failed()) {
        set_step_code("recover");
        if (lobby->recover_session(70)) {
          set_step_code("lobby_ready");
          return;
        }
      }
      lobby->launch();
      if (!lobby->is_logged_in(12)) {
        set_step_code("need_login");
        return;
      }
      try {
        lobby->enter_evolution(90, progress);
      } catch (const std::exception& e) {
        // Only an expired token is worth an immediate repeat. Other failures, and a failure of the
        // repeat itself, go to the catch below and lead to the restart.
        if (!has_code(e.what(), "TOKEN_EXPIRED")) throw;
        lobby->enter_evolution(90, progress);  // a fresh token is fetched on the way
      }
      set_step_code("lobby_ready");
      return;
    } catch (...) {
      first = std::current_exception();
    }
    if (has_code(failure_text(first), "NOT_LOGGED_IN")) {
      set_step_code("need_login");
      return;
    }
    set_step_code("restart_chrome");
    lobby->launch(std::nullopt, true);
    if (!lobby->is_logged_in(15)) {
      set_step_code("need_login");
      return;
    }
    lobby->enter_evolution(90, progress);
    set_step_code("lobby_ready");
  } catch (...) {
    // The text goes in before the code, so whoever sees "error" already finds its reason in
    // stake_error.
    cas_->err.set(failure_text(std::current_exception()));
    set_step_code("error");
  }
}

bool Backend::recheck() {
  expect_browser();
  if (on_db(*this)) return db_open(false);
  // Raised here, not in the worker, so two quick presses start one entry.
  bool idle = false;
  if (!cas_->entering.compare_exchange_strong(idle, true)) return true;
  cas_->err.set("");
  set_step_code("checking");
  cas_->entry.run(cas_->entry_gen, [this](const core::Worker::Run& run) { recheck_entry(run); });
  return true;
}

// Makes a single attempt in the browser as it stands, with no launch, token retry or restart,
// unlike evo_entry.
void Backend::recheck_entry(const core::Worker::Run&) {
  ClearOnExit done{cas_->entering};
  try {
    auto lobby = lobby_or_throw();
    if (!lobby->is_logged_in(6)) {
      set_step_code("need_login");
      return;
    }
    lobby->enter_evolution(90, [this](const std::string& code) { set_step_code(code); });
    set_step_code("lobby_ready");
  } catch (...) {
    std::string text = failure_text(std::current_exception());
    if (has_code(text, "NOT_LOGGED_IN")) {
      set_step_code("need_login");
      return;
    }
    cas_->err.set(text);
    set_step_code("error");
  }
}

bool Backend::reset_enter() {
  if (on_db(*this)) {
    std::lock_guard g(cas_->db_m);
    cas_->db.next();  // a waiting DB worker is no longer current and ends by itself
    // The outdated worker leaves this flag alone when it ends, so it has to be cleared here, under
    // the same lock as the generation change.
    cas_->entering = false;
    if (wire_.db_flow) core::best_effort([&] { wire_.db_flow(false); });  // the next entry turns it on again
  }
  // Set directly and not through set_step_code, so on_step is not told of the reset.
  cas_->step.set("");
  cas_->err.set("");
  return true;
}

// --- DB ---

bool Backend::db_open(bool launch) {
  expect_browser();
  std::lock_guard g(cas_->db_m);
  // A second press while the newest DB entry still works joins it and starts nothing.
  if (cas_->entering.load() && cas_->db_live_gen == cas_->db.generation()) return true;
  // Opening a generation makes the previous worker outdated. Its number is recorded and the flag
  // raised before the worker starts, all under db_m, so the old worker cannot write in between.
  std::uint64_t gen = cas_->db.next();
  cas_->db_live_gen = gen;
  cas_->entering = true;
  cas_->err.set("");
  set_step_code("db_tab");
  cas_->db.run(gen, [this, launch](const core::Worker::Run& run) { db_entry(run, launch); });
  return true;
}

void Backend::db_entry(const core::Worker::Run& run, bool launch) {
  // Every write checks the generation under the lock that replaces it.
  auto say = [&](const std::string& code, const std::optional<std::string>& err = std::nullopt) {
    std::lock_guard g(cas_->db_m);
    if (!run.current()) return;
    if (err) cas_->err.set(*err);
    set_step_code(code);
  };
  try {
    if (wire_.db_flow) wire_.db_flow(true);
    auto lobby = lobby_or_throw();
    if (launch) lobby->launch();
    // One limit of 1800 s covers both the attempts and the waits for a sign-in. It is checked
    // between calls, so an attempt under way may pass it, and running out leaves the last step
    // code standing.
    const double deadline = clk().now() + DB_DEADLINE_S;
    int login_fails = 0;
    ProgressFn progress = [&](const std::string& code) { say(code); };
    while (run.current() && clk().now() < deadline) {
      std::string text;
      try {
        lobby->enter_evolution(90, progress);
        say("lobby_ready");
        break;
      } catch (...) {
        text = failure_text(std::current_exception());
      }
      if (has_code(text, "DB_ENTER_BUSY")) {  // another DB entry holds the lock: not a sign-in failure
        run.sleep(core::Seconds(DB_BUSY_WAIT_S));
        continue;
      }
      if (has_code(text, "SITE_UNREACHABLE")) {
        // The longer code contains the shorter one, so the outer test matches both and this one
        // tells them apart.
        say(has_code(text, "SITE_UNREACHABLE_ADDR") ? "db_unreach_addr" : "db_unreach");
        break;
      }
      if (!has_code(text, "NOT_LOGGED_IN")) {
        say("error", text);
        break;
      }
      say("need_login");
      // The count runs over the whole entry and is not reset by a sign-in: after the first three
      // failures the loop waits for the user, and the fourth ends it with "need_login" still
      // shown.
      if (++login_fails >= DB_LOGIN_FAILS) break;
      // Wait for the user to sign in to the platform.
      while (run.current() && clk().now() < deadline) {
        bool in = false;
        core::best_effort([&] { in = lobby->is_logged_in(0); });  // a failed probe asks again
        if (in) break;
        if (run.sleep(core::Seconds(DB_PROBE_EVERY_S))) break;
      }
      if (run.sleep(core::Seconds(1.0))) break;
    }
  } catch (...) {
    say("error", failure_text(std::current_exception()));
  }
  // Cleanup is done by hand rather than with ClearOnExit, because a replaced worker would
  // otherwise clear the flag of the entry that replaced it.
  std::lock_guard g(cas_->db_m);
  if (!run.current()) return;  // the newer entry or reset_enter owns the flow
  if (wire_.db_flow) core::best_effort([&] { wire_.db_flow(false); });  // the flow switch is in memory
  cas_->entering = false;
}

// --- probes and blocking re-entry ---

bool Backend::is_stake_logged_in() {
  // Taken before the probe, so the answer's age includes the probe's own time. With a probe begun
  // at 10.0, a call at 11.9 gets the kept answer and one at 12.0 probes again. Failed probes are
  // kept as signed out too.
  const double now = clk().now();
  if (auto c = cas_->login_cache.get(); c && now - c->first < LOGIN_CACHE_S) return c->second;
  bool in = false;
  core::best_effort([&] { in = lobby_or_throw()->is_logged_in(0); });  // failure counts as signed out
  cas_->login_cache.set(std::make_pair(now, in));
  return in;
}

// Blocks the caller through the whole entry and answers with a code instead of step codes. Only a
// failed launch is turned into text here; a missing browser side or an exception from
// enter_evolution reaches the caller.
std::pair<bool, std::string> Backend::reopen_stake() {
  auto lobby = lobby_or_throw();
  if (auto short_by = lobby->screen_too_short())
    return {false, "screen_short:" + std::to_string(short_by->first) + ":" + std::to_string(short_by->second)};
  expect_browser();
  try {
    lobby->launch();
  } catch (const std::exception& e) {
    return {false, core::utf8_cut(e.what(), 80)};
  }
  if (!lobby->is_logged_in(15)) return {false, "need_login"};
  return lobby->enter_evolution(90) ? std::pair<bool, std::string>{true, "ok"}
                                   : std::pair<bool, std::string>{false, "enter_failed"};
}

// --- pass-throughs ---

namespace {
// `call()`, or `fallback` when it throws.
template <class R, class F>
R or_else(F&& call, R fallback) {
  try {
    return call();
  } catch (...) {
    return fallback;
  }
}
}  // namespace

bool Backend::chrome_alive() {
  return or_else([&] { return lobby_or_throw()->is_running(); }, false);
}

bool Backend::lobby_ready() {
  return or_else([&] { return lobby_or_throw()->lobby_ready(); }, false);
}

std::string Backend::ensure_lobby() {
  // R is deduced from the fallback, so it must be a std::string: a bare literal would make R a
  // char pointer. scan_roads compares with this same word.
  return or_else([&] { return lobby_or_throw()->ensure_lobby(); }, std::string("failed"));
}

std::vector<LobbyRow> Backend::scan_roads(bool favorites_only, bool baccarat_only) {
  if (ensure_lobby() == "failed") return {};
  return or_else(
      [&] {
        auto lobby = lobby_or_throw();
        return lobby->pick_tables(lobby->collect_roads(), favorites_only, baccarat_only);
      },
      std::vector<LobbyRow>{});
}

bool Backend::in_room() {
  return or_else([&] { return room_or_throw()->in_room(); }, false);
}

std::pair<bool, std::string> Backend::enter_room(const std::string& name) {
  try {
    if (!lobby_or_throw()->open_table(name)) return {false, "방을 찾지 못했습니다: " + name};
    // Looks up to 20 times, waiting a second before each look. A set quit_ ends the wait early
    // with the not-opened answer, and an exception from a look ends it with its text.
    for (int i = 0; i < 20; ++i) {
      if (clk().sleep_for(core::Seconds(1.0), &quit_)) break;
      if (room_or_throw()->in_room()) return {true, "입장 완료"};
    }
    return {false, "방이 열리지 않았습니다."};
  } catch (const std::exception& e) {
    return {false, core::utf8_cut(e.what(), 80)};
  } catch (...) {
    return {false, "error"};
  }
}

std::optional<Backend::RoomReading> Backend::room_state() {
  try {
    auto room = room_or_throw();
    RoomReading r{room->state(), {}};
    // The phase is worked out from the state just stored in r, so the state has to be read first.
    r.phase = room->phase(r.state.status, &r.state);
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

bool Backend::fix_view() {
  return or_else([&] { return room_or_throw()->set_classic_view(); }, false);
}

PlaceBetResult Backend::bet(const std::string& side, double amount) {
  try {
    return room_or_throw()->place_bet(side, amount);
  } catch (const std::exception& e) {
    return PlaceBetResult{false, 0, core::utf8_cut(e.what(), 80), {}};
  } catch (...) {
    return PlaceBetResult{false, 0, "error", {}};
  }
}

bool Backend::leave_room() {
  return or_else([&] { return room_or_throw()->leave(); }, false);
}

Backend::TableCounts Backend::scan_counts(bool favorites_only, bool baccarat_only) {
  std::shared_ptr<LobbySide> lobby;
  std::vector<LobbyRow> rows;
  try {
    lobby = lobby_or_throw();
    // All four counts come from this one reading. With 10 tables, 6 of them baccarat, and
    // favorites on 2 of those and 1 other, all is 10, bacc 6 and fav 2, as favorites outside
    // baccarat are left out.
    rows = lobby->collect_roads();
  } catch (...) {
    return {};
  }
  TableCounts c;
  c.all = static_cast<int>(rows.size());
  for (const auto& r : rows) {
    if (!lobby->is_baccarat(r.name)) continue;
    ++c.bacc;
    if (r.fav) ++c.fav;
  }
  c.use = static_cast<int>(lobby->pick_tables(rows, favorites_only, baccarat_only).size());
  return c;
}

bool Backend::show_roads_overlay(bool on) {
  return or_else(
      [&] {
        auto lobby = lobby_or_throw();
        auto r = on ? lobby->show_overlay() : lobby->hide_overlay();
        // An overlay call that gives no answer counts as false, like one that throws.
        return r.value_or(false);
      },
      false);
}

}  // namespace brisquel::service
