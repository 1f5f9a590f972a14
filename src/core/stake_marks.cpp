#include "core/stake_marks.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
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

constexpr const char* LOG_FILE = "stakes_standing.jsonl";
constexpr const char* OLD_FILE = "stakes_standing.json";  // an older version's whole list
// The log is emptied when nothing stands and it has grown past this.
constexpr std::size_t COMPACT_AT = 256 * 1024;

// The length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;       // no overlong form
    else if (c == 0xED) hi = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;       // no overlong form
    else if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

// `s` as a JSON string, as a document's dump writes it. The marks' lines
// are written by hand: on the hand's path a document built and dumped for
// each cost more than its write. Text that is no UTF-8 goes through the
// document, which replaces what it cannot take.
void put_string(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out += '"';
  std::size_t plain = 0;  // where the bytes not yet copied begin
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(s, i);
      if (n == 0) {
        out.resize(start);
        out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
      }
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s, plain, i - plain);
    jsonx::put_escaped(out, c);
    plain = ++i;
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

// A number as a document's dump writes it (1.0, 0.25, 1e+20); null when
// it is not finite.
void put_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) {
    out += json(v).dump();
    return;
  }
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void put_field(std::string& out, std::string_view key, std::string_view text) {
  out += out.empty() ? '{' : ',';
  put_string(out, key);
  out += ':';
  put_string(out, text);
}

// A mark's line: its fields by name, in the order a document keeps them.
std::string line_of(const StakeMark& m) {
  std::string out;
  out.reserve(256 + m.header.size() + m.row.size() + m.record.size());
  put_field(out, "header", m.header);
  put_field(out, "id", m.id);
  put_field(out, "journal", m.journal);
  if (!m.record.empty()) put_field(out, "rec", m.record);
  put_field(out, "round", m.round);
  put_field(out, "row", m.row);
  put_field(out, "side", m.side);
  out += ",\"stake\":";
  put_number(out, m.stake);
  put_field(out, "table", m.table);
  put_field(out, "time", m.time);
  if (m.unkeyed) out += ",\"unkeyed\":true";
  out += "}\n";
  return out;
}

// The line that crosses mark `id` off.
std::string clear_line(const std::string& id) {
  std::string out;
  put_field(out, "clear", id);
  out += "}\n";
  return out;
}

// The line that changes a standing mark's amount, round and row: only the
// fields given, under its id ("upd", which no full mark has).
std::string update_line(const std::string& id, const double* stake, const std::string* round,
                        const std::string* row) {
  std::string out;
  out.reserve(64 + (row ? row->size() : 0));
  put_field(out, "upd", id);
  if (stake) {
    out += ",\"stake\":";
    put_number(out, *stake);
  }
  if (round) put_field(out, "round", *round);
  if (row) put_field(out, "row", *row);
  out += "}\n";
  return out;
}

StakeMark from_json(const json& j) {
  auto text = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  StakeMark m{text("id"), text("journal"), text("header"), text("time"), text("table"), text("round"), text("side"),
              0.0, text("row"), text("rec"), false};
  if (auto it = j.find("stake"); it != j.end() && it->is_number()) m.stake = it->get<double>();
  if (auto it = j.find("unkeyed"); it != j.end() && it->is_boolean()) m.unkeyed = it->get<bool>();
  return m;
}

// The marks of this data folder as the log (and an older version's list)
// hold them, and the log kept open. Rebuilt when the data folder changes.
struct Marks {
  fs::path path;  // the log's path, which names the data folder it belongs to
  unsigned epoch = 0;  // the data folder's (config::data_dir_epoch) when path was taken
  std::unique_ptr<JournalFile> log;
  std::map<std::string, StakeMark> standing;
  std::size_t bytes = 0;  // the log's length, as far as this process knows
};

std::mutex& marks_lock() {
  static std::mutex m;
  return m;
}

