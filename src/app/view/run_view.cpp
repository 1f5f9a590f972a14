/*
 * Moves the run state on with each tick and turns engine data into what the run screens show.
 * RunMachine::tick checks the heartbeat first, then the lobby, entry step or engine status, and
 * changes run_state through set_state. EventText words event codes and their values, falling back
 * to raw text or the code, and EventLines remembers recent results. log_feed and PnlSeries::feed
 * both take the latest events with a running total and pick out those not yet handled. The
 * remaining helpers work out headings, amounts, colours, layout and chart marks.
 */
#include "app/view/run_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/canonical.h"
#include "core/num.h"
#include "core/web_address.h"
#include "i18n/codes.h"

namespace brisquel::view {

using json = nlohmann::json;

// ---------------------------------------------------------------- run states

void RunMachine::set_state(std::string s) {
  // A change of state also drops the lost-lobby timer, so a wait begun in one state is never
  // counted in the next.
  run_state = std::move(s);
  db_lost_at_.reset();
}

void RunMachine::tick() {
  if (!started_) {
    started_ = true;
    try {
      host_.start_watchers();
    } catch (...) {  // not retried: the watchers only refresh stored values
    }
  }
  const std::string screen = host_.screen();
  if (screen == "BJ_MAIN") {
    _heartbeat_tick();
    try {
      host_.bj_tick();
    } catch (...) {
    }
  } else if (screen == "MAIN") {
    // The heartbeat inside main_tick can end the session, so the screen is asked for again before
    // the shared per-second work.
    main_tick();
    if (host_.screen() != "MAIN") return;  // signed out this tick: the rest waits
  }
  host_.per_second();
}

void RunMachine::main_tick() {
  _heartbeat_tick();
  try {
    host_.team_refresh();
  } catch (...) {
  }
  // The heartbeat or the refresh may have left the main screen; going on would change the run
  // state of a session that is over.
  if (host_.screen() != "MAIN") return;
  const bool db = host_.site_is_db();
  if ((run_state == "LOGGED_IN" || run_state == "WAIT_STAKE") && host_.lobby_ready()) {
    // On a DB site an entry still under way holds WAIT_STAKE, even though the lobby already
    // reports ready.
    if (!(db && run_state == "WAIT_STAKE" && host_.entering())) {
      set_state("READY");
      if (host_.run_tab_shown()) host_.render();
    }
  }
  // This is a separate chain from the step above, so a state that has just become READY is already
  // checked in the same tick.
  if (run_state == "READY" && db) {
    if (host_.lobby_ready()) {
      db_lost_at_.reset();
    } else if (!db_lost_at_) {
      // The first tick without a lobby only notes the time. A lobby that returns clears it, so
      // short losses do not add up; only one unbroken loss longer than DB_LOST_S sends the run
      // back to LOGGED_IN.
      db_lost_at_ = clock_.now();
    } else if (clock_.now() - *db_lost_at_ > DB_LOST_S) {
      db_lost_at_.reset();
      try {
        host_.reset_enter();
      } catch (...) {
      }
      set_state("LOGGED_IN");
      if (host_.run_tab_shown()) host_.render();
    }
  } else if (run_state == "WAIT_STAKE" && host_.run_tab_shown()) {
    std::string step = host_.enter_step();
    // Redraws only when the entry step has changed, not on each tick.
    if (step != last_step_) {
      last_step_ = step;
      host_.render();
    }
  } else if (run_state == "RUNNING") {
    RunRead s = host_.status();
    if (!s.running) {
      // The engine has stopped by itself. The reason is taken from its events before the state
      // changes and the screen is drawn, so DONE can show it at once.
      _stop_reason = stop_reason(s.events, [this](const EngineEvent& e) { return host_.ev_line(e); });
      set_state("DONE");
      host_.render();
    } else {
      try {
        host_.apply_rules();
      } catch (...) {
      }
      // Asked after the rules were applied, so a restart they call for happens in this same tick.
      if (host_.needs_restart()) host_.restart_bot();
      if (host_.run_tab_shown()) host_.refresh_status();
    }
  }
  // Hands booked while no running screen shows them (the hand a stop
  // finishes, a run followed from another tab) enter the P&L series all the same.
  if (run_state != "RUNNING" || !host_.run_tab_shown()) {
    try {
      host_.feed_pnl();
    } catch (...) {
    }
  }
}

// Picks out events that report a failed journal write and name the file. The second field joins
// code, time text and file with bars, so the same failure read twice gives the same key; a missing
// or non-text file name gives nothing.
std::optional<WriteFailure> write_failure(std::string_view code, const std::string& t, const json& vals) {
  if (code != "journal_fail" && code != "stop_journal") return std::nullopt;
  const auto* f = vals.is_object() ? &vals : nullptr;
  std::string file;
  if (f)
    if (auto it = f->find("file"); it != f->end() && it->is_string()) file = it->get<std::string>();
  if (file.empty()) return std::nullopt;
  return WriteFailure{file, std::string(code) + "|" + t + "|" + file};
}

// Finds the event that best explains a stop: the newest of the last eight that has a code other
// than raw or engine_stop, else simply the last event. With 20 events, indexes 19 down to 12 are
// searched. A failing line writer gives an empty reason instead of an exception.
std::string RunMachine::stop_reason(const std::vector<EngineEvent>& events,
                                    const std::function<std::string(const EngineEvent&)>& line) {
  if (events.empty()) return "";
  const EngineEvent* pick = nullptr;
  const std::size_t from = events.size() > 8 ? events.size() - 8 : 0;
  // The comparison uses i before the decrement, so the unsigned index stops at from without
  // wrapping below zero.
  for (std::size_t i = events.size(); i-- > from;) {
    const auto& c = events[i].code;
    if (!c.empty() && c != "raw" && c != "engine_stop") {
      pick = &events[i];
      break;
    }
  }
  if (!pick) pick = &events.back();
  try {
    return line(*pick);
  } catch (...) {
    return "";
  }
}

void RunMachine::_heartbeat_tick() {
  // No state means there is nothing to judge yet: the message and the session stay as they are.
  std::optional<std::string> st = host_.heartbeat_state();
  if (!st) return;
  if (*st == "ok") {
    hb_msg.clear();
    host_.update_banner_check();
  } else if (*st == "offline") {
    const double last = host_.last_ok();
    // Without any successful check so far the elapsed time counts as 0, so the grace period cannot
    // run out and only the offline message shows.
    const double elapsed = last > 0 ? clock_.now() - last : 0.0;
    if (elapsed > HB_GRACE)
      _force_logout("offline_stop");
    else
      hb_msg = "hb_offline";
  } else {
    // Whatever is neither ok nor offline is itself the reason for ending the session.
    _force_logout(*st);
  }
}

void RunMachine::_force_logout(std::string_view reason) {
  std::string r(reason);
  // Reasons other than these two are folded into kicked, which also picks the message shown at the
  // login screen.
  if (r != "offline_stop" && r != "update") r = "kicked";
  // The session ends only once the engine has stopped: no stake for a
  // signed-out user.
  host_.stop_bot_then([this, r] {
    host_.clear_token();
    set_state("LOGGED_IN");
    host_.to_login(r == "update");
    const std::string key = r == "offline_stop" ? "hb_offline_stop" : r == "update" ? "hb_update_required" : "hb_kicked";
    try {
      host_.login_message(key);
    } catch (...) {
    }
  });
}

void RunMachine::_sync_run_state() {
  const std::string want = host_.status().running ? "RUNNING" : "READY";
  // Only RUNNING and READY are brought into line with the engine; states such as DONE or
  // WAIT_STAKE are left for main_tick to move on.
  if ((run_state == "RUNNING" || run_state == "READY") && run_state != want) {
    set_state(want);
    host_.render();
  }
}

// ---------------------------------------------------------------- event lines

const std::vector<std::pair<std::string_view, std::string_view>>& tech_map() {
  // The order matters: tech_text takes the first fragment found anywhere in the text, so short
  // general fragments such as the last one have to stay behind the more specific ones.
  static const std::vector<std::pair<std::string_view, std::string_view>> m = {
      {"chrome.exe 를 찾을 수 없습니다", "err_chrome_missing"},
      {"디버그 포트로 뜨지 않았습니다", "err_chrome_port"},
      {"크롬이 시작하자마자 닫혔습니다", "err_chrome_exited"},
      {"연결할 탭이 없습니다", "err_no_tab"},
      {"탭 연결 실패", "err_tab_connect"},
      {"연결 끊김", "err_disconnected"},
      {"응답 시간 초과", "err_timeout"},
      {"JS 오류", "err_js"},
      {"주입 실패", "err_js"},
      {"브라우저 소켓을 찾을 수 없습니다", "err_socket"},
      {"브라우저가 응답하지 않습니다", "err_browser_busy"},
      {"게임 화면을 찾지 못했습니다", "err_no_game"},
      {core::LAUNCH_REFUSED, "err_launch_refused"},
      {"로비가 열리지 않았습니다", "err_lobby_closed"},
      {"로비 테이블 정보를 받지 못했습니다", "err_no_feed"},
      {"NOT_LOGGED_IN", "err_not_logged_in"},
      {"칩 단위 때문에", "rc_chip_short"},
      {"남아 있던", "rc_leftover"},
      {"화면 합계와 다름", "rc_mismatch"},
      {"배팅 시간이 끝나", "rc_time_over"},
      {"완료", "rc_done"},
  };
  return m;
}

bool has_hangul(std::string_view s) {
  // Hangul syllables U+AC00..U+D7A3 are three UTF-8 bytes: EA B0 80 .. ED 9E A3.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Only a lead byte of the form 1110xxxx starts a three-byte character; other bytes,
    // continuation bytes included, are stepped over one at a time.
    if ((b0 & 0xF0) != 0xE0) continue;
    // Joins 4 + 6 + 6 payload bits: EA B0 80 gives 0xA000 + 0xC00 + 0 = 0xAC00, the first
    // syllable.
    const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                        char32_t(static_cast<unsigned char>(s[i + 2]) & 0x3F);
    if (cp >= 0xAC00 && cp <= 0xD7A3) return true;
  }
  return false;
}

