// Message table: cn.
#include "i18n/i18n.h"

namespace brisquel::i18n {

// Supplies the game label and seven game titles in Simplified Chinese, as key and text pairs in
// the order written.
const Table& lang_cn() {
  // Built at the first call, then shared.
  static const Table t = {
      {"game_lbl", "游戏"},
      {"game_evo_baccarat", "Evolution 百家乐"},
      {"game_evo_blackjack", "Evolution 21点 (21)"},
      {"game_db_baccarat", "DB 百家乐"},
      {"game_pp_baccarat", "Pragmatic 百家乐"},
      {"game_pp_blackjack", "Pragmatic 21点 (21)"},
      {"game_ayx_live_baccarat", "AYX 真人百家乐"},
      {"game_kaiyun_live_baccarat", "开云 真人百家乐"},
  };
  return t;
}

}  // namespace brisquel::i18n
