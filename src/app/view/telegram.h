#pragma once
// Telegram alert linking without widgets: the status record the window
// keeps of the service's answers, the link answer, what the row shows for
// a status, the link code of a start link, and the request throttle and
// poll counts. The row and the QR window (screens/telegram.cpp) only draw
// these and send the four /api/tg/ calls on workers.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::view::tg {

// TG_PREFS: the alert keys in display order.
inline constexpr std::string_view TG_PREFS[4] = {"hand", "bust", "lost", "daily"};
// At most one unforced status request in this many seconds.
inline constexpr double THROTTLE_SEC = 120;
inline constexpr int POLL_MS = 3000;
inline constexpr int POLLS_QR = 200;
inline constexpr int POLLS_BROWSER = 40;
inline constexpr double CALL_TIMEOUT = 8;

struct TelegramStatus {
  bool ready = false;
  bool linked = false;
  std::map<std::string, bool> prefs;  // a missing key counts as on
  long long n = 0;
  long long max = 5;
  bool operator==(const TelegramStatus&) const = default;
  // Whether alert `key` is on.
  bool pref(std::string_view key) const;
};
// A status-type answer (status, prefs, off): nothing unless `ok` is true;
// wrong-typed fields read as their defaults.
std::optional<TelegramStatus> status_of(const nlohmann::json& answer);

struct TelegramLink {
  bool ok = false;
  std::string url;
  std::optional<std::string> qr;  // Base64 PNG
};
// The link answer: nothing unless `ok` is true and `url` is an address
// openable_link() takes (anything else is neither opened nor shown).
std::optional<TelegramLink> link_of(const nlohmann::json& answer);
// The link code: the text after the last "start=", else the whole url.
std::string link_code(std::string_view url);

// What the row shows.
struct RowPlan {
  bool empty = true;           // no status, or `ready` false
  bool linked = false;
  long long n = 0;             // linked chats shown (1 when the answer says 0)
  std::vector<std::string> buttons;  // message keys, in visual order
  bool wait_line = false;
  bool prefs = false;          // the alert check boxes
};
RowPlan row_plan(const std::optional<TelegramStatus>& st, int polls_left);

// The throttle: whether an unforced request goes out at `now` after the last at `last`.
bool refresh_due(std::optional<double> last, double now, bool force);

}  // namespace brisquel::view::tg
