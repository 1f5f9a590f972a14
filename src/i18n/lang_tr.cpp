// Message table: tr.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the Turkish game label and game titles, where baccarat is spelled Bakara and Blackjack
// keeps its English spelling.
const Table& lang_tr() {
  // The strings are copied into the table once, at first call.
  static const Table t = {
      {"game_lbl", "Oyun"},
      {"game_evo_baccarat", "Evolution Bakara"},
      {"game_evo_blackjack", "Evolution Blackjack (21)"},
      {"game_db_baccarat", "DB Bakara"},
      {"game_pp_baccarat", "Pragmatic Bakara"},
      {"game_pp_blackjack", "Pragmatic Blackjack (21)"},
      {"game_ayx_live_baccarat", "AYX Canlı Bakara"},
      {"game_kaiyun_live_baccarat", "Kaiyun Canlı Bakara"},
  };
  return t;
}

}  // namespace brisquel::i18n
