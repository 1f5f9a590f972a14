#include "service/backend.h"

#include <cstdio>

#include <algorithm>
#include <cmath>

#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/cfgmap.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/random.h"
#include "core/num.h"
#include "core/sites.h"
#include "core/text.h"
#include "engine/rule_seam.h"
#include "service/api.h"
#include "service/bj_state.h"
#include "service/casino_state.h"
#include "service/service_state.h"

namespace brisquel::service {

namespace jx = core::jsonx;

Backend::Backend(BackendWiring wiring) : Backend(std::move(wiring), Options{}) {}

Backend::Backend(BackendWiring wiring, Options opt) : wire_(std::move(wiring)), opt_(std::move(opt)) {
  if (!opt_.outbox.clock) opt_.outbox.clock = opt_.clock;
  outbox_ = std::make_unique<BetOutbox>([this] { return token(); }, opt_.outbox);
  sink_gate_->to = this;
  report_gate_->to = this;
  svc_ = std::make_unique<ServiceState>(opt_.clock);
  svc_->ws = std::make_unique<ServiceSocket>(ServiceSocket::Hooks{
      [this] { return token(); }, [this](const nlohmann::json& f) { ws_frame(f); }, opt_.clock});
  // The DB provider reports new casino addresses through this gate, which
  // the destructor closes.
  site_adapter::set_reporter([gate = report_gate_](const std::string& site, const std::string& url, bool verified,
                                                   const nlohmann::json& fingerprint) -> nlohmann::json {
    std::lock_guard g(gate->m);
    if (!gate->to) return {{"ok", false}, {"reason", "session_lost"}};
    return gate->to->report_site_url(site, url, verified, fingerprint);
  });
  // The service loop's casino calls: this backend's own unless wired.
  if (!wire_.set_fav_only) wire_.set_fav_only = [this](bool on) { set_fav_only(on); };
  if (!wire_.get_rooms) wire_.get_rooms = [this] { return get_rooms(); };
  if (!wire_.game_currency_seen) wire_.game_currency_seen = [this] { return game_currency_seen(); };
  // The blackjack facade is this backend's own unless wired.
  bj_ = std::make_unique<BjState>(opt_.clock);
  if (!wire_.bj_stop) wire_.bj_stop = [this] {
    if (bj_engine()) bj_stop();  // stop_bot disarms by itself
  };
  if (!wire_.bj_take_limits) wire_.bj_take_limits = [this](const nlohmann::json& l) { return bj_take_limits(l); };
  if (!wire_.bj_watch_pass) wire_.bj_watch_pass = [this] { bj_watch_pass(); };
  cas_ = std::make_unique<CasinoState>(opt_.clock);
  start_casino();
}

Backend::~Backend() {
  // No bet goes down from here on: the engines are told before the slower
  // parts end (the window waited already for a hand that stood).
  if (auto eng = bj_engine()) eng->stop();
  if (auto eng = engine()) eng->stop();
  // The casino workers and the board loop call into the service side and
  // the engine: they end first.
  stop_casino();
  // The blackjack engine and entry worker reach into the casino side and the
  // bet queue: they end next.
  bj_shutdown();
  // The service loop, the socket and team calls reach into every part of
  // this object: they end first.
  {
    std::lock_guard g(report_gate_->m);  // waits for a report in flight
    report_gate_->to = nullptr;
  }
  svc_->closing = true;  // no team call starts after this
  svc_->loop.stop();
  svc_->ws.reset();
  svc_->calls.stop();
  // The engine's bet sink and the parking workers reach into this object:
  // both end before any member goes.
  quit_.set();
  std::shared_ptr<engine::Engine> eng = engine_.with([](auto& e) { return std::move(e); });
  if (eng) eng->stop();
  parker_.stop();
  eng.reset();  // joins the engine thread unless someone else still holds it
  // Closed only now, so a bet the engine settled while it was stopping still
  // reaches the queue; an engine someone else keeps alive settles into nothing.
  {
    std::lock_guard g(sink_gate_->m);  // waits for a push in flight
    sink_gate_->to = nullptr;
  }
  outbox_->stop();
}

// --- shared fields ---

std::string Backend::token() const {
  return session_.with([](const Session& s) { return s.token; });
}
void Backend::set_token(const std::string& t) {
  session_.with([&](Session& s) {
    s.token = t;
    // Signed out: no user record is left for the window to show.
    if (t.empty()) s.user = nullptr;
  });
  // Signed out, the browser is not ours to move until a sign-in chooses a
  // game again. The dispatch keeps the last game, so the other game's lobby
  // stays barred meanwhile.
  if (t.empty()) cas_->game_chosen = false;
  else {
    svc_->contact_at = clk().now();  // a sign-in is a word from the service
    svc_->team_gap = true;           // but what waited for this user before it was not seen
  }
  svc_->ws->token_changed();
}
nlohmann::json Backend::user() const {
  return session_.with([](const Session& s) { return s.user; });
}
void Backend::set_user(nlohmann::json u) {
  session_.with([&](Session& s) { s.user = std::move(u); });
}
std::string Backend::latest_version() const { return latest_version_.get(); }
void Backend::set_latest_version(const std::string& v) { latest_version_.set(v); }
double Backend::last_ok() const { return last_ok_.get(); }
void Backend::set_last_ok(double t) { last_ok_.set(t); }
std::string Backend::wallet() const { return wallet_.get(); }
Backend::CasinoView Backend::casino_view() const { return casino_.get(); }
void Backend::set_casino_view(CasinoView v) { casino_.set(std::move(v)); }

void Backend::take_sites(const nlohmann::json& data) {
  if (!data.is_object()) return;
  try {
    sites::apply_server_urls(data);
  } catch (...) {
    // The catalogue keeps its previous lists.
  }
}

// --- site ---

std::pair<std::string, std::string> Backend::held_site() {
  if (wire_.current_site) return wire_.current_site();
  return site_.get();
}

std::string Backend::set_site(const std::string& site, const std::string& game) {
  auto before = held_site();
  std::string provider;
  if (wire_.set_site) {
    provider = wire_.set_site(site, game);
  } else {
    auto pair = sites::normalize(site, game);
    auto entry = sites::get(pair.first, pair.second);
    provider = entry ? entry->provider : "evolution";
    site_.set(pair);
  }
  cas_->game_chosen = true;
  if (held_site() != before) {
    // Nothing read on the other site or game may be shown or used.
    casino_.with([](CasinoView& seen) {
      seen.chips_seen.clear();
      seen.chips_cur.clear();
      seen.currency.clear();
      seen.symbol.clear();
      seen.board_rows.clear();
      if (seen.live && seen.live->is_object()) {
        nlohmann::json live = *seen.live;  // replaced whole, never changed in place
        for (const char* k : {"rooms", "lobby_ready", "room_now", "balance", "db_counts"}) live.erase(k);
        seen.live = std::move(live);
      }
    });
  }
  return provider;
}

bool Backend::is_db() {
  if (wire_.is_db) return wire_.is_db();
  auto pair = held_site();
  auto entry = sites::get(pair.first, pair.second);
  return entry && entry->provider == "db";
}

// --- sign-in ---

LoginResult Backend::login(const std::string& user_id, const std::string& pw) {
  LoginResult res;
  if (user_id.empty() || pw.empty()) {
    res.reason = "empty";
    return res;
  }
  api::ApiReply r =
      api::post("/api/login", nlohmann::json{{"user_id", user_id}, {"pw", pw}, {"ver", std::string(config::VERSION)}},
                6);
  res.latest_version = jx::text(r, "latest_version");
  if (!api::accepted(r)) {
    res.reason = jx::text(r, "reason");
    if (res.reason.empty()) res.reason = "bad_login";
    return res;
  }
  const auto* tok = jx::get(r, "token");
  const auto* usr = jx::get(r, "user");
  if (!tok || !tok->is_string() || tok->get_ref<const std::string&>().empty() || !usr || !usr->is_object() ||
      jx::text(*usr, "user_id").empty()) {
    // A success without a session is none: stay signed out.
    res.reason = "bad_reply";
    return res;
  }
  nlohmann::json picks = nlohmann::json::array();
  if (const auto* p = jx::get(r, "picks"); p && p->is_array()) picks = *p;
  auto list = std::make_shared<std::vector<nlohmann::json>>(picks.begin(), picks.end());
  session_.set(Session{tok->get<std::string>(), *usr, std::move(list)});
  if (wire_.set_pick_rules) wire_.set_pick_rules(picks);
  if (const auto* s = jx::get(r, "sites")) take_sites(*s);
  // Records an earlier run left in the outbox go out now, not only once a
  // run starts.
  bet_sender_start();
  res.ok = true;
  res.user_id = jx::text(*usr, "user_id");
  res.server = *usr;
  return res;
}

SignupResult Backend::signup(const std::string& user_id, const std::string& pw, const std::string& email,
                             const std::string& ref_code) {
  SignupResult res;
  api::ApiReply r = api::post(
      "/api/signup", nlohmann::json{{"user_id", user_id}, {"pw", pw}, {"email", email}, {"ref_code", ref_code}}, 6);
  if (!api::accepted(r)) {
    res.reason = jx::text(r, "reason");
    if (res.reason.empty()) res.reason = "error";
    return res;
  }
  res.ok = true;
  res.user_id = jx::text(r, "user_id");
  if (res.user_id.empty()) res.user_id = user_id;
  if (const auto* no = jx::get(r, "no"); no && !no->is_null()) res.no = *no;
  if (!ref_code.empty()) res.ref_used = ref_code;
  return res;
}

std::string Backend::make_ref_code(std::int64_t user_no) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "n%04lld", static_cast<long long>(user_no));
  return buf;
}

