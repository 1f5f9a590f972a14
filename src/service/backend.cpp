#include "service/backend.h"

#include <cstdio>

#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/sites.h"
#include "core/text.h"
#include "service/api.h"

namespace brisquel::service {

namespace jx = core::jsonx;

Backend::Backend(BackendWiring wiring) : Backend(std::move(wiring), Options{}) {}

Backend::Backend(BackendWiring wiring, Options opt) : wire_(std::move(wiring)), opt_(std::move(opt)) {
  if (!opt_.outbox.clock) opt_.outbox.clock = opt_.clock;
  outbox_ = std::make_unique<BetOutbox>([this] { return token(); }, opt_.outbox);
}

Backend::~Backend() { outbox_->stop(); }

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
  if (!jx::flag(r, "ok")) {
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
  if (!jx::flag(r, "ok")) {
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
  if (jx::flag(r, "ok")) {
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
  return jx::flag(r, "ok");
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

}  // namespace brisquel::service
