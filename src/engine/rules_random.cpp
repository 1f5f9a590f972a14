// The random kind: a coin per hand, or bets along a sequence of sides made
// in advance for each table visit, and the generator of those sequences.

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "core/jsonx.h"
#include "engine/rules.h"

namespace brisquel::rules {

namespace jx = core::jsonx;
using detail::whole;

namespace {

// Sequences returned lately, oldest first; shared by every rule and run.
std::mutex g_recent_mutex;
// Hands out a reference to the shared list, so callers must hold g_recent_mutex for as long as
// they use it.
std::deque<std::string>& recent_list() {
  static std::deque<std::string> list;
  return list;
}

// A constraint key: nothing when absent, null or unreadable.
std::optional<std::int64_t> opt_whole(const json& rule, std::string_view key) { return whole(jx::get(rule, key)); }

// One foreign letter rejects the whole text; the empty result tells the caller to drop the entry.
std::string upper_pb(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == 'p') ch = 'P';
    if (ch == 'b') ch = 'B';
    if (ch != 'P' && ch != 'B') return {};
    out.push_back(ch);
  }
  return out;
}

// The last k entries of the recent list (fewer when it is shorter).
bool in_last(const std::deque<std::string>& recent, std::int64_t k, const std::string& s) {
  // Start of the last k entries: five entries with k = 3 start at 2. A k beyond the list covers
  // all of it, and a negative k covers nothing.
  const std::size_t from = recent.size() - std::min<std::size_t>(recent.size(), static_cast<std::size_t>(std::max<std::int64_t>(k, 0)));
  return std::find(recent.begin() + static_cast<std::ptrdiff_t>(from), recent.end(), s) != recent.end();
}

// Whether one of the last k entries has the same length as s and differs
// from it in fewer than d places.
bool too_close(const std::deque<std::string>& recent, std::int64_t k, std::int64_t d, const std::string& s) {
  const std::size_t from = recent.size() - std::min<std::size_t>(recent.size(), static_cast<std::size_t>(std::max<std::int64_t>(k, 0)));
  for (std::size_t i = from; i < recent.size(); ++i) {
    const std::string& o = recent[i];
    if (o.size() != s.size()) continue;
    std::int64_t diff = 0;
    // Stops counting at d, as more differences cannot change the answer. With d = 2, "PPBB" and
    // "PPBP" differ in one place and are too close.
    for (std::size_t j = 0; j < s.size() && diff < d; ++j) diff += o[j] != s[j];
    if (diff < d) return true;
  }
  return false;
}

}  // namespace

namespace detail {

// Pure alternation, or pure runs (no run of one letter, or the only one at
// an end).
// Counted in one pass without a list of runs: the generator asks this of
// every attempt, up to thousands per sequence.
bool seq_is_pure(std::string_view s) {
  // where holds the index of the latest run of length 1, which is enough because it is used only
  // when there is exactly one.
  std::size_t runs = 0, singles = 0, where = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i + 1;
    while (j < s.size() && s[j] == s[i]) ++j;
    if (j - i == 1) ++singles, where = runs;
    ++runs;
    i = j;
  }
  // Only single letters means pure alternation; an empty text also ends here, with 0 equal to 0.
  if (singles == runs) return true;
  if (singles == 0) return true;
  // "PPBBP" is pure, its lone letter being the last run; "PPBPP" is not, as its lone letter stands
  // in the middle.
  return singles == 1 && (where == 0 || where == runs - 1);
}

// Looks for a stretch of len letters from either alternation or from any of the four phases of the
// pair pattern. For len 4 these are PBPB, BPBP, PPBB, PBBP, BBPP and BPPB. A len beyond a stored
// pattern is cut to what the pattern holds.
bool seq_has_pattern(std::string_view s, std::int64_t len) {
  if (len <= 0) return false;
  static const std::string alt_p = "PBPBPBPBPBPBPBPBPBPB";
  static const std::string alt_b = "BPBPBPBPBPBPBPBPBPBP";
  static const std::string pairs = "PPBBPPBBPPBBPPBBPPBBPPBBPPBBPPBBPPBBPPBB";
  const std::size_t l = static_cast<std::size_t>(len);
  auto contains = [&](const std::string& pat, std::size_t from) {
    const std::string_view cut = std::string_view(pat).substr(from, l);
    return !cut.empty() && s.find(cut) != std::string_view::npos;
  };
  return contains(alt_p, 0) || contains(alt_b, 0) || contains(pairs, 0) || contains(pairs, 1) ||
         contains(pairs, 2) || contains(pairs, 3);
}

