#include "browser/devtools.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "browser/chrome.h"
#include "core/call_budget.h"
#include "core/clock.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "core/worker.h"
#include "platform/openssl_init.h"

namespace brisquel::chrome {

using steady = std::chrono::steady_clock;

DevToolsTarget DevToolsTarget::from_json(const json& j) {
  DevToolsTarget t;
  auto text = [&](const char* k) -> std::string {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  t.id = text("id");
  t.type = text("type");
  t.url = text("url");
  t.web_socket_debugger_url = text("webSocketDebuggerUrl");
  t.parent_id = text("parentId");
  return t;
}

// ---- plain HTTP ----

namespace {

// The largest answer of the debugging port's plain requests: a target list
// is about half a kilobyte a tab or frame, so this is thousands of them.
constexpr std::size_t MAX_HTTP_BODY = 8u << 20;

size_t collect(char* p, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > MAX_HTTP_BODY) return 0;  // aborts the transfer
  body->append(p, size * n);
  return size * n;
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::openssl_init();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace

namespace {

// Handles kept between requests: a kept one keeps its connection to the
// port open, so a request skips the connect and the handle's set-up
// (together about a third of a target-list fetch). Options are set afresh
// each time; a connection the browser closed is noticed and opened again.
// A shared pool rather than one handle per thread: a thread's own handle
// is freed as the thread ends, and MinGW runs thread-local destructors
// after their storage is gone (a crash in the clean-up).
class HandlePool {
 public:
  CURL* take() {
    {
      std::lock_guard g(_m);
      if (!_idle.empty()) {
        CURL* h = _idle.back();
        _idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void give(CURL* h) {
    {
      std::lock_guard g(_m);
      if (_idle.size() < MAX_IDLE) {
        _idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr std::size_t MAX_IDLE = 8;
  std::mutex _m;
  std::vector<CURL*> _idle;
};

// Never destroyed: a request may still end while the process exits.
HandlePool& handle_pool() {
  static auto* pool = new HandlePool;
  return *pool;
}

struct PooledHandle {
  CURL* h = handle_pool().take();
  PooledHandle() = default;
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  ~PooledHandle() {
    if (h) handle_pool().give(h);
  }
};

}  // namespace

std::string http_get(int port, std::string_view path, double timeout_s) {
  timeout_s = core::budgeted(timeout_s);
  if (timeout_s <= 0) throw NetError(NetError::Kind::timeout, "time limit of the stop spent");
  curl_init_once();
  const PooledHandle pooled;
  CURL* const h = pooled.h;
  if (!h) throw NetError(NetError::Kind::other, "curl init failed");
  std::string url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  std::string body;
  char err[CURL_ERROR_SIZE] = {0};
  long ms = std::max(1L, static_cast<long>(timeout_s * 1000));
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
  CURLcode rc = curl_easy_perform(h);
  // The kept handle must not point into this frame once it returns.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    auto kind = rc == CURLE_COULDNT_CONNECT       ? NetError::Kind::refused
                : rc == CURLE_OPERATION_TIMEDOUT ? NetError::Kind::timeout
                                                 : NetError::Kind::other;
    std::string text = err[0] ? err : curl_easy_strerror(rc);
    throw NetError(kind, text);
  }
  return body;
}

namespace {

// The answer is shared, not copied: a target list is read on every call a
// module makes, often by several threads in the same moment.
using Answer = std::shared_ptr<const json>;

using TargetList = std::shared_ptr<const std::vector<DevToolsTarget>>;

struct ListCache {
  std::mutex m;
  int port = 0;
  Answer answer;
  TargetList parsed;  // the answer's targets, once someone asked for them
  double at = 0;
};
ListCache& list_cache() {
  static ListCache c;
  return c;
}

Answer fetch(std::string_view path) {
  const bool is_list = path == "/json";
  const int p = port();
  auto& cache = list_cache();
  if (is_list) {
    std::lock_guard g(cache.m);
    if (cache.answer && cache.port == p && core::clock().now() - cache.at < TARGETS_CACHE_AGE) return cache.answer;
  }
  // A program that took our port answers too: it gets no request, and the
  // pages it would list are never ours to drive.
  if (port_stranger(p)) throw NetError(NetError::Kind::refused, "the DevTools port is not our browser's");
  std::optional<NetError> last;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string body;
    try {
      body = http_get(p, path, 4.0);
    } catch (const NetError& e) {
      last = e;
      // Nothing listens: no browser of ours runs there, and waiting will not
      // start one (launch asks the port itself while one starts). The
      // watchers that ask while no browser runs pay no waits for it.
      if (e.kind == NetError::Kind::refused || core::budgeted(1) <= 0) break;
      // A worker loop being stopped takes the error now, not after the waits.
      if (core::clock().sleep_for(core::Seconds(0.3 * attempt), core::Worker::loop_ended())) break;
      continue;
    }
    auto j = std::make_shared<const json>(core::jsonx::parse(body));
    if (j->is_discarded()) throw std::runtime_error("not JSON: " + core::utf8_cut(body, 80));
    if (is_list) {
      std::lock_guard g(cache.m);
      cache.answer = j;
      cache.parsed.reset();
      cache.port = p;
      cache.at = core::clock().now();
    }
    return j;
  }
  throw *last;
}

// Every target of the list in the browser's order, read from the list once
// per fetch: a module looks its tab up on every call.
TargetList listed() {
  const Answer list = fetch("/json");
  auto& cache = list_cache();
  {
    std::lock_guard g(cache.m);
    if (cache.answer == list && cache.parsed) return cache.parsed;
  }
  auto parsed = std::make_shared<std::vector<DevToolsTarget>>();
  if (list->is_array())
    for (const auto& j : *list)
      if (j.is_object()) parsed->push_back(DevToolsTarget::from_json(j));
  std::lock_guard g(cache.m);
  if (cache.answer == list) cache.parsed = parsed;
  return parsed;
}

}  // namespace

void forget_targets_cache() {
  auto& c = list_cache();
  std::lock_guard g(c.m);
  c.answer.reset();
  c.parsed.reset();
  c.at = 0;
}

json local_request(std::string_view path) { return *fetch(path); }

std::vector<DevToolsTarget> targets(const std::vector<std::string>& kinds) {
  std::vector<DevToolsTarget> out;
  try {
    // Held here: the range-for would let the shared list go while it walks it.
    const TargetList list = listed();
    for (const auto& t : *list)
      if (!t.type.empty() && std::find(kinds.begin(), kinds.end(), t.type) != kinds.end()) out.push_back(t);
  } catch (...) {
    out.clear();
  }
  return out;
}

bool json_ok() {
  try {
    fetch("/json");
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<DevToolsTarget> all_targets() { return targets({"page", "iframe"}); }

std::optional<DevToolsTarget> pick_tab(const std::function<bool(const DevToolsTarget&)>& match) {
  TargetList all;
  try {
    all = listed();
  } catch (...) {
    return std::nullopt;
  }
  for (const auto& t : *all)
    if (t.type == "page" && (!match || match(t))) return t;
  return std::nullopt;
}

// ---- Page ----

namespace {

steady::time_point deadline_in(double s) {
  return steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

}  // namespace

Page::Page(const std::optional<DevToolsTarget>& target) {
  if (!target || target->web_socket_debugger_url.empty()) throw CDPError("연결할 탭이 없습니다.");
  target_ = *target;
  std::string last;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const double limit = core::budgeted(CONNECT_TIMEOUT);
    if (limit <= 0) {
      last = "time limit of the stop spent";
      break;
    }
    try {
      ws_.connect(target_.web_socket_debugger_url, limit);
      return;
    } catch (const std::exception& e) {
      last = e.what();
    }
    // A target that is gone will not come back: no retry.
    if (last.find("No such target") != std::string::npos || last.find("404") != std::string::npos) break;
    if (core::clock().sleep_for(core::Seconds(0.3 * attempt), core::Worker::loop_ended())) break;
  }
  throw CDPError("탭 연결 실패: " + core::utf8_cut(last, 80));
}

Page::~Page() { close(); }

void Page::close() noexcept { ws_.close(); }

std::string Page::url() const { return target_.url; }

std::optional<std::string> Page::read_message(double timeout) {
  timeout = core::budgeted(timeout);
  if (timeout <= 0) return std::nullopt;
  try {
    return ws_.read(timeout);
  } catch (const std::exception& e) {
    throw CDPError(std::string("read: 연결 끊김 (") + e.what() + ")");
  }
}

namespace {

bool hex4(std::string_view s, std::size_t at, unsigned& v) {
  if (at + 4 > s.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return false;
  }
  return true;
}

// The browser escapes text as UTF-16 and sends half of a pair as it is
// (a page string cut inside an emoji); strict JSON readers refuse such a
// message. Each unpaired half becomes U+FFFD.
std::string mend_lone_surrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    unsigned v = 0;
    if (s[i + 1] != 'u' || !hex4(s, i + 2, v)) {  // any other escape, kept whole
      out.append(s.substr(i, 2));
      ++i;
      continue;
    }
    unsigned w = 0;
    const bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
    if (high && i + 12 <= s.size() && s.substr(i + 6, 2) == "\\u" && hex4(s, i + 8, w) && w >= 0xDC00 &&
        w <= 0xDFFF) {
      out.append(s.substr(i, 12));
      i += 11;
    } else if (high || low) {
      out.append("\\ufffd");
      i += 5;
    } else {
      out.append(s.substr(i, 6));
      i += 5;
    }
  }
  return out;
}

}  // namespace

json parse_message(const std::string& text) {
  json j = core::jsonx::parse(text);
  if (!j.is_discarded() || text.find("\\u") == std::string::npos) return j;
  return core::jsonx::parse(mend_lone_surrogates(text));
}

namespace {

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

json Page::send(std::string_view method, const json& params, double timeout) {
  return call(method, params.is_null() ? std::string("{}") : params.dump(-1, ' ', false, json::error_handler_t::replace),
              timeout);
}

namespace {
std::mutex held_m;
std::map<std::string, int>& held_tabs() {
  static std::map<std::string, int> held;
  return held;
}
}  // namespace

void hold_tab(const std::string& target_id) {
  if (target_id.empty()) return;
  std::lock_guard g(held_m);
  ++held_tabs()[target_id];
}

void release_tab(const std::string& target_id) {
  std::lock_guard g(held_m);
  auto it = held_tabs().find(target_id);
  if (it != held_tabs().end() && --it->second <= 0) held_tabs().erase(it);
}

bool tab_held(const std::string& target_id) {
  std::lock_guard g(held_m);
  return held_tabs().count(target_id) > 0;
}

json Page::call(std::string_view method, const std::string& params_json, double timeout) {
  const std::string m(method);
  if ((m == "Page.navigate" || m == "Page.reload") && tab_held(target_.id)) throw CDPError(m + ": " + TAB_HELD);
  const long id = ++last_id_;
  timeout = core::budgeted(timeout);
  if (timeout <= 0) throw CDPError(m + ": 응답 시간 초과");
  const auto deadline = deadline_in(timeout);
  auto left = [&] { return std::chrono::duration<double>(deadline - steady::now()).count(); };
  if (!ws_.is_open()) throw CDPError(m + ": 연결 끊김 (connection closed)");
  // No wait of its own: the command goes out on the spot (or, when the
  // socket cannot take it whole, during the reply's wait), so a call
  // sleeps once on the socket. A failed write fails that read.
  ws_.send("{\"id\":" + std::to_string(id) + ",\"method\":" + json_string(m) + ",\"params\":" + params_json + "}");
  // A page that is not painted (a tab behind another) answers a mouse move
  // only at its next frame: seconds. The move is not waited for; the press
  // that follows it on this connection makes the page take the move first,
  // in order, and its late reply is passed over like any other.
  if (m == "Input.dispatchMouseEvent" && params_json.find("\"mouseMoved\"") != std::string::npos)
    return json::object();
  // Each receive waits for what is left of the caller's time-out, so a
  // command given 15 s is not cut short by the connection's own 8 s.
  while (left() > 0) {
    std::optional<std::string> text;
    try {
      text = ws_.read(left());
    } catch (const std::exception& e) {
      throw CDPError(m + ": 연결 끊김 (" + e.what() + ")");
    }
    if (!text) break;
    json reply = parse_message(*text);
    if (reply.is_discarded()) throw CDPError(m + ": 연결 끊김 (bad JSON)");
    auto it = reply.find("id");
    if (it == reply.end() || !it->is_number_integer() || it->get<long>() != id) continue;
    if (auto err = reply.find("error"); err != reply.end() && !err->is_null()) {
      std::string text_msg = err->is_object() && err->contains("message") && (*err)["message"].is_string()
                                 ? (*err)["message"].get<std::string>()
                                 : err->dump();
      throw CDPError(m + ": " + text_msg);
    }
    auto res = reply.find("result");
    if (res == reply.end() || res->is_null()) return json::object();
    return std::move(*res);
  }
  throw CDPError(m + ": 응답 시간 초과");
}

void Page::keep_painted(double timeout) {
  // While this connection is open the page counts as shown and focused,
  // without coming to the front over the tab the user is looking at.
  try {
    call("Emulation.setFocusEmulationEnabled", "{\"enabled\":true}", timeout);
  } catch (const CDPError&) {
    // A browser that refuses it clicks as before, only slower behind a tab.
  }
}

json Page::eval(std::string_view expr, double timeout) {
  // Written as text: the call is made thousands of times a session, and a
  // document built only to be printed costs more than the rest of our side.
  json r = call("Runtime.evaluate",
                "{\"expression\":" + json_string(expr) + ",\"returnByValue\":true,\"awaitPromise\":true}", timeout);
  if (auto ex = r.find("exceptionDetails"); ex != r.end() && ex->is_object()) {
    auto t = ex->find("text");
    throw CDPError(t != ex->end() && t->is_string() && !t->get<std::string>().empty() ? t->get<std::string>()
                                                                                       : std::string("JS 오류"));
  }
  auto res = r.find("result");
  if (res == r.end() || !res->is_object()) return nullptr;
  // Functions and DOM nodes come back as an empty object: they have no value.
  if (res->value("type", "") == "function" || res->value("subtype", "") == "node") return nullptr;
  auto v = res->find("value");
  return v == res->end() ? json(nullptr) : std::move(*v);
}

}  // namespace brisquel::chrome
