#pragma once
// Catalogue of the casino sites and their games, with the provider behind
// each game, and the run-time address lists the service supplies. Codes
// only: game names come from the message tables ("game_<code>").

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::sites {

struct SiteMenu {
  std::vector<std::string> nav;        // top-menu items that lead to live games
  std::string list_path;               // path of the live-games list page
  std::vector<std::string> enter;      // texts of the button that enters a game
};

struct GameEntry {
  std::string code;
  std::string kind;      // "baccarat" or "blackjack"
  std::string provider;  // "evolution", "db" or "pragmatic"
  bool ready = true;
  std::vector<std::string> card;  // DB venue card texts
  std::optional<bool> hidden;     // listed only in preview mode
  std::optional<bool> dev;        // never playable
};

struct SiteEntry {
  std::string code;
  std::string brand;
  std::string url;  // default main address (Stake: the configured casino address)
  std::optional<SiteMenu> menu;
  std::vector<GameEntry> games;
};

// What get() answers: a copy of the game's entry plus site and game codes.
struct SiteGame {
  std::string site, game, kind, provider;
  bool ready = true;
  std::vector<std::string> card;
  std::optional<bool> hidden, dev;
};

using Pair = std::pair<std::string, std::string>;

// The catalogue with its run-time address fields. One process-wide instance
// (catalogue()); tests may build their own.
class Catalogue {
 public:
  explicit Catalogue(std::vector<SiteEntry> sites);
  // Replaces the sites and forgets their run-time addresses. Only while no
  // other thread reads the catalogue (tests and the screenshot program draw
  // games that are not ready yet).
  void set_sites(std::vector<SiteEntry> sites);

  std::vector<std::string> list_sites() const;
  std::string brand(std::string_view site) const;
  std::string url(std::string_view site) const;
  bool is_db_site(std::string_view site) const;
  std::vector<std::string> games_for(std::string_view site) const;
  std::optional<SiteGame> get(std::string_view site, std::string_view game) const;
  bool is_ready(std::string_view site, std::string_view game) const;
  Pair normalize(std::string_view site, std::string_view game) const;
  std::optional<std::string> route(std::string_view site, std::string_view game) const;
  std::optional<SiteMenu> menu(std::string_view site) const;
  std::vector<std::string> card(std::string_view site, std::string_view game) const;

  int apply_server_urls(const nlohmann::json& map);
  std::vector<std::string> server_urls(std::string_view site) const;
  std::vector<std::string> urls(std::string_view site) const;
  std::optional<std::string> set_custom(std::string_view site, const std::optional<std::string>& typed);
  std::optional<std::string> custom(std::string_view site) const;

 private:
  struct Runtime {
    std::string url;
    std::vector<std::string> urls;  // last list from the service
    std::string main;               // its main address
    std::optional<std::string> custom;
  };
  const SiteEntry* find(std::string_view site) const;
  const GameEntry* find_game(const SiteEntry& s, std::string_view game) const;
  std::vector<std::string> server_urls_locked(std::size_t idx) const;

  std::vector<SiteEntry> sites_;
  mutable std::mutex m_;  // guards rt_
  std::vector<Runtime> rt_;
};

// The built-in sites in display order.
std::vector<SiteEntry> builtin_sites();

inline constexpr std::string_view DEFAULT_SITE = "stake";
inline constexpr std::string_view DEFAULT_GAME = "evo_baccarat";
Pair default_pair();
// Display order of the sites.
const std::vector<std::string>& order();

// Preview mode: BRISQUEL_PREVIEW_GAMES trimmed is "1", or data/preview_games.on exists.
bool preview_mode();

// A typed address made canonical ("https://host[:port]"), or nothing.
std::optional<std::string> norm_addr(const std::optional<std::string>& raw);

// "game_" + code.
std::string game_key(std::string_view game);

Catalogue& catalogue();

// Shorthands on the process catalogue.
inline std::vector<std::string> list_sites() { return catalogue().list_sites(); }
inline std::string brand(std::string_view s) { return catalogue().brand(s); }
inline std::string url(std::string_view s) { return catalogue().url(s); }
inline bool is_db_site(std::string_view s) { return catalogue().is_db_site(s); }
inline std::vector<std::string> games_for(std::string_view s) { return catalogue().games_for(s); }
inline std::optional<SiteGame> get(std::string_view s, std::string_view g) { return catalogue().get(s, g); }
inline bool is_ready(std::string_view s, std::string_view g) { return catalogue().is_ready(s, g); }
inline Pair normalize(std::string_view s, std::string_view g) { return catalogue().normalize(s, g); }
inline std::optional<std::string> route(std::string_view s, std::string_view g) { return catalogue().route(s, g); }
inline std::optional<SiteMenu> menu(std::string_view s) { return catalogue().menu(s); }
inline std::vector<std::string> card(std::string_view s, std::string_view g) { return catalogue().card(s, g); }
inline int apply_server_urls(const nlohmann::json& m) { return catalogue().apply_server_urls(m); }
inline std::vector<std::string> server_urls(std::string_view s) { return catalogue().server_urls(s); }
inline std::vector<std::string> urls(std::string_view s) { return catalogue().urls(s); }
inline std::optional<std::string> set_custom(std::string_view s, const std::optional<std::string>& a) {
  return catalogue().set_custom(s, a);
}
inline std::optional<std::string> custom(std::string_view s) { return catalogue().custom(s); }

}  // namespace brisquel::sites
