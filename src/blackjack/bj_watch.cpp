/*
 * Keeps several blackjack tables open in browser windows of their own, counts the cards at each
 * and, when asked to, plays minimum bets there. One thread reads the lobby and opens rooms, then
 * alternates between a sweep, which reads each table, feeds its counter and moves its minimum bet
 * along, and upkeep, which drops lost or full rooms and refills the list. The engine borrows the
 * best counted room through the seam at the end, and the watcher places no minimums in it
 * meanwhile. Both sides share the room list and the room fields under m_, which is let go before
 * the browser is driven.
 */
#include "blackjack/bj_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "blackjack/bj_engine.h"
#include "blackjack/bj_strategy.h"
#include "browser/chrome.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;

namespace {

std::string f1(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// The name shown on the table itself wins; the lobby's name serves until a state carries one.
std::string shown_name(const Room& r) {
  std::string t = r.has_st ? jx::text(r.st, "table") : "";
  return t.empty() ? r.name : t;
}

bool mine_turn(const BJTableState& st) {
  if (const json* seats = jx::get(st, "seats"); seats && seats->is_array())
    for (const auto& s : *seats)
      if (jx::flag(s, "mine") && (jx::flag(s, "wd") || jx::flag(s, "dealing"))) return true;
  return false;
}

std::vector<std::string> free_seats(const BJTableState& st) {
  std::vector<std::string> out;
  if (const json* f = jx::get(st, "free"); f && f->is_array())
    for (const auto& x : *f)
      if (auto t = jx::as_text(x)) out.push_back(*t);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- Room

json Room::row(double now) const {
  json c = counter ? counter->snapshot() : json::object();
  json r;
  r["id"] = id;
  r["name"] = shown_name(*this);
  r["running"] = c.value("running", 0);
  r["true"] = c.value("true", 0.0);
  r["decks_left"] = c.value("decks_left", 0.0);
  const json* f = has_st ? jx::get(st, "free") : nullptr;
  // A dash means that no list of free seats was read, which is not the same as 0 for a full table.
  r["free"] = f && f->is_array() ? json(f->size()) : json("-");
  r["status"] = status;
  r["auto"] = auto_;
  r["min"] = min_bet;
  r["phase"] = has_st ? jx::text(st, "phase") : "";
  r["rounds"] = rounds.size();
  r["pauses"] = pauses;
  r["gaps"] = gaps;
  r["side_pnl"] = core::round2(side_pnl);
  r["side_hands"] = side_hands;
  r["playing"] = pending.has_value();
  r["age"] = last_seen > 0 ? json(core::round_to(now - last_seen, 1)) : json(nullptr);
  return r;
}

void Room::close() {
  if (tab) core::best_effort([&] { chrome::close_tab(tab->id); });  // a tab already gone is closed enough
  // With the tab forgotten a second close does nothing, and _sweep and _snap pass the room by.
  tab.reset();
}

// ---------------------------------------------------------------- Watch

Watch::Watch(Options o) : o_(std::move(o)) {
  o_.n = std::max(1, o_.n);
  R_ = o_.room ? o_.room : evo_bj_room();
  L_ = o_.lobby ? o_.lobby : evo_bj_lobby();
  // The process clock is not owned here, so its pointer gets a deleter that does nothing.
  clock_ = o_.clock ? o_.clock : std::shared_ptr<core::Clock>(&core::clock(), [](core::Clock*) {});
}

Watch::~Watch() {
  stop();
  // A std::thread destroyed while still joinable ends the process, and the thread uses this
  // object's members. Room windows are closed by join, not here.
  if (thread_.joinable()) thread_.join();
}

bool Watch::start() {
  if (alive_.load()) return true;
  // A thread that has run out is still joinable and must be joined before thread_ is assigned
  // again, or std::thread ends the process.
  if (thread_.joinable()) thread_.join();
  stop_.clear();
  // Set before the thread exists, so a start that follows at once finds the watcher running.
  alive_ = true;
  thread_ = std::thread([this] {
    core::best_effort([this] { _run(); });  // the thread ends; the engine plays on without rooms
    alive_ = false;
  });
  return true;
}

// Only raises the signal: sleeps that were given stop_ can end early and the loops leave at their
// next check. join is what waits for the thread.
void Watch::stop() { stop_.set(); }

// Lists the minimum bets whose money is or may be on a table. A booked bet reports its real stake;
// a room still placing chips reports the amount it is about to bet, by the same fallback as _play,
// with seen false because nothing has confirmed it yet.
json Watch::standing() {
  json out = json::array();
  std::lock_guard g(m_);
  for (const auto& r : rooms_) {
    if (r->pending) {
      const auto& p = *r->pending;
      out.push_back({{"table", shown_name(*r)}, {"round", p.gid}, {"bet", core::round2(p.staked())}, {"mark", p.mark.id},
                     {"seen", p.counted()}});
    } else if (r->placing) {
      out.push_back({{"table", shown_name(*r)}, {"round", r->bet_window.value_or("")},
                     {"bet", r->min_bet > 0 ? r->min_bet : (o_.step1 > 0 ? o_.step1 : 1)},
                     {"mark", r->placing_mark}, {"seen", false}});
    }
  }
  return out;
}

// The thread is waited for before the rooms are taken, so no sweep can add a room after the swap.
// The windows are closed outside the lock, since that talks to the browser.
void Watch::join() {
  stop();
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<Room>> all;
  {
    std::lock_guard g(m_);
    all.swap(rooms_);
  }
  // The room tabs are ours: left open they would pile up run after run.
  for (auto& r : all) r->close();
}

json Watch::rows() {
  std::lock_guard g(m_);
  json out = json::array();
  const double now = clock_->now();
  for (const auto& r : rooms_) out.push_back(r->row(now));
  return out;
}

// Returns a copy, so _sweep and _maintain can walk it without the lock and _maintain can erase
// from the real list on the way; the shared pointers keep a removed room alive until the walk is
// over.
std::vector<std::shared_ptr<Room>> Watch::rooms() {
  std::lock_guard g(m_);
  return rooms_;
}

std::shared_ptr<Room> Watch::active() {
  std::lock_guard g(m_);
  return active_;
}

std::shared_ptr<Room> Watch::claim() {
  std::lock_guard g(m_);
  return claim_;
}

void Watch::set_active(std::shared_ptr<Room> r) {
  std::lock_guard g(m_);
  active_ = std::move(r);
}

void Watch::set_status(const std::shared_ptr<Room>& r, const std::string& status) {
  std::lock_guard g(m_);
  if (r) r->status = status;
}

// A room no longer in the list answers an empty text, which pick_room treats like a dead one.
std::string Watch::status_of(const std::shared_ptr<Room>& r) {
  std::lock_guard g(m_);
  for (const auto& x : rooms_)
    if (x == r) return r->status;
  return {};
}

void Watch::release(const std::shared_ptr<Room>& r) {
  std::lock_guard g(m_);
  if (r) {
    r->status = "watching";
    // With the window forgotten, _play may bet in the current round again after the engine has
    // left the room.
    r->bet_window.reset();
  }
  if (active_ == r) active_.reset();
}

std::vector<json> Watch::take_side() {
  std::vector<json> out;
  std::lock_guard g(m_);
  // The swap empties the list in the same step, so no row is handed out twice.
  out.swap(side_);
  return out;
}

std::vector<std::pair<std::string, std::string>> Watch::log() {
  std::lock_guard g(m_);
  return {log_.begin(), log_.end()};
}

double Watch::backoff() const {
  std::lock_guard g(m_);
  return backoff_;
}

// Takes m_ itself, so callers must speak before or after their own locked part, not inside it. The
// log keeps the last 50 lines.
void Watch::_say(const std::string& text) {
  char t[16];
  std::tm tm = clock_->local_now();
  std::strftime(t, sizeof t, "%H:%M:%S", &tm);
  {
    std::lock_guard g(m_);
    log_.emplace_back(t, text);
    while (log_.size() > 50) log_.pop_front();
  }
  R_->_clog("[관찰] " + text);
}

std::shared_ptr<Room> Watch::best_room(double enter_tc, const std::shared_ptr<Room>& exclude) {
  std::lock_guard g(m_);
  std::shared_ptr<Room> best;
  double best_tc = 0;
  for (const auto& r : rooms_) {
    if (r == exclude || r->status == "dead" || !r->has_st) continue;
    const double tc = r->counter->true_();
    if (tc < enter_tc) continue;
    const bool room_for_me = !free_seats(r->st).empty() || R_->my_seat(r->st).has_value();
    if (!room_for_me) continue;
    if (!best || tc > best_tc) {
      best = r;
      best_tc = tc;
    }
  }
  if (!best) {
    // A claim left behind would keep _play from betting in a room nobody is waiting for.
    claim_.reset();
    return nullptr;
  }
  if (best->pending || best->placing) {
    claim_ = best;
    return nullptr;
  }
  claim_.reset();
  // Set under the same lock that tested pending and placing. _play tests active_ and sets placing
  // under that lock too, so the two cannot both take the room.
  active_ = best;
  return best;
}

std::optional<BJTableState> Watch::_snap(const Room& r) {
  if (!r.tab) return std::nullopt;  // never the driver's own tab
  return R_->state_on(r.tab);
}

// The lobby tab is opened on the first call and kept for later ones. An empty read leaves the
// earlier rows and their time as they were, so _maintain will ask again once they are too old.
std::vector<BJLobbyRow> Watch::_scan() {
  if (!lobby_tab_) {
    if (!R_->open_dedicated(45)) return {};
    lobby_tab_ = R_->game_target();
    if (!lobby_tab_) return {};
    clock_->sleep_for(core::Seconds(2), &stop_);
  }
  auto rows = L_->scan_tab(lobby_tab_, 22, true);
  if (!rows.empty()) {
    {
      std::lock_guard g(m_);
      lobby_rows_ = rows;
      lobby_at_ = clock_->now();
    }
    char line[128];
    std::snprintf(line, sizeof line, "로비 읽음: 블랙잭 %d · 일반 7자리 %d", static_cast<int>(rows.size()),
                  static_cast<int>(BjLobby::seat_rooms(rows).size()));
    _say(line);
  }
  return rows;
}

std::vector<BJLobbyRow> Watch::_candidates(const std::set<std::string>& exclude) {
  std::vector<BJLobbyRow> rows;
  {
    std::lock_guard g(m_);
    rows = lobby_rows_;
  }
  if (rows.empty()) rows = L_->last_rows();
  std::vector<BJLobbyRow> out;
  // Names given by hand replace the automatic pick altogether: if none of them can be opened, no
  // other table is put in their place.
  if (!core::trim(o_.manual).empty()) {
    for (auto& r : L_->by_names(rows, o_.manual))
      if (!exclude.count(r.id)) {
        r.extra["auto"] = false;
        out.push_back(std::move(r));
      }
    return out;
  }
  // Six more than the wanted number are asked for, so that rooms that fail to open leave others to
  // try: with two rooms wanted, up to eight are requested.
  for (auto& r : BjLobby::pick(rows, static_cast<std::size_t>(o_.n) + 6, o_.step1, exclude)) {
    // The flag later decides whether _maintain may swap the room for being full too long; rooms
    // named by hand are kept.
    r.extra["auto"] = true;
    out.push_back(std::move(r));
  }
  return out;
}

void Watch::_fill() {
  if (clock_->now() < fill_after_) return;
  std::set<std::string> watched;
  for (const auto& r : rooms()) watched.insert(r->id);
  // A room whose screen showed another table's name is not tried again.
  watched.insert(wrong_name_.begin(), wrong_name_.end());
  for (const auto& c : _candidates(watched)) {
    if (stop_.is_set() || static_cast<int>(rooms().size()) >= o_.n) break;
    auto room = std::make_shared<Room>();
    room->id = c.id;
    room->name = c.name.empty() ? c.id : c.name;
    room->auto_ = jx::flag(c.extra, "auto", true);
    room->min_bet = c.min;
    room->counter = std::make_shared<Counter>(o_.decks);
    bool no_launch = false;
    // The room joins the shared list only after it has been opened and its name checked, so other
    // threads do not meet a half-open one.
    if (_open_room(*room, no_launch)) {
      std::lock_guard g(m_);
      rooms_.push_back(room);
      backoff_ = 0;
      continue;
    }
    // A window may be open although the room failed, and nothing else would close it.
    room->close();
    _say("방 못 염: " + room->name);
    if (no_launch) {
      {
        std::lock_guard g(m_);
        // The pause doubles with each refusal and stops at ten minutes: 60, 120, 240, 480, then
        // 600 seconds. A room that opens sets it back to 0.
        backoff_ = std::min(600.0, backoff_ > 0 ? backoff_ * 2 : 60.0);
        fill_after_ = clock_->now() + backoff_;
      }
      _say("스테이크가 방을 안 열어 줌, " + std::to_string(static_cast<int>(backoff())) + "초 쉬고 다시");
      // Without a launch address the remaining candidates would fail the same way. A room that
      // fails for another reason does not end the loop.
      break;
    }
  }
}

// Gets a launch address through the stake tab, opens it in a window, waits for the game page,
// steers it to the table and waits for a seat view with the right name. no_launch is raised only
// when the stake tab or the address is missing, which makes _fill pause; other failures cost just
// this candidate.
bool Watch::_open_room(Room& r, bool& no_launch) {
  auto stake = chrome::stake_tab();
  if (!stake) {
    no_launch = true;
    return false;
  }
  auto [url, why] = R_->fetch_launch_url(stake);
  if (!url) {
    _say("실행 주소 못 받음: " + why);
    no_launch = true;
    return false;
  }
  std::optional<std::string> id;
  try {
    // A window of its own: a background tab would take seconds per press.
    id = chrome::open_window(*url);
  } catch (const std::exception&) {
    return false;  // no browser socket: this candidate fails
  }
  if (!id) return false;
  // A provisional target, so that the caller's close can find the window even if the game page
  // never loads.
  r.tab = DevToolsTarget{*id, "page", *url, "", ""};
  const double until = clock_->now() + 45;
  bool found = false;
  while (!found && clock_->now() < until && !stop_.is_set()) {
    // The loop waits for this window's address to change, so a cached target list would hide what
    // it is looking for.
    chrome::forget_targets_cache();
    for (const auto& t : chrome::targets())
      if (t.id == *id && t.url.find("/frontend/") != std::string::npos) {
        // The full target replaces the provisional one, whose last fields are empty.
        r.tab = t;
        found = true;
      }
    if (!found) clock_->sleep_for(core::Seconds(1), &stop_);
  }
  if (!found) return false;
  clock_->sleep_for(core::Seconds(2), &stop_);
  try {
    chrome::Page p(r.tab);
    // dump() writes the hash as a quoted and escaped literal that can stand inside the script.
    p.eval("(() => { location.hash = " + json(R_->table_hash(r.id, "seat")).dump() + "; return true; })()", 8);
    p.close();
  } catch (const std::exception&) {
    return false;
  }
  const double end = clock_->now() + 30;
  while (clock_->now() < end && !stop_.is_set() && !core::budget_spent()) {
    auto st = _snap(r);
    if (st && jx::text(*st, "kind") == "seat" && jx::is_true(*st, "store")) {
      const std::string shown = core::trim(jx::text(*st, "table"));
      // A name that is not shown yet passes, a different one fails the room: cards counted there
      // would belong to another table.
      if (!shown.empty() && !BjRoom::_same_name(shown, r.name)) {
        _say("입장 검증 실패: " + r.name + " 요청, 화면은 '" + shown + "' — 이 방은 뺀다");
        wrong_name_.insert(r.id);
        return false;
      }
      {
        std::lock_guard g(m_);
        r.status = "watching";
        r.last_seen = clock_->now();
        r.st = *st;
        r.has_st = true;
      }
      _say("관찰 시작: " + (shown.empty() ? r.name : shown) + " (" + (r.auto_ ? "자동" : "지정") + ", 최소 " +
           core::_fmt(std::optional<double>(r.min_bet)) + ")");
      return true;
    }
    clock_->sleep_for(core::Seconds(0.8), &stop_);
  }
  return false;
}

void Watch::_run() {
  _scan();
  _fill();
  while (!stop_.is_set()) {
    // The sweep goes first, so a room it marks dead is replaced in the same pass.
    _sweep();
    _maintain();
    clock_->sleep_for(core::Seconds(o_.every), &stop_);
  }
}

void Watch::_sweep() {
  for (const auto& r : rooms()) {
    if (stop_.is_set()) return;
    if (!r->tab) continue;
    auto st = _snap(*r);
    const double now = clock_->now();
    // The engine's room is still read and counted here, but gets no minimum bets and is not given
    // up for failed reads.
    const bool engines = active() == r;
    if (!st) {
      std::lock_guard g(m_);
      ++r->errors;
      if (r->last_seen > 0 && now - r->last_seen > 5) {
        ++r->gaps;
        // Moving the time on counts a long loss once for about every five seconds: twelve seconds
        // without a state make two gaps.
        r->last_seen = now;
      }
      // Errors are counted in a row, because a good read sets them back to 0; the 61st marks the
      // room dead.
      if (r->errors > 60 && !engines) r->status = "dead";
      continue;
    }
    bool pause = false;
    {
      std::lock_guard g(m_);
      r->errors = 0;
      r->st = *st;
      r->has_st = true;
      r->last_seen = now;
      // This holds for the engine's room as well. _maintain leaves it alone while it is active,
      // and pick_room gives it back when no bet is standing.
      if (jx::is_true(*st, "dead")) {
        r->status = "dead";
        continue;
      }
      if (jx::text(*st, "phase") == "Paused" && jx::is_true(*st, "inactive")) {
        ++r->pauses;
        // Only noted here; the press itself drives the browser and waits until the lock is
        // released.
        pause = true;
      }
    }
    if (pause) {
      // A failed press leaves the pause; it is pressed again next sweep.
      R_->on_tab(
          r->tab, [&](Sess& s) { return R_->click(s, "play", nullptr, 0.3, true); },
          [](const std::string& why) { return ActionResult{false, why}; });
    }
    auto gid = R_->round_id(*st);
    if (jx::text(*st, "phase") == "Shuffling" || jx::is_true(*st, "shuffle")) {
      // A shuffle can last several sweeps. After the first reset no cards are seen, so it is
      // counted once.
      if (r->counter->cards_seen() > 0) {
        r->counter->reset();
        std::lock_guard g(m_);
        ++r->shuffles;
      }
    } else if (gid) {
      {
        std::lock_guard g(m_);
        r->rounds.insert(*gid);
      }
      const auto slots = R_->all_cards(*st);
      // A betting window on a bare table opens a new round (as the engine reads it).
      if (jx::text(*st, "phase") == "BetsOpen" &&
          std::all_of(slots.begin(), slots.end(), [](const auto& s) { return s.cards.empty(); }))
        r->counter->new_round(*gid);
      r->counter->observe_table(*gid, slots);
    }
    {
      std::lock_guard g(m_);
      const json* f = jx::get(*st, "free");
      // Only a list that was read and is empty starts the timer, which keeps its first moment. A
      // free seat or a missing list ends it.
      if (f && f->is_array() && f->empty()) {
        if (!r->full_since) r->full_since = now;
      } else {
        r->full_since.reset();
      }
      // These two states are set for the engine through mark_room and mean nothing once the room
      // is no longer active.
      if (!engines && (r->status == "seated" || r->status == "behind")) r->status = "watching";
    }
    if (o_.play_min && !engines) {
      try {
        _play(r, *st);
      } catch (const std::exception& e) {
        R_->_clog("[관찰] 최소 배팅 오류 " + r->name + ": " + core::utf8_cut(e.what(), 80));
      }
    }
  }
}

void Watch::_maintain() {
  bool dropped = false;
  const double now = clock_->now();
  for (const auto& r : rooms()) {
    // The engine may have a bet here, so its room is neither closed nor swapped.
    if (active() == r) continue;
    std::string why;
    {
      std::lock_guard g(m_);
      if (r->status == "dead") why = "끊김";
      else if (r->auto_ && r->full_since && now - *r->full_since > FULL_SWAP_SEC) why = "오래 꽉 참";
    }
    if (why.empty()) continue;
    _say("방 바꿈: " + r->name + " (" + why + ")");
    r->close();
    {
      std::lock_guard g(m_);
      rooms_.erase(std::remove(rooms_.begin(), rooms_.end(), r), rooms_.end());
    }
    dropped = true;
  }
  double at;
  {
    std::lock_guard g(m_);
    at = lobby_at_;
  }
  // Replacing an automatic pick calls for fresh lobby rows at once; with names given by hand the
  // regular rescan is enough.
  if (now - at > RESCAN_SEC || (dropped && core::trim(o_.manual).empty())) _scan();
  if (static_cast<int>(rooms().size()) < o_.n) _fill();
}

// Moves the room's minimum bet one step per call. With a bet standing it answers insurance,
// settles, gives up after too long or plays a hand; without one it takes a seat, or places a bet
// once it has a seat.
void Watch::_play(const std::shared_ptr<Room>& r, const BJTableState& st) {
  if (!R_->armed() || jx::text(st, "kind") != "seat") return;
  const std::string ph = jx::text(st, "phase");
  if (ph == "Dead" || ph == "Paused") return;
  auto gid = R_->round_id(st);
  const auto hands = R_->my_hands(st);
  const bool any_result = std::any_of(hands.begin(), hands.end(), [](const PlayerHand& h) { return h.result && !h.result->empty(); });
  std::optional<Room::Pending> pending;
  {
    std::lock_guard g(m_);
    // Results can leave the screen before all hands are read, so the last hands that showed one
    // are kept for settling.
    if (any_result) r->last_res_hands = hands;
    // The bet's own window has now closed, so the next BetsOpen belongs to a later round and tells
    // that this one is over.
    if (r->pending && ph != "BetsOpen") r->pending->closed = true;
    pending = r->pending;
  }
  if (pending) {
    std::optional<std::string> insured;
    {
      std::lock_guard g(m_);
      insured = r->insured;
    }
    // The round is remembered before the answer is pressed, so the question is answered once a
    // round.
    if (jx::is_true(st, "insure_q") && insured != pending->gid) {
      {
        std::lock_guard g(m_);
        r->insured = pending->gid;
      }
      R_->answer_insurance_on(take_insurance(o_.rules), r->tab);
      return;
    }
    const bool all_result = !hands.empty() && std::all_of(hands.begin(), hands.end(), [](const PlayerHand& h) {
      return h.result && !h.result->empty();
    });
    if (all_result) {
      _settle(r, hands);
      return;
    }
    // A new window has opened before every hand was seen with a result: settle on the last hands
    // that showed one, or else on the present ones.
    if (ph == "BetsOpen" && pending->closed) {
      std::vector<PlayerHand> last;
      {
        std::lock_guard g(m_);
        last = r->last_res_hands;
      }
      _settle(r, last.empty() ? hands : last);
      return;
    }
    if (clock_->now() - pending->at > MIN_RESULT_SEC) {
      _say("최소 배팅 결과를 못 봄: " + r->name + " (손익 0 으로)");
      std::lock_guard g(m_);
      // Its money stood and no result showed: written down as unsettled
      // under its mark, never left for a later row to be taken for it.
      if (r->pending)
        _give_up_locked(*r, r->pending->gid, r->pending->staked(), r->pending->mark.id,
                        core::unsettled_note(NO_RESULT_IN_TIME, r->pending->counted()));
      r->pending.reset();
      return;
    }
    bool hit = false;
    if (const json* b = jx::get(st, "btns"); b && b->is_array())
      for (const auto& x : *b)
        if (x.is_string() && core::lower_ascii(x.get<std::string>()).find("hit") != std::string::npos) hit = true;
    if (!hands.empty() && (hit || mine_turn(st))) _decide(r, st);
    return;
  }
  // A claimed room must run empty so that the engine can have it, and no_new_ holds back new bets;
  // one already standing is still played out above.
  if (claim() == r || no_new_.load()) return;
  if (!R_->my_seat(st)) {
    auto free = free_seats(st);
    const double now = clock_->now();
    bool try_sit = false;
    {
      std::lock_guard g(m_);
      if (!free.empty() && now - r->sit_at > 15) {
        // Set before the attempt, so a refused seat also waits 15 seconds for the next try.
        r->sit_at = now;
        try_sit = true;
      }
    }
    if (try_sit) {
      auto res = R_->sit_on(free.front(), r->tab);
      _say(res.ok ? "앉음: " + r->name + " 자리 " + free.front() : "앉기 실패: " + r->name + " (" + res.reason + ")");
    }
    return;
  }
  {
    std::lock_guard g(m_);
    // One attempt per round: the window is remembered when placing begins, whether or not chips
    // land.
    if (ph != "BetsOpen" || !gid || r->bet_window == gid) return;
  }
  // An unknown time left does not hold the bet back; a known one must leave a second beyond
  // MIN_LEFT.
  if (auto left = R_->time_left(st); left && *left < MIN_LEFT + 1) return;
  double amount;
  core::StakeMark mark;
  {
    // The engine may have been handed this room since the sweep began; from
    // here until the chips are booked the room counts as played in, so it
    // is not handed out while they land.
    std::lock_guard g(m_);
    if (active_ == r) return;
    r->bet_window = gid;
    // The table's minimum comes first, then the first step, then 1: a minimum of 0 with a step of
    // 2 bets 2.
    amount = r->min_bet > 0 ? r->min_bet : (o_.step1 > 0 ? o_.step1 : 1);
    mark = _min_mark(*r, *gid, amount, /*seen=*/false);
    r->placing = true;
    r->placing_mark = mark.id;
  }
  // Written down before the first chip: a kill before its row leaves an
  // unsettled row at the next start. Not on the disk: no minimum.
  const bool marked = core::mark_stake(mark);
  // The bet lock is tried only once the mark is written. If either fails no chip was pressed, so
  // the mark is cleared, but bet_window stays and this round is not tried again.
  if (!marked || !R_->BET_LOCK.try_lock_for(3.0)) {
    if (!marked) _say("최소 배팅 못 함: " + r->name + " (stakes_standing.json 못 씀)");
    core::clear_stake(mark.id);
    std::lock_guard g(m_);
    r->placing = false;
    r->placing_mark.clear();
    return;
  }
  PlaceBetResult res;
  try {
    res = R_->on_tab(
        r->tab, [&](Sess& s) { return R_->_place_in(s, amount, R_->my_seat(st), false, std::nullopt); },
        [](const std::string& why) { return PlaceBetResult{false, 0, why, {}}; });
  } catch (...) {
    // Chips may have landed: written down as unsettled under its mark.
    R_->BET_LOCK.unlock();
    std::lock_guard g(m_);
    _give_up_locked(*r, *gid, amount, r->placing_mark,
                    core::unsettled_note(PLACEMENT_BROKE_OFF, /*amount_seen=*/false));
    r->placing = false;
    r->placing_mark.clear();
    // The error goes on to _sweep, which logs it and continues with the other rooms.
    throw;
  }
  R_->BET_LOCK.unlock();
  // If 5 was asked and only 3 landed, the mark is made again with 3 under the same id, so it tells
  // of the money really staked.
  if (res.placed > 0 && std::fabs(res.placed - amount) > 0.004) {
    mark = _min_mark(*r, *gid, res.placed, /*seen=*/true, r->placing_mark);
    core::mark_stake(mark);  // not rewritten: the first one still tells of the stake
  } else if (res.placed <= 0) {
    core::clear_stake(mark.id);  // nothing landed
  }
  {
    // In one step with the booking: the room is never free in between.
    std::lock_guard g(m_);
    r->placing = false;
    r->placing_mark.clear();
    if (res.placed > 0) {
      r->pending = Room::Pending{*gid, res.placed, {}, false, clock_->now(), false, std::nullopt, mark};
      // The old presses and finished hands belong to the last round; a finished index kept over
      // would make _decide skip a new hand.
      r->pressed.clear();
      r->failed.clear();
      r->finished.clear();
      r->insured.reset();
      r->last_res_hands.clear();
    }
  }
  if (res.placed > 0) {
    _say("최소 배팅 " + core::_fmt(std::optional<double>(res.placed)) + ": " + r->name + " (트루 " +
         f1(r->counter->true_()) + ")");
  } else {
    _say("최소 배팅 못 함: " + r->name + " (" + core::utf8_cut(res.message, 50) + ")");
  }
}

// Presses one decision at most per call, for the first hand that still needs one. The next sweep
// reads the table afresh before another press, because a split or a new card changes both hands
// and buttons.
void Watch::_decide(const std::shared_ptr<Room>& r, const BJTableState& st) {
  const auto hands = R_->my_hands(st);
  std::optional<std::string> up;
  if (const json* d = jx::get(st, "dealer"); d && d->is_array() && !d->empty() && (*d)[0].is_string())
    up = (*d)[0].get<std::string>();
  std::string btns;
  if (const json* b = jx::get(st, "btns"); b && b->is_array())
    for (const auto& x : *b)
      if (x.is_string()) btns += core::lower_ascii(x.get<std::string>()) + " ";
  const Rules eff = rules_from(o_.rules);
  Room::Pending p;
  {
    std::lock_guard g(m_);
    if (!r->pending) return;
    p = *r->pending;
  }
  for (int i = 0; i < static_cast<int>(hands.size()); ++i) {
    const auto& h = hands[static_cast<std::size_t>(i)];
    // The key holds round, hand index and cards, so a drawn card starts a new press count while a
    // repeated read of the same hand finds the old one.
    std::string state = p.gid + "|" + std::to_string(i) + "|" + join_texts(h.cards, " ");
    std::set<std::string> fails;
    {
      std::lock_guard g(m_);
      if ((h.result && !h.result->empty()) || r->finished.count(i) || h.cards.size() < 2) continue;
      if (hand_value(h.cards).total >= 21) continue;
      // The same cards are pressed three times at most and no sooner than every five seconds. It
      // returns rather than skips, so later hands wait for this one.
      if (auto it = r->pressed.find(state); it != r->pressed.end())
        if (clock_->now() - it->second.at < 5 || it->second.n >= 3) return;
      fails = r->failed[state];
    }
    const bool two = h.cards.size() == 2;
    auto bal = core::_num(jx::get(st, "bal"));
    // Doubling and splitting need a second stake: with 4 left and a stake of 5 both are closed. An
    // unknown balance closes neither.
    const bool short_money = bal && p.stake > *bal + 0.001;
    bool can_double = btns.find("double") != std::string::npos && two && !fails.count("double") && !short_money;
    // Only an unsplit hand may be split, so there are never more than two hands through this path.
    bool can_split = btns.find("split") != std::string::npos && hands.size() < 2 && two && !fails.count("split") && !short_money;
    if (hands.size() > 1 && !eff.double_after_split) can_double = false;
    const bool can_sur = btns.find("surrender") != std::string::npos && two;
    const std::string word = decide(h.cards, up, can_double, can_split, can_sur, eff, hands.size() > 1);
    {
      std::lock_guard g(m_);
      // Counted before the press, so an attempt that fails or throws still uses up a try.
      auto& pr = r->pressed[state];
      ++pr.n;
      pr.at = clock_->now();
    }
    auto res = R_->decide_on(word, R_->decide_timeout(), r->tab);
    std::optional<core::StakeMark> more;
    {
      std::lock_guard g(m_);
      if (!r->pending) return;
      if (res.ok) {
        // A hit may be followed by another decision and a split makes new hands, so neither
        // finishes the hand.
        if (word == "stand" || word == "double" || word == "surrender") r->finished.insert(i);
        if (word == "double") r->pending->doubled.insert(i);
        if (word == "split") r->pending->split = true;
        if (word == "surrender") r->pending->surrendered = i;
        if ((word == "double" || word == "split") && !r->pending->mark.id.empty()) {
          const auto& q = *r->pending;
          // More money is on the table now, so the mark is made again with the new total under its
          // old id.
          more = _min_mark(*r, q.gid, core::round2(q.staked()), /*seen=*/false, q.mark.id);
          r->pending->mark = *more;
        }
      } else {
        r->failed[state].insert(word);
        // The failed word is now closed for these cards. Forgetting the press lets the next sweep
        // choose another word without the five-second wait.
        if (word == "double" || word == "split") r->pressed.erase(state);
      }
    }
    if (more) core::mark_stake(*more);  // the mark follows the money on the table
    return;
  }
}

void Watch::_settle(const std::shared_ptr<Room>& r, const std::vector<PlayerHand>& hands) {
  Room::Pending p;
  {
    std::lock_guard g(m_);
    if (!r->pending) return;
    p = *r->pending;
    // Taken out in the same step as it is read, so a bet cannot be settled twice.
    r->pending.reset();
  }
  double net = 0, staked = 0;
  bool unk = false;
  for (int i = 0; i < static_cast<int>(hands.size()); ++i) {
    const double stake = p.doubled.count(i) ? p.stake * 2 : p.stake;
    staked += stake;
    const std::string text = hands[static_cast<std::size_t>(i)].result.value_or("");
    auto res = result_from_text(text);
    if (p.surrendered == i || core::lower_ascii(text).find("surrender") != std::string::npos) net -= stake / 2;
    else if (res == "bj" && hands.size() == 1) net += stake * 1.5;
    else if (res == "win" || res == "bj") net += stake;
    else if (res == "lose") net -= stake;
    else if (res == "push") {
    } else unk = true;
  }
  // Without hands nothing can be summed: the net stays 0, the stake is the one placed and the row
  // is marked unknown.
  if (hands.empty()) {
    unk = true;
    staked = p.stake;
  }
  net = core::round2(net);
  // The result follows the net over all hands, so a split with one win and one equal loss is a
  // push.
  const std::string res = net > 0.004 ? "win" : net < -0.004 ? "lose" : "push";
  const double tc = core::round_to(r->counter->true_(), 1);
  {
    std::lock_guard g(m_);
    r->side_pnl = core::round2(r->side_pnl + net);
    ++r->side_hands;
    const std::string room = shown_name(*r);
    side_.push_back({{"room", room},
                     {"table", room},
                     {"res", res},
                     {"net", net},
                     {"amt", core::round2(staked)},
                     {"bet", core::round2(staked)},
                     {"unk", unk},
                     {"tc", tc},
                     {"mark", p.mark.id}});
  }
  char line[256];
  std::snprintf(line, sizeof line, "최소 배팅 결과 %s: %s %+.2f%s", r->name.c_str(), res.c_str(), net,
                unk ? " (결과 글자 못 봄)" : "");
  _say(line);
}

// Builds the record of a standing minimum together with the journal row for a bet left unsettled.
// An id given makes a newer record of the same bet, as after a double; an empty one starts a new
// mark.
core::StakeMark Watch::_min_mark(const Room& r, const std::string& gid, double stake, bool seen,
                                 const std::string& id) {
  core::StakeMark m;
  m.id = id.empty() ? core::new_mark_id() : id;
  m.journal = BJ_JOURNAL;
  m.header = BJ_JOURNAL_HEADER;
  m.time = journal_time(*clock_);
  m.table = shown_name(r);
  // The minimum's settled row keeps no round: it carries the mark's id.
  m.stake = stake;
  m.row = min_row(m.time, m.table, gid, stake, "unsettled", "", "", "", "", m.id,
                  core::unsettled_note(core::LEFT_AT_THE_END, seen));
  return m;
}

void Watch::_give_up_locked(const Room& r, const std::string& gid, double stake, const std::string& mark,
                            const std::string& note) {
  // The caller must hold m_, since side_ is shared with take_side. This row carries no result or
  // net; the unsettled key sets it apart from those of _settle.
  side_.push_back({{"unsettled", true},
                   {"room", shown_name(r)},
                   {"table", shown_name(r)},
                   {"round", gid},
                   {"bet", core::round2(stake)},
                   {"mark", mark},
                   {"note", note}});
}

// ---------------------------------------------------------------- the engine's side

BJWatchSeam make_watch_seam(BJEngine& engine, std::shared_ptr<std::shared_ptr<Watch>> holder, Watch::Options base) {
  // The room the engine plays now, shared by the functions below; empty means none. The watcher
  // itself is reached through holder, which is empty until the first start.
  auto held = std::make_shared<std::shared_ptr<Room>>();
  // The engine's driver works on the room it plays: the watcher's own.
  const std::shared_ptr<BjRoom> driver = base.room ? base.room : evo_bj_room();
  BJWatchSeam seam;
  seam.start = [&engine, holder, base]() mutable {
    // Each start works on a fresh copy of the base options and reads the engine's settings again;
    // missing or non-positive numbers become 2 rooms and 8 decks.
    Watch::Options o = base;
    o.n = static_cast<int>(core::_num(engine.cfg_get("watch_rooms")).value_or(0));
    if (o.n <= 0) o.n = 2;
    o.manual = jx::as_text(engine.cfg_get("watch_manual")).value_or("");
    o.step1 = engine.first_stake();
    o.decks = core::_num(engine.cfg_get("decks")).value_or(0);
    if (o.decks <= 0) o.decks = 8;
    o.play_min = true;
    json rules = json::object();
    for (const char* k : {"double_soft", "double_after_split", "surrender", "insurance"}) rules[k] = engine.cfg_get(k);
    o.rules = rules;
    *holder = std::make_shared<Watch>(o);
    (*holder)->start();
    return o.n;
  };
  // Gives the held room back with `watch_leave`.
  auto give_back = [&engine, held, driver](Watch& w) {
    auto room = *held;
    if (!room) return;
    // Spoken while the room is still held, so its name and count can be told.
    engine._say("watch_leave", {{"table", shown_name(*room)}, {"tc", core::round_to(room->counter->true_(), 1)}});
    w.release(room);
    held->reset();
    driver->set_active(std::nullopt);
  };
  seam.pick_room = [&engine, holder, held, give_back, driver]() -> std::optional<std::string> {
    auto w = *holder;
    if (!w) return std::nullopt;
    // Finished minimums go to the engine first, on every call, whether or not a room is chosen.
    for (auto& s : w->take_side()) engine.queue_side(std::move(s));
    // Two limits keep the engine from hopping: with the defaults a room is entered at 2 and left
    // below 1, so one entered at 2.0 is kept at 1.4 and given back at 0.9.
    const double enter = core::_num(engine.cfg_get("watch_enter")).value_or(2);
    const double exit = core::_num(engine.cfg_get("watch_exit")).value_or(1);
    if (auto room = *held) {
      const double tc = room->counter->true_();
      const std::string status = w->status_of(room);
      // A standing bet keeps the room whatever its count or status, because the hand must be
      // played where the money is.
      if (engine.bet_standing() || (status != "dead" && !status.empty() && tc >= exit)) return room->id;
      give_back(*w);
    }
    auto best = w->best_room(enter);
    if (!best) return std::nullopt;
    *held = best;
    w->set_active(best);
    engine.use_counter(best->counter);  // one count: the engine's resets reach the watcher
    // The driver is pointed at the room's own window, so the engine's presses land at the table
    // whose count it now uses.
    driver->set_active(best->tab ? std::optional<std::string>(best->tab->id) : std::nullopt);
    engine._say("watch_enter", {{"table", shown_name(*best)}, {"tc", core::round_to(best->counter->true_(), 1)}});
    return best->id;
  };
  seam.mark_room = [holder, held](bool behind) {
    if (*holder && *held) (*holder)->set_status(*held, behind ? "behind" : "seated");
  };
  seam.release_room = [holder, give_back]() {
    if (auto w = *holder) give_back(*w);
  };
  seam.stop = [&engine, holder, held, driver]() {
    if (auto w = *holder) {
      // The room is released without the watch_leave message, and before join closes its window.
      if (*held) w->release(*held);
      held->reset();
      driver->set_active(std::nullopt);
      w->join();
      // Minimums settled while the watcher ended are still the engine's to book.
      for (auto& s : w->take_side()) engine.queue_side(std::move(s));
    }
  };
  seam.finish = [holder]() {
    if (auto w = *holder) w->finish();
  };
  seam.standing = [holder]() -> json {
    auto w = *holder;
    // No watcher yet means no minimum can be standing, so the list is empty.
    return w ? w->standing() : json::array();
  };
  return seam;
}

}  // namespace brisquel::blackjack
