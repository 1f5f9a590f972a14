// Message table: en.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the English game label and seven game titles, keyed by the same names as the other
// language tables.
const Table& lang_en() {
  // A key renamed here alone no longer matches theirs.
  static const Table t = {
      {"game_lbl", "Game"},
      {"game_evo_baccarat", "Evolution Baccarat"},
      {"game_evo_blackjack", "Evolution Blackjack (21)"},
      {"game_db_baccarat", "DB Baccarat"},
      {"game_pp_baccarat", "Pragmatic Baccarat"},
      {"game_pp_blackjack", "Pragmatic Blackjack (21)"},
      {"game_ayx_live_baccarat", "AYX Live Baccarat"},
      {"game_kaiyun_live_baccarat", "Kaiyun Live Baccarat"},
  };
  return t;
}

}  // namespace brisquel::i18n
