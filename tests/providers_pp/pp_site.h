#pragma once
// The Pragmatic pages of the browser programs over HTTPS on hosts of their
// own: the signed-in Stake page with its cookies and its launch request
// (/_api/v1/graphql, which checks what the page sends), the game loader,
// launcher and room, the provider's lobby application, and the lobby socket
// the feed reads. A timeline of the test steers the room's betting window
// and result and sends the same result as a change on the lobby socket.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "providers/pp_adapter.h"
#include "support/browser/test_browser.h"
#include "support/service/fake_service.h"
#include "support/service/test_ca.h"
#include "support/build_paths.h"

namespace brisquel::testing {

using json = nlohmann::json;
namespace fs = std::filesystem;
namespace jx = core::jsonx;

inline constexpr const char* CASINO = "stake.test";
inline constexpr const char* GAME = "ppgame.test";
inline constexpr const char* LAUNCH = "pplaunch.test";
inline constexpr const char* LOBBY = "pplobby.test";
inline constexpr const char* CASINO_ID = "ppcasino-9";
inline constexpr const char* SESSION_TOKEN = "stake-token-1";

inline std::string query_value(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  for (const auto& part : core::split(target.substr(q + 1), '&')) {
    auto eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == key) return part.substr(eq + 1);
  }
  return "";
}

inline std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [k, v] : values)
    for (auto at = text.find(k); at != std::string::npos; at = text.find(k, at + v.size())) text.replace(at, k.size(), v);
  return text;
}

// What the Stake page shows and how the launch request answers.
struct StakeScript {
  bool currency = true;        // the currency_currency cookie is set
  bool evo = false;            // the tab plays an Evolution game
  int game_delay = 0;          // ms before the lobby page's game frame appears; < 0: until bqShowGame()
  std::string code;            // the game frame opens this room
  std::string extra;           // more of the game address's query
  std::string config = "url";  // the form of the launch answer's config
  double game_hold = 0;        // real s before the game loader answers (120: never, for a test)
  bool lobby_frame = false;    // the game loader holds the provider's lobby frame, as the site nests it
};

class PpStakeSite {
 public:
  PpStakeSite() : site_(FakeService::Options{true}) {
    const fs::path dir = fs::path(brisquel::build_paths::fixtures_dir) / "casino" / "pp";
    auto page = [dir](const char* name) { return core::read_file(dir / name).value_or(""); };
    auto stake = [this, page](bool lobby) {
      StakeScript s = script();
      json cookies = json::array({json::array({"session", SESSION_TOKEN})});
      // null: the browser forgets what an earlier page set
      cookies.push_back(json::array({"currency_currency", s.currency ? json("\"usd\"") : json(nullptr)}));
      const std::string game = lobby ? json(game_url(ssid_now(), s)).dump() : "null";
      const std::string evo = s.evo ? json(origin("evo.test") + "/frontend/evo/").dump() : "null";
      return FakeResponse::html(200, fill(page("stake_lobby.html"), {{"{{COOKIES}}", cookies.dump()},
                                                                     {"{{GAME}}", game},
                                                                     {"{{GAME_DELAY}}", std::to_string(s.game_delay)},
                                                                     {"{{EVO}}", evo}}));
    };
    site_.on(pp_adapter::LOBBY_PATH, [stake](const FakeRequest&) { return stake(true); });
    site_.on("/casino/home", [stake](const FakeRequest&) { return stake(false); });
    site_.on("/frontend/evo/", FakeResponse::html(200, "<html><body>evolution</body></html>"));
    site_.on("/_api/v1/graphql", [this](const FakeRequest& r) { return launch(r); });
    auto game = [this, page](const std::string& code, int delay, bool lobby) {
      std::string launcher = origin(LAUNCH) + "/desktop/launcher/?delay=" + std::to_string(delay) +
                             (code.empty() ? "" : "&code=" + code);
      const std::string lobby_frame = lobby ? origin(LOBBY) + "/apps/lobby/?ws=direct" : "";
      return FakeResponse::html(200, fill(page("game.html"), {{"{{LAUNCHER}}", launcher},
                                                              {"{{LOBBY}}", json(lobby_frame).dump()}}));
    };
    site_.on("/gs2c/game/load", [this, game](const FakeRequest& r) {
      const StakeScript s = script();
      return game(query_value(r.target, "code"), 0, s.lobby_frame).after(s.game_hold);
    });
    site_.on("/gs2c/lobby/game/start",
             [game](const FakeRequest& r) { return game("c" + query_value(r.target, "symbol"), 400, false); });
    site_.on("/desktop/launcher/", [page](const FakeRequest& r) {
      const std::string code = query_value(r.target, "code"), delay = query_value(r.target, "delay");
      return FakeResponse::html(200, fill(page("launcher.html"), {{"{{CODE}}", code.empty() ? "null" : json(code).dump()},
                                                                  {"{{DELAY}}", delay.empty() ? "0" : delay},
                                                                  {"{{NARROW}}", "false"}}));
    });
    site_.on("/desktop/baccarat/", [this, page](const FakeRequest&) {
      json f = json::array();
      {
        std::lock_guard g(m_);
        for (const auto& x : faults_) f.push_back(x);
      }
      return FakeResponse::html(200, fill(page("room.html"), {{"{{FAULTS}}", f.dump()}}));
    });
    // ws=direct: the socket on 127.0.0.1, which the feed of the test process
    // reaches (only the browser maps the fixture hosts).
    site_.on("/apps/lobby/", [this, page](const FakeRequest& r) {
      const json ws = query_value(r.target, "ws") == "direct" ? json(feed_url()) : json(nullptr);
      return FakeResponse::html(200, fill(page("lobby_app.html"), {{"{{CASINO}}", json(CASINO_ID).dump()},
                                                                   {"{{WS}}", ws.dump()}}));
    });
    site_.on("/ledger", FakeResponse::json(json::object()));
    site_.on("/timeline", [this](const FakeRequest&) {
      std::lock_guard g(m_);
      return FakeResponse::json(timeline_);
    });
    site_.on_ws("/ws", [this](FakeWsConn& c) { lobby_socket(c); });
  }

