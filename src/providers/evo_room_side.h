#pragma once
// The Evolution provider's room side, as the dispatcher sees it.

#include "core/site_adapter.h"

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

class EvoRoom : public RoomSide {
 public:
  RoomState state() override;
  std::string phase(const std::optional<std::string>& status, const RoomState* st) override;
  bool in_room() override;
  std::string table_name() override;
  std::optional<std::string> view_mode() override;
  bool set_classic_view(int tries) override;
  std::optional<double> chip_amount(const std::string& label) override;
  bool leave() override;
  PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st, bool use_min,
                           std::optional<bool> carry) override;
  bool undo() override;
};

}  // namespace brisquel::chrome
