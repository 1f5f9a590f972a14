#pragma once
// What the window tells the user once, as it opens: settings that could not
// be read (kept aside, defaults in use) and stakes of an earlier run written
// down as unsettled (among them the stakes a killed run left standing,
// written down here first). Also the check before any window that the data folder
// takes files at all.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/journal_read.h"

class QWidget;

namespace brisquel::i18n {
class I18n;
}

namespace brisquel::app {

// The notices' texts in the user's language, oldest cause first. Stakes
// left standing are turned into unsettled rows first (a hand that settled
// with its record only in memory gets its record handed to `keep`, the bet
// sink, then its settled row); the unsettled rows found are remembered as
// told (each is told once).
std::vector<std::string> start_notices(const i18n::I18n& tr,
                                       const std::function<bool(const nlohmann::json&)>& keep = {});

// The notice of stakes written down as unsettled: how many, then each by its
// game, table, amount and time, oldest first (past ten, only how many more).
std::string unsettled_notice(const i18n::I18n& tr, std::vector<core::UnsettledStake> stakes);

// Shows each notice in a box over `window`; the boxes do not hold the window up.
void show_start_notices(QWidget& window, const i18n::I18n& tr,
                        const std::function<bool(const nlohmann::json&)>& keep = {});

// The notices of changes to the settings file made outside the program that
// the settings store found since the last call; `taken` is set when one of
// them is the document in use now (the screens show it again).
std::vector<std::string> settings_edit_notices(const i18n::I18n& tr, bool& taken);

// Tells that another copy of the program holds `data_dir` (`ending`: one
// that is closing) in a box before any window, closed at once when
// `close_at_once`.
void tell_folder_busy(const std::filesystem::path& data_dir, bool ending, const i18n::I18n& tr, bool close_at_once);

// False when `data_dir` cannot be made or written (read-only, a file in its
// place, a full disk): the user is told in a box in the language `lang`
// answers (asked only then: reading the settings before an older copy's are
// adopted would keep the defaults), closed at once when `close_at_once`;
// the program should end.
bool data_folder_usable(const std::filesystem::path& data_dir, const std::function<std::string()>& lang,
                        bool close_at_once);

}  // namespace brisquel::app
