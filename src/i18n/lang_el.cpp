// Message table: el.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the Greek game label and game titles; baccarat is written in Greek letters, while
// Blackjack and the brand names stay in Latin ones.
const Table& lang_el() {
  // Concurrent first calls still build it once.
  static const Table t = {
      {"game_lbl", "Παιχνίδι"},
      {"game_evo_baccarat", "Evolution Μπακαρά"},
      {"game_evo_blackjack", "Evolution Blackjack (21)"},
      {"game_db_baccarat", "DB Μπακαρά"},
      {"game_pp_baccarat", "Pragmatic Μπακαρά"},
      {"game_pp_blackjack", "Pragmatic Blackjack (21)"},
      {"game_ayx_live_baccarat", "AYX Ζωντανό Μπακαρά"},
      {"game_kaiyun_live_baccarat", "Kaiyun Ζωντανό Μπακαρά"},
  };
  return t;
}

}  // namespace brisquel::i18n
