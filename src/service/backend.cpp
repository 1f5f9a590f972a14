#include "service/backend.h"

#include <cstdio>

#include <algorithm>
#include <cmath>

#include "core/cfgmap.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/random.h"
#include "core/num.h"
#include "core/sites.h"
#include "core/text.h"
#include "engine/rule_wiring.h"
#include "service/api.h"

namespace brisquel::service {

namespace jx = core::jsonx;

Backend::Backend(BackendWiring wiring) : Backend(std::move(wiring), Options{}) {}

Backend::Backend(BackendWiring wiring, Options opt) : wire_(std::move(wiring)), opt_(std::move(opt)) {
  if (!opt_.outbox.clock) opt_.outbox.clock = opt_.clock;
  outbox_ = std::make_unique<BetOutbox>([this] { return token(); }, opt_.outbox);
  sink_gate_->to = this;
}

Backend::~Backend() {
  // The engine's bet sink and the parking workers reach into this object:
  // both end before any member goes.
  quit_.set();
  std::shared_ptr<engine::Engine> eng;
  {
    std::lock_guard g(m_);
    eng = std::move(engine_);
  }
  if (eng) eng->stop();
  reap_parkers(true);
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
  std::lock_guard g(m_);
  return token_;
}
void Backend::set_token(const std::string& t) {
  std::lock_guard g(m_);
  token_ = t;
}
nlohmann::json Backend::user() const {
  std::lock_guard g(m_);
  return user_;
}
void Backend::set_user(nlohmann::json u) {
  std::lock_guard g(m_);
  user_ = std::move(u);
}
std::string Backend::latest_version() const {
  std::lock_guard g(m_);
  return latest_version_;
}
void Backend::set_latest_version(const std::string& v) {
  std::lock_guard g(m_);
  latest_version_ = v;
}
double Backend::last_ok() const {
  std::lock_guard g(m_);
  return last_ok_;
}
void Backend::set_last_ok(double t) {
  std::lock_guard g(m_);
  last_ok_ = t;
}
std::string Backend::wallet() const {
  std::lock_guard g(m_);
  return wallet_;
}
Backend::CasinoView Backend::casino_view() const {
  std::lock_guard g(m_);
  return casino_;
}
void Backend::set_casino_view(CasinoView v) {
  std::lock_guard g(m_);
  casino_ = std::move(v);
}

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
  std::lock_guard g(m_);
  return site_;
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
    std::lock_guard g(m_);
    site_ = pair;
  }
  if (held_site() != before) {
    // Nothing read on the other site or game may be shown or used.
    std::lock_guard g(m_);
    casino_.chips_seen.clear();
    casino_.chips_cur.clear();
    casino_.currency.clear();
    casino_.symbol.clear();
    casino_.board_rows.clear();
    if (casino_.live && casino_.live->is_object()) {
      nlohmann::json live = *casino_.live;  // replaced whole, never changed in place
      for (const char* k : {"rooms", "lobby_ready", "room_now", "balance", "db_counts"}) live.erase(k);
      casino_.live = std::move(live);
    }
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
  {
    std::lock_guard g(m_);
    user_ = *usr;
    token_ = tok->get<std::string>();
    picks_ = std::move(list);
  }
  if (wire_.set_pick_rules) wire_.set_pick_rules(picks);
  if (const auto* s = jx::get(r, "sites")) take_sites(*s);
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
  {
    std::lock_guard g(m_);
    wallet_ = w;
  }
  api::ApiReply r = api::post("/api/wallet", nlohmann::json{{"token", token()}, {"address", w}}, 6);
  return api::accepted(r);
}

std::vector<nlohmann::json> Backend::get_picks() const {
  std::shared_ptr<const std::vector<nlohmann::json>> p;
  {
    std::lock_guard g(m_);
    p = picks_;
  }
  return *p;
}

// --- bet upload queue ---

void Backend::bet_push(nlohmann::json row) { outbox_->push(std::move(row)); }
void Backend::bet_sender_start() { outbox_->sender_start(); }
bool Backend::bet_send_head(const std::string& tok, double timeout) { return outbox_->send_head(tok, timeout); }

// --- bot control ---

core::Clock& Backend::clk() const { return opt_.clock ? *opt_.clock : core::clock(); }

std::shared_ptr<LobbySide> Backend::lobby_side() const { return wire_.lobby ? wire_.lobby() : nullptr; }
std::shared_ptr<RoomSide> Backend::room_side() const { return wire_.room ? wire_.room() : nullptr; }