// Two equal blocks of length 2..d side by side.
bool seq_has_double(std::string_view s, std::int64_t d) {
  // Blocks longer than half the text cannot stand side by side, which caps k at n / 2. "BPBPP" has
  // a double, "BP" twice. d must not be negative, as it is converted to an unsigned size.
  const std::size_t n = s.size();
  const std::size_t top = static_cast<std::size_t>(std::min<std::int64_t>(d, static_cast<std::int64_t>(n / 2)));
  for (std::size_t k = 2; k <= top; ++k)
    for (std::size_t i = 0; i + 2 * k <= n; ++i)
      if (s.substr(i, k) == s.substr(i + k, k)) return true;
  return false;
}

}  // namespace detail

namespace {

// Plays the prepared sequence when the rule asks for one and the state holds it; otherwise it
// falls back to a coin. It reads rnd_pos but does not advance it.
Verdict judge_random(const json& rule, std::string_view, std::int64_t, json* state) {
  if (random_seq_len(rule) > 0 && state && state->is_object()) {
    const json* seq = jx::get(*state, "rnd_seq");
    if (seq && seq->is_string() && !seq->get_ref<const std::string&>().empty()) {
      const std::string& s = seq->get_ref<const std::string&>();
      const std::int64_t len = static_cast<std::int64_t>(s.size());
      std::int64_t pos = whole(jx::get(*state, "rnd_pos")).value_or(0);
      // Wraps the position into the sequence, negatives included: for length 5, position 7 becomes
      // 2 and -1 becomes 4.
      pos = ((pos % len) + len) % len;
      return Verdict::bet(s[static_cast<std::size_t>(pos)] == 'P' ? 'P' : 'B');
    }
  }
  return Verdict::bet(core::random().uniform01() < 0.5 ? 'P' : 'B');
}

}  // namespace

// The kind must read exactly "random". A seq_len of 80 becomes 50, a negative or unreadable one 0.
std::int64_t random_seq_len(const json& rule) {
  if (!rule.is_object() || jx::text(rule, "kind") != "random") return 0;
  return std::clamp<std::int64_t>(whole(jx::get(rule, "seq_len")).value_or(0), 0, MAX_SEQ_LEN);
}

std::int64_t random_max_run(const json& rule) {
  return std::max<std::int64_t>(0, whole(jx::get(rule, "max_run")).value_or(0));
}

