#pragma once
// What the sign-in screen decides, without widgets: the game labels and
// the game that follows a site pick, the custom casino address a user
// types for a DB site (checked, stored per site, handed to the catalogue),
// the site/game strip of the run tabs, and the arithmetic of the screen's
// scroll frame. The sign-in screen (sign_in.h, login.cpp) only builds and
// wires widgets around these.

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/config.h"

namespace brisquel::i18n {
class I18n;
}

namespace brisquel::app::login {

// Between a name and its suffix or the next part of a strip.
inline constexpr std::string_view SEP = "  ·  ";

// A game's display name; a game the catalogue does not call ready gets
// SEP + `coming_soon`.
std::string game_label(const i18n::I18n& tr, const std::string& site, const std::string& game);

// The game chosen after a pick of `site`: its first ready game, else its
// first game, else "".
std::string game_after_site_pick(const std::string& site);

// The saved custom address of `site` in `site_addr` of the settings; "" when
// none or when `site_addr` is not an object.
std::string saved_addr(const config::Settings& s, const std::string& site);

// One commit of the address box.
struct AddrCommit {
  bool ok = true;                         // false: refused; nothing stored
  std::optional<std::string> rewrite;     // the box's new text (the normal form)
  std::optional<nlohmann::ordered_json> site_addr;  // the new `site_addr` when it changed
  std::string value;                      // the stored address, "" for none
};
// Checks `typed` for `site` against the settings' `site_addr`: a refused
// address changes nothing; an accepted one is stored under the site in its
// normal form; an empty one removes the site's entry.
AddrCommit addr_commit(const config::Settings& s, const std::string& site, const std::string& typed);

// The pair chosen at the last sign-in, the catalogue default where unset.
std::pair<std::string, std::string> cur_pair(const std::optional<std::string>& site,
                                             const std::optional<std::string>& game);
// Whether a pair runs on the DB provider; false for an unknown pair.
bool pair_is_db(const std::string& site, const std::string& game);
// Brand, game name and, on a DB pair with counts, "n tables · use usable".
std::string strip_text(const i18n::I18n& tr, const std::string& site, const std::string& game,
                       const std::optional<std::pair<int, int>>& db_counts);

// The scroll frame shows its bar only when the content is more than 1 px
// taller than what is visible.
inline bool bar_needed(int content_h, int visible_h) { return content_h - visible_h > 1; }

// Focus follow: the first visible pixel that brings a widget spanning
// [top, bottom] of the content into the visible band [band_top,
// band_top + band_h) with `margin` to spare; nothing when it is in view.
std::optional<int> follow_scroll(int top, int bottom, int band_top, int band_h, int content_h, int margin);

}  // namespace brisquel::app::login