std::string EventText::_tech_text(const std::string& s) const { return tech_text(tr_, s); }

// Replaces a Korean technical message by its translated one. Korean screens and texts without
// Hangul keep the original, as does a text that matches no fragment.
std::string tech_text(const i18n::I18n& tr_, const std::string& s) {
  if (tr_.lang() == "ko" || !has_hangul(s)) return s;
  for (const auto& [frag, key] : tech_map()) {
    const auto at = s.find(frag);
    if (at == std::string::npos) continue;
    // The browser's own words after ": " are what the user can act on.
    if (key == "err_chrome_exited") {
      const auto colon = s.find(": ", at + frag.size());
      if (colon != std::string::npos) return tr_.t(key) + s.substr(colon);
    }
    return tr_.t(key);
  }
  // Nothing about it went to error.log: its own words say more than a pointer there.
  return s;
}

json EventText::_tech_text(const json& v) const {
  if (!v.is_string()) return v;
  return _tech_text(v.get<std::string>());
}

bool is_error_value(std::string_view code, std::string_view key) {
  static const std::string_view errors[] = {"lobby_stuck", "chrome_retry", "chrome_fail", "scan_fail",
                                            "round_err",   "err_retry",    "bet_fail",    "tie_fail"};
  return key == "why" && std::find(std::begin(errors), std::end(errors), code) != std::end(errors);
}