std::string random_seq(std::int64_t n_in, std::int64_t max_run, const json& rule_in, core::Random* rng) {
  static const json empty = json::object();
  const json& rule = rule_in.is_object() ? rule_in : empty;
  core::Random& r = rng ? *rng : core::random();

  const std::int64_t n = std::clamp<std::int64_t>(n_in, 0, MAX_SEQ_LEN);
  const std::int64_t m = std::max<std::int64_t>(0, max_run);
  std::optional<double> sw;
  if (const json* v = jx::get(rule, "switch"); v && !v->is_null()) sw = jx::as_num(*v);
  const std::optional<std::int64_t> balance = opt_whole(rule, "balance");
  const bool no_pure = jx::flag(rule, "no_pure");
  const std::int64_t pat_len = opt_whole(rule, "no_pattern_len").value_or(0);
  const std::int64_t no_double = opt_whole(rule, "no_double").value_or(0);
  const std::int64_t no_repeat = opt_whole(rule, "no_repeat").value_or(0);
  const std::int64_t min_diff = opt_whole(rule, "min_diff").value_or(0);
  std::int64_t recent_n = opt_whole(rule, "recent").value_or(3);
  if (recent_n <= 0) recent_n = 3;

  // Entries with foreign letters are dropped, and if none is left the sequence is generated
  // instead. Duplicates stay and are drawn more often.
  std::vector<std::string> pool;
  if (const json* p = jx::get(rule, "pool"); p && p->is_array())
    for (const auto& e : *p)
      if (e.is_string())
        if (std::string u = upper_pb(e.get_ref<const std::string&>()); !u.empty()) pool.push_back(std::move(u));

  // Held until the result is appended, so comparing with the recent list and adding to it form one
  // step; two threads cannot both miss each other's sequence.
  std::lock_guard lock(g_recent_mutex);
  auto& recent = recent_list();
  std::string result;

  // Pool entries are taken as they are: length, run limit, balance and the pattern tests do not
  // apply to them.
  if (!pool.empty()) {
    const std::int64_t size = static_cast<std::int64_t>(pool.size());
    for (int draw = 0; draw < 500; ++draw) {
      result = pool[static_cast<std::size_t>(r.randint(0, size - 1))];
      // Applied only when the pool is larger than no_repeat, since otherwise the last entries
      // could cover the whole pool and block every draw.
      if (no_repeat > 0 && size > no_repeat && in_last(recent, no_repeat, result)) continue;
      // Dropped after 400 draws, so a min_diff the pool cannot meet does not use up all the draws.
      if (draw < 400 && min_diff > 0 && too_close(recent, recent_n, min_diff, result)) continue;
      break;
    }
  } else {
    // Builds a whole candidate, then tests it. Constraints lapse in stages so the search can
    // settle: min_diff from attempt 2500, the patterns from 2800, no_repeat from 2900, doubles
    // from 2950. Balance and no_pure hold to the end, but if all attempts fail the last candidate
    // is used.
    for (int attempt = 0; attempt < 3000; ++attempt) {
      result.clear();
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t have = static_cast<std::int64_t>(result.size());
        char next;
        // After m equal letters the side is forced to change: with m = 2, "PP" is followed by 'B'.
        // Testing have first keeps result.end() - m inside the string.
        if (m > 0 && have >= m &&
            std::all_of(result.end() - m, result.end(), [&](char ch) { return ch == result.back(); })) {
          next = opposite(result.back());
        } else if (have > 0 && sw) {
          // sw is the chance of changing sides, so 0.7 switches in about seven of ten draws. The
          // first letter has no predecessor and is an even coin.
          next = r.uniform01() < *sw ? opposite(result.back()) : result.back();
        } else {
          next = r.uniform01() < 0.5 ? 'P' : 'B';
        }
        result.push_back(next);
      }
      if (balance) {
        const std::int64_t p = std::count(result.begin(), result.end(), 'P');
        // 2p - n is the number of 'P' minus the number of 'B'. With n = 10 and p = 7 it is 4,
        // which a balance of 2 rejects.
        if (std::llabs(2 * p - n) > *balance) continue;
      }
      // Every text of one or two letters counts as pure, so shorter sequences are exempt;
      // otherwise no attempt could pass.
      if (no_pure && n > 2 && detail::seq_is_pure(result)) continue;
      if (pat_len > 0 && attempt < 2800 && detail::seq_has_pattern(result, pat_len)) continue;
      if (no_double >= 2 && attempt < 2950 && detail::seq_has_double(result, no_double)) continue;
      if (no_repeat > 0 && attempt < 2900 && in_last(recent, no_repeat, result)) continue;
      if (min_diff > 0 && attempt < 2500 && too_close(recent, recent_n, min_diff, result)) continue;
      break;
    }
  }

  recent.push_back(result);
  while (recent.size() > RECENT_KEEP) recent.pop_front();
  return result;
}

// Returns a copy made under the lock, which the caller can read without holding it.
std::vector<std::string> random_recent() {
  std::lock_guard lock(g_recent_mutex);
  return {recent_list().begin(), recent_list().end()};
}

void random_recent_clear() {
  std::lock_guard lock(g_recent_mutex);
  recent_list().clear();
}

namespace detail {
// The table test stays empty and wait_short false, so this kind adds no road condition of its own.
// The state is handed on because judge_random reads rnd_seq and rnd_pos from it.
KindEntry random_kind() {
  KindEntry e;
  e.judge = judge_random;
  e.state = KindEntry::StateUse::given;
  return e;
}
}  // namespace detail

}  // namespace brisquel::rules
