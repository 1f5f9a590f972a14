/*
 * Forwards the dispatcher's room-side calls to the roomctl functions of the same names. The class
 * adds no fields of its own, so what is known about the room stays in roomctl, and an exception
 * thrown there reaches the caller unchanged.
 */
#include "providers/evo_room_side.h"

#include "providers/evo_place_bet.h"
#include "providers/evo_room.h"

namespace brisquel::chrome {

// Throws CDPError when the room cannot be read, as roomctl::state does.
RoomState EvoRoom::state() { return roomctl::state(); }
std::string EvoRoom::phase(const std::optional<std::string>& status, const RoomState* st) {
  return roomctl::phase(status, st);
}
bool EvoRoom::in_room() { return roomctl::in_room(); }
std::string EvoRoom::table_name() { return roomctl::table_name(); }
std::optional<std::string> EvoRoom::view_mode() { return roomctl::view_mode(); }
bool EvoRoom::set_classic_view(int tries) { return roomctl::set_classic_view(tries); }
std::optional<double> EvoRoom::chip_amount(const std::string& label) { return roomctl::chip_amount(label); }
bool EvoRoom::leave() { return roomctl::leave(); }
PlaceBetResult EvoRoom::place_bet(const std::string& side, double amount, const RoomState* st, bool use_min,
                                  std::optional<bool> carry) {
  return roomctl::place_bet(side, amount, st, use_min, carry);
}
bool EvoRoom::undo() { return roomctl::undo(); }

}  // namespace brisquel::chrome
