// Message table: ru.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the Russian game label and game titles, with the games in Cyrillic and the brand names
// in Latin letters.
const Table& lang_ru() {
  // Later calls return this same object, without rebuilding it.
  static const Table t = {
      {"game_lbl", "Игра"},
      {"game_evo_baccarat", "Evolution Баккара"},
      {"game_evo_blackjack", "Evolution Блэкджек (21)"},
      {"game_db_baccarat", "DB Баккара"},
      {"game_pp_baccarat", "Pragmatic Баккара"},
      {"game_pp_blackjack", "Pragmatic Блэкджек (21)"},
      {"game_ayx_live_baccarat", "AYX Живая баккара"},
      {"game_kaiyun_live_baccarat", "Kaiyun Живая баккара"},
  };
  return t;
}

}  // namespace brisquel::i18n
