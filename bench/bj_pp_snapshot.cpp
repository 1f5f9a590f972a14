// state() of the Pragmatic blackjack driver against the fixture tables in
// one real headless Chromium: 200 reads of a seven-seat table with dealt
// hands and of a ONE table, each a connection, the store snapshot, the
// normalisation and the phase. Last line:
//   bj_pp_snapshot seat_ms=<median> one_ms=<median>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "blackjack/pp_bj_room.h"
#include "blackjack_pp/pp_bj_site.h"
#include "browser/devtools.h"
#include "median_us.h"
#include "support/browser/test_browser.h"

using namespace brisquel;
namespace R = pp_bj_room;

namespace {

double median_ms(const std::string& path, const std::string& deal) {
  auto& rig = testing::TestBrowser::get();
  rig.reset_tabs();
  rig.open(testing::ppbj_site().origin() + path);
  if (!testing::TestBrowser::wait_until([] {
        auto st = R::state();
        return st && R::in_room(&*st);
      }))
    throw std::runtime_error("table did not come up: " + path);
  {
    chrome::Page p(R::game_target());
    p.eval("window.__fx.update(S => { " + deal + " })");
  }
  return bench::median_us(
             [] {
               if (!R::state()) throw std::runtime_error("no snapshot");
             },
             200) /
         1000.0;
}

}  // namespace

int main() {
  try {
    testing::ppbj_site();  // before the browser: its certificate must be trusted
    testing::TestBrowser::get();
    R::set_session_host(testing::ppbj_site().netloc());
    const double seat = median_ms("/desktop/blackjack3/?occ=0,1,3,5,6",
                                  "S.gameState.currentStatus = 'WaitForNextGame'; "
                                  "S.bjGameState.dealerInfo.cards = ['9C1'];"
                                  "for (const k of ['0', '1', '3', '5', '6']) "
                                  "S.bjGameState.seats[k].seatInfo = {"
                                  " H0: {cards: ['0H8', '6S1'], score: 16, activeHand: k === "
                                  "'3', previousDec: ['hit'],"
                                  " decisionOffer: k === '3' ? {id: 'd1', canDouble: true, "
                                  "canSplit: false} : null}};");
    const double one = median_ms("/desktop/oneblackjack2/",
                                 "S.gameState.currentStatus = 'MAKEDECISION'; S.onebjState.dealerCards "
                                 "= [{value: '9', suite: 'Clubs'}];"
                                 "S.onebjState.playerHand = {cards: [{value: '10', suite: 'Hearts'}, "
                                 "{value: '6', suite: 'Spades'}], score: 16};"
                                 "S.onebjState.activeHand = 0; S.onebjState.showDecisionPanel = true;");
    std::printf("bj_pp_snapshot seat_ms=%.2f one_ms=%.2f\n", seat, one);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bj_pp_snapshot: %s\n", e.what());
    return 1;
  }
}
