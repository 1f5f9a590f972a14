/*
 * Turns the lobby, room, bet and balance records into JSON and back, and routes each call to the
 * provider that the current site and game select. set_site stores the choice in g_state, while
 * g_wiring holds the sides, adapters and blackjack modules per provider; each has its own mutex,
 * and the two are never held together. CH() and RC() hand out stateless dispatchers that look the
 * provider up again on each call. A call that a side does not implement ends in missing(), which
 * logs it once or, for an unwired Evolution side, throws. The expected order is set_evolution and
 * the other setters, then set_site, then configure_run to arm, and disarm to stop.
 */
#include "core/site_adapter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/best_effort.h"
#include "core/chips_log.h"
#include "core/jsonx.h"
#include "core/road.h"
#include "core/sites.h"

namespace brisquel {

namespace jx = core::jsonx;
using json = nlohmann::json;

// ---- records ----

namespace {

// An empty optional becomes JSON null, so the key stays in the object. Fields that should vanish
// when unset are added by a separate if in the to_json functions instead.
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json();
}

// A missing key and an explicit null both give nullopt. Other values go through jx::as_num, which
// may itself yield nothing.
std::optional<double> opt_num(const json& j, std::string_view key) {
  const json* v = jx::get(j, key);
  if (!v || v->is_null()) return std::nullopt;
  return jx::as_num(*v);
}

std::optional<std::string> opt_text(const json& j, std::string_view key) {
  const json* v = jx::get(j, key);
  if (!v || v->is_null()) return std::nullopt;
  return jx::as_text(*v);
}

// Writes one single-character string per bead, so "BPT" becomes ["B","P","T"]; an empty road gives
// an empty array, not null.
json road_json(const std::string& road) {
  json a = json::array();
  for (char c : road) a.push_back(std::string(1, c));
  return a;
}

// A null pointer means the key was absent and yields an empty road.
std::string road_of(const json* v) { return v ? core::bead_cells(*v) : std::string(); }

// Provider fields first, then the common ones over them.
json with_extra(const json& extra, json common) {
  // An extra that is not an object, such as null in a fresh record, counts as empty. On a clash
  // the common value wins even when it is null, so a leftover provider field can't mask a cleared
  // one.
  json out = extra.is_object() ? extra : json::object();
  for (auto it = common.begin(); it != common.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Collects the keys not named in common, which lets provider fields survive a read and a write. A
// non-object input yields an empty object.
json extra_of(const json& j, std::initializer_list<const char*> common) {
  json out = json::object();
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* k : common) known = known || it.key() == k;
    if (!known) out[it.key()] = it.value();
  }
  return out;
}

}  // namespace

void to_json(json& j, const LobbyRow& r) {
  json c = {{"name", r.name}, {"seq", road_json(r.seq)}, {"fav", r.fav}, {"min_bet", r.min_bet},
            {"vis", r.vis},   {"age", opt(r.age)},        {"since", opt(r.since)}};
  // Unlike age and since, an unset max_bet leaves the key out altogether instead of writing null.
  if (r.max_bet) c["max_bet"] = *r.max_bet;
  j = with_extra(r.extra, std::move(c));
}

void from_json(const json& j, LobbyRow& r) {
  // Starts from a blank row so that a reused object keeps nothing from an earlier read.
  r = LobbyRow{};
  r.name = jx::text(j, "name");
  r.seq = road_of(jx::get(j, "seq"));
  r.fav = jx::flag(j, "fav");
  r.min_bet = jx::num(j, "min_bet", 0.0);
  r.max_bet = opt_num(j, "max_bet");
  // A row without this key counts as visible.
  r.vis = jx::flag(j, "vis", true);
  r.age = opt_num(j, "age");
  r.since = opt_num(j, "since");
  // The list has to name every key that to_json writes. If max_bet were missing here, its old
  // value would sit in extra and reappear on the next write after r.max_bet had been cleared.
  r.extra = extra_of(j, {"name", "seq", "fav", "min_bet", "max_bet", "vis", "age", "since"});
}

void to_json(json& j, const RoomState& r) {
  json chips = json::array();
  for (const auto& c : r.chips) {
    json one = {{"label", c.label}, {"x", c.x}, {"y", c.y}};
    // The key appears only on chips that are in a spot.
    if (c.in_spot) one["in_spot"] = true;
    chips.push_back(std::move(one));
  }
  json spots = json::object();
  // Keyed by side, with one point per side, for example {"P": {"x": 10, "y": 20}}.
  for (const auto& [side, p] : r.spots) spots[side] = {{"x", p.x}, {"y", p.y}};
  j = with_extra(r.extra, {{"view", opt(r.view)},
                           {"status", opt(r.status)},
                           {"balance_text", opt(r.balance_text)},
                           {"balance", opt(r.balance)},
                           {"total_bet", opt(r.total_bet)},
                           {"bead", road_json(r.bead)},
                           {"chips", chips},
                           {"spots", spots},
                           {"bet_open", r.bet_open},
                           {"banker_six", r.banker_six}});
  // Added after the merge, because an empty map must leave the key out rather than write an empty
  // object.
  if (!r.spot_money.empty()) j["spot_money"] = r.spot_money;
}

