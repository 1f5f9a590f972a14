// Message table: vi.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the Vietnamese game label and game titles; game names stay in English, and only the
// label and the words for live are translated.
const Table& lang_vi() {
  // Built on the first call only.
  static const Table t = {
      {"game_lbl", "Trò chơi"},
      {"game_evo_baccarat", "Evolution Baccarat"},
      {"game_evo_blackjack", "Evolution Blackjack (21)"},
      {"game_db_baccarat", "DB Baccarat"},
      {"game_pp_baccarat", "Pragmatic Baccarat"},
      {"game_pp_blackjack", "Pragmatic Blackjack (21)"},
      {"game_ayx_live_baccarat", "AYX Baccarat trực tiếp"},
      {"game_kaiyun_live_baccarat", "Kaiyun Baccarat trực tiếp"},
  };
  return t;
}

}  // namespace brisquel::i18n
