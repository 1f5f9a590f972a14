// Message table: th.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the Thai game label and game titles; the word for live is joined to the game's name
// without a space.
const Table& lang_th() {
  // The pairs keep this order when iterated.
  static const Table t = {
      {"game_lbl", "เกม"},
      {"game_evo_baccarat", "Evolution บาคาร่า"},
      {"game_evo_blackjack", "Evolution แบล็คแจ็ค (21)"},
      {"game_db_baccarat", "DB บาคาร่า"},
      {"game_pp_baccarat", "Pragmatic บาคาร่า"},
      {"game_pp_blackjack", "Pragmatic แบล็คแจ็ค (21)"},
      {"game_ayx_live_baccarat", "AYX บาคาร่าสด"},
      {"game_kaiyun_live_baccarat", "Kaiyun บาคาร่าสด"},
  };
  return t;
}

}  // namespace brisquel::i18n