namespace {
// Empty fields are kept and the result has at least one element, even for an empty string, so the
// caller may read parts[0] without a check: "a||b" gives "a", "" and "b".
std::vector<std::string> split_bar(const std::string& s) {
  std::vector<std::string> out;
  std::size_t a = 0;
  for (;;) {
    std::size_t b = s.find('|', a);
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}
}  // namespace

// Turns a reason code starting with # into words. A code that is unknown, has the wrong number of
// fields or fails on the way comes back unchanged, so the caller always has something to show.
std::string EventText::_why_text(const std::string& code) const {
  try {
    if (code.rfind("#vesk", 0) == 0) {
      std::string rest = code.substr(5);
      // A bare "#vesk" means number 1 and "#vesk3" means 3; a rest that is not a whole number,
      // such as "2.5", returns the code itself.
      std::int64_t no = 1;
      if (!rest.empty()) {
        auto n = core::_num(json(rest));
        if (!n || *n != std::floor(*n)) return code;
        no = static_cast<std::int64_t>(*n);
      }
      return pick_name_ ? pick_name_(no) : code;
    }
    const auto parts = split_bar(code);
    const std::string& head = parts[0];
    if (head == "#pj") {
      // The field count is checked before parts[1] to parts[4] are read. "#pj|s|P|3|10" has five
      // fields: kind s, last P, position 3, total 10.
      if (parts.size() != 5) return code;
      const std::string kind = tr_.t(parts[1] == "s" ? "why_pj_s" : "why_pj_o");
      const std::string last = parts[2] == "P" ? tr_.t("side_p") : parts[2] == "B" ? tr_.t("side_b") : parts[2];
      return tr_.t("why_pj", {{"kind", kind}, {"last", last}, {"pos", parts[3]}, {"total", parts[4]}});
    }
    if (head == "#seat") {
      if (parts.size() != 3) return code;
      return tr_.t("why_seat", {{"pos", parts[1]}, {"total", parts[2]}});
    }
    static const std::pair<std::string_view, std::string_view> plain[] = {
        {"#ai", "why_ai"}, {"#base", "why_base"}, {"#shape", "why_shape"}, {"#pjx", "why_pj_plain"},
        {"#seatx", "why_seat_plain"}};
    for (const auto& [c, key] : plain)
      if (code == c) return tr_.t(key);
  } catch (...) {
  }
  return code;
}

// Builds the line for one event: reason codes are worded first, then the values are formatted,
// then they fill the translated text. Raw events, including those without a code, show their own
// text untouched.
std::string EventText::_ev_line(const EngineEvent& ev, bool only_present) const {
  const std::string_view code = ev.code.empty() ? std::string_view("raw") : std::string_view(ev.code);
  if (code == "raw") return ev.text;
  static const json no_vals = json::object();
  // Values that are not an object count as empty, so the lookups below need no further check.
  const json& vals = ev.vals.is_object() ? ev.vals : no_vals;
  const std::string key = i18n::event_key(code, vals);
  try {
    // One copy of the values, put into words in place.
    json shown = vals;
    if (auto why = shown.find("why"); why != shown.end() && why->is_string()) {
      const std::string& w = why->get_ref<const std::string&>();
      if (!w.empty() && w[0] == '#') *why = _why_text(w);
    }
    json filled = i18n::event_values(tr_, code, std::move(shown), money_);
    if (!filled.is_object()) filled = json::object();
    // Only an error's text goes through the error mapping, and only when it
    // had no reason code to be shown by.
    if (is_error_value(code, "why"))
      if (auto it = filled.find("why"); it != filled.end() && !core::reason_at(vals, "why").has_code()) *it = _tech_text(*it);
    const std::string* text = tr_.text_of(i18n::counted(tr_, key, vals));
    // Without a text for the key the key itself is shown, so the event is still visible in the
    // log.
    if (!text) return key;
    // A message without placeholders comes back from fill unchanged.
    return only_present ? i18n::fill_present(*text, filled) : i18n::fill(*text, filled);
  } catch (...) {
    // If wording or filling throws, the translation is shown without its values, or the bare code
    // where there is none.
    return tr_.has(key) ? tr_.t(key) : std::string(code);
  }
}

namespace {
bool names_a_pick(const json& vals) {
  if (!vals.is_object()) return false;
  auto why = vals.find("why");
  return why != vals.end() && why->is_string() && why->get_ref<const std::string&>().rfind("#vesk", 0) == 0;
}
}  // namespace

// Returns the remembered line for an event with the same code and values, or words it anew.
// Remembered lines hold only for one context, so the caller has to pass a context that changes
// with whatever else the wording depends on.
std::string EventLines::line(const EventText& texts, const EngineEvent& ev, std::string_view context) {
  if (ev.code.empty() || ev.code == "raw") return texts._ev_line(ev);
  // A new context makes the kept lines stale: they are dropped and the overwrite position starts
  // again at 0.
  if (context != context_) {
    context_ = std::string(context);
    kept_.clear();
    next_ = 0;
  }
  for (const Kept& k : kept_)
    if (k.code == ev.code && core::same_canonical(k.vals, ev.vals)) return k.line;
  std::string text = texts._ev_line(ev);
  // A line naming a pick is never kept, so no kept line can serve one. A
  // result's line carries the session's running P&L and seldom comes again:
  // kept, it would only push out the bet lines that do.
  if (names_a_pick(ev.vals) || (ev.vals.is_object() && ev.vals.contains("pnl"))) return text;
  Kept fresh{ev.code, ev.vals, text};
  if (kept_.size() < KEEP) {
    kept_.push_back(std::move(fresh));
  } else {
    // Once the store is full, next_ points at its oldest line, since lines are added and
    // overwritten in the same order.
    kept_[next_] = std::move(fresh);
    next_ = (next_ + 1) % KEEP;
  }
  return text;
}

// ---------------------------------------------------------------- run log

std::string_view log_tag(std::string_view code) {
  if (code == "win" || code == "press" || code == "press_done") return "win";
  if (code == "lose" || code == "lose_reset" || code == "press_lose") return "lose";
  return "info";
}

// Picks the events the log has not shown yet. The total counts all events ever, the list may hold
// only the latest: with total 105 and 100 shown, the last 5 are fresh. The span points into the
// caller's vector and is valid only as long as that vector is unchanged.
std::optional<LogFeed> log_feed(const std::vector<EngineEvent>& events, std::optional<std::int64_t> total_opt,
                                std::int64_t shown) {
  if (events.empty()) return std::nullopt;
  const std::int64_t total = total_opt.value_or(static_cast<std::int64_t>(events.size()));
  LogFeed f;
  // A total below what was shown means the count began anew, so the log is cleared and filled from
  // the list again.
  if (total < shown) {
    f.reset = true;
    shown = 0;
  }
  f.shown = total;
  if (total > shown) {
    // More may have arrived than the list still holds: 80 new events with 50 in the list give
    // those 50.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(total - shown, std::int64_t(events.size())));
    f.fresh = std::span(events).last(want);
  }
  return f;
}

// ---------------------------------------------------------------- status screen

StatusHead silent_head() { return {"ev_browser_silent", "amber", "amber"}; }

StatusHead failing_head() { return {"bets_failing_title", "amber", "amber"}; }

// The order of the tests is the priority. A finished run outranks everything and a silent browser
// comes next; failing bets show only while the run is neither finishing nor paused, and finishing
// wins over paused.
StatusHead status_head(bool done, bool paused, bool finishing, bool browser_silent, bool bets_failing) {
  if (done) return {"run_done", "text3", "text3"};
  if (browser_silent) return silent_head();
  if (bets_failing && !finishing && !paused) return failing_head();
  if (finishing) return {"bj_finishing", "amber", "amber"};
  if (paused) return {"paused_title", "amber", "amber"};
  return {"running", "text", "acc_tx"};
}

// Splits the wait into minutes and seconds, 125 giving 2 and 5. Waits under 3 seconds get no
// banner, nor do values that are not numbers, which count as 0.
std::optional<std::pair<std::int64_t, std::int64_t>> wait_banner(bool running, bool paused, const json& secs_v) {
  const auto secs = static_cast<std::int64_t>(core::_num(secs_v, 0.0));
  if (!running || paused || secs < 3) return std::nullopt;
  return std::make_pair(secs / 60, secs % 60);
}

// The sign is written here and money gets the size alone. Zero counts as a gain and reads with a
// plus, unlike in _pnl_num; a value that is not finite is shown as zero.
std::pair<std::string, std::string> net_text(double pnl, const std::function<std::string(double)>& money) {
  if (!std::isfinite(pnl)) pnl = 0;
  if (pnl >= 0) return {"+" + money(pnl), "green_lt"};
  return {"-" + money(std::fabs(pnl)), "neg"};
}

std::int64_t status_step(const json& s, std::int64_t def) {
  if (!s.is_object() || !s.contains("step")) return def;
  auto n = core::_num(s["step"]);
  return n ? static_cast<std::int64_t>(*n) : def;
}

// The status's own finite next_bet comes first. Otherwise the step, counted from 1, picks from the
// plan: step 3 reads planned[2]. A step outside the plan gives 0.
double next_bet(const json& s, const std::vector<double>& planned) {
  if (s.is_object()) {
    auto it = s.find("next_bet");
    if (it != s.end() && it->is_number()) {
      const double v = it->get<double>();
      if (std::isfinite(v)) return v;
    }
  }
  const std::int64_t step = status_step(s, 0);
  if (step < 1 || step > static_cast<std::int64_t>(planned.size())) return 0;
  return planned[static_cast<std::size_t>(step - 1)];
}

std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  int c = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // Digits are taken from the right, and a comma goes in before the 4th, the 7th and so on:
    // 1234567 becomes 1,234,567.
    if (c && c % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++c;
  }
  return n < 0 ? "-" + out : out;
}

