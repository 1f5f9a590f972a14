// Building a screen's worth of kit widgets: 50 mixed widgets (buttons of
// every kind, cards, notices, dots, icons, a drop-down, check boxes) built
// and grabbed at 100 % with their looks already cached, as every tab switch
// does. Last line: kit_build ms_per_panel=<median>.

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "i18n/i18n.h"

using namespace brisquel;
using namespace brisquel::kit;

namespace {

// Fills the panel and keeps `made` as the running count of kit widgets, so the loop at the end can
// top it up to the 50 that main() prints. Plain QWidget holders are not counted. A widget added
// here needs its own step in `made`, or the total drifts.
void build_panel(const Kit& kit, QWidget* panel) {
  auto* lay = new QVBoxLayout(panel);
  int made = 0;
  auto* row = new QWidget(panel);
  // A layout built with a widget as its parent installs itself there, which is why row->layout()
  // works below without a pointer being kept.
  new QHBoxLayout(row);
  lay->addWidget(row);
  for (const char* kind : {"primary", "danger", "ghost", "light", "player", "banker", "warn", "off"}) {
    RbtnOpts o;
    o.kind = kind;
    row->layout()->addWidget(kit._rbtn(row, "Start", [] {}, o));
    ++made;
  }
  QWidget* pair = kit._btn_row(panel);
  kit._in_row(kit._big_btn(pair, "Start", "blue", [] {}), true);
  kit._in_row(kit._big_btn(pair, "Stop", "red", [] {}), false);
  // Three: the button row itself and its two big buttons.
  made += 3;
  auto* segs = new QWidget(panel);
  new QHBoxLayout(segs);
  lay->addWidget(segs);
  for (int i = 0; i < 4; ++i, ++made) kit._seg_btn(segs, "Segment", [] {}, i == 0, i == 3);
  for (int i = 0; i < 4; ++i, ++made) kit._pill_btn(segs, "x2", [] {}, i % 2 == 0);
  for (int i = 0; i < 3; ++i, ++made) kit._mini_btn(segs, "Pause", [] {}, "card", "text");
  kit._link_card(panel, "chat", "Telegram support", "Questions are welcome", [] {});
  QWidget* body = kit._section(panel, "globe", "Own settings", "A caption under the title");
  // The link card and the section; the count stands at 24 here.
  made += 2;
  for (const char* k : {"warn", "bad", "ok", "info"}) {
    kit._note_box(body, k, "Capital is below the stop-loss amount", "Body text");
    ++made;
  }
  auto* grid = new QWidget(panel);
  lay->addWidget(grid);
  for (int c = 0; c < 3; ++c, ++made) kit._stat_card(grid, "Profit", "+12,500", 0, c, "green_lt");
  auto* small = new QWidget(panel);
  new QHBoxLayout(small);
  lay->addWidget(small);
  for (const char* c : {"acc", "green_lt", "red", "amber", "text3"}) {
    small->layout()->addWidget(kit._dot(small, c));
    ++made;
  }
  for (const char* n : {"globe", "check", "warn", "x", "clock", "chat", "speaker", "chev"}) {
    small->layout()->addWidget(kit._icon_label(small, n, "text2"));
    ++made;
  }
  kit._dropdown(small, "Stake", {{"stake", "Stake"}, {"ayx", "AYX"}}, [](const std::string&) {});
  ++made;
  // Static because the check boxes get its address and are still drawn after this function
  // returns; both boxes, in every panel, share it.
  static BoolVar var;
  for (int i = 0; i < 2; ++i, ++made) small->layout()->addWidget(kit._check_box(small, "Remember", &var, "bg", [] {}));
  // The widgets above come to 47, so this adds three titles, numbered 47 to 49. If they ever
  // passed 50, nothing would be added and the printed count would be wrong.
  while (made < 50) {
    kit._step_title(panel, made, "Step");
    ++made;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform when constructed; a value already
  // set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  register_fonts();
  apply_fonts("en");
  Scale scale(1.0);
  i18n::I18n tr("en");
  Kit kit(scale, tr);
  const int rounds = 25;
  std::vector<double> ms;
  for (int i = 0; i < rounds + 2; ++i) {
    QElapsedTimer t;
    t.start();
    {
      // The panel lives in this inner block so that its destruction, children included, falls
      // inside the measured time.
      QWidget panel;
      set_bg(&panel, "bg");
      build_panel(kit, &panel);
      panel.resize(640, panel.sizeHint().height());
      // Renders the panel without showing it; the picture is dropped.
      panel.grab();
    }
    const double took = t.nsecsElapsed() / 1e6;
    if (i >= 2) ms.push_back(took);  // the first rounds fill the look caches
  }
  std::sort(ms.begin(), ms.end());
  std::printf("panels=%d widgets_per_panel=50 min_ms=%.2f max_ms=%.2f\n", rounds, ms.front(), ms.back());
  // With 25 kept rounds this is index 12, the exact middle of the sorted times.
  std::printf("kit_build ms_per_panel=%.2f\n", ms[ms.size() / 2]);
  return 0;
}
