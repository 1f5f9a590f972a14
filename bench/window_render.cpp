// The baccarat main screen of the window offscreen at 100 %: a tab-only
// render (what the one-second tick and most edits cost) and a full render
// (language, scale or notice changes), each laid out, painted and its old
// widgets deleted. The tab holds a screen's worth of kit widgets.
// Last line: window_render tab_only_ms=<median> full_ms=<median>.

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/error_hook.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"

using namespace brisquel;

namespace {

// A run tab's worth of content: captions, cards with rows of buttons.
void fill(app::Brisquel& w, QWidget* p) {
  const kit::Kit& kit = w.kit();
  for (int card = 0; card < 6; ++card) {
    kit::CardOpts o;
    o.place = true;
    QWidget* in = kit._rcard(p, o);
    auto* l = new QVBoxLayout(in);
    l->addWidget(kit.label(in, QStringLiteral("Section %1").arg(card), kit.font(config::FS_EMPH, true), "text"));
    l->addWidget(kit.label(in, QStringLiteral("A line of explanation that wraps when the window is narrow."),
                           kit.font(config::FS_BODY), "text2"));
    QWidget* row = kit._btn_row(in);
    for (int b = 0; b < 3; ++b) kit._in_row(kit._rbtn(row, QStringLiteral("Button %1").arg(b), [] {}), b == 0);
  }
}

double median_ms(int rounds, const std::function<void()>& step) {
  std::vector<double> ms;
  for (int i = 0; i < rounds + 2; ++i) {
    QElapsedTimer t;
    t.start();
    step();
    if (i >= 2) ms.push_back(t.nsecsElapsed() / 1e6);  // the first rounds fill the look caches
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::BrisquelApplication qapp(argc, argv);
  kit::register_fonts();
  QTemporaryDir data;
  config::set_base_dir(data.path().toStdString(), config::res_dir());
  core::settings_store().update([](config::Settings& d) {
    d = config::Settings{{"lang", "en"}, {"ui_scale", 100}, {"ui_scale_v3", true}};
  });
  app::OfflineBackend backend;
  backend.user_rec = {{"user_id", "bench"}};
  app::ManualScheduler sched;
  app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
  screens::install_screens(w);
  w.state().state_name = "MAIN";
  w.hooks().tab_builders["run"] = [&w](QWidget* p) { fill(w, p); };
  w.show();
  auto settle = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
    w.grab();
  };
  w.render();
  settle();
  const int builds = w.full_builds();
  const double tab_only = median_ms(30, [&] {
    w.render();
    settle();
  });
  if (w.full_builds() != builds) std::printf("warning: a tab-only render rebuilt the head\n");
  const double full = median_ms(30, [&] {
    w._clear();
    w.render();
    settle();
  });
  std::printf("rounds=30 full_builds=%d\n", w.full_builds() - builds);
  std::printf("window_render tab_only_ms=%.2f full_ms=%.2f\n", tab_only, full);
  w.close();
  return 0;
}
