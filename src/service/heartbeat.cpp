// The service loop: a heartbeat every 60 s while the service socket is
// authenticated and every 5 s while it is not, the team report on the
// socket, the lobby's table names for the team panel, and the address
// reporter of the DB provider. The reply steers the client: team state,
// operator control, newest version, pick rules (changed in place under a
// running engine), site addresses and the user record.

#include <algorithm>

#include "core/cfgmap.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "service/api.h"
#include "service/backend.h"
#include "service/service_state.h"

#if !defined(_WIN32) && defined(__linux__)
#include <pthread.h>
#endif

namespace brisquel::service {

namespace jx = core::jsonx;

namespace {
// A wait counter this high makes the next heartbeat due at once.
constexpr long long HB_NOW = 1000000;
constexpr std::size_t ROOMS_KEPT = 120;
}  // namespace

void Backend::start_heartbeat(int every) {
  if (!opt_.service_threads || svc_->closing || svc_->started.exchange(true)) return;
  svc_->hb.set(std::nullopt);
  svc_->loop.start([this, every](const core::Worker::Run& run) { service_loop(run, every); });
}

void Backend::service_loop(const core::Worker::Run& run, int every) {
#if !defined(_WIN32) && defined(__linux__)
  pthread_setname_np(pthread_self(), "service");  // told apart in /proc and debuggers
#endif
  svc_->ws->start();
  std::optional<std::string> last_token;
  long long wait = HB_NOW;
  // Passes keep to a one-second beat: the time a pass takes (a heartbeat
  // of up to 5 s included) is not added to the periods counted in passes.
  double next = clk().now();
  while (run.current()) {
    try {
      service_pass(every, last_token, wait);
    } catch (...) {
      // One failed pass never ends the loop.
    }
    next += 1;
    const double now = clk().now();
    if (next < now - 1) next = now;  // far behind: no burst of passes
    if (run.sleep(core::Seconds(std::max(0.0, next - now)))) return;
    ++wait;
  }
}

void Backend::service_pass(int every, std::optional<std::string>& last_token, long long& wait) {
  const std::string tok = token();
  if (tok.empty()) {
    if (last_token) svc_->ws->close();
    last_token.reset();
    svc_->team_loaded = false;
    return;
  }
  const bool new_token = last_token != tok;
  if (new_token || svc_->team_dirty.load()) {
    // A changed token needs a new link; a first one is already being used by
    // the socket thread, and closing that would open a second link.
    if (new_token && last_token) svc_->ws->close();
    last_token = tok;
    svc_->team_dirty = false;
    team_refresh_now();
    svc_->team_loaded = true;  // also when that read failed
    wait = HB_NOW;
  }
  if (wait >= hb_every(every)) {
    heartbeat_pass();
    wait = 0;
  }
  team_watch_link();
  const bool team = in_team();
  if (team && ws_connected()) {
    nlohmann::json report = team_report_fields();
    if (report.is_object()) svc_->ws->offer_report(report);
  }
  if (team && wait % 30 == 7 && wire_.get_rooms) {
    try {
      std::vector<std::string> names = wire_.get_rooms();
      if (names.size() > ROOMS_KEPT) names.resize(ROOMS_KEPT);
      svc_->rooms.set(std::move(names));
    } catch (...) {
      // The old names stay.
    }
  }
}

std::pair<std::string, std::optional<nlohmann::json>> Backend::heartbeat() {
  const std::string tok = token();
  if (tok.empty()) return {"kicked", std::nullopt};

  bool run = false;
  if (auto eng = engine(); eng && eng->running() && !eng->paused()) run = true;
  if (!run) {
    auto view = casino_view();
    run = view.live && jx::is_true(*view.live, "chrome_alive");
  }
  nlohmann::json req = {{"token", tok}, {"ver", std::string(config::VERSION)}, {"run", run}};
  if (in_team()) {
    nlohmann::json report = team_report_fields();
    if (report.is_object())
      for (auto& [k, v] : report.items()) req[k] = v;
  }
  if (auto ack = svc_->marks.with([](auto& m) { return m.ctl_ack; })) req["ctl_ack"] = *ack;

  api::ApiReply r = api::post("/api/heartbeat", req, 5);
  if (api::accepted(r)) {
    note_contact();
    // A reply that names no team (null) says the member is in none any more.
    if (const auto* tm = jx::get(r, "team"); tm && tm->is_null()) team_gone(nullptr);
    else team_take(r);
    if (const auto* ctl = jx::get(r, "ctl")) ctl_take(*ctl);
    if (const auto* v = jx::get(r, "latest_version"); v && v->is_string() && !v->get_ref<const std::string&>().empty())
      set_latest_version(v->get<std::string>());
    if (const auto* rules = jx::get(r, "pick_rules"); rules && rules->is_object()) cfgmap::refresh_pick_rules(*rules);
    if (const auto* s = jx::get(r, "sites")) take_sites(*s);
    if (const auto* u = jx::get(r, "user"); u && u->is_object()) set_user(*u);
    // On the steady clock: the offline grace is measured from it, and a
    // wall-clock step must neither sign out nor lengthen it.
    set_last_ok(clk().now());
    return {"ok", user()};
  }
  const std::string reason = jx::text(r, "reason");
  if (reason == "update_required") {
    if (const auto* v = jx::get(r, "latest_version"); v && v->is_string() && !v->get_ref<const std::string&>().empty())
      set_latest_version(v->get<std::string>());
    return {"update", std::nullopt};
  }
  if (reason == "session_lost" || reason == "blocked" || reason == "bad_token" || reason == "no_token")
    return {"kicked", std::nullopt};
  return {"offline", std::nullopt};
}

void Backend::heartbeat_pass() {
  auto [state, usr] = heartbeat();
  svc_->hb.set(HeartbeatResult{state, usr, false});
}

std::optional<HeartbeatResult> Backend::heartbeat_result() {
  return svc_->hb.with([](std::optional<HeartbeatResult>& hb) -> std::optional<HeartbeatResult> {
    if (!hb || hb->seen) return std::nullopt;
    hb->seen = true;
    return hb;
  });
}

int Backend::hb_every(int def) const { return ws_connected() ? def : TEAM_HB; }

bool Backend::ws_connected() const { return svc_->ws->connected(); }

std::optional<ServiceNotice> Backend::notice() const {
  return svc_->notice.get();
}

std::vector<std::string> Backend::rooms_cached() const {
  return svc_->rooms.get();
}

void Backend::ws_frame(const nlohmann::json& frame) {
  note_contact();
  const std::string t = jx::text(frame, "t");
  if (t == "team") {
    const auto* tm = jx::get(frame, "team");
    if (!tm || tm->is_null()) {
      team_gone(nullptr);
    } else {
      team_take(frame);
    }
    svc_->team_loaded = true;
  } else if (t == "notice") {
    const auto* text = jx::get(frame, "text");
    std::optional<ServiceNotice> n;
    if (text && text->is_string() && !text->get_ref<const std::string&>().empty())
      n = ServiceNotice{jx::text(frame, "id"), text->get<std::string>()};
    svc_->notice.set(std::move(n));
  }
}

nlohmann::json Backend::report_site_url(const std::string& site, const std::string& url, bool verified,
                                        const nlohmann::json& fingerprint) {
  const std::string tok = token();
  if (tok.empty()) return {{"ok", false}, {"reason", "session_lost"}};
  nlohmann::json body = {{"token", tok},
                         {"site", site},
                         {"url", url},
                         {"verified", verified},
                         {"fingerprint", fingerprint.is_object() ? fingerprint : nlohmann::json()}};
  return api::post("/api/sites/report", body, 8);
}

}  // namespace brisquel::service
