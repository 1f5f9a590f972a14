// Message table: ko.
#include "i18n/i18n.h"

namespace brisquel::i18n {

const Table& lang_ko() {
  // Built once, on first call.
  static const Table t = {
      {"game_lbl", "게임"},
      {"game_evo_baccarat", "에볼루션 바카라"},
      {"game_evo_blackjack", "에볼루션 블랙잭 (21)"},
      {"game_db_baccarat", "DB 바카라"},
      {"game_pp_baccarat", "Pragmatic 바카라"},
      {"game_pp_blackjack", "Pragmatic 블랙잭 (21)"},
      {"game_ayx_live_baccarat", "AYX 라이브 바카라"},
      {"game_kaiyun_live_baccarat", "카이윈 라이브 바카라"},
  };
  return t;
}

}  // namespace brisquel::i18n
