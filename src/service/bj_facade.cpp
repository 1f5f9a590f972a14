// The blackjack half of the facade: entering a blackjack table on a worker,
// starting and stopping the blackjack engine with real betting armed,
// handing edited keys to it, and the blackjack pass of the live watcher.
// Every field several threads touch is Guarded or atomic; only bj_start
// waits, and never while holding a Guarded field's lock.

#include <algorithm>
#include <cmath>
#include <exception>

#include "blackjack/bj_adapter.h"
#include "blackjack/pp_bj_adapter.h"
#include "blackjack/bj_engine.h"
#include "blackjack/bj_watch.h"
#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "service/backend.h"
#include "service/bj_state.h"
#include "service/casino_state.h"

namespace brisquel::service {

namespace jx = core::jsonx;

namespace {

constexpr std::size_t BJ_ERR_MAX = 120;
constexpr int BJ_STOP_CHECKS = 30;
constexpr double BJ_STOP_EVERY_S = 0.1;
constexpr double BJ_LOGIN_WAIT_S = 12;

}  // namespace

// --- modules ---

std::shared_ptr<blackjack::BJEntryAdapter> Backend::bj_entry_mod() const {
  if (wire_.bj_entry)
    if (auto a = wire_.bj_entry()) return a;
  return std::dynamic_pointer_cast<blackjack::BJEntryAdapter>(site_adapter::bj_adapter_mod());
}

std::shared_ptr<blackjack::BJRoomDriver> Backend::bj_driver_mod() const {
  if (wire_.bj_driver)
    if (auto r = wire_.bj_driver()) return r;
  return std::dynamic_pointer_cast<blackjack::BJRoomDriver>(site_adapter::bj_room_mod());
}

std::shared_ptr<blackjack::BJEngine> Backend::bj_make(const nlohmann::json& cfg) {
  if (wire_.make_bj_engine) return wire_.make_bj_engine(cfg);
  // The dispatch's modules of both providers; the engine keeps the one it plays.
  auto pick = [](const std::string& provider) {
    blackjack::BJModules m;
    m.A = std::dynamic_pointer_cast<blackjack::BJEntryAdapter>(site_adapter::bj_module(provider));
    m.R = std::dynamic_pointer_cast<blackjack::BJRoomDriver>(site_adapter::bj_room(provider));
    return m;
  };
  blackjack::BJModules evo = pick("evolution"), pp = pick("pragmatic");
  if (auto adapter = std::dynamic_pointer_cast<blackjack::BjAdapter>(evo.A)) evo.L = adapter->lobby();
  if (auto adapter = std::dynamic_pointer_cast<blackjack::PpBjAdapter>(pp.A)) pp.L = adapter->lobby();
  bool on_pp = false;
  core::best_effort([&] { on_pp = site_adapter::is_pp(); });  // unknown: Evolution
  const blackjack::BJModules& mine = on_pp ? pp : evo;
  if (!mine.A || !mine.R || !mine.L) return nullptr;  // no modules wired for this provider
  std::shared_ptr<core::Clock> clock;
  if (opt_.clock) clock = std::shared_ptr<core::Clock>(opt_.clock, [](core::Clock*) {});
  return std::make_shared<blackjack::BJEngine>(cfg, evo, pp, clock);
}

// --- entry ---

bool Backend::bj_open(const std::string& kind, const std::optional<std::string>& table_id,
                      const nlohmann::json& step1) {
  expect_browser();
  bool idle = false;
  if (!bj_->entering.compare_exchange_strong(idle, true)) return true;  // one entry at a time
  bj_->err.set("");
  // Set before returning: a "lobby_ready" of an older entry never reaches
  // the window's start check for this one.
  set_bj_step("start");
  std::string k = kind;
  std::optional<std::string> id = table_id;
  bool pp = false;
  core::best_effort([&] { pp = wire_.is_pp ? wire_.is_pp() : site_adapter::is_pp(); });  // unknown: Evolution
  if (pp) {
    k = k == "inf" ? "inf" : "seat";
    if (id && !core::all_digits(*id)) id.reset();
  }
  bj_->entry.start(
      [this, k, id, step1](const core::Worker::Run&) { bj_entry_run(k, id, step1); });
  return true;
}

void Backend::bj_entry_run(std::string kind, std::optional<std::string> table_id, nlohmann::json step1) {
  ClearOnExit done{bj_->entering};
  try {
    auto lobby = lobby_or_throw();
    if (!lobby->is_running()) {
      set_bj_step("launch");
      lobby->launch();
    }
    if (!lobby->is_logged_in(BJ_LOGIN_WAIT_S)) {
      set_bj_step("need_login");
      return;
    }
    auto adapter = bj_entry_mod();
    if (!adapter) throw std::runtime_error("BJ_LAUNCH_FAILED: no blackjack module");
    core::best_effort([&] {  // without a preference the seat choice takes any table
      adapter->set_pref(core::_num(step1) ? step1 : nlohmann::json(0.0), std::nullopt);
    });
    adapter->open_game(kind, table_id, [this](const std::string& code) { set_bj_step(code); });
    set_bj_step("lobby_ready");
  } catch (...) {
    const std::string text = failure_text(std::current_exception());
    if (text.find("NOT_LOGGED_IN") != std::string::npos) {
      set_bj_step("need_login");
      return;
    }
    bj_->err.set(core::utf8_cut(text, BJ_ERR_MAX));
    set_bj_step("error");
  }
}

void Backend::set_bj_step(const std::string& code) {
  bj_->step.set(code);
  if (opt_.on_bj_step) opt_.on_bj_step(code);
}

std::string Backend::bj_step() const { return bj_->step.get(); }
std::string Backend::bj_error() const { return bj_->err.get(); }
void Backend::bj_reset() { set_bj_step(""); }

// --- engine ---

std::shared_ptr<blackjack::BJEngine> Backend::bj_engine() const { return bj_->engine.get(); }

bool Backend::bj_start(const nlohmann::json& cfg) {
  std::lock_guard one(bj_->start_m);
  if (auto old = bj_engine(); old && old->running()) {
    old->stop();
    for (int i = 0; i < BJ_STOP_CHECKS && old->running(); ++i) clk().sleep_for(core::Seconds(BJ_STOP_EVERY_S));
    // An engine still ending may be in the middle of a click: a second one
    // never plays beside it. Its switch goes off so it presses nothing more.
    if (old->running()) {
      if (wire_.disarm) core::best_effort([&] { wire_.disarm(); });  // the old engine stops anyway
      return false;
    }
  }
  const nlohmann::json conf = cfg.is_object() ? cfg : nlohmann::json::object();
  if (wire_.configure_run) wire_.configure_run(config::Settings(conf));
  const std::string sess = new_sess();
  last_start_.with([&](LastStart& s) { s.sess = sess; });
  std::shared_ptr<blackjack::BJEngine> eng = bj_make(conf);
  if (!eng) {
    if (wire_.disarm) core::best_effort([&] { wire_.disarm(); });  // nothing plays armed
    return false;
  }
  eng->set_bet_session(sess);
  // Asked to stop, the engine may play a hand out first: betting is
  // disarmed once it has ended. The wiring's function, not this backend,
  // which may be gone by then.
  if (auto disarm = wire_.disarm)
    eng->set_on_end([disarm](bool asked) {
      if (asked) core::best_effort(disarm);  // each module's switch is in memory
    });
  eng->set_bet_sink(bet_sink());
  if (wire_.browser_probe) eng->set_browser_probe(wire_.browser_probe);
  bj_->watch.set(nullptr);
  if (!eng->is_pp()) {
    // The multi-room watcher the engine starts in its thread; the count
    // board reads it through the facade's own slot.
    auto holder = std::make_shared<std::shared_ptr<blackjack::Watch>>();
    blackjack::BJWatchSeam seam = blackjack::make_watch_seam(*eng, holder);
    auto start = seam.start;
    seam.start = [start, holder, state = bj_.get()]() {
      const int n = start();
      state->watch.set(*holder);
      return n;
    };
    eng->set_watch(std::move(seam));
  }
  bet_sender_start();
  bj_->engine.set(eng);
  return eng->start();
}

bool Backend::bj_stop() {
  auto eng = bj_engine();
  if (eng) eng->stop();
  // A hand that stands is played out with the table's controls: the switch
  // goes off as that engine ends (its end hook), else now.
  if (!eng || !eng->running())
    if (wire_.disarm) core::best_effort([&] { wire_.disarm(); });  // each module's switch is in memory
  return true;
}

nlohmann::json Backend::bj_status() const {
  auto eng = bj_engine();
  if (!eng) return nullptr;
  try {
    return eng->status();
  } catch (...) {
    return nullptr;
  }
}

bool Backend::bj_running() const {
  auto eng = bj_engine();
  return eng && eng->running();
}

bool Backend::bj_finishing() const {
  auto eng = bj_engine();
  return eng && eng->running() && eng->finishing();
}

bool Backend::bj_apply(const nlohmann::json& d) {
  auto eng = bj_engine();
  if (!eng || !eng->running() || !d.is_object()) return false;
  try {
    nlohmann::json keys = nlohmann::json::object();
    for (const char* k : BJ_LIVE_KEYS)
      if (auto it = d.find(k); it != d.end()) keys[k] = *it;
    eng->cfg_update(keys);
    return true;
  } catch (...) {
    return false;
  }
}

bool Backend::bj_take_limits(const nlohmann::json& limits) {
  auto eng = bj_engine();
  if (!eng || !eng->running()) return false;
  eng->cfg_update(limits);
  return true;
}

std::string Backend::bj_currency() {
  try {
    auto driver = bj_driver_mod();
    return driver ? driver->currency() : std::string();
  } catch (...) {
    return "";
  }
}

std::vector<nlohmann::json> Backend::bj_watch_rows() const {
  try {
    auto w = bj_->watch.get();
    if (!w || !bj_engine()) return {};
    nlohmann::json rows = w->rows();
    if (!rows.is_array()) return {};
    return {rows.begin(), rows.end()};
  } catch (...) {
    return {};
  }
}

std::pair<bool, bool> Backend::bj_armed() const {
  try {
    auto adapter = bj_entry_mod();
    if (!adapter) return {false, false};
    bool flag = true;  // Pragmatic arms without a flag file
    if (auto evo = std::dynamic_pointer_cast<blackjack::BjAdapter>(adapter)) flag = evo->flag_present();
    return {adapter->armed(), flag};
  } catch (...) {
    return {false, false};
  }
}

// --- the live watcher's blackjack pass ---

void Backend::bj_watch_pass() {
  auto lobby = lobby_or_throw();
  const bool up = lobby->is_running();
  live_put("chrome_alive", up);
  if (auto eng = bj_engine(); eng && eng->running()) {
    // The engine reads the table every 0.35 s; the page is not read twice.
    nlohmann::json st = eng->st();
    if (!st.is_object()) st = nlohmann::json::object();
    const bool ready = !st.empty();
    live_put("bj", std::move(st));
    live_put("bj_ready", ready);
    return;
  }
  std::optional<nlohmann::json> state;
  if (up)
    if (auto driver = bj_driver_mod()) state = driver->state();
  bj_put_screen(state);
}

bool Backend::bj_screen_now() {
  try {
    if (bj_running()) return true;
    auto lobby = lobby_or_throw();
    std::optional<nlohmann::json> state;
    if (lobby->is_running())
      if (auto driver = bj_driver_mod()) state = driver->state();
    return bj_put_screen(state);
  } catch (...) {
    live_put("bj_ready", false);
    return false;
  }
}

bool Backend::bj_put_screen(const std::optional<nlohmann::json>& state) {
  const bool ready = state && state->is_object() && !jx::text(*state, "kind").empty();
  live_put("bj", state && state->is_object() ? *state : nlohmann::json::object());
  live_put("bj_ready", ready);
  if (!state || !state->is_object()) return ready;
  if (auto bal = core::_num(jx::get(*state, "bal"))) {
    live_put("balance", *bal);
    cas_->balance = *bal;
    casino_.with([](CasinoView& v) {
      v.currency = "USD";
      v.symbol = "$";
    });
  }
  return ready;
}

void Backend::bj_shutdown() {
  auto eng = bj_->engine.with([](auto& e) { return std::move(e); });
  if (eng) eng->stop();
  bj_->entry.stop();
  eng.reset();  // joins the engine thread unless someone else still holds it
  bj_->watch.set(nullptr);
}

}  // namespace brisquel::service