namespace {
std::optional<std::array<int, 3>> rgb(const std::string& c) {
  // Only the form #rrggbb is read; for anything else the callers return their first colour
  // unchanged.
  if (c.size() != 7 || c[0] != '#') return std::nullopt;
  std::array<int, 3> v{};
  for (int i = 0; i < 3; ++i) {
    int x = 0;
    for (int j = 1 + 2 * i; j < 3 + 2 * i; ++j) {
      const char ch = c[static_cast<std::size_t>(j)];
      int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      x = x * 16 + d;
    }
    v[static_cast<std::size_t>(i)] = x;
  }
  return v;
}
std::string hex(const std::array<int, 3>& v) {
  // Seven characters and the closing zero fill the buffer exactly; the clamps keep each channel at
  // two digits.
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", std::clamp(v[0], 0, 255), std::clamp(v[1], 0, 255), std::clamp(v[2], 0, 255));
  return b;
}
}  // namespace

// Here a is the share of c1, and channels are rounded: black and white at 0.5 give 127.5, so 128
// in the default rounding mode.
std::string _mix_a(const std::string& c1, const std::string& c2, double a) {
  auto x = rgb(c1), y = rgb(c2);
  if (!x || !y) return c1;
  std::array<int, 3> o{};
  for (std::size_t i = 0; i < 3; ++i) o[i] = static_cast<int>(std::nearbyint(a * (*x)[i] + (1 - a) * (*y)[i]));
  return hex(o);
}

