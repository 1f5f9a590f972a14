#pragma once
// Which lobby rows are usable baccarat tables, the natural order of table
// names, and opening a table by its exact name: by the lobby frame's
// address first, else by clicking its tile with real mouse events. Also the
// switch of the player's game language to English (names are matched in
// English).

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"
#include "core/site_adapter.h"

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

// Words whose presence marks a table as no standard baccarat table.
extern const std::vector<std::string> EXCLUDE_WORDS;

// The operator's exclusion fragments (EXCLUDE_ROOMS), replaced whole:
// trimmed, lower-cased, empties dropped. Readers see the old or the new set.
void set_exclude_rooms(const std::vector<std::string>& names);
std::vector<std::string> exclude_rooms();

bool is_baccarat(const std::optional<std::string>& name);
std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only = false,
                                  bool baccarat_only = true);

// Natural sort key: digit runs compare by value, a character before a number.
using NameItem = std::tuple<int, double, char32_t>;
std::vector<NameItem> name_key(const std::optional<std::string>& name);
bool name_less(const std::string& a, const std::string& b);

// The Evolution table id whose lobby title is exactly `name`.
std::optional<std::string> table_id(const std::string& name);
// "#category=baccarat_sicbo&game=baccarat&table_id=<id>&lobby_launch_id=<32 hex>".
std::string table_open_hash(const std::string& id);

bool open_table_direct(const std::string& name, double timeout = 12);
// May throw CDPError from the tile search or the click.
bool open_table(const std::string& name, int tries = 3);

// Nothing while no baccarat title is known yet.
std::optional<bool> lobby_is_non_english(const nlohmann::json* cfg = nullptr);
std::optional<int> force_evo_english();
std::vector<DevToolsTarget> evo_targets();

}  // namespace brisquel::chrome