void from_json(const json& j, RoomState& r) {
  r = RoomState{};
  r.view = opt_text(j, "view");
  r.status = opt_text(j, "status");
  r.balance_text = opt_text(j, "balance_text");
  r.balance = opt_num(j, "balance");
  r.total_bet = opt_num(j, "total_bet");
  r.bead = road_of(jx::get(j, "bead"));
  // A chips value that is not an array is ignored, and so are elements that are not objects; one
  // malformed chip does not cost the rest. Coordinates that are missing become 0.
  if (const json* chips = jx::get(j, "chips"); chips && chips->is_array())
    for (const auto& c : *chips)
      if (c.is_object())
        r.chips.push_back({jx::text(c, "label"), static_cast<int>(jx::whole(c, "x", 0)),
                           static_cast<int>(jx::whole(c, "y", 0)), jx::flag(c, "in_spot")});
  if (const json* spots = jx::get(j, "spots"); spots && spots->is_object())
    for (auto it = spots->begin(); it != spots->end(); ++it)
      if (it.value().is_object())
        r.spots[it.key()] = {static_cast<int>(jx::whole(it.value(), "x", 0)),
                             static_cast<int>(jx::whole(it.value(), "y", 0))};
  r.bet_open = jx::flag(j, "bet_open");
  // Entries that don't read as whole numbers are dropped, so the result can be shorter than the
  // input array.
  if (const json* six = jx::get(j, "banker_six"); six && six->is_array())
    for (const auto& x : *six)
      if (auto w = jx::as_whole(x)) r.banker_six.push_back(static_cast<int>(*w));
  // Non-finite amounts are dropped: they would upset later sums, and nlohmann writes them out as
  // null.
  if (const json* money = jx::get(j, "spot_money"); money && money->is_object())
    for (auto it = money->begin(); it != money->end(); ++it)
      if (auto v = jx::as_num(it.value()); v && std::isfinite(*v)) r.spot_money[it.key()] = *v;
  r.extra = extra_of(j, {"view", "status", "balance_text", "balance", "total_bet", "bead", "chips", "spots",
                         "spot_money", "bet_open", "banker_six"});
}

void to_json(json& j, const PlaceBetResult& r) {
  j = {{"ok", r.ok}, {"placed", r.placed}, {"message", r.message}};
  // The reason is written only when it carries a code, so a plain result has just ok, placed and
  // message.
  if (r.rc.has_code()) j["rc"] = r.rc.to_json();
}

void from_json(const json& j, PlaceBetResult& r) {
  r.ok = jx::flag(j, "ok");
  r.placed = jx::num(j, "placed", 0.0);
  r.message = jx::text(j, "message");
  if (const json* rc = jx::get(j, "rc")) r.rc = core::Reason::from_json(*rc);
}

// Splits at the first tab: "all\tRoom 1" gives view "all" and pick "Room 1", and later tabs stay
// in pick. Without a tab the whole text is the view and pick is empty. A leading tab leaves the
// view empty, which is read as "all". Empty text means that nothing was drawn.
BoardReply BoardReply::parse(const std::string& text) {
  BoardReply r;
  if (text.empty()) {
    r.drawn = false;
    return r;
  }
  auto tab = text.find('\t');
  r.view = text.substr(0, tab);
  if (r.view.empty()) r.view = "all";
  r.pick = tab == std::string::npos ? "" : text.substr(tab + 1);
  return r;
}

// The reverse of parse. A reply that was not drawn becomes the empty string, which parse turns
// back into drawn = false; a drawn reply always contains the tab, so the two can't be confused.
std::string BoardReply::text() const { return drawn ? view + "\t" + pick : std::string(); }

void to_json(json& j, const BoardReply& r) { j = r.text(); }

// Anything but a JSON string is parsed as empty text and therefore gives a reply that was not
// drawn.
void from_json(const json& j, BoardReply& r) { r = BoardReply::parse(j.is_string() ? j.get<std::string>() : ""); }

void to_json(json& j, const GameBalance& r) {
  j = {{"amount", opt(r.amount)}, {"symbol", r.symbol}, {"currency", opt(r.currency)}};
  // amount and currency are written as null when unknown, but raw is left out.
  if (r.raw) j["raw"] = *r.raw;
}

void from_json(const json& j, GameBalance& r) {
  r.amount = opt_num(j, "amount");
  r.symbol = jx::text(j, "symbol");
  r.currency = opt_text(j, "currency");
  r.raw = opt_text(j, "raw");
}

void to_json(json& j, const WalletReading& r) { j = {{"amount", opt(r.amount)}, {"currency", opt(r.currency)}}; }

void from_json(const json& j, WalletReading& r) {
  r.amount = opt_num(j, "amount");
  r.currency = opt_text(j, "currency");
}

// ---- do-nothing sides ----

namespace {

// The missing calls of a side no provider log claims (test stand-ins, a
// provider under construction).
MissingLog& default_missing_log() {
  // A function-local static is built on first use, and that is thread-safe. All sides that rely on
  // the default share this log, so the "already noted" memory is shared between them too.
  static MissingLog log("[SIDE]", "없는 호출(무시): ");
  return log;
}

}  // namespace

// The default end point for calls a side lacks. Provider sides override it to use their own log,
// and the unwired Evolution sides override it to throw.
void SideBase::missing(const char* name) { default_missing_log().note(side_name(), name); }

template <class R, class Call>
R LobbyBrowser::pass_through(const char* name, Call&& call, R none) {
  auto evo = site_adapter::evolution_lobby();
  if (evo && static_cast<const LobbyBrowser*>(evo.get()) != this) return call(*evo);
  missing(name);
  return none;
}