// Here k is the way from c1 towards c2, the reverse of the weight in _mix_a, and fractions are cut
// off: black to white at 0.5 gives 127. Swapping one function for the other changes colours.
std::string _mix(const std::string& c1, const std::string& c2, double k) {
  auto x = rgb(c1), y = rgb(c2);
  if (!x || !y) return c1;
  std::array<int, 3> o{};
  for (std::size_t i = 0; i < 3; ++i) o[i] = static_cast<int>(std::trunc((*x)[i] + ((*y)[i] - (*x)[i]) * k));
  return hex(o);
}

std::string lighter(const std::string& c, int by) {
  auto x = rgb(c);
  if (!x) return c;
  for (auto& v : *x) v = std::min(255, v + by);
  return hex(*x);
}

// Places n round marks in a row, first with the wide gap and, if they would fall below px(10),
// with a narrow one. With px leaving numbers as they are, width 200 and n = 16 give (200 - 8 - 90)
// / 16 = 6, too small; the gap of 2 gives (200 - 8 - 30) / 16 = 10.
std::optional<RndGeom> rnd_place(int n, int width, int height, const std::function<int(double)>& px) {
  if (n <= 0 || width <= 1) return std::nullopt;
  RndGeom g;
  g.gap = px(6);
  int q = (width - px(8) - g.gap * (n - 1)) / n;
  g.d = std::clamp(q, px(10), px(22));
  if (q < px(10)) {
    g.gap = px(2);
    q = (width - px(8) - g.gap * (n - 1)) / n;
    g.d = std::clamp(q, px(8), px(22));
  }
  // Centred in the height, but never nearer to the top than px(3).
  g.y = std::max(px(3), (height - g.d) / 2);
  for (int i = 0; i < n; ++i) g.x.push_back(px(4) + i * (g.d + g.gap));
  return g;
}

