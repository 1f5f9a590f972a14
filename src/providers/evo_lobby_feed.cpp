/*
 * Keeps one process-wide copy of the Evolution lobby's table configurations and bead roads, and
 * turns it into rows for the lobby scan. A start either reattaches to the present lobby frame or
 * reopens the lobby page and learns the socket address and configurations from its network events.
 * A script then subscribes from inside the frame, and a poll thread merges the page's answers into
 * the state under the feed lock. Starting takes a new generation number, and a thread with an
 * outdated number stops writing. collect_roads prefers feed rows and falls back to tiles read from
 * the page, whose ages come from ScanStamps.
 */
#include "providers/evo_lobby_feed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "providers/clock_text.h"
#include "providers/evo_lobby.h"
#include "providers/evo_lobby_view.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/clock.h"
#include "core/jsonx.h"
#include "core/worker.h"

namespace brisquel::chrome {

using providers::nap_s;
using providers::now;

namespace jx = core::jsonx;

// ---- pure pieces ----

std::string feed_seq(const json& record) {
  std::string seq;
  const json* results = jx::get(record, "results");
  if (!results || !results->is_array()) return seq;
  for (const auto& r : *results) {
    if (!r.is_object()) continue;
    const json* c = jx::get(r, "c");
    // A missing or non-string "c" also counts as "B". Two results, the first with c "B" and ties
    // 2, the second with another c and no ties, give "PTTB".
    seq += (c && c->is_string() && c->get_ref<const std::string&>() == "B") ? 'P' : 'B';
    const json* ties = jx::get(r, "ties");
    if (!ties) continue;
    auto n = jx::as_whole(*ties);
    // The cap of 1000 keeps one absurd tie count from growing the road without bound; zero,
    // negative and non-whole counts add nothing.
    if (n && *n > 0) seq.append(static_cast<size_t>(std::min<std::int64_t>(*n, 1000)), 'T');
  }
  return seq;
}

FeedCfg FeedCfg::from_json(const json& j) {
  FeedCfg c;
  // The whole record is kept because feed_configs hands it out; the fields below are only the
  // parts this code reads itself.
  c.raw = j;
  c.title = jx::text(j, "title", "");
  c.gt = jx::text(j, "gt", "");
  if (const json* bl = jx::get(j, "bl"); bl && bl->is_object()) {
    c.min = jx::num(*bl, "min", 0.0);
    c.max = jx::num(*bl, "max", 0.0);
  }
  return c;
}

double round1(double v) { return std::round(v * 10.0) / 10.0; }

// Applies one answer to the state. The caller holds the feed lock and has checked the generation,
// since nothing here does either.
bool merge_poll(FeedState& st, PollCursor& cur, const json& ans, double local_now) {
  if (!ans.is_object()) return false;
  const double page_now = jx::num(ans, "now", 0.0);
  // Page times are milliseconds on the page's clock, program times are seconds on its own. With
  // local_now 500 and a page time of 1000000 the offset is -500, so an arrival at 998000 becomes
  // 498, two seconds ago.
  const double offset = local_now - page_now / 1000.0;
  const json* g = jx::get(ans, "g");
  std::optional<double> stamp = g ? jx::as_num(*g) : std::nullopt;
  // The first answer of a generation never counts as a replacement, as there is no stamp to
  // compare with. A stamp that goes missing after one was seen does count.
  const bool replaced = cur.g.has_value() && stamp != cur.g;
  if (replaced) {
    st.his.clear();
    st.at.clear();
    // A replaced page object numbers its entries anew, so the next poll must ask from the start.
    // What this answer itself carries is still merged below.
    cur.since = 0;
  }
  cur.g = stamp;
  if (const json* cfg = jx::get(ans, "cfg"); cfg && cfg->is_object())
    for (auto it = cfg->begin(); it != cfg->end(); ++it)
      if (it->is_object() && !st.cfg.contains(it.key())) st.cfg.put(it.key(), FeedCfg::from_json(*it));
  const json* at = jx::get(ans, "at");
  // Each record replaces the table's stored road instead of extending it. Tables absent from the
  // answer keep the road they have.
  if (const json* his = jx::get(ans, "his"); his && his->is_object()) {
    for (auto it = his->begin(); it != his->end(); ++it) {
      if (!it->is_object()) continue;
      st.his.put(it.key(), feed_seq(*it));
      if (at && at->is_object()) {
        double a = jx::num(*at, it.key(), 0.0);
        // A missing or zero arrival time leaves the earlier one in place.
        if (a != 0) st.at[it.key()] = a / 1000.0 + offset;
      }
    }
  }
  if (const json* ml = jx::get(ans, "mylist"); ml && ml->is_array()) {
    // An empty list clears the favourites, while an answer without the list leaves them alone.
    st.mylist.clear();
    for (const auto& x : *ml)
      if (x.is_string()) st.mylist.push_back(x.get<std::string>());
  }
  const double last = jx::num(ans, "last", 0.0);
  // Only the page's own report moves this time, not the mere success of a poll, so a silent socket
  // goes stale after FEED_STALE even while polls are answered. The maximum keeps it from stepping
  // back when the clock offset varies.
  if (jx::num(ans, "st", -1.0) == 1.0 && last != 0) st.last = std::max(st.last, last / 1000.0 + offset);
  // After a replacement the serial stays at 0, because this answer was asked for with the old
  // serial. Otherwise it only rises, so a late or lower number cannot cause entries to be fetched
  // again.
  if (!replaced) {
    const json* n = jx::get(ans, "n");
    auto nv = n ? jx::as_whole(*n) : std::nullopt;
    if (nv && *nv > cur.since) cur.since = *nv;
  }
  return replaced;
}

std::vector<LobbyRow> feed_rows(const FeedState& st, bool all_tables, double t) {
  std::unordered_set<std::string> favs(st.mylist.begin(), st.mylist.end());
  std::vector<LobbyRow> rows;
  auto row = [&](const std::string& id, const FeedCfg& c, const std::string& seq) {
    LobbyRow r;
    r.name = c.title;
    r.seq = seq;
    r.fav = favs.count(id) != 0;
    r.min_bet = c.min;
    r.max_bet = c.max;
    // Feed rows do not depend on what is scrolled into view, so they count as visible with age 0;
    // only `since` is worked out, and it stays unset without an arrival time.
    r.vis = true;
    r.age = 0.0;
    if (auto it = st.at.find(id); it != st.at.end()) r.since = round1(t - it->second);
    rows.push_back(std::move(r));
  };
  if (all_tables) {
    rows.reserve(st.cfg.size());
    static const std::string none;
    for (const auto& id : st.cfg.keys()) {
      const FeedCfg* c = st.cfg.find(id);
      if (c->gt != "baccarat" || c->title.empty()) continue;
      // A baccarat table without a road yet is still listed here, with an empty sequence; the
      // other branch leaves such tables out.
      const std::string* seq = st.his.find(id);
      row(id, *c, seq ? *seq : none);
    }
  } else {
    rows.reserve(st.his.size());
    for (const auto& id : st.his.keys()) {
      const std::string* seq = st.his.find(id);
      if (seq->empty()) continue;
      const FeedCfg* c = st.cfg.find(id);
      if (!c || c->title.empty()) continue;
      row(id, *c, *seq);
    }
  }
  return rows;
}

// Fills `age` (time since last visible) and `since` (time since the road changed). A tile last
// visible at 100 and scanned off screen at 107.26 gets age 7.3. Stamps go by name, so rows with
// the same name share them.
void ScanStamps::stamp(std::vector<LobbyRow>& rows, double t) {
  for (auto& r : rows) {
    if (r.vis) seen_at_[r.name] = t;
    auto seen = seen_at_.find(r.name);
    r.age = seen == seen_at_.end() ? std::nullopt : std::optional<double>(round1(t - seen->second));
    auto prev = last_seq_.find(r.name);
    if (prev == last_seq_.end()) {
      // The first sight of a road is no change: when it last moved is unknown, so `since` stays
      // unset until a later scan finds a different sequence.
      last_seq_.emplace(r.name, r.seq);
    } else if (prev->second != r.seq) {
      prev->second = r.seq;
      changed_at_[r.name] = t;
    }
    auto ch = changed_at_.find(r.name);
    r.since = ch == changed_at_.end() ? std::nullopt : std::optional<double>(round1(t - ch->second));
  }
}

void ScanStamps::clear() {
  seen_at_.clear();
  changed_at_.clear();
  last_seq_.clear();
}

// ---- the feed ----

namespace {

// Owns the shared state and the threads that fill it. The scan stamps have a lock of their own, so
// stamping tiles does not hold up the poll thread.
struct Feed {
  std::mutex lock;  // the feed lock: every read of more than one key, every change
  FeedState st;
  // The poll threads, one per generation; its generation numbers are the
  // feed's (st.gen), opened under `lock`. Its stop wakes every wait of the feed.
  core::Worker poller;
  std::mutex stamps_lock;
  ScanStamps stamps;

