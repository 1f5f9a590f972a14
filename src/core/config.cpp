#include "core/config.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <system_error>

#include "core/best_effort.h"
#include "core/clock.h"
#include "core/error_log.h"
#include "core/ladder_bounds.h"
#include "core/fileio.h"
#include "core/install.h"
#include "core/jsonx.h"
#include "platform/os.h"

#ifndef BRISQUEL_DEFAULT_STAKE_URL
#define BRISQUEL_DEFAULT_STAKE_URL "https://stake.com"
#endif
#ifndef BRISQUEL_DEFAULT_EVO_HOST
#define BRISQUEL_DEFAULT_EVO_HOST "evo-games.com"
#endif
#ifndef BRISQUEL_DEFAULT_PP_WS
#define BRISQUEL_DEFAULT_PP_WS "wss://lobby.pp-live.net/ws"
#endif
#ifndef BRISQUEL_DEFAULT_PP_CASINO
#define BRISQUEL_DEFAULT_PP_CASINO "ppcstake0000001"
#endif
#ifndef BRISQUEL_DEFAULT_PP_ORIGIN
#define BRISQUEL_DEFAULT_PP_ORIGIN "https://client.pp-live.net"
#endif
#ifndef BRISQUEL_SUPPORT_TELEGRAM
#define BRISQUEL_SUPPORT_TELEGRAM "brisquel_support_bot"
#endif
#ifndef BRISQUEL_CHANNEL_TELEGRAM
#define BRISQUEL_CHANNEL_TELEGRAM "brisquel_news"
#endif

namespace brisquel::config {

// The source tree's resource folder of a development build, "" in a package
// (source_res_dir.cpp).
const char* source_res_dir();

const std::array<NamedColor, 56> COL{{
    {"bg", "#07070B"},        {"bg_title", "#07070B"},  {"card", "#0E0E15"},     {"input", "#14141D"},
    {"raised", "#1B1B26"},    {"border", "#2D2D33"},    {"border2", "#202027"},  {"edge", "#56565C"},
    {"text", "#EEEEF3"},      {"text2", "#A8A9BA"},     {"text3", "#8A8CA1"},    {"text_dim", "#80829A"},
    {"acc", "#4A63E0"},       {"acc_hi", "#516AE3"},    {"acc_lo", "#3B52C6"},   {"acc_fg", "#FFFFFF"},
    {"acc_tx", "#A3B4FF"},    {"acc_bg", "#131833"},    {"acc_bd", "#36459A"},   {"acc_line", "#9AACFF"},
    {"blue", "#4A63E0"},      {"red", "#D33A40"},       {"red_hi", "#D7363D"},   {"red_lo", "#B9323A"},
    {"danger", "#A82C34"},    {"danger_hi", "#B8363E"}, {"danger_lo", "#8F242B"}, {"neg", "#F07E82"},
    {"green", "#4A63E0"},     {"green_lt", "#4CC38A"},  {"tie", "#4CC38A"},      {"amber", "#E2A33D"},
    {"ink", "#0B0B12"},       {"white", "#FFFFFF"},     {"warn_bg", "#1D1913"},  {"warn_bd", "#5A4626"},
    {"warn_fg", "#E2A33D"},   {"warn_tx", "#ECC88E"},   {"bad_bg", "#221218"},   {"bad_bd", "#7A2C35"},
    {"bad_fg", "#F07E82"},    {"bad_tx", "#F49DA1"},    {"ok_bg", "#10211C"},    {"ok_bd", "#2A6A4E"},
    {"ok_fg", "#4CC38A"},     {"info_bg", "#131833"},   {"info_bd", "#36459A"},  {"info_fg", "#A3B4FF"},
    {"vio_bg", "#14141D"},    {"vio_bd", "#2D2D33"},    {"vio_fg", "#A8A9BA"},   {"track", "#1B1B26"},
    {"scroll", "#2E2E36"},    {"scroll_hi", "#4A4A55"}, {"off_bg", "#0C0C12"},   {"off_fg", "#616377"},
}};

std::string_view col(std::string_view name) {
  for (const auto& c : COL)
    if (c.name == name) return c.hex;
  return {};
}

std::string_view support_telegram() { return BRISQUEL_SUPPORT_TELEGRAM; }
std::string_view channel_telegram() { return BRISQUEL_CHANNEL_TELEGRAM; }

namespace {

struct Paths {
  fs::path base, res, data, settings;
};

Paths make_paths(const fs::path& base, std::optional<fs::path> res) {
  Paths p;
  p.base = base;
  p.res = res ? *res : resource_dir_for(base, source_res_dir());
  p.data = base / "data";
  p.settings = p.data / "settings.json";
  return p;
}

std::mutex paths_lock;
std::atomic<unsigned> paths_epoch{0};  // counts set_base_dir()
Paths& paths_locked() {
  static Paths p = make_paths(platform::exe_dir(), std::nullopt);
  return p;
}
Paths paths() {
  std::lock_guard g(paths_lock);
  return paths_locked();
}

std::mutex settings_lock;
// A settings file found damaged in this run (settings_lock): where its bytes
// are now, or nothing when it could not be moved (then nothing saves over it).
struct Damaged {
  bool found = false;
  std::optional<fs::path> kept;
  fs::path file;
};
Damaged& damaged_locked() {
  static Damaged d;
  return d;
}

struct Hosts {
  std::string stake_url, evo_host;
};
std::mutex hosts_lock;

std::string trim_slash(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == ' ')) s.pop_back();
  return s;
}