RndCell rnd_cell(int i, std::int64_t pos) {
  if (pos < 0 || i < pos) return RndCell::faded;
  return i == pos ? RndCell::lit : RndCell::plain;
}

// Anything but a number becomes -1, for which rnd_cell draws each cell faded.
std::int64_t rnd_pos_of(const json& v) {
  if (!v.is_number()) return -1;
  return static_cast<std::int64_t>(v.get<double>());
}

// ---------------------------------------------------------------- entry and ready

const std::vector<std::string>& entry_steps(bool db) {
  // The order of these lists is what entry_lit returns as an index, so moving a step moves its
  // light on the screen.
  static const std::vector<std::string> evo = {"recover",   "restart_chrome", "start",     "leave_room", "open_lobby",
                                               "wait_iframe", "switch_currency", "open_game", "wait_lobby"};
  static const std::vector<std::string> dbs = {"db_tab", "db_login", "db_entry", "db_frame", "db_feed"};
  return db ? dbs : evo;
}

int entry_lit(std::string step, bool db) {
  // Steps without a place in the list are mapped onto one that has it: "checking" lights index 0
  // on a DB site and index 2, "start", elsewhere. Unknown steps give -1.
  if (db && (step == "checking" || step == "start")) step = "db_tab";
  if (step == "checking") step = "start";
  const auto& list = entry_steps(db);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == step) return static_cast<int>(i);
  return -1;
}