// The defaults below use the comma operator: missing() runs first, then a neutral value is
// returned. When missing() throws, as in the unwired sides, the return value is never reached.
bool LobbyEntry::launch(const std::optional<std::string>&, bool) { return missing("launch"), false; }
bool LobbyEntry::is_logged_in(double) { return missing("is_logged_in"), false; }
bool LobbyEntry::enter_evolution(double, ProgressFn) { return missing("enter_evolution"), false; }
bool LobbyEntry::evo_failed() { return missing("evo_failed"), false; }
bool LobbyEntry::recover_session(double) { return missing("recover_session"), false; }
bool LobbyEntry::evo_tab() { return missing("evo_tab"), false; }
bool LobbyEntry::lobby_ready(double) { return missing("lobby_ready"), false; }
std::string LobbyEntry::ensure_lobby() { return missing("ensure_lobby"), std::string(); }
std::string LobbyEntry::goto_lobby(double) { return missing("goto_lobby"), std::string(); }
bool LobbyFeed::feed_alive() { return missing("feed_alive"), false; }
std::vector<LobbyRow> LobbyFeed::feed_tables(std::optional<bool>) { return missing("feed_tables"), std::vector<LobbyRow>{}; }
bool LobbyFeed::feed_restart() { return missing("feed_restart"), false; }
std::vector<LobbyRow> LobbyFeed::collect_roads(int, bool, bool, std::optional<bool>) {
  return missing("collect_roads"), std::vector<LobbyRow>{};
}
std::vector<LobbyRow> LobbyFeed::pick_tables(const std::vector<LobbyRow>&, bool, bool) {
  return missing("pick_tables"), std::vector<LobbyRow>{};
}
bool LobbyFeed::is_baccarat(const std::string&) { return missing("is_baccarat"), false; }
std::vector<std::string> LobbyFeed::lobby_tables(int, bool) { return missing("lobby_tables"), std::vector<std::string>{}; }
bool LobbyFeed::open_table(const std::string&, int) { return missing("open_table"), false; }
std::optional<GameBalance> LobbyWallet::read_game_balance() { return missing("read_game_balance"), std::nullopt; }
WalletReading LobbyWallet::read_wallet() { return missing("read_wallet"), WalletReading{}; }
std::optional<std::string> LobbyWallet::game_currency() { return missing("game_currency"), std::nullopt; }
bool LobbyWallet::sync_game_currency(SayFn) { return missing("sync_game_currency"), false; }
std::optional<std::pair<int, int>> LobbyEntry::screen_too_short() { return missing("screen_too_short"), std::nullopt; }
bool LobbyFeed::lobby_reload_due() { return missing("lobby_reload_due"), false; }
std::optional<bool> LobbyEntry::lobby_is_non_english(const json*) { return missing("lobby_is_non_english"), std::nullopt; }
std::optional<int> LobbyEntry::force_evo_english() { return missing("force_evo_english"), std::nullopt; }
bool LobbyEntry::in_multiplay() { return missing("in_multiplay"), false; }
bool LobbyEntry::exit_multiplay(double) { return missing("exit_multiplay"), false; }
bool LobbyEntry::close_pip(int) { return missing("close_pip"), false; }
bool LobbyEntry::ensure_fullscreen() { return missing("ensure_fullscreen"), false; }
std::optional<bool> LobbyBoard::show_overlay(const std::optional<std::vector<LobbyRow>>&) {
  return missing("show_overlay"), std::nullopt;
}
std::optional<bool> LobbyBoard::hide_overlay() { return missing("hide_overlay"), std::nullopt; }
std::optional<BoardReply> LobbyBoard::board_show(const std::vector<LobbyRow>&, const std::optional<std::string>&,
                                                const std::optional<std::vector<std::string>>&,
                                                const std::optional<json>&, const std::optional<std::string>&,
                                                const std::optional<std::string>&) {
  return missing("board_show"), std::nullopt;
}
bool LobbyBoard::board_hide() { return missing("board_hide"), false; }
bool LobbyBoard::board_open() { return missing("board_open"), false; }
bool LobbyBoard::board_set_filter(const std::string&) { return missing("board_set_filter"), false; }
bool LobbyBrowser::is_running() {
  return pass_through("is_running", [](LobbySide& evo) { return evo.is_running(); }, false);
}
void LobbyBrowser::set_wanted_game_currency(const std::optional<std::string>& code) {
  // The lambda returns a dummy 0 because pass_through needs a value of type R to hand back, and
  // void can't serve as one.
  pass_through("set_wanted_game_currency", [&](LobbySide& evo) { return evo.set_wanted_game_currency(code), 0; }, 0);
}
std::vector<std::string> LobbyBrowser::game_cur_codes() {
  return pass_through("GAME_CUR_CODES", [](LobbySide& evo) { return evo.game_cur_codes(); },
                      std::vector<std::string>{});
}
bool LobbyBrowser::profile_chrome_alive() {
  return pass_through("profile_chrome_alive", [](LobbySide& evo) { return evo.profile_chrome_alive(); }, false);
}
void LobbyBrowser::set_exclude_rooms(const std::vector<std::string>& names) {
  // Setter and getter report under the same name, so on one side only the first missing call of
  // the two is logged.
  pass_through("EXCLUDE_ROOMS", [&](LobbySide& evo) { return evo.set_exclude_rooms(names), 0; }, 0);
}
std::vector<std::string> LobbyBrowser::exclude_rooms() {
  return pass_through("EXCLUDE_ROOMS", [](LobbySide& evo) { return evo.exclude_rooms(); }, std::vector<std::string>{});
}