std::string Backend::make_ref_code(std::string_view user_no) {
  auto n = core::parse_integer(user_no);
  return n ? make_ref_code(static_cast<std::int64_t>(*n)) : std::string();
}

bool Backend::check_ref_code(std::string_view code) {
  std::string c = core::lower_ascii(core::trim(code));
  if (c.size() < 5 || c[0] != 'n') return false;
  for (std::size_t i = 1; i < c.size(); ++i)
    if (c[i] < '0' || c[i] > '9') return false;
  return true;
}

std::int64_t Backend::user_no(std::string_view user_id) {
  std::u32string cps = core::utf8_decode(user_id.empty() ? std::string_view("user") : user_id);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) sum = (sum + static_cast<std::int64_t>(cps[i]) * (i + 1)) % 9999;
  return sum % 9999 + 1;
}

ReferralInfo Backend::get_referral(const std::string& user_id) {
  ReferralInfo info;
  api::ApiReply r = api::post("/api/referral", nlohmann::json{{"token", token()}}, 6);
  if (api::accepted(r)) {
    info.code = jx::text(r, "ref_code");
    if (const auto* no = jx::get(r, "no")) info.no = *no;
    info.count = jx::whole(r, "count", 0);
    info.earned = jx::num(r, "earned", 0);
    info.rate = jx::num(r, "rate", REFERRAL_RATE);
    info.wallet = jx::text(r, "payout_wallet");
    return info;
  }
  std::int64_t no = user_no(user_id);
  info.no = no;
  info.code = make_ref_code(no);
  info.rate = REFERRAL_RATE;
  info.wallet = wallet();
  return info;
}