std::string ready_problem_key(std::string_view reason) {
  static const std::pair<std::string_view, std::string_view> keys[] = {
      {"no_amounts", "need_amounts"}, {"no_shape", "need_shape"},   {"no_rule", "need_rule"},
      {"no_table_sel", "need_table_sel"}, {"need_paroli", "need_paroli"}, {"need_fixed", "need_fixed"},
      {"db_min_bet", "db_min_bet"},   {"pp_min_bet", "pp_min_bet"},
  };
  for (const auto& [r, k] : keys)
    if (r == reason) return std::string(k);
  // A reason not in the table is shown as missing amounts.
  return "need_amounts";
}

double plan_min(std::string_view reason, std::optional<double> value) {
  // A missing, zero or non-finite minimum falls back to a fixed one chosen by the reason.
  if (value && *value != 0 && std::isfinite(*value)) return *value;
  return reason == "pp_min_bet" ? 0.2 : 10;
}

// ---------------------------------------------------------------- P&L

bool PnlSeries::is_pnl_code(std::string_view c) {
  static const std::string_view codes[] = {"win", "lose", "lose_reset", "lose_one", "press", "press_done",
                                           "press_lose", "tie_win"};
  return std::find(std::begin(codes), std::end(codes), c) != std::end(codes);
}
bool PnlSeries::is_reset_code(std::string_view c) {
  return c == "day_start" || c == "tp_restart" || c == "sl_restart" || c == "tr_restart";
}

// Adds the new events to the series, which starts at 0 and takes the pnl of each result as it
// stands, not as a difference. The return value tells the caller whether the series changed,
// whether a bet was seen and what the last value was before.
PnlFeed PnlSeries::feed(const std::vector<EngineEvent>& evs, std::optional<std::int64_t> total_opt) {
  PnlFeed out;
  const std::int64_t total = total_opt.value_or(static_cast<std::int64_t>(evs.size()));
  // The first call, or a total smaller than what was seen, starts a new series and reads the
  // listed events from the beginning.
  if (total < seen_ || !made_) {
    made_ = true;
    series_ = {0.0};
    hands_ = 0;
    seen_ = 0;
  }
  std::size_t want = 0;
  if (total > seen_) want = static_cast<std::size_t>(std::min<std::int64_t>(total - seen_, std::int64_t(evs.size())));
  out.before = series_.back();
  for (std::size_t i = evs.size() - want; i < evs.size(); ++i) {
    const auto& e = evs[i];
    if (is_reset_code(e.code)) {
      // A reset event cuts off the hands before it, also those added earlier in this same loop.
      series_ = {0.0};
      hands_ = 0;
      pending_ = false;
      out.changed = true;
    } else if (e.code == "bet") {
      pending_ = true;
      out.bet = true;
    } else if (is_pnl_code(e.code)) {
      auto p = e.vals.is_object() && e.vals.contains("pnl") ? core::_num(e.vals["pnl"]) : std::nullopt;
      // Only a real JSON number enters the series; a result without one is passed over and counts
      // as no hand.
      if (!p || !e.vals["pnl"].is_number()) continue;
      series_.push_back(*p);
      ++hands_;
      pending_ = false;
      last_won_ = e.code == "win" || e.code == "press" || e.code == "press_done" || e.code == "tie_win";
      out.changed = true;
    }
  }
  // Trimming keeps the starting value and the last 2000, so 3001 entries become 2001 and the next
  // trim is 1000 hands away. hands_ keeps the full count, so from then on it no longer follows
  // from the length of the series.
  if (series_.size() > 3000) {
    std::vector<double> keep;
    keep.reserve(2001);
    keep.push_back(series_.front());
    keep.insert(keep.end(), series_.end() - 2000, series_.end());
    series_ = std::move(keep);
  }
  seen_ = total;
  return out;
}

std::string session_caption(const i18n::I18n& tr, std::int64_t hands) {
  return count_with_noun(tr.t(tr.plural("pnl_session", hands), {{"n", hands}}), hands);
}