RoomState RoomSide::state() { return missing("state"), RoomState{}; }
// The neutral answer is the word "unknown", not an empty string, so callers comparing phases get a
// value that says nothing was read.
std::string RoomSide::phase(const std::optional<std::string>&, const RoomState*) { return missing("phase"), "unknown"; }
bool RoomSide::in_room() { return missing("in_room"), false; }
std::string RoomSide::table_name() { return missing("table_name"), std::string(); }
std::optional<std::string> RoomSide::view_mode() { return missing("view_mode"), std::nullopt; }
bool RoomSide::set_classic_view(int) { return missing("set_classic_view"), false; }
std::optional<double> RoomSide::chip_amount(const std::string&) { return missing("chip_amount"), std::nullopt; }
bool RoomSide::leave() { return missing("leave"), false; }
PlaceBetResult RoomSide::place_bet(const std::string&, double, const RoomState*, bool, std::optional<bool>) {
  return missing("place_bet"), PlaceBetResult{};
}
bool RoomSide::undo() { return missing("undo"), false; }

// ---- the DB/Pragmatic base ----

MissingLog::MissingLog(std::string tag, std::string prefix) : tag_(std::move(tag)), prefix_(std::move(prefix)) {}

// Logs only the first call of each side and name, for example "room.undo"; insert().second is
// false from the second time on. This keeps a polling loop from flooding the log. The log call
// comes after the lock is released, so slow output does not hold up other threads in note() or
// logged().
void MissingLog::note(const std::string& side, const std::string& name) {
  const std::string key = side + "." + name;
  {
    std::lock_guard lock(m_);
    if (!seen_.insert(key).second) return;
  }
  core::chips_log(tag_, prefix_ + key);
}

// Must build the key exactly as note() does, or the lookup will never match.
bool MissingLog::logged(const std::string& side, const std::string& name) const {
  std::lock_guard lock(m_);
  return seen_.count(side + "." + name) > 0;
}

// Uses the fixed side name "chrome", which becomes the first part of the logged key. With no log
// given, the call is ignored silently.
void ProviderLobbyBase::missing(const char* name) {
  if (log_) log_->note("chrome", name);
}

void ProviderRoomBase::missing(const char* name) {
  if (log_) log_->note("room", name);
}

// There is no default label, so compilers can warn when a new enumerator has no case. A value
// outside the enum falls out of the switch and reads as "evolution".
const char* provider_name(Provider p) {
  switch (p) {
    case Provider::db:
      return "db";
    case Provider::pragmatic:
      return "pragmatic";
    case Provider::evolution:
      break;
  }
  return "evolution";
}

// Compares with provider_name's own output, so the two directions can't drift apart. The match is
// exact and case-sensitive. A new provider has to be added to this list, otherwise its name is
// reported as unknown.
std::optional<Provider> provider_from_name(std::string_view name) {
  for (Provider p : {Provider::evolution, Provider::db, Provider::pragmatic})
    if (name == provider_name(p)) return p;
  return std::nullopt;
}

namespace {

std::shared_ptr<MissingLog> missing_log_for(const std::string& provider) {
  if (provider_from_name(provider) == Provider::db) return std::make_shared<MissingLog>("[DB]", "DB 에 없는 호출(무시): ");
  return std::make_shared<MissingLog>("[PP]", "PP 에 없는 호출(무시): ");
}

}  // namespace

// Members are initialised in declaration order, so provider_ has to be declared before log_, and
// log_ and armed_ before the two sides built from them. The lobby and the room share one log, and
// the room shares the armed flag, so a later set_armed reaches the room without a further call.
ProviderAdapter::ProviderAdapter(std::string provider)
    : provider_(std::move(provider)),
      log_(missing_log_for(provider_)),
      armed_(std::make_shared<std::atomic<bool>>(false)),
      lobby_(std::make_shared<ProviderLobbyBase>(log_)),
      room_(std::make_shared<ProviderRoomBase>(log_, armed_)) {}

void ProviderAdapter::configure(const std::string& site, const std::string& game) {
  std::lock_guard lock(m_);
  configured_ = {site, game};
}

std::pair<std::string, std::string> ProviderAdapter::configured() const {
  std::lock_guard lock(m_);
  return configured_;
}

// Keeps the known codes in their given order, without duplicates. For example ["lightning", "x",
// 3, "lightning"] gives ["lightning"]. A value that is no array, including null for a missing
// setting, gives ["standard"], whereas an array with no known code gives an empty list.
std::vector<std::string> normalize_db_rules(const json& db_rules) {
  if (!db_rules.is_array()) return {"standard"};
  std::vector<std::string> out;
  for (const auto& x : db_rules) {
    if (!x.is_string()) continue;
    const auto& code = x.get_ref<const std::string&>();
    if (code != "standard" && code != "no_commission" && code != "lightning") continue;
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  }
  return out;
}

void ProviderAdapter::set_rules(const json& db_rules) {
  // Normalising happens before the lock is taken, so the lock covers only the swap.
  auto r = normalize_db_rules(db_rules);
  std::lock_guard lock(m_);
  rules_ = std::move(r);
}

std::vector<std::string> ProviderAdapter::rules() const {
  std::lock_guard lock(m_);
  return rules_;
}

// Reads the flag back after storing it; if another thread changes it in between, the caller gets
// that newer value.
bool ProviderAdapter::set_armed(bool on) {
  armed_->store(on);
  return armed_->load();
}

// Remembers the payout and the no-commission flag of the latest table under one lock, so
// banker_rate never mixes values from two tables.
void ProviderAdapter::note_bet_table(const json& banker_payout, bool no_commission) {
  std::lock_guard lock(m_);
  last_payout_ = banker_payout;
  last_nc_ = no_commission;
}