  std::string origin(const char* host) const {
    const std::string u = site_.url();  // https://127.0.0.1:<port>
    return std::string("https://") + host + u.substr(u.rfind(':'));
  }
  std::string port_text() const { return site_.url().substr(site_.url().rfind(':') + 1); }
  std::string feed_url() const { return "wss://127.0.0.1:" + port_text() + "/ws"; }

  void reset() {
    std::lock_guard g(m_);
    script_ = {};
    faults_.clear();
    site_.clear_log();
  }
  void set(StakeScript s) {
    std::lock_guard g(m_);
    script_ = std::move(s);
  }
  StakeScript script() {
    std::lock_guard g(m_);
    return script_;
  }
  void faults(std::set<std::string> f) {
    std::lock_guard g(m_);
    faults_ = std::move(f);
  }
  int ssid_now() {
    std::lock_guard g(m_);
    return ssid_;
  }
  int links() const { return links_.load(); }
  std::vector<std::string> ledger() const {
    std::vector<std::string> out;
    for (const auto& r : site_.in_page_order("/ledger", "t")) out.push_back(jx::text(r, "what"));
    return out;
  }
  FakeService& server() { return site_; }

 private:
  std::string game_url(int ssid, const StakeScript& s) const {
    return origin(GAME) + "/gs2c/game/load?ssid=sess-" + std::to_string(ssid) + "&cid=77&lang=en" +
           (s.code.empty() ? "" : "&code=" + s.code) + s.extra;
  }

  // The launch request as Stake answers it, once the page sent what Stake expects.
  FakeResponse launch(const FakeRequest& r) {
    auto refuse = [](const char* why) { return FakeResponse::json({{"errors", {{{"message", why}}}}}); };
    if (r.method != "POST") return refuse("method");
    auto header = [&](const char* k) {
      auto it = r.headers.find(k);
      return it == r.headers.end() ? std::string() : it->second;
    };
    if (header("x-access-token") != SESSION_TOKEN) return refuse("token");
    if (header("content-type") != "application/json") return refuse("content-type");
    if (header("x-language") != "ko") return refuse("language");
    const std::string query = jx::text(r.json, "query");
    const json* vars = jx::get(r.json, "variables");
    if (query.find("mutation StartThirdPartySession(") == std::string::npos || !vars ||
        jx::text(*vars, "slug") != pp_adapter::LOBBY_SLUG || jx::text(*vars, "source") != "usd" ||
        jx::text(*vars, "target") != "usd")
      return refuse("query");
    StakeScript s = script();
    int n;
    {
      std::lock_guard g(m_);
      n = ++ssid_;
    }
    const std::string url = game_url(n, s);
    json config;
    if (s.config == "url") config = json{{"url", url}}.dump();
    else if (s.config == "gameUrl") config = json{{"gameUrl", url}}.dump();
    else if (s.config == "launchUrl") config = json{{"launchUrl", url}}.dump();
    else if (s.config == "json_text") config = json(url).dump();
    else if (s.config == "plain") config = url;
    else if (s.config == "object") config = json{{"url", url}};
    else if (s.config == "nohttp") config = json{{"gameUrl", "/gs2c/game/load?ssid=x"}}.dump();
    else if (s.config == "errors") return refuse("Session expired, please sign in again to keep playing this game");
    return FakeResponse::json({{"data", {{"startThirdPartySession", {{"config", config}, {"fair", nullptr}}}}}});
  }