// An older version's list: every mark in it is unkeyed. A file that is no
// list of marks is moved aside with a note rather than lost.
void read_old_list(const fs::path& path, std::map<std::string, StakeMark>& into) {
  auto text = read_file(path);
  if (!text) return;
  json arr = jsonx::parse(*text);
  if (!arr.is_array()) {
    std::error_code ec;
    fs::path aside = path;
    aside += ".bad";
    fs::rename(path, aside, ec);
    log_error("stakes standing", std::string(OLD_FILE) + " could not be read; kept as " + aside.filename().string());
    return;
  }
  for (const auto& j : arr) {
    if (!j.is_object()) continue;
    StakeMark m = from_json(j);
    m.unkeyed = true;
    into[m.id] = std::move(m);
  }
}

// Replays the log: a line of a mark writes it down (again), a line
// {"upd": id, ...} changes the fields it names of a mark that stands (an
// older version wrote the whole mark again instead), a line {"clear": id}
// crosses it off. A line cut by a kill mid-write never got its answer, so
// it told of nothing and is passed over.
void read_log(const fs::path& path, std::map<std::string, StakeMark>& into, std::size_t& bytes) {
  auto text = read_file(path);
  bytes = text ? text->size() : 0;
  if (!text) return;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    json j = jsonx::parse(std::string_view(*text).substr(at, end - at));
    at = end + 1;
    if (!j.is_object()) continue;
    if (auto c = j.find("clear"); c != j.end() && c->is_string()) {
      into.erase(c->get<std::string>());
    } else if (auto i = j.find("id"); i != j.end() && i->is_string()) {
      StakeMark m = from_json(j);
      into[m.id] = std::move(m);
    } else if (auto u = j.find("upd"); u != j.end() && u->is_string()) {
      auto standing = into.find(u->get<std::string>());
      if (standing == into.end()) continue;
      StakeMark& m = standing->second;
      if (auto v = j.find("stake"); v != j.end() && v->is_number()) m.stake = v->get<double>();
      if (auto v = j.find("round"); v != j.end() && v->is_string()) m.round = v->get<std::string>();
      if (auto v = j.find("row"); v != j.end() && v->is_string()) m.row = v->get<std::string>();
    }
  }
}

void read_marks(Marks& marks) {
  marks.standing.clear();
  read_old_list(marks.path.parent_path() / OLD_FILE, marks.standing);
  read_log(marks.path, marks.standing, marks.bytes);
}

// The marks of the data folder in use (caller holds marks_lock), read
// again for another data folder or when `fresh`. A log that is no longer
// as this process left it is caught by the next append.
Marks& marks_locked(bool fresh = false) {
  // Never destroyed: a thread may cross a mark off while the program ends.
  static Marks& marks = *new Marks;
  const unsigned epoch = config::data_dir_epoch();
  if (!fresh && marks.log && marks.epoch == epoch) return marks;
  marks = Marks{};
  marks.epoch = epoch;
  marks.path = config::data_dir() / LOG_FILE;
  marks.log = std::make_unique<JournalFile>(LOG_FILE, "", JournalFile::Kind::log);
  read_marks(marks);
  return marks;
}

bool append_locked(Marks& marks, const std::string& line) {
  long long found = -1;
  if (!marks.log->append(line, &found)) return false;
  if (found == static_cast<long long>(marks.bytes)) {
    marks.bytes += line.size();
  } else {
    // Moved, cut or written by another process since this one last wrote:
    // what stands is what the log now holds, this line included.
    read_marks(marks);
  }
  return true;
}