// A DB table without commission comes first and ignores the noted payout: 0.5 when six is set,
// otherwise 1.0. In the other cases a finite noted payout is returned regardless of six, so a
// noted 0.95 gives 0.95. With no number noted, or a non-finite one, the caller's def is used.
double ProviderAdapter::banker_rate(bool six, double def) const {
  std::lock_guard lock(m_);
  if (provider_from_name(provider_) == Provider::db && last_nc_) return six ? 0.5 : 1.0;
  if (last_payout_.is_number()) {
    double d = last_payout_.get<double>();
    if (std::isfinite(d)) return d;
  }
  return def;
}

void BjModule::configure(const std::string& site, const std::string& game) {
  std::lock_guard lock(m_);
  configured_ = {site, game};
}

std::pair<std::string, std::string> BjModule::configured() const {
  std::lock_guard lock(m_);
  return configured_;
}

// Here the flag belongs to the module itself and is not shared through a pointer as in
// ProviderAdapter.
bool BjModule::set_armed(bool on) {
  armed_.store(on);
  return armed_.load();
}

// ---- dispatch ----

namespace site_adapter {

namespace {

// Evolution before it is wired: a call is a programming error, not a no-op.
class UnwiredLobby final : public LobbySide {
 protected:
  // Each base method that is not overridden ends up here, so the exception names the very call
  // that came too early.
  void missing(const char* name) override {
    throw std::runtime_error(std::string("Evolution lobby side not wired: ") + name);
  }
};

class UnwiredRoom final : public RoomSide {
 protected:
  void missing(const char* name) override {
    throw std::runtime_error(std::string("Evolution room side not wired: ") + name);
  }
};

// Replaced as a whole by set_site and reset, never field by field. Only the kind "blackjack" is
// treated specially; any other text takes the baccarat path.
struct State {
  Provider provider = Provider::evolution;
  std::string site = "stake";
  std::string game = "evo_baccarat";
  std::string kind = "baccarat";
  bool chosen = false;  // a pair was set: until then the fields are only defaults
};

// The table's own traits of each provider (index: Provider).
// Fields: read_fails, seat_grace, max_idle, kick_is_normal, one_currency.
constexpr std::array<ProviderTraits, 3> kTraits = {{
    {4, 0, std::nullopt, false, false},  // evolution
    {4, 0, 3, true, true},               // db: removes after 5 idle hands; plays in CNY only
    {20, 25, std::nullopt, true, false}, // pragmatic: slow state reads; removes after 8 idle minutes
}};

std::size_t index(Provider p) { return static_cast<std::size_t>(p); }

// Copying a Wiring copies the pointers, not the modules, so a snapshot refers to the same live
// objects and keeps them alive.
struct Wiring {
  std::array<ProviderEntry, 3> entries = [] {
    std::array<ProviderEntry, 3> e;
    e[index(Provider::evolution)].lobby = std::make_shared<UnwiredLobby>();
    e[index(Provider::evolution)].room = std::make_shared<UnwiredRoom>();
    e[index(Provider::evolution)].bj = std::make_shared<BjModule>();
    e[index(Provider::db)].adapter = std::make_shared<ProviderAdapter>("db");
    e[index(Provider::pragmatic)].adapter = std::make_shared<ProviderAdapter>("pragmatic");
    e[index(Provider::pragmatic)].bj = std::make_shared<BjModule>();
    e[index(Provider::evolution)].bj_room = std::make_shared<BjRoomModule>();
    e[index(Provider::pragmatic)].bj_room = std::make_shared<BjRoomModule>();
    for (Provider p : {Provider::evolution, Provider::db, Provider::pragmatic}) {
      e[index(p)].id = p;
      e[index(p)].traits = kTraits[index(p)];
    }
    return e;
  }();
  Reporter reporter;

