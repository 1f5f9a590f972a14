// Message table: pt.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the Portuguese game label and game titles, pairing keys shared with the other languages
// with texts that are plain UTF-8.
const Table& lang_pt() {
  // A vector, so a repeated key would not be rejected here.
  static const Table t = {
      {"game_lbl", "Jogo"},
      {"game_evo_baccarat", "Evolution Bacará"},
      {"game_evo_blackjack", "Evolution Blackjack (21)"},
      {"game_db_baccarat", "DB Bacará"},
      {"game_pp_baccarat", "Pragmatic Bacará"},
      {"game_pp_blackjack", "Pragmatic Blackjack (21)"},
      {"game_ayx_live_baccarat", "AYX Bacará ao Vivo"},
      {"game_kaiyun_live_baccarat", "Kaiyun Bacará ao Vivo"},
  };
  return t;
}

}  // namespace brisquel::i18n
