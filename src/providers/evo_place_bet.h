#pragma once
// One stake on one side of the open Evolution table, chip by chip with real
// mouse clicks, every chip proved against the table's total-bet display.
// Writes its story to data/chips.log.

#include <optional>
#include <string>
#include <string_view>

#include "core/site_adapter.h"

// Namespace roomctl, not providers: the room side's own name for its
// Evolution module.
namespace brisquel::roomctl {

// `carry`: nothing = chips already on the table are a floor (neither removed
// nor counted); true = ours and counted; false = removed with UNDO.
// Refusals answer (false, 0, text); once a chip was clicked `ok` is true.
// State reads before the first click may throw CDPError.
PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st = nullptr,
                         bool use_min = false, std::optional<bool> carry = std::nullopt);

// One line of the Evolution writer in chips.log (rotating beyond 2 MiB);
// never fails.
void clog(std::string_view line);

}  // namespace brisquel::roomctl
