#include "service/service_ws.h"

#include <algorithm>

#include "core/canonical.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "net/ws_client.h"
#include "service/api.h"

#if !defined(_WIN32) && defined(__linux__)
#include <pthread.h>
#endif

namespace brisquel::service {

namespace {

// Real-time bound of opening the link: TCP connect, TLS and WebSocket handshakes.
constexpr double OPEN_TIMEOUT = 10;

}  // namespace

ServiceSocket::ServiceSocket(Hooks hooks) : hooks_(std::move(hooks)), worker_(hooks_.clock) {}

ServiceSocket::~ServiceSocket() { worker_.stop(); }

core::Clock& ServiceSocket::clk() const { return hooks_.clock ? *hooks_.clock : core::clock(); }

void ServiceSocket::start() {
  if (started_.exchange(true)) return;
  ok_ = false;
  worker_.start([this](const core::Worker::Run& r) { run(r); });
}

void ServiceSocket::close() {
  ok_ = false;
  ++close_gen_;
  std::lock_guard g(link_m_);
  if (link_end_) link_end_->set();
}

void ServiceSocket::wake_link() {
  std::lock_guard g(link_m_);
  if (link_) link_->wake();
}

std::string ServiceSocket::url_for(const std::string& base) {
  std::string rest = base;
  auto sep = rest.find("://");
  if (sep != std::string::npos) rest = rest.substr(sep + 3);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return (core::starts_with(base, "https") ? "wss://" : "ws://") + rest + "/ws";
}

void ServiceSocket::offer_report(const nlohmann::json& report) {
  if (!ok_) return;
  std::string key = core::canonical_json(report);
  nlohmann::json frame = report;
  frame["t"] = "report";
  const double now = clk().now();
  {
    std::lock_guard g(report_m_);
    if (key == last_key_ && now - last_at_ < REPORT_REPEAT) return;
    pending_ = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    last_key_ = std::move(key);
    last_at_ = now;
  }
  wake_link();
}

std::optional<std::string> ServiceSocket::take_report() {
  std::lock_guard g(report_m_);
  std::optional<std::string> out;
  out.swap(pending_);
  return out;
}

void ServiceSocket::token_changed() { token_come_.set(); }

bool ServiceSocket::wait_for_token(const core::Worker::Run& run) {
  // The loop's end sets the same event, so one wait serves both.
  auto on_end = run.ended().listen([this] { token_come_.set(); });
  while (true) {
    token_come_.clear();  // before the look: a token handed over after it sets it again
    if (!hooks_.token().empty()) return true;
    if (!run.current()) return false;
    // Long: nothing is due before a token; the look again is only for a
    // token that came without token_changed().
    clk().sleep_for(core::Seconds(TOKEN_LOOK_AGAIN), &token_come_);
  }
}

void ServiceSocket::run(const core::Worker::Run& run) {
#if !defined(_WIN32) && defined(__linux__)
  pthread_setname_np(pthread_self(), "service-ws");  // told apart in /proc and debuggers
#endif
  double wait = BACKOFF_FIRST;
  while (run.current()) {
    if (!wait_for_token(run)) return;
    const double started = clk().now();
    const auto gen = close_gen_.load();
    try {
      connect_once(run, gen);
    } catch (...) {
      // A link that broke in an unforeseen way is retried like any other.
    }
    ok_ = false;
    if (!run.current()) return;
    // A link closed on purpose (a new session) opens again at once with the
    // new token; only links that failed or broke count toward the back-off.
    if (close_gen_.load() != gen) continue;
    wait = clk().now() - started > LONG_LINK ? BACKOFF_FIRST : std::min(BACKOFF_MAX, wait * 2);
    if (run.sleep(core::Seconds(wait))) return;
  }
}

bool ServiceSocket::connect_once(const core::Worker::Run& run, std::uint64_t gen) {
  auto bases = api::candidates();
  if (bases.empty()) return false;
  const std::string url = url_for(bases.front());
  if (!net::split_ws_url(url)) return false;

  // Every wait on the link ends at once when the worker stops or a close()
  // moved the generation: both set an event the client listens to.
  auto link_end = std::make_shared<core::StopEvent>();
  net::WsClient ws;
  {
    std::lock_guard g(link_m_);
    link_end_ = link_end;
    link_ = &ws;
  }
  if (close_gen_.load() != gen) link_end->set();  // a close() before the event was in place
  struct Unlink {
    ServiceSocket* s;
    ~Unlink() {
      std::lock_guard g(s->link_m_);
      s->link_ = nullptr;
      s->link_end_.reset();
    }
  } unlink{this};
  auto mine = [&] { return run.current() && !link_end->is_set(); };

  net::WsOptions options;
  options.ca_file = api::ca_file();
  options.user_agent = api::ua();
  options.max_message = MAX_FRAME;
  options.stop_on = {&run.ended(), link_end.get()};
  try {
    ws.connect(url, OPEN_TIMEOUT, std::move(options));
  } catch (const std::exception&) {
    return false;  // refused, timed out, a certificate fault or closed: the back-off follows
  }
  {
    std::lock_guard g(report_m_);
    last_key_.clear();  // the first report on a new link goes out at once
    pending_.reset();
  }
  ws.send(nlohmann::json{{"t", "auth"}, {"token", hooks_.token()}}.dump());

  double last_ping = clk().now();
  std::optional<double> ping_at;
  std::uint64_t pongs_at_ping = 0;
  try {
    while (mine()) {
      const double now = clk().now();
      if (ping_at && ws.pongs() > pongs_at_ping) {
        ping_at.reset();
        last_ping = now;
      }
      if (ping_at && now - *ping_at >= PONG_WITHIN) break;  // the peer no longer answers
      // Queued behind whatever is still on its way: the ping's pong then
      // also proves the peer reads.
      if (ok_) {
        if (auto report = take_report()) ws.send(std::move(*report));
      }
      if (!ping_at && now - last_ping >= PING_EVERY) {
        ping_at = now;
        pongs_at_ping = ws.pongs();
        ws.ping();
      }
      // Asleep until a frame, a handed-over report, a stop, or the next
      // ping or pong deadline.
      const double next = ping_at ? *ping_at + PONG_WITHIN : last_ping + PING_EVERY;
      auto text = ws.read(clk().real_time(core::Seconds(std::max(0.0, next - now))).count());
      if (!text || !ws.last_was_text()) continue;
      nlohmann::json frame = core::jsonx::parse(*text);
      if (!frame.is_object()) continue;
      const auto* t = core::jsonx::get(frame, "t");
      if (t && t->is_string() && *t == "auth") {
        ok_ = core::jsonx::is_true(frame, "ok");
        if (!ok_) break;  // refused: reconnect after the back-off
        continue;
      }
      try {
        if (hooks_.on_frame) hooks_.on_frame(frame);
      } catch (...) {
        // A frame that cannot be applied changes nothing.
      }
    }
  } catch (const std::exception&) {
    // The link failed or dropped (a frame over the size limit too; a failed
    // report rides on the heartbeats from now on); the back-off follows.
  }
  ok_ = false;
  ws.close();
  return true;
}

}  // namespace brisquel::service