  Feed() { core::clock(); }  // the clock outlives the feed threads
  ~Feed() { stop_all(); }

  void stop_all() {
    {
      std::lock_guard g(lock);
      st.on = false;
      // Taking a new number makes a thread still at work fail its generation check, even if the
      // feed is switched on again before it looks.
      st.gen = poller.next();
    }
    // Called with the lock released: the feed threads take that lock in their checks, so a stop
    // that waited for them while holding it could never finish.
    poller.stop();
  }
};

Feed& F() {
  static Feed f;
  return f;
}

// Takes the feed lock itself, and the mutex is not recursive, so it must not be called with the
// lock held.
bool current(std::uint64_t gen) {
  auto& f = F();
  std::lock_guard g(f.lock);
  return f.st.on && f.st.gen == gen;
}

// A new feed generation on `frame`: the road histories start again; a fresh
// page (`fresh`) also forgets the tables, the socket and the opening time,
// while a reattach keeps what the page still holds.
std::uint64_t begin_generation(const DevToolsTarget& frame, bool fresh) {
  auto& f = F();
  std::lock_guard g(f.lock);
  if (fresh) {
    f.st.cfg.clear();
    f.st.mylist.clear();
    f.st.ws.reset();
  }
  // The new poll thread starts with a cursor at 0 and fetches the roads again, so old ones need
  // not stay and pass for current.
  f.st.his.clear();
  f.st.at.clear();
  f.st.on = true;
  f.st.id = frame.id;
  f.st.target = frame;
  // Counting from now gives a new generation the full FEED_STALE span to deliver before it is
  // taken for dead.
  f.st.last = now();
  const std::uint64_t gen = f.st.gen = f.poller.next();
  // Only a fresh page resets the opening time, so reattaching does not put off lobby_reload_due.
  if (fresh) f.st.opened = now();
  return gen;
}

// The number check keeps an old thread that finishes late from switching off the feed that
// replaced it.
void end_generation(std::uint64_t gen) {
  auto& f = F();
  std::lock_guard g(f.lock);
  if (f.st.gen == gen) f.st.on = false;
}

// The caller holds the feed lock. At least 51 configurations are needed, so that a first partial
// batch does not end discovery.
bool discovered_locked(const FeedState& st) { return st.ws.has_value() && st.cfg.size() > 50; }

// Reads the page's network events until the socket address and enough configurations are known,
// the time is up or the generation has passed. Needs Network.enable to have been sent on this
// page.
bool feed_discover(Page& p, const core::Worker::Run& run, double timeout = 25) {
  auto& f = F();
  const std::uint64_t gen = run.generation();
  const double deadline = now() + timeout;
  while (now() < deadline && current(gen) && run.current()) {
    std::optional<std::string> text;
    try {
      text = p.read_message(2.0);
    } catch (const CDPError&) {
      run.sleep(core::Seconds(0.2));
      continue;
    }
    if (!text) continue;
    const std::string& s = *text;
    // Plain text searches come before parsing, so that the many unrelated network events cost no
    // JSON work.
    bool frame = s.find("Network.webSocketFrameReceived") != std::string::npos;
    if (frame) {
      if (s.find("lobby.configs") == std::string::npos && s.find("lobby.mylist") == std::string::npos) continue;
    } else if (s.find("Network.webSocketCreated") == std::string::npos) {
      continue;
    }
    json msg = chrome::parse_message(s);
    if (!msg.is_object()) continue;
    const std::string method = jx::text(msg, "method", "");
    const json* params = jx::get(msg, "params");
    if (!params) continue;
    if (method == "Network.webSocketCreated") {
      std::string url = jx::text(*params, "url", "");
      if (url.find("/lobby/socket/") != std::string::npos) {
        std::lock_guard g(f.lock);
        // The generation is checked under the same lock as the write, since a new start may have
        // come between reading the event and storing it.
        if (f.st.gen == gen) f.st.ws = url;
      }
    } else if (method == "Network.webSocketFrameReceived") {
      const json* resp = jx::get(*params, "response");
      if (!resp) continue;
      json payload = jx::parse(jx::text(*resp, "payloadData", ""));
      if (!payload.is_object()) continue;
      std::string type = jx::text(payload, "type", "");
      const json* args = jx::get(payload, "args");
      std::lock_guard g(f.lock);
      if (f.st.gen != gen) break;
      f.st.last = now();
      if (type == "lobby.configs" && args) {
        if (const json* cfgs = jx::get(*args, "configs"); cfgs && cfgs->is_object())
          for (auto it = cfgs->begin(); it != cfgs->end(); ++it)
            if (it->is_object()) f.st.cfg.put(it.key(), FeedCfg::from_json(*it));
      } else if (type == "lobby.mylist") {
        f.st.mylist.clear();
        if (const json* t = args ? jx::get(*args, "tables") : nullptr; t && t->is_array())
          for (const auto& x : *t)
            if (x.is_string()) f.st.mylist.push_back(x.get<std::string>());
      }
    }
    // The guards above end with their own blocks, so the lock is free again here; widening their
    // scope would make this line lock it twice.
    std::lock_guard g(f.lock);
    if (discovered_locked(f.st)) break;
  }
  try {
    // Polling needs no network events, so they are switched off; a failure here does not change
    // the result.
    p.send("Network.disable", json::object(), 4);
  } catch (const CDPError&) {
  }
  std::lock_guard g(f.lock);
  return discovered_locked(f.st);
}

// Asks the page once per FEED_POLL for what is newer than the cursor. It ends when its generation
// passes, the worker stops or eight reads in a row fail.
void feed_poll(Page& p, const core::Worker::Run& run) {
  auto& f = F();
  const std::uint64_t gen = run.generation();
  PollCursor cur;
  int misses = 0;
  while (current(gen)) {
    if (run.sleep(core::Seconds(FEED_POLL))) break;
    if (!current(gen)) break;
    json v;
    try {
      v = p.eval(script_call("vl_poll.js", json::array({cur.since})), 6);
    } catch (const CDPError&) {
      v = nullptr;
    }
    if (v.is_null()) {
      // Errors and null answers count alike, and any other answer resets the count, so only an
      // unbroken run of eight, at least eight seconds of pauses, gives the page up.
      if (++misses >= 8) break;
      continue;
    }
    misses = 0;
    if (!v.is_string()) continue;
    json ans = jx::parse(v.get<std::string>());
    if (!ans.is_object()) continue;
    const double t = now();
    std::lock_guard g(f.lock);
    // The read may have taken seconds, so the generation is checked again under the lock;
    // otherwise an old page's roads could land in the new state.
    if (f.st.gen != gen) break;
    merge_poll(f.st, cur, ans, t);
  }
}

void feed_thread(Page& p, const core::Worker::Run& run, bool discover) {
  // Each way out ends the generation before closing the page, so the feed does not pass for
  // running without a thread.
  if (discover && !feed_discover(p, run)) {
    end_generation(run.generation());
    p.close();
    return;
  }
  feed_poll(p, run);
  end_generation(run.generation());
  p.close();
}

void start_thread(std::unique_ptr<Page> p, std::uint64_t gen, bool discover) {
  // A shared pointer makes the lambda copyable, which a captured unique pointer would not, and
  // keeps the connection alive until the thread function is gone.
  std::shared_ptr<Page> page = std::move(p);
  F().poller.run(gen, [page, discover](const core::Worker::Run& run) { feed_thread(*page, run, discover); });
}

// The feed runs on the present lobby frame with fresh data.
bool running_here() {
  // The frame is looked up before the lock is taken, so a slow browser does not block the poll
  // thread.
  auto frame = evo_frame();
  if (!frame) return false;
  auto& f = F();
  std::lock_guard g(f.lock);
  return f.st.id == frame->id && f.st.on && now() - f.st.last < FEED_STALE;
}

// As nap_s, and also true once the feed's poller is stopping.
bool wait_s(double s) {
  const core::StopEvent* loop = core::Worker::loop_ended();
  if (loop && loop->is_set()) return true;
  // Only one stop event can cut the sleep short: the calling worker's if there is one, else the
  // poller's. The other is checked once the sleep is over.
  if (core::clock().sleep_for(core::Seconds(s), loop ? loop : &F().poller.stopping())) return true;
  return F().poller.stopping().is_set() || (loop && loop->is_set());
}

}  // namespace

// Has the lobby frame subscribe to the known tables of the given kinds. Needs a stored address,
// target and configurations, so it works only after discovery or a reattach.
bool feed_subscribe(const std::vector<std::string>& kinds) {
  std::optional<std::string> ws;
  std::optional<DevToolsTarget> target;
  json ids = json::array();
  {
    auto& f = F();
    std::lock_guard g(f.lock);
    ws = f.st.ws;
    target = f.st.target;
    for (const auto& id : f.st.cfg.keys()) {
      const FeedCfg* c = f.st.cfg.find(id);
      if (c->raw.is_object() && std::find(kinds.begin(), kinds.end(), c->gt) != kinds.end()) ids.push_back(id);
    }
  }
  if (!ws || ws->empty() || !target || ids.empty()) return false;
  try {
    // The values were copied out above, so the lock is not held during the browser call.
    Page p(target);
    json v = p.eval(script_call("vl_ws.js", json::array({*ws, ids})), 8);
    return jx::truthy(v);
  } catch (const std::exception&) {
    return false;
  }
}

// Restarts polling without reloading the page, reusing the stored address and configurations. True
// means that at least 40 roads arrived; without an earlier discovery it fails at once.
bool feed_reattach() {
  auto& f = F();
  {
    std::lock_guard g(f.lock);
    if (!f.st.ws || f.st.cfg.size() < 50) return false;
  }
  auto frame = evo_frame();
  if (!frame) return false;
  std::unique_ptr<Page> conn;
  try {
    conn = std::make_unique<Page>(frame);
  } catch (const std::exception&) {
    return false;
  }
  // This comes before the subscription because feed_subscribe takes its target from the state, and
  // that must already be the present frame.
  const std::uint64_t gen = begin_generation(*frame, false);
  if (!feed_subscribe()) {
    conn->close();
    // Without a socket this generation has no thread; it must not pass for running.
    end_generation(gen);
    return false;
  }
  start_thread(std::move(conn), gen, false);
  // Up to 24 waits of 0.25 seconds, about six seconds in all. After that the generation is ended,
  // which also makes its thread leave at its next check.
  for (int i = 0; i < 24; ++i) {
    if (feed_tables().size() >= 40) return true;
    if (wait_s(0.25)) break;
  }
  end_generation(gen);
  return false;
}

// Tries the cheapest way first: a running feed, then a reattach, then reopening the lobby page,
// which leaves any open table. True after a reopening means that the thread was started, not that
// roads have arrived.
bool feed_start(double timeout) {
  auto& f = F();
  if (running_here()) return true;
  {
    std::lock_guard g(f.lock);
    f.st.on = false;
  }
  if (feed_reattach()) return true;
  auto old = evo_frame();
  const std::string old_id = old ? old->id : std::string();
  auto top = top_tab();
  if (!top) return false;
  try {
    // A plain false gives up, but an exception does not: the page may have moved all the same, and
    // the wait for a new frame decides.
    if (!goto_baccarat_lobby(top, 6)) return false;
  } catch (const std::exception&) {
  }
  std::optional<DevToolsTarget> frame;
  const double until = now() + timeout;
  while (true) {
    forget_targets_cache();
    auto fr = evo_frame();
    // The old frame can still be listed while the page reloads; attaching to it would lose the
    // connection, so its id is refused.
    if (fr && fr->id != old_id) {
      frame = fr;
      break;
    }
    if (now() >= until || wait_s(0.15)) return false;
  }
  std::unique_ptr<Page> conn;
  try {
    conn = std::make_unique<Page>(frame);
    // Events are switched on before anything else, since a socket created earlier is not reported
    // and its address would be missed.
    conn->send("Network.enable", json::object(), 6);
  } catch (const std::exception&) {
    return false;
  }
  const std::uint64_t gen = begin_generation(*frame, true);
  // Warming and zoom belonged to the former page, so a later scan must not take them as done.
  view_state().warmed = false;
  view_state().zoom_on = false;
  start_thread(std::move(conn), gen, true);
  const double wait_until = now() + 12;
  while (now() < wait_until) {
    bool ready;
    {
      std::lock_guard g(f.lock);
      ready = discovered_locked(f.st);
    }
    if (ready) {
      // Reached only if discovery succeeds within 12 seconds. If it takes longer, collect_roads
      // subscribes itself when it finds too few rows.
      feed_subscribe();
      break;
    }
    if (wait_s(0.2)) break;
  }
  return true;
}

bool feed_restart() {
  {
    auto& f = F();
    std::lock_guard g(f.lock);
    f.st.on = false;
    // Without an address feed_reattach refuses, so the start has to open the page afresh and
    // discover everything again.
    f.st.ws.reset();
  }
  return feed_start();
}

bool feed_alive() {
  auto& f = F();
  std::lock_guard g(f.lock);
  // Being switched on is not enough: during discovery the feed is on but has no roads, and callers
  // should then use other sources.
  return f.st.on && !f.st.cfg.empty() && !f.st.his.empty() && now() - f.st.last < FEED_STALE;
}

std::vector<LobbyRow> feed_tables(bool all_tables) {
  auto& f = F();
  const double t = now();
  // The stored roads are already decoded, so the rows are built in one short pass.
  std::lock_guard g(f.lock);
  return feed_rows(f.st, all_tables, t);
}

bool lobby_reload_due() {
  auto& f = F();
  std::lock_guard g(f.lock);
  // An opening time of 0 means that no page was opened by the feed yet, so nothing is due. The
  // limit of 10800 seconds is three hours.
  return f.st.opened != 0 && now() - f.st.opened > LOBBY_RELOAD;
}

void feed_stop() {
  auto& f = F();
  std::lock_guard g(f.lock);
  // Address and configurations stay, so the feed can be taken up again by feed_reattach.
  f.st.on = false;
}

std::uint64_t feed_generation() {
  auto& f = F();
  std::lock_guard g(f.lock);
  return f.st.gen;
}

std::string feed_frame_id() {
  auto& f = F();
  std::lock_guard g(f.lock);
  return f.st.id;
}

std::vector<std::pair<std::string, json>> feed_configs() {
  auto& f = F();
  std::lock_guard g(f.lock);
  std::vector<std::pair<std::string, json>> out;
  out.reserve(f.st.cfg.size());
  for (const auto& id : f.st.cfg.keys()) out.emplace_back(id, f.st.cfg.find(id)->raw);
  return out;
}

FeedState feed_snapshot() {
  auto& f = F();
  std::lock_guard g(f.lock);
  return f.st;
}

void feed_reset() {
  auto& f = F();
  // The threads are stopped before the state is emptied, so none of them writes into the new one.
  // The generation number is carried over to stay in step with the poller's.
  f.stop_all();
  {
    std::lock_guard g(f.lock);
    const auto gen = f.st.gen;
    f.st = FeedState{};
    f.st.gen = gen;
  }
  std::lock_guard g(f.stamps_lock);
  f.stamps.clear();
}

// ---- the scan ----

std::vector<LobbyRow> tile_rows(const json& answer) {
  std::vector<LobbyRow> rows;
  if (!answer.is_array()) return rows;
  for (const auto& t : answer) {
    if (!t.is_object()) continue;
    LobbyRow r;
    r.name = jx::text(t, "name", "");
    // The name is the key of the scan stamps, so a tile without one cannot be followed and is
    // dropped.
    if (r.name.empty()) continue;
    r.seq = jx::text(t, "seq", "");
    r.fav = jx::flag(t, "fav");
    r.min_bet = jx::num(t, "min_bet", 0.0);
    r.vis = jx::flag(t, "vis");
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<LobbyRow> read_tiles() {
  auto evo = evo_tab();
  if (!evo) return {};
  try {
    Page p(evo);
    // The test accepts only a non-empty array, so a frame without tiles does not count as an
    // answer. A failure and an empty lobby both return no rows.
    auto v = eval_in_frames(p, script_call("collect.js"), [](const json& v) { return v.is_array() && !v.empty(); });
    if (v) return tile_rows(*v);
  } catch (const std::exception&) {
  }
  return {};
}

// Collects the lobby rows, from the feed if it can and from tiles otherwise. Without `roll` it
// starts no feed and does not warm, zoom or change category; it only reads what is there.
std::vector<LobbyRow> collect_roads(int tries, bool keep_style, bool roll, std::optional<bool> fav) {
  if (!evo_tab()) return {};
  if (keep_style) {
    core::best_effort([&] { ensure_style(); });  // a missing style only looks worse
  }
  auto& vs = view_state();
  auto alive_rows = [] { return feed_alive() ? feed_tables() : std::vector<LobbyRow>{}; };
  auto raise_max = [&](size_t n) {
    int cur = vs.max_tiles.load();
    // A failed exchange loads the current value into `cur`, so the loop ends as soon as another
    // scan has stored an equal or higher maximum.
    while (static_cast<int>(n) > cur && !vs.max_tiles.compare_exchange_weak(cur, static_cast<int>(n))) {
    }
  };
  if (roll) {
    // At a table only the feed may be reattached: a whole start reopens the
    // lobby page, which would leave the table.
    if (!running_here()) {
      if (room_open())
        feed_reattach();
      else
        feed_start();
    }
    auto rows = alive_rows();
    // Fewer than 40 rows may only mean a lapsed subscription, so it is renewed and given up to 12
    // waits of 0.4 seconds, about 4.8 seconds.
    if (rows.size() < 40 && feed_subscribe()) {
      for (int i = 0; i < 12 && rows.size() < 40; ++i) {
        if (nap_s(0.4)) return {};
        rows = alive_rows();
      }
    }
    if (rows.size() >= 40) {
      // The zoom only helps tile reading, so it is undone once the feed delivers.
      if (vs.zoom_on) lobby_zoom(false);
      raise_max(rows.size());
      return rows;
    }
  }
  if (roll && fav) lobby_category(fav);
  // Checks whether earlier warming still holds, but not within eight seconds of it. For an answer
  // of "50/29", 29 is below 0.6 times 50, so the lobby is warmed again below.
  if (roll && vs.warmed && now() - vs.warm_at > 8) {
    try {
      auto evo = evo_tab();
      if (evo) {
        Page p(evo);
        auto v = eval_in_frames(p, script_call("tile_count.js"));
        if (v && v->is_string()) {
          const std::string s = v->get<std::string>();
          auto slash = s.find('/');
          if (slash != std::string::npos) {
            auto a = core::parse_number(s.substr(0, slash)), b = core::parse_number(s.substr(slash + 1));
            if (a && b && *b < 0.6 * *a) vs.warmed = false;
          }
        }
      }
    } catch (const std::exception&) {
    }
  }
  if (roll && !vs.warmed) {
    // Warming works on the lobby page, so with a table open the scan settles for the feed's rows,
    // even if there are none.
    if (room_open()) return alive_rows();
    undo_metrics_override();
    lobby_zoom(false);
    stretch_lobby(true);
    warm_lobby(true);
    if (nap_s(0.8)) return {};
    // Zooming is left out if the feed has filled up in the meantime.
    if (alive_rows().size() < 40) lobby_zoom(true);
  }
  for (int i = 0, n = std::max(1, tries); i < n; ++i) {
    auto tiles = read_tiles();
    auto fr = alive_rows();
    // Here five feed rows are enough, since the fuller feed was already waited for above; they win
    // over tiles just read.
    if (fr.size() >= 5) {
      raise_max(fr.size());
      return fr;
    }
    if (!tiles.empty()) {
      // With a maximum of 50, fewer than 30 tiles suggest a partly drawn lobby. It is warmed again
      // at most every 20 seconds, and the second reading is kept only if it found more.
      if (roll && tiles.size() < 0.6 * vs.max_tiles.load() && now() - vs.warm_at > 20) {
        warm_lobby(true);
        auto again = read_tiles();
        if (again.size() > tiles.size()) tiles = std::move(again);
      }
      raise_max(tiles.size());
      auto& f = F();
      std::lock_guard g(f.stamps_lock);
      // Only tile rows are stamped; feed rows already have `since` from the arrival times.
      f.stamps.stamp(tiles, now());
      return tiles;
    }
    if (nap_s(0.6)) return {};
  }
  return {};
}

}  // namespace brisquel::chrome