bool Backend::set_payout_wallet(const std::string& addr) {
  std::string w = core::trim(addr);
  wallet_.set(w);
  api::ApiReply r = api::post("/api/wallet", nlohmann::json{{"token", token()}, {"address", w}}, 6);
  return api::accepted(r);
}

std::vector<nlohmann::json> Backend::get_picks() const {
  auto picks = session_.with([](const Session& s) { return s.picks; });
  return *picks;
}

// --- bet upload queue ---

bool Backend::bet_push(nlohmann::json row) { return outbox_->push(std::move(row)); }
core::BetSink Backend::bet_sink() const {
  return [gate = sink_gate_](const core::BetRecord& r) {
    std::lock_guard g(gate->m);
    return gate->to && gate->to->bet_push(r);
  };
}
void Backend::bet_sender_start() { outbox_->sender_start(); }
BetsWaiting Backend::bets_waiting() const { return {outbox_->waiting(), outbox_->failures() > 0}; }
bool Backend::bet_send_head(const std::string& tok, double timeout) { return outbox_->send_head(tok, timeout); }

// --- bot control ---

core::Clock& Backend::clk() const { return opt_.clock ? *opt_.clock : core::clock(); }

std::shared_ptr<LobbySide> Backend::lobby_side() const { return wire_.lobby ? wire_.lobby() : nullptr; }
std::shared_ptr<RoomSide> Backend::room_side() const { return wire_.room ? wire_.room() : nullptr; }

std::shared_ptr<engine::Engine> Backend::engine() const { return engine_.get(); }
std::optional<std::string> Backend::board_pick() const { return board_pick_.get(); }
void Backend::set_board_pick(std::optional<std::string> name) { board_pick_.set(std::move(name)); }
engine::EngineConfig Backend::board_cfg() const {
  return last_start_.with([](const LastStart& s) { return s.board_cfg; });
}
std::string Backend::sess() const {
  return last_start_.with([](const LastStart& s) { return s.sess; });
}

// The first 12 digits of a random version-4 UUID are all random digits.
std::string Backend::new_sess() { return core::random().hex(12); }

bool Backend::is_bj() {
  if (wire_.is_bj) return wire_.is_bj();
  auto pair = held_site();
  auto entry = sites::get(pair.first, pair.second);
  return entry && entry->kind == "blackjack";
}

