#pragma once
// The casino tab among all tabs, blank-tab reuse, browser-level commands
// (open, resize, close), the sign-in probe and scripts run in every frame.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/devtools.h"
#include "core/web_address.h"

namespace brisquel::chrome {

// STAKE_URL + "/casino/games/evolution-baccarat-lobby".
std::string lobby_url();

// True while a game of another kind than `kind` ("baccarat", "blackjack")
// is the chosen one: a tab of ours is never sent to that game's lobby then,
// since opening it would start a second game on the account beside the
// chosen one. Before any game is chosen nothing is barred.
bool lobby_barred(const std::string& kind);
// Sends `tab` to the baccarat lobby (a new tab when none is given); false,
// with nothing sent, while blackjack is the chosen game. A failing command
// throws as Page does.
bool goto_baccarat_lobby(const std::optional<DevToolsTarget>& tab, double timeout = CONNECT_TIMEOUT);

// A page on the casino's host (or a subdomain of it), by its parsed host.
bool is_stake_page(const DevToolsTarget& t);
// A frame or page on the provider's game host, likewise.
bool is_game_frame(const DevToolsTarget& t);
// Every casino page, the user's too: only for reading the sign-in.
std::vector<DevToolsTarget> casino_pages();
// The pages the program opened and the frames they hold (all_targets'
// order): where a provider's game is looked for, never in the user's tabs.
std::vector<DevToolsTarget> own_targets();
// Ids of the pages that hold a provider game frame (following parentId).
std::vector<std::string> evo_holders();
// The casino pages the program opened (own_tabs.h); with two or more,
// ranked: the page it works in (see own_tab), game-frame holder, lobby,
// others.
std::vector<DevToolsTarget> stake_pages();
std::optional<DevToolsTarget> stake_tab();
// A casino page of the program's, else a blank tab of its sent to the lobby
// (to the casino's own address while blackjack is chosen), else a new tab
// of its own opened there and answered once loaded; waits up to `wait` s.
inline constexpr double CASINO_TAB_WAIT = 12.0;  // seconds
std::optional<DevToolsTarget> settle_stake_tab(double wait = CASINO_TAB_WAIT);
// Closes every casino page of the program's but the best-ranked; how many
// it asked to close.
int close_extra_lobby_tabs();

// The page `match` accepts: the page the program works in while it is open
// and accepted, else the first accepted among the pages it opened, which it
// then works in.
std::optional<DevToolsTarget> own_tab(const std::function<bool(const DevToolsTarget&)>& match);
// The first target (page or frame) a test accepts, the tests tried in
// order. While the program's working page is open only targets it holds
// count (none while it has none: its frame is loading); else those of any
// page it opened, and the page holding the answer becomes its working page.
std::optional<DevToolsTarget> own_frame(std::initializer_list<std::function<bool(const DevToolsTarget&)>> tests);
// The provider's game-frame target (a "/frontend/" address first).
std::optional<DevToolsTarget> evo_tab();

// Browser-level commands over the socket of /json/version. A tab opened
// here is the program's own (own_tabs.h).
std::optional<std::string> open_url(const std::string& address);
// A new window holding one tab on `address`; its target id. A tab that is
// its window's only one is never a background tab, so the browser handles
// its mouse events at once (a background tab takes about 5 s per move).
std::optional<std::string> open_window(const std::string& address);
bool set_window_size(int width, int height);
// Refuses a held tab and a tab the program did not open.
bool close_tab(const std::string& target_id);
// Closes every page of the program's `ours` accepts but `keep_id` (held
// tabs and the user's stay); how many it closed.
int close_pages_but(const std::string& keep_id, const std::function<bool(const DevToolsTarget&)>& ours);

struct StakeProbe {
  std::string url, title, ready;
  bool has_sign_in = false, has_register = false, has_wallet = false, has_balance = false, has_avatar = false,
       has_casino = false;
  int cookie_count = 0;
  static StakeProbe from_json(const json& j);
};
std::vector<StakeProbe> probe_all();
bool is_logged_in(double wait = 0.0);

// Frame ids of the page, parents before children.
std::vector<std::string> frames(Page& page);
// The first value the script yields in a fresh isolated world of a frame
// and `pick` accepts (without `pick`: a truthy value).
std::optional<json> eval_in_frames(Page& page, std::string_view script,
                                   const std::function<bool(const json&)>& pick = {},
                                   double timeout = CONNECT_TIMEOUT);

// The launch address of a provider game from the signed-in casino page
// (resources/js/stake_launch.js, in `tab` or else the casino tab), in the
// wanted game currency ("usd" when none). (address, "") or (nothing, why):
// "no_stake_tab", "cdp:" and 40 characters, or the page's own reason ("?"
// when it gives none). The casino's session token stays in the page; the
// address holds the provider session and is never logged here.
// An address the page answers that is not launch_address_ok is refused
// with LAUNCH_REFUSED and its scheme, and a line in the chrome log.
std::pair<std::optional<std::string>, std::string> fetch_launch_url(const std::string& slug,
                                                                    const std::optional<DevToolsTarget>& tab = {});
using core::LAUNCH_REFUSED;
// Whether a game launch address may be opened: https with a host, or plain
// http on the casino's own hosts (the Stake host, the game frames' host).
bool launch_address_ok(std::string_view address);

// One line in data/chrome.log; never throws.
void chrome_log(std::string_view message);

// A page script from resources/js (empty when missing).
std::string page_script(std::string_view name);

}  // namespace brisquel::chrome
