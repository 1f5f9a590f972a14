#pragma once
// The Chrome DevTools Protocol client: a few plain HTTP requests to the local
// debugging port and one WebSocket (the program's one client) per page or
// frame target.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/page_read_error.h"
#include "core/reason.h"
#include "net/ws_client.h"

namespace brisquel::chrome {

using json = nlohmann::json;

// The one error kind of the browser layer; callers look for codes in the text.
class CDPError : public PageReadError {
 public:
  using PageReadError::PageReadError;
};

// A failed plain HTTP request to the debugging port (after its retries).
class NetError : public std::runtime_error {
 public:
  enum class Kind { refused, timeout, other };
  NetError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
  Kind kind;
};

// Default time-out of connections, commands and evaluations, in seconds.
inline constexpr double CONNECT_TIMEOUT = 8.0;
// How long a target list is reused.
inline constexpr double TARGETS_CACHE_AGE = 0.4;

struct DevToolsTarget {
  std::string id;
  std::string type;                 // "page", "iframe", ...
  std::string url;
  std::string web_socket_debugger_url;  // empty: absent
  std::string parent_id;

  static DevToolsTarget from_json(const json& j);
  bool operator==(const DevToolsTarget&) const = default;
};

// One GET on 127.0.0.1:`port`; the body. Throws NetError. HTTP error statuses
// still answer their body.
std::string http_get(int port, std::string_view path, double timeout_s);

// The local request: GET `path` on the debugging port, parsed as JSON, with
// three tries on network errors (a refused port fails at once: no browser
// listens); `/json` answers are reused for 0.4 s. Throws NetError after the
// last try, std::runtime_error at once on a body that is not JSON.
json local_request(std::string_view path);

// Page targets (or the given kinds) in the browser's order; empty on failure.
std::vector<DevToolsTarget> targets(const std::vector<std::string>& kinds = {"page"});
// Whether the target list answers now (the cache counts).
bool json_ok();
std::vector<DevToolsTarget> all_targets();
// With `match`: the first page it accepts, never another; without: the first page.
std::optional<DevToolsTarget> pick_tab(const std::function<bool(const DevToolsTarget&)>& match = {});

// Drops the cached target list (tests and a browser restart).
void forget_targets_cache();

// Tabs a stake stands in. No navigation, reload or close reaches a held tab
// (Page and close_tab refuse them with TAB_HELD) until the stake is booked
// or written down, whoever asks: a hand's result is read only from the
// page it was placed on. Holds are counted, so two holders of one tab each
// release their own.
using core::TAB_HELD;
void hold_tab(const std::string& target_id);
void release_tab(const std::string& target_id);
bool tab_held(const std::string& target_id);

// One message of the browser's protocol as JSON (discarded when it does not
// read). Half of a UTF-16 pair, which the browser sends when a page string
// is cut inside an emoji, reads as U+FFFD instead of spoiling the message.
json parse_message(const std::string& text);

// One open connection to one target. Belongs to the thread that opened it.
class Page {
 public:
  // Throws CDPError "연결할 탭이 없습니다." without a target or socket
  // address, "탭 연결 실패: ..." when the socket does not open.
  explicit Page(const std::optional<DevToolsTarget>& target);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The reply's result (an empty object when absent). Throws CDPError.
  json send(std::string_view method, const json& params = json::object(), double timeout = CONNECT_TIMEOUT);
  // The script's value by value, promises awaited; null when it has none.
  // Throws CDPError with the exception text when the script throws.
  json eval(std::string_view expr, double timeout = CONNECT_TIMEOUT);
  // One raw message (an event, a late reply), or nothing after `timeout`.
  // Throws CDPError when the connection failed.
  std::optional<std::string> read_message(double timeout);
  // Shows the page to its renderer while this connection is open (focused,
  // painted, its animation frames running) though another tab is in front.
  // Never throws.
  void keep_painted(double timeout = 2.0);
  std::string url() const;
  const DevToolsTarget& target() const { return target_; }
  void close() noexcept;

 private:
  // send() with the parameters already written as a JSON object.
  json call(std::string_view method, const std::string& params_json, double timeout);

  DevToolsTarget target_;
  net::WsClient ws_;
  long last_id_ = 0;
};

}  // namespace brisquel::chrome
