// A chip click on the program's table while a tab the user opened is in
// front, in one real headless Chromium on the fixture table. A page that is
// not painted answers a mouse move only at its next frame. Measured:
//   held: as a placement clicks, the page kept shown by the holder
//         (keep_shown) and the click on a connection of its own;
//   connection: our connection with the page left hidden (the move is not
//         waited for: the press makes the page take it);
//   bare: the same mouse events over a bare socket, each waited for;
//   front: ours with the table's tab in front.
// Every click of ours is checked on the table (the chip it selected). Last line:
//   hidden_tab_click held_ms=<median> connection_ms=<median> bare_ms=<median> front_ms=<median>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "browser/devtools.h"
#include "browser/shown.h"
#include "browser/tabs.h"
#include "providers/evo_room.h"
#include "raw_cdp.h"
#include "support/browser/test_browser.h"

using namespace brisquel;
using steady = std::chrono::steady_clock;

namespace {

double ms_since(steady::time_point t0) { return std::chrono::duration<double, std::milli>(steady::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string params(const char* type, int x, int y) {
  const bool button = std::string(type) != "mouseMoved";
  return std::string("{\"type\":\"") + type + "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
         (button ? std::string(",\"button\":\"left\",\"clickCount\":1,\"buttons\":") +
                       (std::string(type) == "mousePressed" ? "1" : "0")
                 : std::string(",\"buttons\":0")) +
         "}";
}

// One click as a placement makes it: a connection to the game frame, move,
// press, release, closed.
double click_ours(int x, int y) {
  auto t0 = steady::now();
  chrome::Page p(chrome::evo_tab());
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
    p.send("Input.dispatchMouseEvent", chrome::json::parse(params(type, x, y)));
  p.close();
  return ms_since(t0);
}

double click_held(int x, int y) {
  chrome::keep_shown(*chrome::evo_tab());
  return click_ours(x, y);
}

double click_bare(int x, int y) {
  auto t0 = steady::now();
  bench_cdp::RawSocket raw(chrome::evo_tab()->web_socket_debugger_url);
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
    raw.command("Input.dispatchMouseEvent", params(type, x, y));
  raw.close();
  return ms_since(t0);
}

std::string selected() {
  chrome::Page p(chrome::evo_tab());
  auto v = chrome::eval_in_frames(p, "(() => { const c = document.querySelector('[data-role=\"chip\"].sel'); "
                                     "return c ? c.textContent : null; })()");
  return v && v->is_string() ? v->get<std::string>() : "";
}

std::string visibility() {
  chrome::Page p(chrome::evo_tab());
  return p.eval("document.visibilityState").get<std::string>();
}

}  // namespace

int main() {
  try {
    auto& rig = testing::TestBrowser::get();
    rig.reset_tabs();
    rig.show(rig.stake("room/stake.html?chips=100,1K"), 1);
    RoomState st;
    testing::TestBrowser::wait_until([&] {
      try {
        st = roomctl::state();
      } catch (const chrome::CDPError&) {
      }
      return st.chips.size() == 2;
    });
    if (st.chips.size() != 2) throw std::runtime_error("the table did not come up");
    {
      // The table's chat strip lies over the chips; a placement lets clicks through it first.
      chrome::Page p(chrome::evo_tab());
      chrome::eval_in_frames(p, "(() => { const all = document.querySelectorAll('[data-role=\"popup-container\"]'); "
                                "for (const e of all) e.style.pointerEvents = 'none'; return all.length; })()");
    }
    auto user = testing::TestBrowser::new_tab(rig.stake("tabs/plain.html"));
    if (!user || !testing::TestBrowser::wait_until([] { return visibility() == "hidden"; }, 10))
      throw std::runtime_error("the user's tab did not come to the front");

    // Each click selects the other chip, so every one of ours is proved.
    std::vector<double> held, ours, bare, front;
    auto round = [&](std::vector<double>& into, bool checked, double (*click)(int, int), int rounds) {
      for (int i = 0; i < rounds; ++i) {
        const RoomChip& c = st.chips[i % 2];
        into.push_back(click(c.x, c.y));
        if (checked && !testing::TestBrowser::wait_until([&] { return selected() == c.label; }, 5))
          throw std::runtime_error("a click did not reach the table");
      }
    };
    round(held, true, click_held, 9);
    chrome::keep_shown_end();
    testing::TestBrowser::wait_until([] { return visibility() == "hidden"; }, 10);
    round(ours, true, click_ours, 9);
    round(bare, false, click_bare, 3);  // seconds each: few
    if (visibility() != "hidden") throw std::runtime_error("the program's tab came to the front");
    chrome::close_tab(*user);
    testing::TestBrowser::wait_until([] { return visibility() == "visible"; }, 10);
    round(front, true, click_ours, 9);
    for (auto [name, v] : {std::pair{"behind, held", &held}, {"behind, conn.", &ours}, {"behind, bare", &bare},
                           {"in front, ours", &front}}) {
      std::printf("%-16s", name);
      for (double t : *v) std::printf(" %.0f", t);
      std::printf(" ms\n");
    }
    std::printf("hidden_tab_click held_ms=%.1f connection_ms=%.1f bare_ms=%.1f front_ms=%.1f\n", median(held),
                median(ours), median(bare), median(front));
    rig.shutdown();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hidden_tab_click: %s\n", e.what());
    return 1;
  }
}