// Whether `rows` hold the stake's own row: the one that carries its mark,
// or for a mark of an older version, an unkeyed row written at or after it
// for its round (or, where the journal keeps no round, its table and side).
bool has_row(const std::vector<JournalRow>& rows, const StakeMark& m) {
  for (const auto& r : rows) {
    if (!m.unkeyed) {
      if (r.at("mark") == m.id) return true;
      continue;
    }
    if (!r.at("mark").empty() || r.at("time") < m.time) continue;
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

std::string unsettled_note(std::string_view what, bool amount_seen) {
  return std::string(what) + (amount_seen ? "; amount as the table showed it" : "; amount as meant (the table unread)");
}

bool mark_stake(const StakeMark& m) {
  try {
    std::lock_guard g(marks_lock());
    Marks& marks = marks_locked();
    if (!append_locked(marks, line_of(m))) return false;
    marks.standing[m.id] = m;
    return true;
  } catch (...) {
    return false;
  }
}

bool clear_stake(const std::string& id) {
  try {
    std::lock_guard g(marks_lock());
    Marks& marks = marks_locked();
    if (!marks.standing.count(id)) return true;
    if (!append_locked(marks, clear_line(id))) return false;
    marks.standing.erase(id);
    if (marks.standing.empty() && marks.bytes > COMPACT_AT) {
      // Nothing stands: the log's lines tell of nothing any more. Cut in
      // place (the open file writes on at its new end).
      std::error_code ec;
      fs::resize_file(marks.path, 0, ec);
      if (!ec) marks.bytes = 0;
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<StakeMark> standing_stakes() {
  try {
    std::lock_guard g(marks_lock());
    std::vector<StakeMark> out;
    for (const auto& [id, m] : marks_locked(/*fresh=*/true).standing) out.push_back(m);
    return out;
  } catch (...) {
    return {};
  }
}

namespace {
// Writes `m` down, crossing `crossed` off in the same write (one line each;
// "" crosses nothing off).
bool mark_crossing(const StakeMark& m, const std::string& crossed) {
  try {
    std::lock_guard g(marks_lock());
    Marks& marks = marks_locked();
    std::string lines;
    if (!crossed.empty() && marks.standing.count(crossed)) {
      if (marks.standing.size() == 1 && marks.bytes > COMPACT_AT) {
        // Nothing else stands: the log's lines tell of nothing any more.
        // Cut in place (the open file writes on at its new end).
        std::error_code ec;
        fs::resize_file(marks.path, 0, ec);
        if (ec) lines = clear_line(crossed);
        else marks.bytes = 0;
      } else {
        lines = clear_line(crossed);
      }
    }
    lines += line_of(m);
    if (!append_locked(marks, lines)) return false;
    marks.standing.erase(crossed);
    marks.standing[m.id] = m;
    return true;
  } catch (...) {
    return false;
  }
}

// Writes down what changed of standing mark `m` (one short line); the
// whole mark when the log holds it no more (another process's log took its
// place).
bool update_stake(const StakeMark& m, bool stake, bool round, bool row) {
  try {
    std::lock_guard g(marks_lock());
    Marks& marks = marks_locked();
    if (marks.standing.count(m.id)) {
      if (!append_locked(marks, update_line(m.id, stake ? &m.stake : nullptr, round ? &m.round : nullptr,
                                            row ? &m.row : nullptr)))
        return false;
      if (auto it = marks.standing.find(m.id); it != marks.standing.end()) {
        it->second = m;
        return true;
      }
    }
    if (!append_locked(marks, line_of(m))) return false;
    marks.standing[m.id] = m;
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

bool StakeMarkSlot::put(StakeMark m) {
  // A mark still standing here had its row refused: it stays on the disk
  // for the next start, which writes the row or finds it written.
  mark_.reset();
  if (m.id.empty()) m.id = new_mark_id();
  if (!mark_crossing(m, crossed_)) return false;
  crossed_.clear();
  mark_ = std::move(m);
  return true;
}

void StakeMarkSlot::row_written() {
  if (!mark_) return;
  flush();  // one owed at a time
  crossed_ = mark_->id;
  mark_.reset();
}

void StakeMarkSlot::flush() {
  if (!crossed_.empty() && clear_stake(crossed_)) crossed_.clear();
}

void StakeMarkSlot::update(double stake, const std::string& round, const std::string& row) {
  // The same money in the same round, told the same way: the mark on the
  // disk already tells of it. The amount once the table showed it is news
  // even when it is the amount meant (its row says so).
  if (!mark_ || (mark_->stake == stake && mark_->round == round && mark_->row == row)) return;
  const bool new_stake = mark_->stake != stake, new_round = mark_->round != round, new_row = mark_->row != row;
  mark_->stake = stake;
  mark_->round = round;
  mark_->row = row;
  // Not written: the first line still tells of the stake.
  update_stake(*mark_, new_stake, new_round, new_row);
}

bool write_settled_row(JournalFile& journal, const std::string& row, const std::string& mark,
                       const std::string& record) {
  if (!record.empty() && !mark.empty()) {
    try {
      std::lock_guard g(marks_lock());
      Marks& marks = marks_locked();
      if (auto it = marks.standing.find(mark); it != marks.standing.end()) {
        StakeMark m = it->second;
        m.row = row;
        m.record = record;
        if (append_locked(marks, line_of(m))) marks.standing[mark] = std::move(m);
      }
    } catch (...) {
      // the mark as it stood still tells of the stake; the record waits in the outbox's memory
    }
  }
  return journal.append_row(row, mark, /*after_record=*/!record.empty());
}

void StakeMarkSlot::clear() {
  if (!mark_) return;
  clear_stake(mark_->id);
  mark_.reset();
}

LeftStakes settle_left_stakes(const std::function<bool(const json&)>& keep) {
  LeftStakes out;
  try {
    std::lock_guard g(marks_lock());
    Marks& marks = marks_locked(/*fresh=*/true);
    const fs::path old_list = marks.path.parent_path() / OLD_FILE;
    std::error_code ec;
    if (marks.standing.empty() && marks.bytes == 0 && !fs::exists(old_list, ec)) return out;
    std::vector<StakeMark> kept_marks;
    std::map<std::string, std::vector<JournalRow>> rows;  // each journal read once
    for (const auto& [id, m] : marks.standing) {
      if (m.row.empty()) continue;  // nothing a row could be made of
      // The file names its journal: only ours are written, never a path it makes up.
      if (m.journal != "bets.csv" && m.journal != "bj_bets.csv") {
        log_error("stakes standing", "a mark naming no journal of ours was dropped: " + m.journal);
        continue;
      }
      auto it = rows.find(m.journal);
      if (it == rows.end()) it = rows.emplace(m.journal, read_journal(m.journal)).first;
      if (has_row(it->second, m)) {
        ++out.had_row;
        continue;
      }
      if (!m.record.empty()) {
        // A settled hand: its record on disk before its row, as in the run.
        json rec = jsonx::parse(m.record);
        bool kept = false;
        if (keep && rec.is_object()) {
          try {
            kept = keep(rec);
          } catch (...) {
            kept = false;  // the mark waits for the next start
          }
        }
        if (!kept) {
          kept_marks.push_back(m);
          log_error("journal", std::string(OUTBOX_FILE) + " cannot be written; a settled hand's record (" +
                                   float_repr(m.stake) + " at " + m.table + ") waits in " + LOG_FILE);
          continue;
        }
      }
      JournalFile journal(m.journal, m.header);
      if (!journal.append(m.row)) {
        kept_marks.push_back(m);
        if (std::find(out.unwritable.begin(), out.unwritable.end(), m.journal) == out.unwritable.end())
          out.unwritable.push_back(m.journal);
        log_error("journal", m.journal + " cannot be written; a stake left standing by an earlier run (" +
                                 float_repr(m.stake) + " at " + m.table + ") waits in " + LOG_FILE);
        continue;
      }
      if (!m.record.empty()) {
        ++out.settled;
        log_error("journal", "a hand that settled while " + std::string(OUTBOX_FILE) + " could not be written (" +
                                 float_repr(m.stake) + " at " + m.table + ") has its record and its row now");
        continue;
      }
      ++out.written;
      log_error("unsettled stake", "a stake of " + float_repr(m.stake) + " at " + m.table +
                                       (m.round.empty() ? "" : " (round " + m.round + ")") + " placed " + m.time +
                                       " " + std::string(LEFT_AT_THE_END) + "; written down as unsettled");
    }
    // The log made anew with the marks still waiting (an older version's
    // among them, moved in); a failed save leaves them all to the next
    // start, which finds the rows written now.
    std::string text;
    for (const auto& m : kept_marks) text += line_of(m);
    if (text.empty() ? (fs::remove(marks.path, ec), !ec) : atomic_write(marks.path, text)) fs::remove(old_list, ec);
    marks = Marks{};  // read again at the next use
  } catch (...) {
    // marks that could not be read wait for the next start
  }
  return out;
}

}  // namespace brisquel::core
