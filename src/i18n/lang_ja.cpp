// Message table: ja.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the Japanese game label and game titles, with the game names in katakana and the brand
// names in Latin letters.
const Table& lang_ja() {
  // Constant once built, so concurrent readers need no lock.
  static const Table t = {
      {"game_lbl", "ゲーム"},
      {"game_evo_baccarat", "Evolution バカラ"},
      {"game_evo_blackjack", "Evolution ブラックジャック (21)"},
      {"game_db_baccarat", "DB バカラ"},
      {"game_pp_baccarat", "Pragmatic バカラ"},
      {"game_pp_blackjack", "Pragmatic ブラックジャック (21)"},
      {"game_ayx_live_baccarat", "AYX ライブバカラ"},
      {"game_kaiyun_live_baccarat", "Kaiyun ライブバカラ"},
  };
  return t;
}

}  // namespace brisquel::i18n
