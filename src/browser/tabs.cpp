/*
 * Finds, opens and closes the browser tabs the program works in and reads the casino's state from
 * them. own_pages() narrows the browser's target list to tabs the program opened, and
 * holder_page() ties a frame to its page. own_tab() and own_frame() remember the page they took in
 * own_page, and later calls prefer it while it is still a casino page. settle_stake_tab() waits
 * for a usable tab, reusing or opening one if needed. create_target() must register a new tab with
 * note_own_tab(), because close_tab() refuses tabs that are not listed as the program's.
 */
#include "browser/tabs.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>

#include "browser/chrome.h"
#include "browser/frame_context.h"
#include "browser/own_tabs.h"
#include "browser/wallet.h"
#include "core/best_effort.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/guarded.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "core/web_address.h"

namespace brisquel::chrome {

namespace {

// An empty needle counts as absent, where find() alone would report a match at position 0.
bool contains(std::string_view hay, std::string_view needle) {
  return !needle.empty() && hay.find(needle) != std::string_view::npos;
}

// "a/b?c=1" becomes "a/b". Without a '?' find() gives npos and the whole text is kept.
std::string without_query(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

// One browser-level socket (the address from /json/version), one attempt.
class BrowserSocket {
 public:
  // A NetError from local_request() passes through as it is; only a missing address or a socket
  // that does not open becomes a CDPError. Callers that must not throw therefore catch more than
  // CDPError.
  BrowserSocket() {
    json v = local_request("/json/version");
    std::string url = core::jsonx::text(v, "webSocketDebuggerUrl", "");
    if (url.empty()) throw CDPError("브라우저 소켓을 찾을 수 없습니다.");
    try {
      ws_.connect(url, CONNECT_TIMEOUT);
    } catch (const std::exception& e) {
      throw CDPError("탭 연결 실패: " + core::utf8_cut(e.what(), 80));
    }
  }
  // The reply with our id among at most `max_messages`, or nothing.
  std::optional<json> command(const std::string& method, const json& params, int max_messages) {
    const long id = ++id_;
    try {
      if (!ws_.is_open()) throw CDPError(method + ": 연결 끊김 (connection closed)");
      ws_.send(json{{"id", id}, {"method", method}, {"params", params}}.dump());  // leaves during the read's wait
      // The time-out starts anew for each message, so a busy socket is bounded by the number of
      // messages and not by one deadline.
      for (int i = 0; i < max_messages; ++i) {
        auto text = ws_.read(CONNECT_TIMEOUT);
        if (!text) return std::nullopt;
        json reply = parse_message(*text);
        // An event has no id and reads as -1, which no command carries because ids start at 1. A
        // late reply to an earlier command has a smaller id, so both are skipped.
        if (reply.is_object() && reply.value("id", -1L) == id) return reply;
      }
    } catch (const CDPError&) {
      throw;
    } catch (const std::exception& e) {
      throw CDPError(method + ": 연결 끊김 (" + e.what() + ")");
    }
    return std::nullopt;
  }

 private:
  net::WsClient ws_;
  long id_ = 0;
};

// No reply, or a reply without a result object such as an error reply, becomes an empty object, so
// callers only have to test for the key they need.
json result_of(const std::optional<json>& reply) {
  if (!reply) return json::object();
  auto it = reply->find("result");
  return it != reply->end() && it->is_object() ? *it : json::object();
}

bool is_blank(const std::string& url) {
  return url.empty() || url == "about:blank" || url == "chrome://newtab/" || url == "chrome://new-tab-page/";
}

}  // namespace

std::string lobby_url() { return config::stake_url() + "/casino/games/evolution-baccarat-lobby"; }

// With no kind chosen nothing is barred; a chosen kind bars all the others.
bool lobby_barred(const std::string& kind) {
  const auto chosen = site_adapter::chosen_kind();
  return chosen && *chosen != kind;
}

// With a tab, true means that the navigation command was answered, not that the lobby has loaded;
// without one, it means that a new tab was created. Failures of the connection are thrown to the
// caller.
bool goto_baccarat_lobby(const std::optional<DevToolsTarget>& tab, double timeout) {
  if (lobby_barred("baccarat")) {
    chrome_log("baccarat lobby not opened: blackjack is the chosen game");
    return false;
  }
  if (!tab) return open_url(lobby_url()).has_value();
  Page p(*tab);
  p.send("Page.navigate", {{"url", lobby_url()}}, timeout);
  p.close();
  return true;
}

bool is_stake_page(const DevToolsTarget& t) { return t.type == "page" && core::on_host(t.url, config::stake_host()); }

// A game shown directly as a page counts as well as one inside an iframe.
bool is_game_frame(const DevToolsTarget& t) {
  return (t.type == "iframe" || t.type == "page") && core::on_host(t.url, config::evo_host());
}

namespace {

using ById = std::unordered_map<std::string, const DevToolsTarget*>;

// The map points into `all`, so that vector must outlive it and stay unchanged meanwhile. For a
// duplicate id, emplace() keeps the first entry.
ById index_of(const std::vector<DevToolsTarget>& all) {
  ById by_id;
  for (const auto& t : all) by_id.emplace(t.id, &t);
  return by_id;
}

// The page holding `t` (following parentId; a page holds itself); empty
// when the chain ends without one.
std::string holder_page(const DevToolsTarget& t, const ById& by_id) {
  // The ids already seen end the walk if the parent ids form a loop. An iframe C with parent B,
  // whose parent is page A, gives A; a parent that is not in the list gives an empty string.
  std::set<std::string> seen;
  const DevToolsTarget* cur = &t;
  while (cur && seen.insert(cur->id).second) {
    if (cur->type == "page") return cur->id;
    auto it = by_id.find(cur->parent_id);
    cur = it == by_id.end() ? nullptr : it->second;
  }
  return {};
}

// The casino page the program works in: the one its lobby page or game
// frame was last taken from. While it is open no other page's is taken, so
// a tab the user opens later (the browser lists the newest first) is never
// read or clicked in the program's place.
core::Guarded<std::optional<std::string>> own_page;

// The program's page among `all` while it is still a casino page. A page
// being reloaded is listed for a moment without an address: still ours.
const DevToolsTarget* own_page_in(const std::vector<DevToolsTarget>& all) {
  // own_page stays set when its page is not found or has left the casino, so the same tab is
  // recognised again if it comes back before another page has been taken.
  const auto own = own_page.get();
  if (!own) return nullptr;
  for (const auto& t : all)
    if (t.id == *own && t.type == "page" &&
        (t.url.empty() || t.url == "about:blank" || is_stake_page(t) || is_game_frame(t)))
      return &t;
  return nullptr;
}

}  // namespace

std::vector<DevToolsTarget> own_targets() {
  auto all = all_targets();
  const ById by_id = index_of(all);
  // The set holds page ids only. A frame is kept when the page its parents lead to is in it.
  std::set<std::string> opened;
  for (const auto& p : own_pages(all)) opened.insert(p.id);
  std::vector<DevToolsTarget> out;
  for (const auto& t : all)
    if (opened.contains(holder_page(t, by_id))) out.push_back(t);
  return out;
}

std::vector<std::string> evo_holders() {
  std::vector<std::string> holders;
  auto all = all_targets();
  const ById by_id = index_of(all);
  for (const auto& t : all) {
    if (t.type != "iframe" || !is_game_frame(t)) continue;
    // A page with several game frames appears once per frame, which does no harm to stake_pages():
    // it only asks whether an id occurs.
    if (auto page = holder_page(t, by_id); !page.empty()) holders.push_back(page);
  }
  return holders;
}

// The remembered page wins if `match` accepts it. Otherwise the first accepted page of the program
// becomes the remembered one, so this lookup also changes what own_frame() and stake_pages() go
// by.
std::optional<DevToolsTarget> own_tab(const std::function<bool(const DevToolsTarget&)>& match) {
  const auto pages = targets();
  if (const auto* own = own_page_in(pages); own && match(*own)) return *own;
  auto t = first_own(pages, {match});
  if (t) own_page.set(t->id);
  return t;
}

std::optional<DevToolsTarget> own_frame(std::initializer_list<std::function<bool(const DevToolsTarget&)>> tests) {
  const auto all = all_targets();
  const ById by_id = index_of(all);
  const DevToolsTarget* own = own_page_in(all);
  // Without a working page, any page the program opened may become it.
  std::set<std::string> opened;
  if (!own)
    for (const auto& p : own_pages(all)) opened.insert(p.id);
  // The tests form the outer loop, so a later test counts only when the earlier ones found nothing
  // among the allowed pages.
  for (const auto& test : tests)
    for (const auto& t : all) {
      if (!test(t)) continue;
      const std::string page = holder_page(t, by_id);
      // With a remembered page, frames held by any other page are refused, even if the program
      // opened that page too.
      if (own ? page != own->id : !opened.contains(page)) continue;
      if (!own) own_page.set(page);
      return t;
    }
  return std::nullopt;
}

// Unlike stake_pages(), this also includes tabs the user opened, so its result is for reading
// only.
std::vector<DevToolsTarget> casino_pages() {
  std::vector<DevToolsTarget> pages;
  for (auto& t : targets())
    if (is_stake_page(t)) pages.push_back(std::move(t));
  return pages;
}

std::vector<DevToolsTarget> stake_pages() {
  std::vector<DevToolsTarget> pages;
  for (auto& t : own_pages(targets()))
    if (is_stake_page(t)) pages.push_back(std::move(t));
  // A single page needs no ranking, which saves the call to evo_holders().
  if (pages.size() < 2) return pages;
  auto holders = evo_holders();
  const auto own = own_page.get();
  // The program's own page first, even while its frame reloads.
  auto rank = [&](const DevToolsTarget& t) {
    if (own && t.id == *own) return 0;
    if (std::find(holders.begin(), holders.end(), t.id) != holders.end()) return 1;
    if (contains(t.url, "evolution-baccarat-lobby")) return 2;
    return 3;
  };
  // Equal ranks keep the browser's order. With a lobby page X (2), a plain page Y (3) and a game
  // holder Z (1), the result is Z, X, Y; if Y is the remembered page (0), it is Y, Z, X.
  std::stable_sort(pages.begin(), pages.end(),
                   [&](const DevToolsTarget& a, const DevToolsTarget& b) { return rank(a) < rank(b); });
  return pages;
}

std::optional<DevToolsTarget> stake_tab() {
  auto pages = stake_pages();
  if (pages.empty()) return std::nullopt;
  return pages.front();
}

namespace {
std::mutex opening_m;  // one new casino tab at a time

// A new casino tab of the program's own when it has no casino or blank page
// left (the user closed or moved it); its id.
std::optional<std::string> open_own_casino_tab() {
  // The lock and the fresh list work together: a thread that waited here must see the tab the one
  // before it opened, or it would open a second one.
  std::lock_guard g(opening_m);
  forget_targets_cache();
  for (const auto& t : own_pages(targets()))
    if (is_stake_page(t) || is_blank(t.url)) return t.id;  // another thread opened it
  const bool home = lobby_barred("baccarat");
  chrome_log("no casino tab of our own left -> a new one");
  try {
    auto id = open_url(home ? config::stake_url() : lobby_url());
    // The cached list was read before the new tab existed; without this the next lookup could miss
    // it.
    forget_targets_cache();
    return id;
  } catch (const std::exception&) {
    return std::nullopt;  // no browser: the caller's wait answers nothing
  }
}
}  // namespace

// Each round looks for a casino page, opens a tab when there is neither one nor a blank tab to
// reuse, then tries to send a blank tab to the casino. The time is checked at the end of a round,
// so even a `wait` of 0 gets one full round. A reused blank tab is answered as soon as its
// navigation is sent, still with its old address in the returned target.
std::optional<DevToolsTarget> settle_stake_tab(double wait) {
  const double start = core::clock().now();
  std::optional<std::string> opened;
  while (true) {
    auto pages = stake_pages();
    if (!pages.empty()) {
      // A tab just opened has no document to ask for anything yet.
      if (opened && pages.front().id == *opened && core::clock().now() - start < wait) {
        try {
          Page p(pages.front());
          const bool done = p.eval("document.readyState") == "complete";
          p.close();
          if (done) return pages.front();
        } catch (const CDPError&) {
          // still loading: look again below
        }
      } else {
        // A page that was there before, or the new one once `wait` has run out, is answered
        // without asking for its ready state.
        return pages.front();
      }
    }
    const auto listed = targets();
    const auto own = own_pages(listed);
    // With no page at all the caller opens its own start page; a DB site is
    // opened by its own entry, never as the casino's.
    if (!opened && !listed.empty() && !site_adapter::is_db() &&
        std::none_of(own.begin(), own.end(), [](const DevToolsTarget& t) { return is_blank(t.url); }))
      opened = open_own_casino_tab();
    for (const auto& t : own) {
      // The tab opened by this call may still be listed as blank; skipping it avoids navigating it
      // a second time.
      if (!is_blank(t.url) || (opened && t.id == *opened)) continue;
      try {
        // The blackjack entry asks the casino page for its launch address.
        const bool home = lobby_barred("baccarat");
        Page p(t);
        p.send("Page.navigate", {{"url", home ? config::stake_url() : lobby_url()}});
        p.close();
        chrome_log(home ? "blank tab reused -> casino" : "blank tab reused -> lobby");
        return t;
      } catch (const std::exception&) {
        // a tab that cannot be reused: a new one opens below
      }
      // Reached only when the reuse failed, so at most one blank tab is tried per round.
      break;
    }
    if (core::clock().now() - start >= wait) return std::nullopt;
    core::clock().sleep_for(core::Seconds(0.5));
  }
}

int close_extra_lobby_tabs() {
  try {
    auto pages = stake_pages();
    if (pages.size() < 2) return 0;
    // Starts at 1 because stake_pages() puts the page to keep in front.
    for (size_t i = 1; i < pages.size(); ++i) {
      core::best_effort([&] {
        http_get(port(), "/json/close/" + pages[i].id, 4.0);
        // Skipped when the request above throws, so a tab that may still be open stays known as
        // the program's.
        forget_own_tab(pages[i].id);
      });  // a stray tab left open costs nothing
    }
    // Counts the pages beyond the first, including those whose close request failed.
    return static_cast<int>(pages.size() - 1);
  } catch (...) {
    return 0;
  }
}

std::optional<DevToolsTarget> evo_tab() {
  // An address with "/frontend/" is preferred; another game frame is taken only when no allowed
  // one has it.
  return own_frame({[&](const DevToolsTarget& t) { return is_game_frame(t) && contains(t.url, "/frontend/"); },
                    [&](const DevToolsTarget& t) { return is_game_frame(t); }});
}

namespace {
std::optional<std::string> create_target(const std::string& address, bool own_window) {
  core::best_effort([&] {
    std::string line = std::string(own_window ? "open_window " : "open_url ") +
                       core::utf8_cut(without_query(address), 60) + " | pages=[";
    bool first = true;
    for (const auto& t : targets()) {
      line += (first ? "'" : ", '") + core::utf8_cut(without_query(t.url), 50) + "'";
      first = false;
    }
    chrome_log(line + "]");
  });  // a lost log line only
  BrowserSocket b;
  json params = {{"url", address}};
  if (own_window) params["newWindow"] = true;
  auto reply = b.command("Target.createTarget", params, 50);
  // A missing reply or one without a target id gives nothing, while a failed connection throws.
  // Callers have to handle both.
  if (!reply) return std::nullopt;
  auto id = core::jsonx::text(result_of(reply), "targetId", "");
  if (id.empty()) return std::nullopt;
  // The tab is registered before its id is handed out; otherwise own_pages() could leave it out
  // and close_tab() could refuse it as the user's.
  note_own_tab(id);
  return id;
}
}  // namespace

std::optional<std::string> open_url(const std::string& address) { return create_target(address, false); }

std::optional<std::string> open_window(const std::string& address) { return create_target(address, true); }

bool set_window_size(int width, int height) {
  try {
    auto tab = stake_tab();
    if (!tab) return false;
    BrowserSocket b;
    json win = result_of(b.command("Browser.getWindowForTarget", {{"targetId", tab->id}}, 40));
    auto wid = win.find("windowId");
    if (wid == win.end() || wid->is_null()) return false;
    // State and size go in separate commands: the protocol does not accept a size together with a
    // minimized, maximized or fullscreen state, so the window is made normal first and then sized.
    b.command("Browser.setWindowBounds", {{"windowId", *wid}, {"bounds", {{"windowState", "normal"}}}}, 40);
    b.command("Browser.setWindowBounds", {{"windowId", *wid}, {"bounds", {{"width", width}, {"height", height}}}},
              40);
    // The replies to the two commands are not looked at; true means that neither of them threw.
    return true;
  } catch (...) {
    return false;
  }
}

// Answers either an address with an empty reason, or no address with a short reason such as
// "no_stake_tab" or "no_url". Errors while the script runs do not throw but come back as "cdp:"
// and the shortened text.
std::pair<std::optional<std::string>, std::string> fetch_launch_url(const std::string& slug,
                                                                    const std::optional<DevToolsTarget>& given) {
  auto tab = given ? given : stake_tab();
  if (!tab) return {std::nullopt, "no_stake_tab"};
  const std::string target = core::lower_ascii(wanted_game_currency().value_or("USD"));
  json reply;
  try {
    Page p(tab);
    // The slug and currency travel as data in ARG. The script answers JSON written as a string,
    // hence the check for a string and the second parse below.
    json v = p.eval(script_call("stake_launch.js", {{"slug", slug}, {"target", target}}), 25);
    if (!v.is_string()) throw CDPError("no JSON answer");
    reply = core::jsonx::parse(v.get<std::string>());
    if (reply.is_discarded() || !reply.is_object()) throw CDPError("no JSON answer");
  } catch (const std::exception& e) {
    return {std::nullopt, "cdp:" + core::utf8_cut(e.what(), 40)};
  }
  if (!core::jsonx::is_true(reply, "ok")) {
    const std::string why = core::jsonx::text(reply, "why");
    return {std::nullopt, why.empty() ? "?" : why};
  }
  const std::string url = core::jsonx::text(reply, "url");
  if (url.empty()) return {std::nullopt, "no_url"};
  if (!launch_address_ok(url)) {
    // The page chose it: a file, a browser page or a script is never opened.
    const std::string scheme = core::utf8_cut(url.substr(0, url.find(':')), 16);
    chrome_log("launch address refused (" + scheme + ")");
    return {std::nullopt, std::string(LAUNCH_REFUSED) + " (" + scheme + ")"};
  }
  return {url, ""};
}

// An address read as https passes on any host; one read as http passes only on the configured
// casino or game host. Everything else, including an address with no scheme that web_host()
// accepts, is refused.
bool launch_address_ok(std::string_view address) {
  if (core::web_host(address, "https")) return true;
  const auto host = core::web_host(address, "http");
  if (!host) return false;
  return core::on_host(address, config::stake_host()) || core::on_host(address, config::evo_host());
}

bool close_tab(const std::string& target_id) {
  if (tab_held(target_id)) return false;  // its stake's result is read there
  if (!is_own_tab(target_id)) {
    chrome_log("a tab the program did not open is left open");
    return false;
  }
  try {
    BrowserSocket b;
    const bool closed = b.command("Target.closeTarget", {{"targetId", target_id}}, 30).has_value();
    // A tab whose close got no reply stays in the list, so that closing it can be tried again.
    if (closed) forget_own_tab(target_id);
    return closed;
  } catch (...) {
    return false;
  }
}

int close_pages_but(const std::string& keep_id, const std::function<bool(const DevToolsTarget&)>& ours) {
  int closed = 0;
  // The choice needs a fresh list, since a cached one may lack a tab that was just opened. After a
  // close the cache is dropped again so the next lookup does not find the closed tabs.
  forget_targets_cache();
  for (const auto& t : own_pages(targets()))
    if (t.id != keep_id && ours(t) && close_tab(t.id)) ++closed;
  if (closed) forget_targets_cache();
  return closed;
}

StakeProbe StakeProbe::from_json(const json& j) {
  using core::jsonx::text;
  using core::jsonx::truthy;
  // A missing key reads as false, and a present one goes by truthiness, so the script need not
  // answer strict booleans.
  auto flag = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && truthy(*it);
  };
  StakeProbe p;
  p.url = text(j, "url", "");
  p.title = text(j, "title", "");
  p.ready = text(j, "ready", "");
  p.has_sign_in = flag("hasSignIn");
  p.has_register = flag("hasRegister");
  p.has_wallet = flag("hasWallet");
  p.has_balance = flag("hasBalance");
  p.has_avatar = flag("hasAvatar");
  p.has_casino = flag("hasCasino");
  p.cookie_count = static_cast<int>(core::jsonx::whole(j, "cookieCount", 0));
  return p;
}

// Pages that throw a CDPError or answer no filled object are left out. An empty result therefore
// means that nothing could be read, not that the user is signed out.
std::vector<StakeProbe> probe_all() {
  std::vector<StakeProbe> out;
  const std::string script = script_call("stake_probe.js");
  // The sign-in is the profile's: any casino page tells it, and reading it
  // changes nothing in the page.
  for (const auto& t : casino_pages()) {
    try {
      Page p(t);
      json v = p.eval(script);
      if (v.is_object() && !v.empty()) out.push_back(StakeProbe::from_json(v));
    } catch (const CDPError&) {
    }
  }
  return out;
}

bool is_logged_in(double wait) {
  auto& clk = core::clock();
  const double deadline = clk.now() + std::max(0.0, wait);
  while (true) {
    auto probes = probe_all();
    // Any page with a sign of an account settles the answer, so this loop finishes over all pages
    // before a sign-in button on one of them can count.
    for (const auto& p : probes)
      if (p.has_wallet || p.has_balance || p.has_avatar) return true;
    // Only a fully loaded page may say no; while pages load, the check is repeated each second.
    // False at the deadline can also mean that no page gave a clear answer, and a `wait` of 0 or
    // less gives a single look.
    for (const auto& p : probes)
      if (p.ready == "complete" && (p.has_sign_in || p.has_register)) return false;
    if (clk.now() >= deadline) return false;
    clk.sleep_for(core::Seconds(1.0));
  }
}

std::vector<std::string> frames(Page& page) {
  page.send("Page.enable");
  json tree = page.send("Page.getFrameTree");
  std::vector<std::string> ids;
  // A std::function, because the lambda has to call itself by name. Each frame is added before its
  // children, so the ids start with the page's main frame.
  std::function<void(const json&)> walk = [&](const json& node) {
    if (!node.is_object()) return;
    if (auto f = node.find("frame"); f != node.end() && f->is_object()) {
      auto id = core::jsonx::text(*f, "id", "");
      if (!id.empty()) ids.push_back(id);
    }
    if (auto kids = node.find("childFrames"); kids != node.end() && kids->is_array())
      for (const auto& k : *kids) walk(k);
  };
  if (auto ft = tree.find("frameTree"); ft != tree.end()) walk(*ft);
  return ids;
}

// `script` is sent as it stands, so a page script must already have gone through script_call().
// The time-out applies to each frame's evaluation: three frames that use up 8 s each take 24 s.
std::optional<json> eval_in_frames(Page& page, std::string_view script, const std::function<bool(const json&)>& pick,
                                   double timeout) {
  page.send("Runtime.enable");
  for (const auto& fid : frames(page)) {
    try {
      json value = FrameContext(page, fid, "velmora").eval_js(std::string(script), timeout);
      // Without `pick` the first truthy value wins, so null, false and the like move on to the
      // next frame; a caller that needs such a value has to pass a `pick` that accepts it.
      if (pick ? pick(value) : core::jsonx::truthy(value)) return value;
    } catch (const CDPError&) {  // no world in this frame, or the script failed here: the next frame
    }
  }
  return std::nullopt;
}

void chrome_log(std::string_view message) {
  core::best_effort([&] {
    std::tm t = core::clock().local_now();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    core::append_file(config::data_path("chrome.log"), std::string(stamp) + " " + std::string(message) + "\n");
  });  // a lost log line only
}

std::string page_script(std::string_view name) {
  // A file that cannot be read gives an empty text and no error; script_text() relies on this to
  // leave it out of its cache.
  auto text = core::read_file(config::res("js/" + std::string(name)));
  return text ? *text : std::string();
}

}  // namespace brisquel::chrome