  // The provider's lobby socket: table keys (only to our casino id), ten
  // baccarat tables in the subscribed currency (each paired with its room
  // code, its road "BPBBP"), then the timeline's changes as they come, and a
  // sign of life every second. It reads nothing after the subscription, so only its own thread
  // ever touches the link.
  void lobby_socket(FakeWsConn& c) {
    ++links_;
    while (auto m = c.read()) {
      json j = jx::parse(*m);
      const std::string type = jx::text(j, "type");
      if (type == "available") {
        if (jx::text(j, "casinoId") != CASINO_ID) continue;  // another operator's id: no tables
        json keys = json::array();
        for (int i = 0; i < 10; ++i) keys.push_back(std::to_string(400 + i));
        c.write(json{{"tableKey", keys}}.dump());
      } else if (type == "subscribe") {
        const std::string cur = jx::text(j, "currency");
        std::size_t next;
        {
          std::lock_guard g(m_);
          next = changes_.size();
        }
        for (int i = 0; i < 10; ++i) {
          const std::string id = std::to_string(400 + i);
          c.write(json{{"tableId", id},
                       {"tableName", "Baccarat " + id},
                       {"tableType", "BACCARAT"},
                       {"currency", cur},
                       {"tableImage", "https://img.test/snaps/c" + id + "/p.jpg"},
                       {"tableLimits", {{"minBet", 0.2}, {"maxBet", 100}}},
                       {"statistics", json::array({json::array({"BN", "PN", "---", "---", "---", "---"}),
                                                   json::array({"BN", "BN", "---", "---", "---", "---"}),
                                                   json::array({"PN", "---", "---", "---", "---", "---"})})}}
                      .dump());
        }
        while (true) {
          std::vector<json> out;
          {
            std::unique_lock g(m_);
            changes_cv_.wait_for(g, std::chrono::seconds(1), [&] { return changes_.size() > next || stopping_; });
            if (stopping_) return;
            out.assign(changes_.begin() + static_cast<long>(next), changes_.end());
            next = changes_.size();
          }
          if (out.empty()) out.push_back({{"tableId", "409"}, {"totalSeatedPlayers", 3}});
          for (const auto& msg : out)
            if (!c.write(msg.dump())) return;
        }
      }
    }
  }

 public:
  // Sends a change to every subscribed link of the lobby socket.
  void push_change(json msg) {
    {
      std::lock_guard g(m_);
      changes_.push_back(std::move(msg));
    }
    changes_cv_.notify_all();
  }
  // The room's timeline, read by the room page (fault "timeline") every 0.2 s.
  void set_timeline(json t) {
    std::lock_guard g(m_);
    timeline_ = std::move(t);
  }
  ~PpStakeSite() {
    {
      std::lock_guard g(m_);
      stopping_ = true;
    }
    changes_cv_.notify_all();
  }

 private:
  std::vector<json> changes_;
  std::condition_variable changes_cv_;
  bool stopping_ = false;
  json timeline_ = json::object();
  FakeService site_;
  std::mutex m_;
  StakeScript script_;
  std::set<std::string> faults_;
  int ssid_ = 1;
  std::atomic<int> links_{0};
};

// The program's one site; its certificate is trusted by the program's
// browser, so this runs before the browser starts.
inline PpStakeSite& site() {
  static PpStakeSite* s = [] {
    auto* made = new PpStakeSite();  // lives to the end: the browser reaches it until exit
    add_test_browser_switches({"--host-resolver-rules=MAP * 127.0.0.1",
                               "--ignore-certificate-errors-spki-list=" + spki_hash(made->server().cert_file().string())});
    return made;
  }();
  return *s;
}

}  // namespace brisquel::testing