Hosts& hosts_locked() {
  static Hosts h = [] {
    Hosts x{BRISQUEL_DEFAULT_STAKE_URL, BRISQUEL_DEFAULT_EVO_HOST};
    if (const char* v = std::getenv("BRISQUEL_STAKE_URL"); v && *v) x.stake_url = v;
    if (const char* v = std::getenv("BRISQUEL_EVO_HOST"); v && *v) x.evo_host = v;
    x.stake_url = trim_slash(x.stake_url);
    return x;
  }();
  return h;
}

std::mutex pp_lock;
PpLobby& pp_locked() {
  static PpLobby p = [] {
    PpLobby x{BRISQUEL_DEFAULT_PP_WS, BRISQUEL_DEFAULT_PP_CASINO, BRISQUEL_DEFAULT_PP_ORIGIN};
    if (const char* v = std::getenv("BRISQUEL_PP_WS"); v && *v) x.ws_url = v;
    if (const char* v = std::getenv("BRISQUEL_PP_CASINO"); v && *v) x.casino = v;
    if (const char* v = std::getenv("BRISQUEL_PP_ORIGIN"); v && *v) x.origin = v;
    return x;
  }();
  return p;
}

}  // namespace

fs::path resource_dir_for(const fs::path& base, const fs::path& source_res) {
  std::error_code ec;
  // An installed copy keeps everything but its executable in _internal,
  // which self-update replaces as a whole. A development build (the build
  // tree has no _internal) reads the source tree's resources instead.
  fs::path internal = base / core::install::INTERNAL_DIR;
  if (fs::is_directory(internal, ec)) return internal;
  if (!source_res.empty() && fs::is_directory(source_res, ec)) return source_res;
  return base;
}

// One path each, not the whole set: the data folder is asked for on the
// hand's path.
fs::path base_dir() {
  std::lock_guard g(paths_lock);
  return paths_locked().base;
}
fs::path res_dir() {
  std::lock_guard g(paths_lock);
  return paths_locked().res;
}
fs::path data_dir() {
  std::lock_guard g(paths_lock);
  return paths_locked().data;
}
fs::path settings_file() {
  std::lock_guard g(paths_lock);
  return paths_locked().settings;
}
unsigned data_dir_epoch() { return paths_epoch.load(); }

void set_base_dir(const fs::path& base, std::optional<fs::path> res) {
  {
    std::lock_guard g(paths_lock);
    paths_locked() = make_paths(base, std::move(res));
    paths_epoch.fetch_add(1);
  }
  std::lock_guard g(settings_lock);
  damaged_locked() = Damaged{};  // another folder, another settings file
}

fs::path res(std::string_view name) {
  Paths p = paths();
  fs::path local = p.base / fs::u8path(name);
  std::error_code ec;
  if (fs::exists(local, ec)) return local;
  return p.res / fs::u8path(name);
}

fs::path data_path(std::string_view name) {
  const fs::path data = data_dir();
  std::error_code ec;
  fs::create_directories(data, ec);
  return data / fs::u8path(name);
}