bool Backend::start_bot(int steps_total, const std::optional<config::Settings>& cfg) {
  std::lock_guard ctl(ctl_m_);
  config::Settings s = cfg && cfg->is_object() ? *cfg : config::Settings::object();
  engine::EngineConfig map = engine::engine_config(cfgmap::build(s));
  if (!map.contains("martin_steps") || map["martin_steps"].is_null()) map["martin_steps"] = steps_total;
  return start_locked(std::move(map), s);
}

namespace {
constexpr double START_WAIT_S = 3.0;  // how long a start waits for the last engine to end
// How long a restart waits for a hand that stood at its stop: the result's
// own wait (90 s) and the booking after it.
constexpr double FINISH_WAIT_S = 120.0;
}  // namespace

bool Backend::ended_within(const engine::Engine& eng, double seconds) {
  const int looks = static_cast<int>(std::lround(seconds / 0.1));
  for (int i = 0; i < looks && eng.running() && !quit_.is_set(); ++i) clk().sleep_for(core::Seconds(0.1), &quit_);
  return !eng.running();
}

bool Backend::start_locked(engine::EngineConfig cfg, const config::Settings& arm) {
  // An engine still ending may be in the middle of a click or finishing the
  // hand that stood at its stop: a second engine never runs beside it. It
  // keeps its table and its arming (its stop disarmed already); its parking
  // goes on once it has ended.
  if (auto old = engine(); old && old->running()) {
    old->stop();
    if (!ended_within(*old, START_WAIT_S)) {
      bot_running_ = false;
      return false;
    }
  }

  if (wire_.configure_run) wire_.configure_run(arm);

  // The last run's final P&L reaches the team tally before the new run
  // takes its place: a hand that stood at a stop and was booked during this
  // wait is counted, though no report went out between.
  if (engine()) core::best_effort([&] { team_tally_step(status(), true); });

  std::string sess = new_sess();
  last_start_.set(LastStart{cfg, sess, arm});
  std::optional<std::string> pick = board_pick();

  std::shared_ptr<engine::Engine> eng =
      wire_.make_engine ? wire_.make_engine(cfg) : std::make_shared<engine::Engine>(std::move(cfg));
  eng->set_record_sess(sess);
  eng->set_bet_sink(bet_sink());
  eng->set_rule_seam(wire_.rule_seam);
  if (wire_.browser_probe) eng->set_browser_probe(wire_.browser_probe);
  bet_sender_start();
  if (pick) eng->set_user_room(pick);

  std::shared_ptr<engine::Engine> prev;
  {
    // Waits for a lobby call of a parking worker in flight; none begins after
    // this, so the browser is never sent to the lobby under the new engine.
    std::lock_guard park(park_m_);
    parker_.next();
    prev = engine_.with([&](auto& current) { return std::exchange(current, eng); });
  }
  bool ok = eng->start();
  bot_running_ = ok;
  return ok;
}

bool Backend::stop_bot(bool to_lobby) {
  std::lock_guard ctl(ctl_m_);
  return stop_locked(to_lobby);
}

bool Backend::stop_locked(bool to_lobby) {
  ++stops_;
  if (wire_.bj_stop) {
    try {
      wire_.bj_stop();
    } catch (...) {
    }
  }
  auto eng = engine();
  if (eng) eng->stop();
  bot_running_ = false;
  // A blackjack hand still played out needs the table's controls: its
  // engine's end disarms (sign-out and close stop through here too).
  if (wire_.disarm && !bj_running()) wire_.disarm();
  // The baccarat lobby is the place to park after a baccarat run only: on
  // blackjack it would send the table's own tab, a stake maybe standing in
  // it, to a fresh lobby launch.
  bool bj = false;
  core::best_effort([&] { bj = is_bj(); });  // unknown game: a baccarat stop
  if (to_lobby && !bj) {
    parker_.start([this, eng](const core::Worker::Run& run) { park(eng, run); });
  }
  return true;
}

