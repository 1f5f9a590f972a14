#pragma once
// The blackjack block of the settings document (`bj`) and the engine
// configuration made from it. Every read repairs the block (a missing or
// non-object block becomes an object, every missing default is added); every
// change goes through the one settings store. The window calls these on its
// UI thread; nothing here touches Qt, the browser or the engine.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/settings_store.h"

namespace brisquel::blackjack {

using Settings = config::Settings;

// The block's keys with their defaults, in their order. The count keys
// (`cnt_*`), the Pragmatic table ids and `fund_migrated` have no default.
const Settings& BJ_DEFAULTS();

// The profit and loss keys blackjack shares with baccarat, as the baccarat
// configuration builder makes them from the settings.
inline constexpr const char* _BJ_LIMIT_KEYS[] = {
    "tp_amt",          "sl_amt",          "tp_pct",          "sl_pct",    "tp_restart",  "tp_restart_max",
    "sl_restart",      "sl_restart_max",  "tr_arm_amt",      "tr_back_amt", "tr_restart", "tr_restart_max",
    "tp_restart_wait", "sl_restart_wait", "tr_restart_wait", "limit_cap", "limit_cap_auto", "bust_stop",
    "recovery_on",     "recovery_mult",   "recovery_also_profit"};

// The block's key that keeps the chosen table of one kind ("inf" or any
// other kind: the seven-seat tables) on one provider (`pp`: Pragmatic). Each
// kind keeps its own choice, so a switch of kind never takes the other
// kind's table. An older block's single `table_id` moves to its kind's key
// on the first read (the kind of the built-in table it names, else the
// block's kind).
const char* bj_table_key(bool pp, std::string_view kind);

// The block of `doc`, repaired in place and returned live: the caller edits
// it and saves the document. A list default is copied, never shared. The
// reference is good until a key is added to the document itself.
Settings& _bj_cfg(Settings& doc);
// A copy of the store's block; a repair is saved first.
Settings bj_block(core::SettingsStore& store);
// Runs `change` on the live block under the store's lock and saves.
Settings bj_edit(core::SettingsStore& store, const std::function<void(Settings& block)>& change);

// Whether the game chosen at sign-in is blackjack on Pragmatic tables; false
// when the dispatch cannot tell.
bool _bj_is_pp();

// The engine-configuration map of the whole settings document (the baccarat
// builder's). Throws when it cannot be made.
using ConfigBuilder = std::function<nlohmann::json(const Settings& doc)>;
// The builder of the process (`cfgmap::build`).
nlohmann::json default_builder(const Settings& doc);

// The shared limit keys the builder makes of `doc`; an empty map when the
// builder fails. Empty `build`: the process's builder.
nlohmann::json _bj_fund_cfg(const Settings& doc, const ConfigBuilder& build = {});

// The engine configuration (BJEngineConfig) for the next open or start: the
// block with its defaults, the shared limit keys over it, then the table of
// the provider (`pp`: Pragmatic; nothing: asked of the dispatch). It carries
// no provider key: the engine asks the dispatch itself.
nlohmann::json _bj_engine_cfg(const Settings& doc, std::optional<bool> pp = std::nullopt,
                              const ConfigBuilder& build = {});

// The one-time moves of older blocks, through the store: sizing "count"
// becomes "flat" with the count on; then, once per block, the older
// take-profit and stop-loss amounts and bust stop move to the shared limits
// (a limit already on is kept) and the block's amounts become 0. Answers
// whether the document changed.
bool _bj_migrate_fund(core::SettingsStore& store);
// The same moves on a document held in memory (the window's); whether it
// changed. The caller saves.
bool bj_migrate(Settings& doc);

// The capital auto-read as a rule: the capital to set now, or nothing.
// `status`: the blackjack engine's status (null before any); `live`: the
// last game balance the backend's watcher read.
std::optional<double> bj_capital_rule(const Settings& doc, const nlohmann::json& status,
                                      std::optional<double> live, bool running);
// The window's once-a-second step: the rule, and the new capital saved.
// Answers the capital set, or nothing; never throws.
std::optional<double> _bj_capital_tick(core::SettingsStore& store, const nlohmann::json& status,
                                       std::optional<double> live, bool running);

}  // namespace brisquel::blackjack