// A file that parses but is not an object (truncated to "5", a list) is as
// damaged as one that does not parse: every reader expects keys.
static std::optional<Settings> json_object_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Settings doc = core::jsonx::parse<Settings>(*text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

static std::optional<Settings> read_json_object(const fs::path& file) { return json_object_of(core::read_file(file)); }

Settings default_settings() {
  if (auto doc = read_json_object(res("default_settings.json"))) return *doc;
  return Settings::object();
}

std::optional<Settings> settings_whole(const std::optional<std::string>& text) { return json_object_of(text); }

fs::path aside_name(const fs::path& file, std::string_view kind) {
  char stamp[32];
  std::tm tm = core::clock().local_now();
  const std::string at(stamp, std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm));
  // A second one within the same second gets a name of its own.
  for (int n = 1;; ++n) {
    fs::path p = file;
    p += "." + at + (n > 1 ? "-" + std::to_string(n) : std::string()) + "." + std::string(kind);
    std::error_code ec;
    if (!fs::exists(p, ec) || n >= 100) return p;
  }
}

Settings load_settings() { return settings_of(core::read_file(settings_file())); }

Settings settings_within_bounds(Settings doc) {
  const auto cut = core::cut_lists_to_bounds(doc);
  if (!cut.empty()) {
    std::string keys;
    for (const auto& k : cut) keys += (keys.empty() ? "\"" : ", \"") + k + "\"";
    core::log_error("settings", settings_file().filename().string() + " holds more than the editors make in " + keys +
                                    "; the first entries are kept");
  }
  return doc;
}

Settings settings_of(const std::optional<std::string>& text) {
  const fs::path file = settings_file();
  if (auto doc = json_object_of(text)) return settings_within_bounds(std::move(*doc));
  std::error_code ec;
  if (!fs::exists(file, ec)) return default_settings();  // a first start
  // Damaged (cut, not JSON, not an object) or unreadable: its bytes are the
  // user's tables, methods and limits, so they go aside under a dated name
  // before anything could save the defaults over them.
  const fs::path bad = aside_name(file, "bad");
  fs::rename(file, bad, ec);
  {
    std::lock_guard g(settings_lock);
    Damaged& d = damaged_locked();
    d.found = true;
    d.file = file;
    if (!ec) d.kept = bad;
    else d.kept.reset();
  }
  core::log_error("settings", file.filename().string() + " could not be read; " +
                                  (ec ? "it could not be moved aside (" + ec.message() + ") and stays as it is"
                                      : "it is kept as " + bad.filename().string()) +
                                  "; the defaults are in use");
  Settings doc = default_settings();
  // The user's language, where the damaged text still names it, so the
  // window says what happened in words the user reads.
  if (text) {
    static const std::regex lang_re(R"re("lang"\s*:\s*"([a-z]{2})")re");
    std::smatch m;
    if (std::regex_search(*text, m, lang_re)) doc["lang"] = m[1].str();
  }
  return doc;
}

std::optional<fs::path> settings_damaged() {
  std::lock_guard g(settings_lock);
  const Damaged& d = damaged_locked();
  if (!d.found) return std::nullopt;
  return d.kept.value_or(d.file);
}

std::optional<std::string> save_settings(const Settings& doc) {
  std::optional<std::string> written;
  core::best_effort([&] {
    std::string text = doc.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    std::lock_guard g(settings_lock);
    const Damaged& d = damaged_locked();
    if (d.found && !d.kept && d.file == settings_file()) return;  // the damaged file is all the user has
    if (core::atomic_write(settings_file(), text)) written = std::move(text);
  });  // the previous file stays whole
  return written;
}

std::string stake_url() {
  std::lock_guard g(hosts_lock);
  return hosts_locked().stake_url;
}

std::string stake_host() {
  std::string u = stake_url();
  auto p = u.find("://");
  if (p != std::string::npos) u = u.substr(p + 3);
  u = u.substr(0, u.find('/'));
  return u.substr(0, u.find(':'));
}

std::string evo_host() {
  std::lock_guard g(hosts_lock);
  return hosts_locked().evo_host;
}

void set_casino_hosts(const std::string& url, const std::string& evo) {
  std::lock_guard g(hosts_lock);
  hosts_locked() = Hosts{trim_slash(url), evo};
}

PpLobby pp_lobby() {
  std::lock_guard g(pp_lock);
  return pp_locked();
}

void set_pp_lobby(const std::string& ws_url, const std::string& casino, const std::string& origin) {
  std::lock_guard g(pp_lock);
  auto& p = pp_locked();
  if (!ws_url.empty()) p.ws_url = ws_url;
  if (!casino.empty()) p.casino = casino;
  if (!origin.empty()) p.origin = origin;
}

}  // namespace brisquel::config
