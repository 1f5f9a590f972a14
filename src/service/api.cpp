/*
 * Sends JSON POST requests to the service through libcurl and turns every outcome into a reply
 * object. post() serializes the data once, asks candidates() for the base addresses in order and
 * hands each to send_once(); the first JSON object that comes back ends the loop, while silence or
 * an unreadable body moves on to the next address. The address that last answered is remembered
 * and decides the order for later requests. The built-in addresses, that memory and the count of
 * background workers each have their own mutex, so calls may come from several threads.
 */
#include "service/api.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <curl/curl.h>

#include "core/clock.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "core/web_address.h"
#include "core/error_log.h"
#include "platform/openssl_init.h"

#ifndef BRISQUEL_DEFAULT_SERVER
#define BRISQUEL_DEFAULT_SERVER "https://api.brisquel.app"
#endif
#ifndef BRISQUEL_FALLBACK_SERVER
#define BRISQUEL_FALLBACK_SERVER "https://api2.brisquel.app"
#endif

namespace fs = std::filesystem;

namespace brisquel::service::api {

namespace {

// A reply body larger than this is no answer of ours.
constexpr std::size_t MAX_BODY = 16 * 1024 * 1024;

std::string strip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

struct Builtins {
  std::string def = strip_slashes(BRISQUEL_DEFAULT_SERVER);
  std::string fb = strip_slashes(BRISQUEL_FALLBACK_SERVER);
  std::string ca_file;
};
std::mutex builtins_lock;
// The caller must hold builtins_lock for as long as it uses the reference. Readers go through
// builtins(), which hands out a copy.
Builtins& builtins_locked() {
  static Builtins b;
  return b;
}
Builtins builtins() {
  std::lock_guard g(builtins_lock);
  return builtins_locked();
}

// The candidate that answered last and when (steady seconds).
struct Active {
  std::string url;
  double at = 0.0;
};
std::mutex active_lock;
Active active_state;

void set_active(const std::string& url) {
  double now = core::clock().now();  // steady: how long the fallback sticks
  std::lock_guard g(active_lock);
  active_state = Active{url, now};
}

Active get_active() {
  std::lock_guard g(active_lock);
  return active_state;
}

// Two pairs that each begin with a string make nlohmann build an object here, not an array.
ApiReply failure(std::string reason) { return ApiReply{{"ok", false}, {"reason", std::move(reason)}}; }

void curl_init_once() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until it has finished, so none gets a handle
  // from a half-initialized library.
  std::call_once(once, [] {
    platform::openssl_init();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace

void curl_ready() { curl_init_once(); }

void secure_tls(void* curl, const std::string& ca_file) {
  CURL* h = static_cast<CURL*>(curl);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The else below belongs to this if and exists only on Windows; elsewhere an empty ca_file
  // leaves libcurl's default trust in place.
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
#ifdef _WIN32
  else
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));  // the Windows store
#endif
}

namespace {

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  size_t len = size * n;
  // Any return value other than len makes curl_easy_perform fail, so an oversized reply counts as
  // unanswered in send_once(), whatever its status was.
  if (out->size() + len > MAX_BODY) return 0;  // aborts the transfer
  out->append(data, len);
  return len;
}

struct Exchange {
  bool answered = false;  // an HTTP status came back
  long status = 0;
  std::string body;
};

Exchange send_once(const std::string& url, const std::string& body, double timeout, const std::string& ca_file) {
  Exchange ex;
  curl_init_once();
  CURL* h = curl_easy_init();
  if (!h) return ex;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip for large batches
  std::string agent = ua();
  // libcurl reads a total time-out of 0 as no limit, so zero or a negative value becomes 1 ms.
  long ms = timeout > 0 ? static_cast<long>(timeout * 1000.0) : 1;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl keeps only this pointer and does not copy the data, so body must stay alive and
  // unchanged until the transfer ends. The size is set explicitly above.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  // Keeps libcurl from using signals for time-outs, which would be unsafe with requests running on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  secure_tls(h, ca_file);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex.body);
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
    ex.answered = ex.status > 0;
  }
  // The handle refers to this list during the transfer, so it can only be freed after
  // curl_easy_perform.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ex;
}

std::optional<nlohmann::json> parse_object(const std::string& body) {
  nlohmann::json j = core::jsonx::parse(body);
  // Valid JSON that is not an object, such as [] or null, is refused too, so callers can look up
  // keys without checking the type.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// The object an error status came with, as the refusal it is: an `ok`
// that is not false becomes false, with "http_<status>" as the reason when
// the body gives none (a 5xx also when it said ok false), so a failure
// never reads as success and a server failure reads as one.
ApiReply as_refusal(ApiReply reply, long status) {
  const auto* ok = core::jsonx::get(reply, "ok");
  const auto* reason = core::jsonx::get(reply, "reason");
  const bool has_reason = reason && reason->is_string();
  // With status 403, {"ok": false} passes unchanged; with 503 it gains the reason "http_503".
  // {"ok": true} with 403 skips this branch and becomes ok false with "http_403".
  if (ok && ok->is_boolean() && !ok->get<bool>()) {
    // A server failure with a bare refusal is still the server's failure,
    // not a verdict on the request.
    if (!has_reason && status >= 500) reply["reason"] = "http_" + std::to_string(status);
    return reply;
  }
  reply["ok"] = false;
  if (!has_reason) reply["reason"] = "http_" + std::to_string(status);
  return reply;
}

std::mutex async_lock;
std::condition_variable async_cv;
int async_running = 0;

}  // namespace

std::string default_server() { return builtins().def; }
std::string fallback_server() { return builtins().fb; }

void set_builtin_servers(const std::string& default_url, const std::string& fallback_url) {
  // One lock covers both assignments, so no reader sees a new default beside an old fallback.
  std::lock_guard g(builtins_lock);
  builtins_locked().def = strip_slashes(default_url);
  builtins_locked().fb = strip_slashes(fallback_url);
}

std::string ca_file() { return builtins().ca_file; }

void set_ca_file(const std::string& pem_path) {
  std::lock_guard g(builtins_lock);
  builtins_locked().ca_file = pem_path;
}


namespace {

// Whether the password may go to `address`: https, or http to this very
// computer (a service of one's own for trying things out).
bool own_address_ok(std::string_view address) {
  if (core::web_host(address, "https")) return true;
  const auto host = core::web_host(address, "http");
  if (!host) return false;
  if (*host == "localhost" || *host == "[::1]") return true;
  // The prefix alone would also accept a name such as 127.example.com; requiring only digits and
  // dots leaves numeric addresses like 127.0.0.1.
  return core::starts_with(*host, "127.") &&
         host->find_first_not_of("0123456789.") == std::string::npos;
}

// Says once per address that it was passed over.
void refuse_address(const std::string& address, std::string_view from) {
  static std::mutex m;
  static std::set<std::string> told;
  {
    std::lock_guard g(m);
    if (!told.insert(address).second) return;
  }
  core::log_error("service", "the service address in " + std::string(from) + " (" + core::utf8_cut(address, 200) +
                                 ") is not https, nor http to this computer; the built-in address is used");
}

}  // namespace

std::string server_url() {
  const char* name = "BRISQUEL_SERVER";
  const char* v = std::getenv(name);
  // An empty variable counts as unset. Reassigning name here lets refuse_address() report the
  // variable the value really came from.
  if (!v || !*v) v = std::getenv(name = "VELMORA_SERVER");
  if (v) {
    std::string s = strip_slashes(core::trim(v));
    if (!s.empty()) {
      if (own_address_ok(s)) return s;
      refuse_address(s, name);
      // A refused variable goes straight to the built-in address; the address files are not
      // consulted.
      return default_server();
    }
  }
  try {
    // The second file name counts only when the first file is missing or blank. A file that cannot
    // be read or holds a refused address ends the search.
    for (std::string_view file : {config::SERVER_FILE, config::SERVER_FILE_OLD}) {
      fs::path p = config::base_dir() / file;
      if (!fs::exists(p)) continue;
      auto text = core::read_file(p);
      if (!text) break;
      std::string_view t = *text;
      // A UTF-8 byte order mark, as some Windows editors write, would otherwise become part of the
      // address.
      if (core::starts_with(t, "\xEF\xBB\xBF")) t.remove_prefix(3);
      std::string s = strip_slashes(core::trim(t));
      if (s.empty()) continue;
      if (own_address_ok(s)) return s;
      refuse_address(s, file);
      break;
    }
  } catch (...) {
    // A folder that cannot be looked at is no address.
  }
  return default_server();
}

std::string ua() { return "Brisquel/" + std::string(config::VERSION) + " (Windows)"; }

std::vector<std::string> candidates() {
  std::string u = server_url();
  Builtins b = builtins();
  // An address set by the user gets no fallback; the built-in pair is used only when server_url()
  // yields the default.
  if (u != b.def) return {u};
  Active a = get_active();
  // Each answer from the fallback renews the time. If it answered at second 100, a request at 130
  // tries it first, and an answer at 131 keeps it first until 191.
  if (!b.fb.empty() && a.url == b.fb && core::clock().now() - a.at < FALLBACK_STICKY_SEC) return {b.fb, b.def};
  if (b.fb.empty() || b.fb == b.def) return {b.def};
  return {b.def, b.fb};
}

void reset_active() {
  std::lock_guard g(active_lock);
  active_state = Active{};
}

double timeout_for(std::string_view path) {
  if (path == "/api/heartbeat") return 5;
  if (path == "/api/sites/report" || path == "/api/bets") return 8;
  // Must stand before the "/api/team/" prefix test, which would give this path 8 seconds.
  if (path == "/api/team/status") return 6;
  if (core::starts_with(path, "/api/team/") || core::starts_with(path, "/api/tg/")) return 8;
  return TIMEOUT;
}

bool accepted(const ApiReply& reply) { return core::jsonx::is_true(reply, "ok"); }

ApiReply post(std::string_view path, const nlohmann::json& data, std::optional<double> timeout) {
  try {
    // The limit applies to each attempt, so a heartbeat at 5 seconds can take about 10 when two
    // addresses stay silent.
    double t = timeout ? *timeout : timeout_for(path);
    // Invalid UTF-8 in a string is replaced; the default handler would throw and the request would
    // never be sent.
    std::string body = data.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
    std::string ca = builtins().ca_file;
    ApiReply last = failure("offline");
    for (const std::string& base : candidates()) {
      Exchange ex = send_once(base + std::string(path), body, t, ca);
      if (!ex.answered) {
        last = failure("offline");
        continue;
      }
      if (ex.status >= 200 && ex.status < 300) {
        // The address is remembered even if the body proves unreadable, since an HTTP answer did
        // arrive.
        set_active(base);
        if (auto obj = parse_object(ex.body)) return *obj;
        last = failure("offline");
        continue;
      }
      if (auto obj = parse_object(ex.body)) {
        // The service's own refusal: no other route would answer otherwise.
        set_active(base);
        return as_refusal(std::move(*obj), ex.status);
      }
      // The last attempt decides the reason: a time-out followed by a 502 without a JSON object
      // gives "http_502", the reverse order gives "offline".
      last = failure("http_" + std::to_string(ex.status));
    }
    return last;
  } catch (...) {
    return failure("offline");
  }
}

void post_async(std::string path, nlohmann::json data) {
  {
    std::lock_guard g(async_lock);
    // Counted before the thread starts, so a wait_async_idle() right after this call already sees
    // the worker.
    ++async_running;
  }
  try {
    std::thread([path = std::move(path), data = std::move(data)] {
      post(path, data);
      // Held through the notify, so a waiter can return only after this worker has finished with
      // the condition variable.
      std::lock_guard g(async_lock);
      --async_running;
      async_cv.notify_all();
    }).detach();
  } catch (...) {
    // No worker runs if the thread could not be started, so its count is taken back; otherwise
    // wait_async_idle() would wait out its full time.
    std::lock_guard g(async_lock);
    --async_running;
    async_cv.notify_all();
  }
}

bool wait_async_idle(double seconds) {
  std::unique_lock l(async_lock);
  // Returns at once when the count is already zero. True describes that moment only, as a later
  // post_async() can raise the count again.
  return async_cv.wait_for(l, std::chrono::duration<double>(seconds), [] { return async_running == 0; });
}

}  // namespace brisquel::service::api