  // Returns the raw entry without the Evolution fallback; for blackjack use bj() or bj_room()
  // instead.
  ProviderEntry& operator[](Provider p) { return entries[index(p)]; }
  // The blackjack module a provider plays with (Evolution's when it has none).
  std::shared_ptr<BjModule> bj(Provider p) {
    return entries[index(p)].bj ? entries[index(p)].bj : entries[index(Provider::evolution)].bj;
  }
  // The blackjack table driver a provider plays with, likewise.
  std::shared_ptr<BjRoomModule> bj_room(Provider p) {
    return entries[index(p)].bj_room ? entries[index(p)].bj_room : entries[index(Provider::evolution)].bj_room;
  }
};

// The four dispatch fields change together and are read together.
std::mutex g_state_m;
// Code that needs both this and g_wiring reads the state first and releases g_state_m before
// taking g_wiring_m. Keeping the locks apart rules out a deadlock through opposite lock orders.
State g_state;
std::mutex g_wiring_m;
Wiring g_wiring;

State state_now() {
  std::lock_guard lock(g_state_m);
  return g_state;
}

// Works on a copy so that modules are called without g_wiring_m held. The mutex is not recursive,
// so a module calling back into a function such as evolution_lobby() under the lock would
// deadlock.
Wiring wiring_now() {
  std::lock_guard lock(g_wiring_m);
  return g_wiring;
}

// A module that cannot be reached (or fails) is skipped; the others still
// follow the switch.
template <class F>
void quietly(F&& f) {
  core::best_effort(std::forward<F>(f));
}

}  // namespace

// Publishes the new choice first, then disarms the blackjack modules and drivers, and finally
// configures what the choice uses. Nothing is armed here; that is left to configure_run. Returns
// the name of the provider that was actually chosen.
std::string set_site(const std::string& site_in, const std::string& game_in) {
  auto [site, game] = sites::normalize(site_in, game_in);
  auto catalogue = sites::get(site, game);
  State st;
  st.site = site;
  st.game = game;
  st.chosen = true;
  // A pair that is not in the catalogue keeps the State defaults, Evolution and baccarat, but
  // still counts as chosen. A catalogue entry with an unknown provider name also falls back to
  // Evolution.
  if (catalogue) {
    st.provider = provider_from_name(catalogue->provider).value_or(Provider::evolution);
    st.kind = catalogue->kind.empty() ? "baccarat" : catalogue->kind;
  }
  {
    std::lock_guard lock(g_state_m);
    g_state = st;
  }
  Wiring w = wiring_now();
  // Both modules are disarmed, the chosen one included, so a switch never carries an armed
  // blackjack module over to the next game. If both names resolve to the same module, it is merely
  // disarmed twice.
  auto bj_evo = w.bj(Provider::evolution), bj_pp = w.bj(Provider::pragmatic);
  if (bj_evo) quietly([&] { bj_evo->set_armed(false); });
  if (bj_pp) quietly([&] { bj_pp->set_armed(false); });
  for (Provider p : {Provider::evolution, Provider::pragmatic})
    if (auto r = w.bj_room(p)) quietly([&] { r->set_armed(false); });
  if (st.kind == "blackjack") {
    auto bj = w.bj(st.provider);
    if (bj) quietly([&] { bj->configure(site, game); });
  }
  // The adapter of the chosen provider learns the pair; the others are disarmed.
  for (Provider p : {Provider::db, Provider::pragmatic}) {
    auto a = w[p].adapter;
    // The cast to void gives both branches of the conditional the same type, since set_armed
    // returns a bool and configure returns nothing.
    if (a) quietly([&] { st.provider == p ? a->configure(site, game) : (void)a->set_armed(false); });
  }
  return provider_name(st.provider);
}

// Each of these helpers takes its own snapshot. Two calls in a row may fall on either side of a
// switch, so code that needs several fields to agree should take state_now() once.
std::string provider() { return provider_name(provider_id()); }
Provider provider_id() { return state_now().provider; }
bool is_db() { return provider_id() == Provider::db; }
bool is_pp() { return provider_id() == Provider::pragmatic; }
bool is_bj() { return state_now().kind == "blackjack"; }
std::string kind() { return state_now().kind; }
// Tells a real choice from the defaults: nullopt before the first set_site and again after
// reset(), even though kind() returns "baccarat" then. One snapshot makes sure that chosen and
// kind belong to the same switch.
std::optional<std::string> chosen_kind() {
  const State st = state_now();
  if (!st.chosen) return std::nullopt;
  return st.kind;
}
std::pair<std::string, std::string> site() {
  State st = state_now();
  return {st.site, st.game};
}

// For DB this yields Evolution's module, because DB has none of its own.
std::shared_ptr<BjModule> bj_adapter_mod() { return wiring_now().bj(provider_id()); }
std::shared_ptr<BjRoomModule> bj_room_mod() { return wiring_now().bj_room(provider_id()); }

// The reporter lives in the wiring, so reset() clears it and it has to be set again afterwards.
void set_reporter(Reporter r) {
  std::lock_guard lock(g_wiring_m);
  g_wiring.reporter = std::move(r);
}

Reporter reporter() {
  std::lock_guard lock(g_wiring_m);
  return g_wiring.reporter;
}

ProviderEntry entry(Provider p) {
  ProviderEntry e;
  {
    std::lock_guard lock(g_wiring_m);
    e = g_wiring[p];
    e.bj = g_wiring.bj(p);
  }
  if (e.adapter) {
    e.lobby = e.adapter->lobby();
    e.room = e.adapter->room();
  }
  return e;
}

ProviderEntry entry() { return entry(provider_id()); }

ProviderTraits traits() {
  // Read before the lock below, so that g_state_m and g_wiring_m are not held at the same time.
  const Provider p = provider_id();
  std::lock_guard lock(g_wiring_m);
  return g_wiring[p].traits;
}

// The change lasts until reset() restores the values from kTraits.
void set_traits(Provider p, ProviderTraits t) {
  std::lock_guard lock(g_wiring_m);
  g_wiring[p].traits = t;
}

// Never throws because of the adapter: with no adapter, as for Evolution, or on an exception, the
// caller's def comes back. For Evolution a def of 0.95 therefore returns 0.95. The adapter is
// copied out under the lock and called outside it.
double banker_rate(bool six, double def) {
  std::shared_ptr<ProviderAdapter> a;
  {
    const Provider p = provider_id();
    std::lock_guard lock(g_wiring_m);
    a = g_wiring[p].adapter;
  }
  if (!a) return def;
  try {
    return a->banker_rate(six, def);
  } catch (...) {
    return def;
  }
}

int max_idle(int def) { return traits().max_idle.value_or(def); }

bool kick_is_normal() { return traits().kick_is_normal; }

void configure_run(const config::Settings& s) {
  const State st = state_now();
  Wiring w = wiring_now();
  if (st.kind == "blackjack") {
    auto bj = w.bj(st.provider);
    if (bj) bj->set_armed(true);
  } else if (st.provider == Provider::pragmatic) {
    if (auto a = w[Provider::pragmatic].adapter) a->set_armed(true);
  } else if (st.provider == Provider::db) {
    if (auto a = w[Provider::db].adapter) {
      // The rules are set before arming, so the adapter is not armed with the rules of a previous
      // run. A missing db_rules is passed as null, which normalize_db_rules turns into
      // ["standard"].
      const config::Settings* r = jx::get(s, "db_rules");
      a->set_rules(r ? json(*r) : json());
      a->set_armed(true);
    }
  }
}

// Covers all providers, not just the current one, because the choice may have changed since
// arming. Each call is wrapped separately, so one failing module does not keep the others armed.
// DB needs no blackjack entry, as it borrows Evolution's.
void disarm() {
  Wiring w = wiring_now();
  for (Provider p : {Provider::db, Provider::pragmatic})
    if (auto a = w[p].adapter) quietly([&] { a->set_armed(false); });
  for (Provider p : {Provider::evolution, Provider::pragmatic})
    if (auto bj = w.bj(p)) quietly([&] { bj->set_armed(false); });
  for (Provider p : {Provider::evolution, Provider::pragmatic})
    if (auto r = w.bj_room(p)) quietly([&] { r->set_armed(false); });
}

// Looks the side up anew each time. Keeping the returned pointer pins the caller to that provider,
// while CH() follows later switches.
std::shared_ptr<LobbySide> lobby() { return entry().lobby; }

std::shared_ptr<RoomSide> room() { return entry().room; }

// A null argument puts the throwing placeholder back, so the stored pointers are never null. Don't
// pass CH() or RC() here: they would look themselves up and recurse without end. A replaced side
// may be destroyed while the lock is held, so its destructor must not call back into the wiring
// functions.
void set_evolution(std::shared_ptr<LobbySide> l, std::shared_ptr<RoomSide> r) {
  std::lock_guard lock(g_wiring_m);
  g_wiring[Provider::evolution].lobby = l ? std::move(l) : std::make_shared<UnwiredLobby>();
  g_wiring[Provider::evolution].room = r ? std::move(r) : std::make_shared<UnwiredRoom>();
}

std::shared_ptr<LobbySide> evolution_lobby() {
  std::lock_guard lock(g_wiring_m);
  return g_wiring[Provider::evolution].lobby;
}

std::shared_ptr<RoomSide> evolution_room() {
  std::lock_guard lock(g_wiring_m);
  return g_wiring[Provider::evolution].room;
}

// Null installs a fresh, unconfigured adapter with the stock sides, so callers can rely on an
// adapter being there.
void set_db_adapter(std::shared_ptr<ProviderAdapter> a) {
  std::lock_guard lock(g_wiring_m);
  g_wiring[Provider::db].adapter = a ? std::move(a) : std::make_shared<ProviderAdapter>("db");
}

void set_pp_adapter(std::shared_ptr<ProviderAdapter> a) {
  std::lock_guard lock(g_wiring_m);
  g_wiring[Provider::pragmatic].adapter = a ? std::move(a) : std::make_shared<ProviderAdapter>("pragmatic");
}

std::shared_ptr<ProviderAdapter> db_adapter() {
  std::lock_guard lock(g_wiring_m);
  return g_wiring[Provider::db].adapter;
}

std::shared_ptr<ProviderAdapter> pp_adapter() {
  std::lock_guard lock(g_wiring_m);
  return g_wiring[Provider::pragmatic].adapter;
}

void set_bj_modules(std::shared_ptr<BjModule> evolution, std::shared_ptr<BjModule> pragmatic) {
  std::lock_guard lock(g_wiring_m);
  g_wiring[Provider::evolution].bj = evolution ? std::move(evolution) : std::make_shared<BjModule>();
  g_wiring[Provider::pragmatic].bj = pragmatic ? std::move(pragmatic) : std::make_shared<BjModule>();
}

// An unknown name and "db" both lead to Evolution's module.
std::shared_ptr<BjModule> bj_module(const std::string& p) {
  std::lock_guard lock(g_wiring_m);
  return g_wiring.bj(provider_from_name(p).value_or(Provider::evolution));
}

void set_bj_rooms(std::shared_ptr<BjRoomModule> evolution, std::shared_ptr<BjRoomModule> pragmatic) {
  std::lock_guard lock(g_wiring_m);
  g_wiring[Provider::evolution].bj_room = evolution ? std::move(evolution) : std::make_shared<BjRoomModule>();
  g_wiring[Provider::pragmatic].bj_room = pragmatic ? std::move(pragmatic) : std::make_shared<BjRoomModule>();
}

std::shared_ptr<BjRoomModule> bj_room(const std::string& p) {
  std::lock_guard lock(g_wiring_m);
  return g_wiring.bj_room(provider_from_name(p).value_or(Provider::evolution));
}

// Returns to the state at start-up, with unwired Evolution sides that throw. Objects already
// handed out live on with their holders and are not disarmed here. State and wiring are replaced
// under separate locks, so another thread may briefly see the new state with the old wiring.
void reset() {
  {
    std::lock_guard lock(g_state_m);
    g_state = State{};
  }
  std::lock_guard lock(g_wiring_m);
  g_wiring = Wiring{};
}

// ---- the dispatchers: each call looks the provider up again ----

namespace {

// Holds no provider, so callers can keep it across set_site. The shared_ptr returned by lobby()
// lives until the end of the full expression, which keeps the target alive even if another thread
// replaces it during the call. A new LobbySide method needs a forwarder here, or else the base
// default runs on the dispatcher itself.
class LobbyDispatch final : public LobbySide {
 public:
  bool launch(const std::optional<std::string>& url, bool fresh) override { return lobby()->launch(url, fresh); }
  bool is_logged_in(double wait) override { return lobby()->is_logged_in(wait); }
  bool enter_evolution(double timeout, ProgressFn progress) override {
    return lobby()->enter_evolution(timeout, std::move(progress));
  }
  bool evo_failed() override { return lobby()->evo_failed(); }
  bool recover_session(double timeout) override { return lobby()->recover_session(timeout); }
  bool evo_tab() override { return lobby()->evo_tab(); }
  bool lobby_ready(double max_age) override { return lobby()->lobby_ready(max_age); }
  std::string ensure_lobby() override { return lobby()->ensure_lobby(); }
  std::string goto_lobby(double timeout) override { return lobby()->goto_lobby(timeout); }
  bool feed_alive() override { return lobby()->feed_alive(); }
  std::vector<LobbyRow> feed_tables(std::optional<bool> all_tables) override {
    return lobby()->feed_tables(all_tables);
  }
  bool feed_restart() override { return lobby()->feed_restart(); }
  std::vector<LobbyRow> collect_roads(int tries, bool keep_style, bool roll, std::optional<bool> fav) override {
    return lobby()->collect_roads(tries, keep_style, roll, fav);
  }
  std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only,
                                    bool baccarat_only) override {
    return lobby()->pick_tables(tables, favorites_only, baccarat_only);
  }
  bool is_baccarat(const std::string& name) override { return lobby()->is_baccarat(name); }
  std::vector<std::string> lobby_tables(int tries, bool dom_only) override {
    return lobby()->lobby_tables(tries, dom_only);
  }
  bool open_table(const std::string& name, int tries) override { return lobby()->open_table(name, tries); }
  std::optional<GameBalance> read_game_balance() override { return lobby()->read_game_balance(); }
  WalletReading read_wallet() override { return lobby()->read_wallet(); }
  std::optional<std::string> game_currency() override { return lobby()->game_currency(); }
  bool sync_game_currency(SayFn say) override { return lobby()->sync_game_currency(std::move(say)); }
  std::optional<std::pair<int, int>> screen_too_short() override { return lobby()->screen_too_short(); }
  bool lobby_reload_due() override { return lobby()->lobby_reload_due(); }
  std::optional<bool> lobby_is_non_english(const json* cfg) override { return lobby()->lobby_is_non_english(cfg); }
  std::optional<int> force_evo_english() override { return lobby()->force_evo_english(); }
  bool in_multiplay() override { return lobby()->in_multiplay(); }
  bool exit_multiplay(double timeout) override { return lobby()->exit_multiplay(timeout); }
  bool close_pip(int tries) override { return lobby()->close_pip(tries); }
  bool ensure_fullscreen() override { return lobby()->ensure_fullscreen(); }
  std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>& tables) override {
    return lobby()->show_overlay(tables);
  }
  std::optional<bool> hide_overlay() override { return lobby()->hide_overlay(); }
  std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room_name,
                                       const std::optional<std::vector<std::string>>& usable,
                                       const std::optional<json>& words, const std::optional<std::string>& sym,
                                       const std::optional<std::string>& flt) override {
    return lobby()->board_show(rows, room_name, usable, words, sym, flt);
  }
  bool board_hide() override { return lobby()->board_hide(); }
  bool board_open() override { return lobby()->board_open(); }
  bool board_set_filter(const std::string& flt) override { return lobby()->board_set_filter(flt); }
  bool is_running() override { return lobby()->is_running(); }
  void set_wanted_game_currency(const std::optional<std::string>& code) override {
    lobby()->set_wanted_game_currency(code);
  }
  std::vector<std::string> game_cur_codes() override { return lobby()->game_cur_codes(); }
  bool profile_chrome_alive() override { return lobby()->profile_chrome_alive(); }
  // Writes always reach the Evolution lobby, whatever the provider.
  void set_exclude_rooms(const std::vector<std::string>& names) override {
    evolution_lobby()->set_exclude_rooms(names);
  }
  // Reads from the same lobby that set_exclude_rooms writes to, so the list reads the same under
  // each provider.
  std::vector<std::string> exclude_rooms() override { return evolution_lobby()->exclude_rooms(); }
};

