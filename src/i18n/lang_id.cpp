// Message table: id.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the Indonesian game label and game titles; the word for live follows the game's name,
// as in "Baccarat Langsung".
const Table& lang_id() {
  // Function-local, so it exists before any caller reads it.
  static const Table t = {
      {"game_lbl", "Permainan"},
      {"game_evo_baccarat", "Evolution Baccarat"},
      {"game_evo_blackjack", "Evolution Blackjack (21)"},
      {"game_db_baccarat", "DB Baccarat"},
      {"game_pp_baccarat", "Pragmatic Baccarat"},
      {"game_pp_blackjack", "Pragmatic Blackjack (21)"},
      {"game_ayx_live_baccarat", "AYX Baccarat Langsung"},
      {"game_kaiyun_live_baccarat", "Kaiyun Baccarat Langsung"},
  };
  return t;
}

}  // namespace brisquel::i18n
