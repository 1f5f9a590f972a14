#include "browser/own_tabs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/best_effort.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/web_address.h"

namespace brisquel::chrome {

namespace {

namespace fs = std::filesystem;

// Ids older than the last this many are dropped: a tab of an earlier
// browser never comes back under the same id.
constexpr std::size_t kKept = 64;
// How long the browser's own id is trusted before it is asked again (a
// cache, not a behaviour: a restarted browser shows in fresh page ids too).
constexpr auto kBrowserCheck = std::chrono::seconds(2);

struct OwnKnown {
  fs::path from;         // the file the list was read from; empty: not read yet
  std::string browser;   // the id of the browser the list belongs to
  std::vector<std::string> ids;
  std::chrono::steady_clock::time_point checked{};
  std::string seen;      // the browser id last asked for
};

std::mutex own_known_m;
OwnKnown own_known;

fs::path file() { return config::data_path("own_tabs.json"); }

void load_locked() {
  const fs::path path = file();
  if (own_known.from == path && !own_known.from.empty()) return;
  own_known = OwnKnown{};
  own_known.from = path;
  const auto text = core::read_file(path);
  if (!text) return;
  const json j = core::jsonx::parse(*text);
  if (!j.is_object()) return;
  own_known.browser = core::jsonx::text(j, "browser", "");
  if (auto it = j.find("ids"); it != j.end() && it->is_array())
    for (const auto& id : *it)
      if (id.is_string() && own_known.ids.size() < kKept) own_known.ids.push_back(id.get<std::string>());
}

void save_locked() {
  if (own_known.ids.size() > kKept) own_known.ids.erase(own_known.ids.begin(), own_known.ids.end() - kKept);
  const json j = {{"browser", own_known.browser}, {"ids", own_known.ids}};
  core::best_effort([&] { core::atomic_write(own_known.from, j.dump()); });  // lost on a restart only
}

bool listed_locked(const std::string& id) {
  return std::find(own_known.ids.begin(), own_known.ids.end(), id) != own_known.ids.end();
}

// The browser's own id (from its socket address), asked at most every
// kBrowserCheck and never under the list's lock (a busy browser answers
// slowly); empty when it does not answer.
std::string browser_id() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard g(own_known_m);
    if (!own_known.seen.empty() && now - own_known.checked < kBrowserCheck) return own_known.seen;
  }
  std::string id;
  try {
    const std::string ws = core::jsonx::text(local_request("/json/version"), "webSocketDebuggerUrl", "");
    if (const auto at = ws.rfind('/'); at != std::string::npos) id = ws.substr(at + 1);
  } catch (const std::exception&) {
    id.clear();  // no browser: nothing to meet
  }
  std::lock_guard g(own_known_m);
  own_known.seen = id;
  own_known.checked = now;
  return id;
}

bool web_or_blank(const std::string& url) {
  return url.empty() || url == "about:blank" || url.starts_with("chrome://newtab") ||
         url.starts_with("chrome://new-tab-page") || core::web_host(url, "https") || core::web_host(url, "http");
}

// A browser the list does not belong to was started by the program (or by
// an earlier start of it): the pages it shows now are the program's.
void meet_browser_locked(const std::string& browser, const std::vector<DevToolsTarget>& pages) {
  if (browser.empty() || browser == own_known.browser) return;
  own_known.browser = browser;
  own_known.ids.clear();
  for (const auto& t : pages)
    if (t.type == "page" && web_or_blank(t.url)) own_known.ids.push_back(t.id);
  save_locked();
}

}  // namespace

void note_own_tab(const std::string& target_id) {
  if (target_id.empty()) return;
  const auto pages = targets();
  const std::string browser = browser_id();
  std::lock_guard g(own_known_m);
  load_locked();
  meet_browser_locked(browser, pages);
  if (listed_locked(target_id)) return;
  own_known.ids.push_back(target_id);
  save_locked();
}

void forget_own_tab(const std::string& target_id) {
  std::lock_guard g(own_known_m);
  load_locked();
  const auto before = own_known.ids.size();
  std::erase(own_known.ids, target_id);
  if (own_known.ids.size() != before) save_locked();
}

bool is_own_tab(const std::string& target_id) {
  {
    std::lock_guard g(own_known_m);
    load_locked();
    if (listed_locked(target_id)) return true;
  }
  const auto pages = targets();
  const std::string browser = browser_id();
  std::lock_guard g(own_known_m);
  load_locked();
  meet_browser_locked(browser, pages);
  return listed_locked(target_id);
}

std::vector<DevToolsTarget> own_pages(const std::vector<DevToolsTarget>& all) {
  std::vector<DevToolsTarget> own;
  auto collect = [&] {
    std::lock_guard g(own_known_m);
    load_locked();
    for (const auto& t : all)
      if (t.type == "page" && listed_locked(t.id)) own.push_back(t);
  };
  collect();
  if (!own.empty()) return own;
  const std::string browser = browser_id();
  {
    std::lock_guard g(own_known_m);
    load_locked();
    meet_browser_locked(browser, all);
  }
  collect();
  return own;
}

std::optional<DevToolsTarget> first_own(const std::vector<DevToolsTarget>& pages,
                                        std::initializer_list<TargetTest> tests) {
  const auto own = own_pages(pages);
  for (const auto& test : tests)
    for (const auto& t : own)
      if (test(t)) return t;
  return std::nullopt;
}

void reload_own_tabs() {
  std::lock_guard g(own_known_m);
  own_known = OwnKnown{};
}

}  // namespace brisquel::chrome
