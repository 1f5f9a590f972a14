#include "core/stake_marks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/error_log.h"
#include "core/fileio.h"
#include "core/journal_file.h"
#include "core/jsonx.h"
#include "core/journal_read.h"
#include "core/num.h"

namespace brisquel::core {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* MARKS_FILE = "stakes_standing.json";

std::mutex& marks_lock() {
  static std::mutex m;
  return m;
}

json to_json(const StakeMark& m) {
  return {{"id", m.id},       {"journal", m.journal}, {"header", m.header}, {"time", m.time}, {"table", m.table},
          {"round", m.round}, {"side", m.side},       {"stake", m.stake},   {"row", m.row}};
}

StakeMark from_json(const json& j) {
  auto text = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  StakeMark m{text("id"), text("journal"), text("header"), text("time"), text("table"), text("round"), text("side"),
              0.0, text("row")};
  if (auto it = j.find("stake"); it != j.end() && it->is_number()) m.stake = it->get<double>();
  return m;
}

// The marks on disk (caller holds marks_lock). A file that is no list of
// marks is moved aside with a note rather than written over.
std::vector<StakeMark> load_locked() {
  std::vector<StakeMark> out;
  const fs::path path = config::data_path(MARKS_FILE);
  auto text = read_file(path);
  if (!text) return out;
  json arr = jsonx::parse(*text);
  if (!arr.is_array()) {
    std::error_code ec;
    fs::path aside = path;
    aside += ".bad";
    fs::rename(path, aside, ec);
    log_error("stakes standing", std::string(MARKS_FILE) + " could not be read; kept as " + aside.filename().string());
    return out;
  }
  for (const auto& j : arr)
    if (j.is_object()) out.push_back(from_json(j));
  return out;
}

bool save_locked(const std::vector<StakeMark>& marks) {
  const fs::path path = config::data_path(MARKS_FILE);
  if (marks.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
  }
  json arr = json::array();
  for (const auto& m : marks) arr.push_back(to_json(m));
  return atomic_write(path, arr.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Whether `rows` hold the stake's own row: one written at or after the mark
// for its round (or, where the journal keeps no round, its table and side).
bool has_row(const std::vector<JournalRow>& rows, const StakeMark& m) {
  for (const auto& r : rows) {
    if (r.at("time") < m.time) continue;
    if (!m.round.empty() ? r.at("round") == m.round : r.at("table") == m.table && r.at("side") == m.side)
      return true;
  }
  return false;
}

}  // namespace

std::string new_mark_id() {
  static std::atomic<unsigned> seq{0};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llx-%x", static_cast<unsigned long long>(ns), seq.fetch_add(1) + 1);
  return buf;
}

bool mark_stake(const StakeMark& m) {
  try {
    std::lock_guard g(marks_lock());
    auto marks = load_locked();
    std::erase_if(marks, [&](const StakeMark& o) { return o.id == m.id; });
    marks.push_back(m);
    return save_locked(marks);
  } catch (...) {
    return false;
  }
}

bool clear_stake(const std::string& id) {
  try {
    std::lock_guard g(marks_lock());
    auto marks = load_locked();
    if (std::erase_if(marks, [&](const StakeMark& o) { return o.id == id; }) == 0) return true;
    return save_locked(marks);
  } catch (...) {
    return false;
  }
}

std::vector<StakeMark> standing_stakes() {
  try {
    std::lock_guard g(marks_lock());
    return load_locked();
  } catch (...) {
    return {};
  }
}

bool StakeMarkSlot::put(StakeMark m) {
  // A mark still standing here had its row refused: it stays on the disk
  // for the next start, which writes the row or finds it written.
  mark_.reset();
  m.id = new_mark_id();
  if (!mark_stake(m)) return false;
  mark_ = std::move(m);
  return true;
}

void StakeMarkSlot::update(double stake, const std::string& round, const std::string& row) {
  if (!mark_ || (mark_->stake == stake && mark_->round == round && mark_->row == row)) return;
  mark_->stake = stake;
  mark_->round = round;
  mark_->row = row;
  mark_stake(*mark_);  // not rewritten: the first one still tells of the stake
}

void StakeMarkSlot::clear() {
  if (!mark_) return;
  clear_stake(mark_->id);
  mark_.reset();
}

LeftStakes settle_left_stakes() {
  LeftStakes out;
  try {
    std::lock_guard g(marks_lock());
    auto marks = load_locked();
    if (marks.empty()) return out;
    std::vector<StakeMark> kept;
    for (const auto& m : marks) {
      if (m.row.empty()) continue;  // nothing a row could be made of
      // The file names its journal: only ours are written, never a path it makes up.
      if (m.journal != "bets.csv" && m.journal != "bj_bets.csv") {
        log_error("stakes standing", "a mark naming no journal of ours was dropped: " + m.journal);
        continue;
      }
      if (has_row(read_journal(m.journal), m)) {
        ++out.had_row;
        continue;
      }
      JournalFile journal(m.journal, m.header);
      if (!journal.append(m.row)) {
        kept.push_back(m);
        if (std::find(out.unwritable.begin(), out.unwritable.end(), m.journal) == out.unwritable.end())
          out.unwritable.push_back(m.journal);
        log_error("journal", m.journal + " cannot be written; a stake left standing by an earlier run (" +
                                 float_repr(m.stake) + " at " + m.table + ") waits in " + MARKS_FILE);
        continue;
      }
      ++out.written;
      log_error("unsettled stake", "a stake of " + float_repr(m.stake) + " at " + m.table +
                                       (m.round.empty() ? "" : " (round " + m.round + ")") + " placed " + m.time +
                                       " stood when the program ended; written down as unsettled");
    }
    save_locked(kept);  // a failed save leaves them to the next start, which finds their rows
  } catch (...) {
    // marks that could not be read wait for the next start
  }
  return out;
}

}  // namespace brisquel::core
