// Message table: zh.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the game label and game titles in Traditional Chinese, where the cn table holds the
// Simplified forms.
const Table& lang_zh() {
  // Returned by reference, so callers share one copy.
  static const Table t = {
      {"game_lbl", "遊戲"},
      {"game_evo_baccarat", "Evolution 百家樂"},
      {"game_evo_blackjack", "Evolution 21點 (21)"},
      {"game_db_baccarat", "DB 百家樂"},
      {"game_pp_baccarat", "Pragmatic 百家樂"},
      {"game_pp_blackjack", "Pragmatic 21點 (21)"},
      {"game_ayx_live_baccarat", "AYX 真人百家樂"},
      {"game_kaiyun_live_baccarat", "開雲 真人百家樂"},
  };
  return t;
}

}  // namespace brisquel::i18n