// Puts a no-break space between the count and its noun so that a line break cannot part them. Only
// the first place where the number stands by itself is considered: for 3, the 3 inside "13" is
// skipped.
std::string count_with_noun(std::string text, std::int64_t n) {
  static const std::string nbsp = "\u00A0";
  const std::string num = std::to_string(n);
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  for (std::size_t at = text.find(num); at != std::string::npos; at = text.find(num, at + 1)) {
    const std::size_t end = at + num.size();
    if ((at > 0 && digit(at - 1)) || digit(end)) continue;  // part of a longer number
    // The noun follows the count ("3 hands"), or leads up to it at the end ("hands: 3").
    if (end < text.size() && text[end] == ' ') return text.replace(end, 1, nbsp);
    if (end == text.size() && at > 0 && text[at - 1] == ' ') return text.replace(at - 1, 1, nbsp);
    return text;
  }
  return text;
}

double _nice_step(double span, int want) {
  // Written as a negation so that NaN also gets the step 1, as zero and negative spans do.
  if (!(span > 0)) return 1.0;
  const double raw = span / std::max(1, want);
  // The power of ten at or below the raw step: a span of 70 with want 4 gives raw 17.5 and mag 10,
  // and the first multiple that reaches it is 2, so the step is 20.
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (mag * m >= raw) return mag * m;
  return mag * 10;
}

std::vector<double> pnl_marks(double lo, double hi, std::size_t most) {
  const double step = _nice_step(hi - lo);
  std::vector<double> marks;
  // Starts at the first multiple of the step inside the range; the small allowance keeps rounding
  // noise from skipping a mark that lies on lo. With lo -30 and step 25 the first mark is -25.
  double m = std::ceil(lo / step - 1e-9) * step;
  while (m <= hi + 1e-9 && marks.size() < most) {
    // Rounding to six decimals removes the drift of repeated adding, so the search for 0.0 below
    // can compare exactly.
    marks.push_back(std::round(m * 1e6) / 1e6);
    m += step;
  }
  // The zero line is added even when the limit cut it off, so there can be one mark more than
  // most, and the last one may be out of order.
  if (lo <= 0 && 0 <= hi && std::find(marks.begin(), marks.end(), 0.0) == marks.end()) marks.push_back(0.0);
  return marks;
}

// Takes the smallest step that splits n hands into at most six parts: 100 hands give 20, since 100
// / 10 is still 10.
int hand_step(int n) {
  for (int s : {5, 10, 20, 25, 50, 100, 200, 500, 1000})
    if (n / double(s) <= 6) return s;
  return 1000;
}

std::vector<int> hand_ticks(int off, int n) {
  std::vector<int> out;
  if (n < 2) return out;
  const int s = hand_step(n);
  // Ticks carry session hand numbers and start after off: off 40 with n 100 has step 20 and gives
  // 60, 80, 100, 120 and 140.
  for (int h = (off / s + 1) * s; h <= off + n; h += s) out.push_back(h);
  return out;
}

int pnl_window_of(const json& v) {
  if (v.is_null()) return PnlSeries::PNL_RECENT;
  auto n = core::_num(v);
  // Booleans and values that are no number mean the default window; a negative number becomes 0 in
  // the clamp below.
  if (!n || v.is_boolean()) return PnlSeries::PNL_RECENT;
  // Past a billion hands every window shows the whole session; the bound
  // keeps the count and the window's end (one past it) inside an int.
  return static_cast<int>(std::clamp(std::trunc(*n), 0.0, 1e9));
}

std::optional<int> high_mark_index(const std::vector<double>& ser, std::int64_t hands) {
  if (hands < 2 || ser.empty()) return std::nullopt;
  const double top = *std::max_element(ser.begin(), ser.end());
  if (!(top > 0)) return std::nullopt;
  // Searching from the end marks the latest of several equal highs. The exact comparison works
  // because top is a copy of one of these elements.
  for (int i = static_cast<int>(ser.size()) - 1; i >= 0; --i)
    if (ser[static_cast<std::size_t>(i)] == top) return i;
  return std::nullopt;
}

std::string _pnl_num(double v, const std::function<std::string(double)>& money) {
  if (!std::isfinite(v)) v = 0;
  const std::string sign = v > 0 ? "+" : v < 0 ? "-" : "";
  return sign + money(std::fabs(v));
}

// Slides from start to end over i = 0 to 12, fast at first and slower towards the end: from 0 to
// 100, step 6 is already at 75 and step 12 lands on 100.
double slide_value(double start, double end, int i) {
  const double f = 1 - (1 - i / 12.0) * (1 - i / 12.0);
  return start + (end - start) * f;
}

}  // namespace brisquel::view