// Forwards like LobbyDispatch, with a lookup per call. A RoomState read before a switch can
// therefore arrive at a different provider's room in a later phase or place_bet call.
class RoomDispatch final : public RoomSide {
 public:
  RoomState state() override { return room()->state(); }
  std::string phase(const std::optional<std::string>& status, const RoomState* st) override {
    return room()->phase(status, st);
  }
  bool in_room() override { return room()->in_room(); }
  std::string table_name() override { return room()->table_name(); }
  std::optional<std::string> view_mode() override { return room()->view_mode(); }
  bool set_classic_view(int tries) override { return room()->set_classic_view(tries); }
  std::optional<double> chip_amount(const std::string& label) override { return room()->chip_amount(label); }
  bool leave() override { return room()->leave(); }
  PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st, bool use_min,
                           std::optional<bool> carry) override {
    return room()->place_bet(side, amount, st, use_min, carry);
  }
  bool undo() override { return room()->undo(); }
};

}  // namespace

// One shared object for all callers, built on first use. It sits outside the wiring, so it stays
// valid after reset().
std::shared_ptr<LobbySide> CH() {
  static const auto dispatch = std::make_shared<LobbyDispatch>();
  return dispatch;
}

std::shared_ptr<RoomSide> RC() {
  static const auto dispatch = std::make_shared<RoomDispatch>();
  return dispatch;
}

}  // namespace site_adapter
}  // namespace brisquel