void Backend::park(std::shared_ptr<engine::Engine> eng, const core::Worker::Run& run) {
  auto newer = [&] { return !run.current(); };
  // A newer parking or the program's end cuts the browser calls in flight
  // short: with a browser that does not answer, the lobby's own waits would
  // hold a closing program for minutes.
  const core::CallBudgetScope budget(
      [&run] { return run.current() ? std::nullopt : std::optional<double>(0.0); });
  try {
    // An engine still opening a table would enter the room again: wait for
    // its end first.
    for (int i = 0; i < 120 && eng && eng->running(); ++i) {
      if (newer() || run.sleep(core::Seconds(0.5))) return;
    }
    eng.reset();
    if (newer() || run.sleep(core::Seconds(1.0))) return;
    auto lobby = lobby_side();
    if (!lobby) return;
    const std::function<void()> steps[] = {
        [&] { lobby->goto_lobby(45); },
        [&] { lobby->close_pip(3); },
        [&] { lobby->board_open(); },
    };
    for (const auto& step : steps) {
      std::lock_guard park(park_m_);
      if (newer()) return;
      try {
        step();
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

bool Backend::pause_bot() {
  auto eng = engine();
  return eng ? eng->toggle_pause() : false;
}

bool Backend::restart_bot() {
  std::unique_lock ctl(ctl_m_);
  auto eng = engine();
  // The running configuration, with every change handed over while it ran.
  engine::EngineConfig kept = eng ? eng->cfg_snapshot() : nlohmann::json::object();
  if (!kept.is_object()) kept = nlohmann::json::object();
  if (!kept.contains("martin_steps") || kept["martin_steps"].is_null()) kept["martin_steps"] = 5;
  config::Settings arm = last_start_.with([](const LastStart& s) { return s.arm; });
  stop_locked(true);
  if (eng && eng->running()) {
    // A hand that stood at the stop is played out at its table before the
    // table is left. A stop or close meanwhile is not held up by the wait,
    // and no run starts after it.
    const std::uint64_t stops = stops_;
    ctl.unlock();
    const bool ended = ended_within(*eng, FINISH_WAIT_S);
    ctl.lock();
    if (!ended || stops_ != stops || engine() != eng) return false;
  }
  if (auto room = room_side()) {
    try {
      room->leave();
    } catch (...) {
    }
  }
  clk().sleep_for(core::Seconds(2.0), &quit_);
  if (quit_.is_set()) return false;
  return start_locked(std::move(kept), arm);
}

std::optional<engine::EngineStatus> Backend::bot_status() const {
  auto eng = engine();
  if (!eng) return std::nullopt;
  return eng->status();
}

std::optional<double> Backend::engine_start_balance() const {
  auto st = bot_status();
  if (!st) return std::nullopt;
  const auto* start = jx::get(*st, "start_balance");
  return start ? jx::as_num(*start) : std::nullopt;
}

RunStatus Backend::status() const {
  auto eng = engine();
  if (!eng) return RunStatus{};
  const engine::EngineStatus st = eng->status();
  const engine::EngineConfig cfg = eng->cfg_snapshot();
  RunStatus s = RunStatus::from_engine(st, cfg, eng->running());
  s.finishing = s.running && eng->finishing();
  if (s.finishing) s.finish_left = eng->finish_left();
  return s;
}

bool Backend::set_step(const nlohmann::json& n) {
  auto eng = engine();
  if (!eng) return false;
  try {
    auto want = n.is_boolean() ? std::nullopt : jx::as_whole(n);
    if (!want) return false;
    std::int64_t steps = jx::whole(eng->cfg_snapshot(), "martin_steps", 1);
    if (steps < 1) steps = 1;
    eng->set_step(std::clamp<std::int64_t>(*want, 1, steps));
    return true;
  } catch (...) {
    return false;
  }
}

PlaceBetResult Backend::manual_bet(const std::string& side, double amount) {
  std::string full = side;
  if (!side.empty()) {
    switch (side[0]) {
      case 'p': case 'P': full = "Player"; break;
      case 'b': case 'B': full = "Banker"; break;
      case 't': case 'T': full = "Tie"; break;
      default: break;
    }
  }
  try {
    auto room = room_side();
    if (!room || !room->in_room()) return PlaceBetResult{false, 0, NOT_IN_ROOM, {"not_at_table"}};
    // Whatever provider answers, a stake that is no number never reaches it.
    if (!std::isfinite(amount)) return PlaceBetResult{false, 0, BAD_STAKE, {"bad_amount"}};
    PlaceBetResult r = room->place_bet(full, amount, nullptr, false, std::nullopt);
    if (r.ok && r.placed > 0) {
      if (auto eng = engine())
        eng->_say("", "manual", {{"side", full}, {"amount", static_cast<std::int64_t>(std::trunc(r.placed))}});
    }
    return r;
  } catch (const std::exception& e) {
    return PlaceBetResult{false, 0, core::utf8_cut(e.what(), 80), {}};
  } catch (...) {
    return PlaceBetResult{false, 0, "error", {}};
  }
}

}  // namespace brisquel::service
