// Settlement against the road and the balance, the bet journal and the bet
// records handed to the sink.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/canonical.h"
#include "core/config.h"
#include "core/error_log.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/sides.h"

namespace brisquel::engine {

namespace jx = core::jsonx;
namespace fs = std::filesystem;

const std::vector<std::string> TBL_KEYS = {
    "bet_method", "bet_base",   "martin_mult", "martin_steps",         "fixed_amounts", "tie_amounts",
    "bust_stop",  "recovery_on", "recovery_mult", "recovery_also_profit", "paroli_on",   "paroli_n",
    "bet_mode",   "room_mode",  "limit_cap",   "limit_cap_auto"};

// ---------------------------------------------------------------- settlement

void Engine::_settle(const std::optional<std::string>& res, const std::string& side, double placed,
                     double tie_placed) {
  // An amount the room side could not read must not poison the P&L, the
  // journal or the records.
  if (!std::isfinite(placed)) placed = 0.0;
  if (!std::isfinite(tie_placed)) tie_placed = 0.0;
  if (!res) {
    // No result to settle on: money that stood is written down as such.
    if (placed > 0 || tie_placed > 0) {
      _unsettled(side, placed, tie_placed);
    } else {
      say("no_result");
      stake_mark_.clear();  // nothing stood
    }
    _last_total_bet.reset();
    _bal_before.reset();
    _bal_after.reset();
    return;
  }
  long long step0 = step.load();
  double pnl0 = pnl.load();
  _life0 = pnl_life.load();
  // The total-bet display, consulted only while `use_display` holds.
  bool use_display = _last_total_bet.has_value();
  double shown = _last_total_bet.value_or(0.0);
  _last_total_bet.reset();
  std::optional<double> b0 = _bal_before, b1 = _bal_after;
  _bal_before.reset();
  _bal_after.reset();

  bool decided = res && (*res == "P" || *res == "B");
  if (decided && b0 && b1) {
    double delta = core::round2(*b1 - *b0);
    if (std::fabs(delta) < 0.005) {
      // A bet placed as the window closed is refused though its chips showed.
      say("bet_rejected");
      _ledger(res, side, 0.0, 0.0, step0, pnl0);
      return;
    }
    bool won = !side.empty() && (*res)[0] == side[0];
    double implied;
    if (won) {
      double payout = side == "Banker" ? banker_payout() : 1.0;
      implied = (delta + tie_placed) / payout;
    } else {
      implied = -delta - tie_placed;
    }
    implied = core::round2(implied);
    if (implied < 0 || implied > 3 * placed + 1) {
      say("bal_jump", {{"placed", placed}, {"real", implied}});
      balance.set(std::nullopt);
    } else {
      if (implied > 0 && std::fabs(implied - placed) > std::max(0.01, 0.02 * placed)) {
        say("bet_changed", {{"real", implied}, {"placed", placed}});
        placed = implied;
      }
      use_display = false;
    }
  }
  if (res && *res == "T" && tie_placed > 0 && b0 && b1) {
    double delta = core::round2(*b1 - *b0);
    if (5 * tie_placed <= delta && delta <= 30 * tie_placed) _tie_gain = delta;
  }
  if (use_display) {
    double all = placed + tie_placed;
    bool ignored = all > 0 && std::fabs(shown - all) > std::max(0.05, 0.25 * all);
    if (res && !ignored && std::fabs(shown - placed - tie_placed) > 0.01) {
      if (shown <= 0) {
        say("bet_removed");
        stake_mark_.clear();  // the chips were taken back: nothing stood
        return;
      }
      bool odd = std::fabs(shown - all) > std::max(0.5, 0.25 * all) ||
                 std::fabs(10 * shown - std::round(10 * shown)) > 0.001;
      if (odd) {
        say("bet_odd", {{"real", shown}, {"placed", placed}});
      } else {
        say("bet_changed", {{"real", shown}, {"placed", placed}});
        placed = std::max(0.0, shown - tie_placed);
      }
    }
  }
  _settle_inner(res, side, placed, tie_placed);
  _ledger(res, side, placed, tie_placed, step0, pnl0);
}

std::optional<std::string> Engine::_res_from_balance(const std::string& side, double placed) {
  std::optional<double> b0 = _bal_before;
  if (!b0 || side.empty() || placed <= 0 || (side[0] != 'P' && side[0] != 'B')) return std::nullopt;
  std::optional<double> b1;
  for (int i = 0; i < 3 && !b1 && !core::budget_spent(); ++i) {
    if (i > 0 && clock().sleep_for(core::Seconds(1.0), &_stop)) break;
    try {
      b1 = RC()->state().balance;
    } catch (const DevToolsError&) {
      b1.reset();
    }
  }
  if (!b1) return std::nullopt;
  double d = core::round2(*b1 - *b0);
  char mine = side[0];
  char other = mine == 'P' ? 'B' : 'P';
  std::optional<std::string> res;
  if (-3 * placed - 1 <= d && d <= -0.9 * placed) {
    res = std::string(1, other);
  } else if (0.85 * placed <= d && d <= 3 * placed + 1) {
    res = std::string(1, mine);
  }
  if (!res) return std::nullopt;
  _bal_after = b1;
  say("res_by_bal");
  return res;
}

void Engine::_apply_manual_step() {
  std::lock_guard g(manual_m_);
  if (!_manual_step) return;
  if (count.load() == _manual_at) {
    _set_step(*_manual_step);
    _press_off();
  }
  _manual_step.reset();
}

// ---------------------------------------------------------------- journal

namespace {
// One bets.csv row with its line end; `change` is already text ("" for a
// stake that was never settled); `mark` the id of the stake's mark.
std::string journal_row(const std::string& when, const std::optional<std::string>& room, long long step,
                        const std::string& side, double placed, double tie_placed, const std::string& result,
                        const std::string& change, double pnl, const std::optional<double>& bal,
                        const std::string& mark, const std::string& note = {}) {
  std::string row;
  row.reserve(160 + note.size());
  const auto field = [&](const std::string& text) {
    row += text;
    row += ',';
  };
  field(core::csv_field(when));
  field(core::csv_field(room.value_or("")));
  field(std::to_string(step));
  field(core::csv_field(side));
  field(core::float_repr(placed));
  field(tie_placed == 0 ? std::string("0") : core::float_repr(tie_placed));
  field(core::csv_field(result));
  field(change);
  field(core::float_repr(core::round2(pnl)));
  field(bal ? core::float_repr(*bal) : std::string());
  field(core::csv_field(mark));
  row += core::csv_field(note);
  row += "\r\n";
  return row;
}
}  // namespace

void Engine::write_journal_row(const std::string& row, const std::string& record) {
  // The hand is settled whatever happens here; a row that cannot be written
  // (or whose record is not on disk) waits in the journal for the next write
  // or retry, and the run stops betting at its next step (_journal_ok). The
  // stake's mark goes only once its row is in the file (with the next mark:
  // the row settles it meanwhile).
  if (core::write_settled_row(journal_, row, stake_mark_.id(), record)) stake_mark_.row_written();
}

void Engine::_say_record_unkept() {
  if (_unkept_told) return;
  _unkept_told = true;
  say("journal_fail", {{"file", core::OUTBOX_FILE}});
  core::log_error("journal", core::RECORD_UNKEPT);
}

bool Engine::_journal_ok() {
  // Both files are named while either waits: a row waits for its record.
  const bool rows_ok = journal_.writable();
  if (!_record_unkept && rows_ok) return true;
  if (_record_unkept) _say_record_unkept();
  if (!rows_ok) {
    say("journal_fail", {{"file", journal_.name()}});
    core::log_journal_stopped(journal_);
  }
  return false;
}

std::string Engine::_unsettled_text(const std::string& when, const std::string& side, double placed,
                                    double tie_placed, const std::string& mark, const std::string& note) {
  return journal_row(when, room.get(), step.load(), side, placed, tie_placed, "unsettled", "", pnl.load(),
                     balance.get(), mark, note);
}

bool Engine::_mark_stake(const std::string& side, double placed, double tie_placed) {
  core::StakeMark m;
  m.id = core::new_mark_id();
  m.journal = journal_.name();
  m.header = journal_.header();
  m.time = local_time("%Y-%m-%d %H:%M:%S");
  m.table = room.get().value_or("");
  m.side = side;
  m.stake = core::round2(placed + tie_placed);
  m.row = _unsettled_text(m.time, side, placed, tie_placed, m.id,
                          core::unsettled_note(core::LEFT_AT_THE_END, /*amount_seen=*/false));
  if (stake_mark_.put(std::move(m))) return true;
  say("journal_fail", {{"file", "stakes_standing.jsonl"}});
  core::log_error("journal", "stakes_standing.jsonl cannot be written; betting stopped");
  return false;
}

void Engine::_mark_landed(const std::string& side, double placed, double tie_placed) {
  if (const auto& m = stake_mark_.mark())
    stake_mark_.update(core::round2(placed + tie_placed), "",
                       _unsettled_text(m->time, side, placed, tie_placed, m->id,
                                       core::unsettled_note(core::LEFT_AT_THE_END, /*amount_seen=*/true)));
}

void Engine::_unsettled(const std::string& side, double placed, double tie_placed) {
  const double stake = core::round2(placed + tie_placed);
  auto r = room.get();
  // What the placement saw land (the chips it counted, or the money the
  // table showed standing).
  const std::string row = _unsettled_text(local_time("%Y-%m-%d %H:%M:%S"), side, placed, tie_placed,
                                          stake_mark_.id(),
                                          core::unsettled_note(core::NO_RESULT_READ, /*amount_seen=*/true));
  say("unsettled", {{"side", side}, {"amount", stake}});
  core::log_error("unsettled stake", "a stake of " + core::float_repr(stake) + " on " + side + " at " +
                                         r.value_or("?") + " stood and its result could not be read");
  write_journal_row(row);
}

void Engine::_ledger(const std::optional<std::string>& res, const std::string& side, double placed,
                     double tie_placed, long long step0, double pnl0) {
  auto r = room.get();
  auto bal = balance.get();
  double p = pnl.load();
  // The record first: it is on disk (the outbox) before the row is, so a
  // kill after the row exists never loses it.
  BetSink sink = bet_sink_.get();
  bool kept = true;
  std::string record;  // the record's text when it is not on disk
  if (sink) {
    ++_record_seq;
    kept = false;
    core::best_effort([&] {
      std::string cur = core::utf8_cut(game_currency.get(), 8);
      for (auto& c : cur)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      double life = pnl_life.load();
      double need = _rec_need.load();
      BetRecord rec = {
          {"sess", _record_sess.get()},
          {"seq", _record_seq},
          {"ts", core::round_to(clock().wall_now(), 1)},
          {"room", r.value_or("")},
          {"step", step0},
          {"side", side},
          {"amt", core::round2(placed)},
          {"tie", core::round2(tie_placed)},
          {"res", res.value_or("")},
          {"pnl", core::round2(life - _life0)},
          {"cum", core::round2(life)},
          {"bal", bal ? json(core::round2(*bal)) : json(nullptr)},
          {"cur", cur},
          {"pick", _record_pick},
          {"rec", cfg_flag("recovery_on") && need > 0 ? json(core::round2(need)) : json(0)},
          {"rm", _rec_mult()},
      };
      rec.update(_record_pat_fields());
      rec.update(_record_tbl_fields());
      try {
        kept = sink(rec);
      } catch (...) {
        kept = false;  // not known to be on disk: kept with the mark
      }
      if (!kept) record = rec.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
    });  // the record's number is used up
  }
  const std::string row = journal_row(local_time("%Y-%m-%d %H:%M:%S"), r, step0, side, placed, tie_placed,
                                      res.value_or(""), core::float_repr(core::round2(p - pnl0)), p, bal,
                                      stake_mark_.id());
  if (!kept) {
    // The record lives in memory only: said at once; the stake's mark
    // carries it until the row is written.
    _record_unkept = true;
    _say_record_unkept();
  }
  write_journal_row(row, record);
}

json Engine::_record_tbl_fields() {
  try {
    json tbl = json::object();
    cfg_.with([&](const json& c) {
      for (const auto& k : TBL_KEYS) {
        auto it = c.find(k);
        if (it == c.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) continue;
        tbl[k] = *it;
      }
    });
    std::string sess = _record_sess.get();
    // The bet table rarely changes between hands: skip the hashing then.
    if (sess == last_tbl_sess_ && core::same_canonical(tbl, last_tbl_)) return json::object();
    std::string text = core::utf8_cut(core::canonical_json(tbl), 3000);
    std::string th = core::fingerprint16(text);
    std::string key = sess + "\x1f" + th;
    last_tbl_ = tbl;
    last_tbl_sess_ = sess;
    if (!_record_tbl_sent.insert(key).second) return json::object();
    return {{"th", th}, {"tbl", text}};
  } catch (...) {
    return json::object();
  }
}

json Engine::_record_pat_fields() {
  try {
    if (!_record_pat || !_record_pat->is_object() || _record_pick != 0) return json::object();
    std::string sess = _record_sess.get();
    // Most hands bet the last hand's pattern: its text went with an earlier
    // record of the session, so no hashing.
    if (!last_ph_.empty() && sess == last_pat_sess_ && *_record_pat == last_pat_) return {{"ph", last_ph_}};
    json pat = *_record_pat;
    pat.erase("pick");
    std::string text = core::utf8_cut(core::canonical_json(pat), 4000);
    std::string ph = core::fingerprint16(text);
    std::string key = sess + "\x1f" + ph;
    last_pat_ = *_record_pat;
    last_pat_sess_ = sess;
    last_ph_ = ph;
    if (!_record_pat_sent.insert(key).second) return {{"ph", ph}};
    return {{"ph", ph}, {"pat", text}};
  } catch (...) {
    return json::object();
  }
}

}  // namespace brisquel::engine