std::shared_ptr<engine::Engine> Backend::engine() const {
  std::lock_guard g(m_);
  return engine_;
}
std::optional<std::string> Backend::board_pick() const {
  std::lock_guard g(m_);
  return board_pick_;
}
void Backend::set_board_pick(std::optional<std::string> name) {
  std::lock_guard g(m_);
  board_pick_ = std::move(name);
}
engine::EngineConfig Backend::board_cfg() const {
  std::lock_guard g(m_);
  return board_cfg_;
}
std::string Backend::sess() const {
  std::lock_guard g(m_);
  return sess_;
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

bool Backend::start_locked(engine::EngineConfig cfg, const config::Settings& arm) {
  // An engine still ending may be in the middle of a click: a second engine
  // never runs beside it.
  if (auto old = engine(); old && old->running()) {
    old->stop();
    for (int i = 0; i < 30 && old->running(); ++i) clk().sleep_for(core::Seconds(0.1));
    if (old->running()) {
      bot_running_ = false;
      if (wire_.disarm) wire_.disarm();
      return false;
    }
  }

  if (wire_.configure_run) wire_.configure_run(arm);

  std::string sess = new_sess();
  std::optional<std::string> pick;
  {
    std::lock_guard g(m_);
    board_cfg_ = cfg;
    sess_ = sess;
    arm_ = arm;
    pick = board_pick_;
  }

  std::shared_ptr<engine::Engine> eng =
      wire_.make_engine ? wire_.make_engine(cfg) : std::make_shared<engine::Engine>(std::move(cfg));
  eng->set_record_sess(sess);
  eng->set_bet_sink([gate = sink_gate_](const engine::BetRecord& r) {
    std::lock_guard g(gate->m);
    if (gate->to) gate->to->bet_push(r);
  });
  eng->set_rule_seam(wire_.rule_seam);
  bet_sender_start();
  if (pick) eng->set_user_room(pick);

  std::shared_ptr<engine::Engine> prev;
  {
    // Waits for a lobby call of a parking worker in flight; none begins after
    // this, so the browser is never sent to the lobby under the new engine.
    std::lock_guard park(park_m_);
    ++start_gen_;
    std::lock_guard g(m_);
    prev = std::move(engine_);
    engine_ = eng;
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
  if (wire_.bj_stop) {
    try {
      wire_.bj_stop();
    } catch (...) {
    }
  }
  auto eng = engine();
  if (eng) eng->stop();
  bot_running_ = false;
  if (wire_.disarm) wire_.disarm();
  if (to_lobby) {
    reap_parkers(false);
    std::uint64_t gen = start_gen_.load();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard g(parkers_m_);
    parkers_.push_back({std::thread([this, eng, gen, done] {
                          park(eng, gen);
                          *done = true;
                        }),
                        done});
  }
  return true;
}

void Backend::park(std::shared_ptr<engine::Engine> eng, std::uint64_t gen) {
  auto newer = [&] { return start_gen_.load() != gen || quit_.is_set(); };
  try {
    // An engine still opening a table would enter the room again: wait for
    // its end first.
    for (int i = 0; i < 120 && eng && eng->running(); ++i) {
      if (newer() || clk().sleep_for(core::Seconds(0.5), &quit_)) return;
    }
    eng.reset();
    if (newer() || clk().sleep_for(core::Seconds(1.0), &quit_)) return;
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

void Backend::reap_parkers(bool all) {
  std::vector<Parker> ending;
  {
    std::lock_guard g(parkers_m_);
    for (auto it = parkers_.begin(); it != parkers_.end();) {
      if (all || it->done->load()) {
        ending.push_back(std::move(*it));
        it = parkers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& p : ending)
    if (p.thread.joinable()) p.thread.join();
}

bool Backend::pause_bot() {
  auto eng = engine();
  return eng ? eng->toggle_pause() : false;
}

bool Backend::restart_bot() {
  std::lock_guard ctl(ctl_m_);
  auto eng = engine();
  // The running configuration, with every change handed over while it ran.
  engine::EngineConfig kept = eng ? eng->cfg_snapshot() : nlohmann::json::object();
  if (!kept.is_object()) kept = nlohmann::json::object();
  if (!kept.contains("martin_steps") || kept["martin_steps"].is_null()) kept["martin_steps"] = 5;
  config::Settings arm;
  {
    std::lock_guard g(m_);
    arm = arm_;
  }
  stop_locked(true);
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

namespace {

// A status or configuration value as a number; `def` when absent, null or no
// number.
double num_or(const nlohmann::json& m, const char* key, double def) {
  const auto* v = jx::get(m, key);
  if (!v || v->is_null()) return def;
  auto d = jx::as_num(*v);
  return d ? *d : def;
}

// Like num_or, and also `def` for 0 (an "empty" value).
double num_nz(const nlohmann::json& m, const char* key, double def) {
  double d = num_or(m, key, def);
  return d != 0 ? d : def;
}

std::int64_t whole_or(const nlohmann::json& m, const char* key, std::int64_t def) {
  const auto* v = jx::get(m, key);
  if (!v || v->is_null()) return def;
  auto w = jx::as_whole(*v);
  return w ? *w : def;
}

}  // namespace

RunStatus Backend::get_status() const {
  auto eng = engine();
  if (!eng) {
    return RunStatus{{"running", false},  {"paused", false}, {"room", "-"},      {"step", 1},
                     {"steps_total", 1},  {"count", 0},      {"start_balance", 0}, {"pnl", 0},
                     {"current", 0},      {"wins", 0},       {"losses", 0},      {"events", nlohmann::json::array()},
                     {"event_total", 0},  {"phase", "IDLE"}};
  }
  const engine::EngineStatus st = eng->status();
  const engine::EngineConfig cfg = eng->cfg_snapshot();
  const double scale = num_nz(st, "lim_scale", 1.0);
  auto scaled = [&](const char* key) { return num_or(cfg, key, 0) * scale; };
  auto or_null = [](const nlohmann::json& m, const char* key) {
    const auto* v = jx::get(m, key);
    return v ? *v : nlohmann::json();
  };

  RunStatus r = RunStatus::object();
  r["running"] = eng->running();
  r["paused"] = jx::flag(st, "paused");
  std::string room = jx::text(st, "room");
  r["room"] = room.empty() ? "-" : room;
  r["phase"] = jx::text(st, "phase");
  r["step"] = whole_or(st, "step", 1);
  r["steps_total"] = std::max<std::int64_t>(1, whole_or(cfg, "martin_steps", 1));
  r["count"] = whole_or(st, "count", 0);
  r["wins"] = whole_or(st, "wins", 0);
  r["losses"] = whole_or(st, "losses", 0);
  r["tp_amt"] = scaled("tp_amt");
  r["tr_arm_amt"] = scaled("tr_arm_amt");
  r["tr_back_amt"] = scaled("tr_back_amt");
  r["sl_amt"] = scaled("sl_amt");
  r["halted"] = jx::flag(st, "halted");
  r["rec_need"] = num_or(st, "rec_need", 0);
  r["rec_mult"] = num_nz(st, "rec_mult", 1);
  r["rec_on"] = jx::flag(st, "rec_on");
  r["rec_cfg_mult"] = num_nz(st, "rec_cfg_mult", 1);
  r["rec_also_profit"] = jx::flag(st, "rec_also_profit");
  r["resume_left"] = whole_or(st, "resume_left", 0);
  r["resume_kind"] = or_null(st, "resume_kind");
  r["wait_secs"] = whole_or(st, "wait_secs", 0);
  r["rnd_seq"] = jx::text(st, "rnd_seq");
  r["rnd_pos"] = whole_or(st, "rnd_pos", -1);
  r["sched_start"] = jx::text(cfg, "sched_start");
  r["tp_pct"] = num_or(cfg, "tp_pct", 0);
  r["sl_pct"] = num_or(cfg, "sl_pct", 0);
  r["peak_pnl"] = num_or(st, "peak_pnl", 0);
  r["tr_armed"] = jx::flag(st, "tr_armed");
  const double start = num_or(st, "start_balance", 0);
  const double pnl = num_or(st, "pnl", 0);
  r["start_balance"] = start;
  r["pnl"] = pnl;
  const auto* bal = jx::get(st, "balance");
  r["current"] = bal && !bal->is_null() ? num_or(st, "balance", 0) : start + pnl;
  r["next_bet"] = num_or(st, "next_bet", 0);
  const auto* evs = jx::get(st, "events");
  r["events"] = evs && evs->is_array() ? *evs : nlohmann::json::array();
  r["event_total"] = whole_or(st, "event_total", 0);
  r["error"] = or_null(st, "error");
  return r;
}

bool Backend::set_step(const nlohmann::json& n) {
  auto eng = engine();
  if (!eng) return false;
  try {
    auto want = n.is_boolean() ? std::nullopt : jx::as_whole(n);
    if (!want) return false;
    std::int64_t steps = whole_or(eng->cfg_snapshot(), "martin_steps", 1);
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
    if (!room || !room->in_room()) return PlaceBetResult{false, 0, NOT_IN_ROOM};
    // Whatever provider answers, a stake that is no number never reaches it.
    if (!std::isfinite(amount)) return PlaceBetResult{false, 0, BAD_STAKE};
    PlaceBetResult r = room->place_bet(full, amount, nullptr, false, std::nullopt);
    if (r.ok && r.placed > 0) {
      if (auto eng = engine())
        eng->_say("", "manual", {{"side", full}, {"amount", static_cast<std::int64_t>(std::trunc(r.placed))}});
    }
    return r;
  } catch (const std::exception& e) {
    return PlaceBetResult{false, 0, core::utf8_cut(e.what(), 80)};
  } catch (...) {
    return PlaceBetResult{false, 0, "error"};
  }
}

}  // namespace brisquel::service
