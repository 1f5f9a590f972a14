// Fitting on a resize: a flow of 40 groups (every fifth a kept pair) and a
// row of six fitted buttons laid out at 200 widths from 120 to 915 px, as a
// window drag does. One pass is one width for both. Last line:
// fit_layout us_per_pass=<median>.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/fit/fit.h"

using namespace brisquel;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  QWidget flow_box;
  auto* flow = new fit::FlowLayout(&flow_box);
  for (int i = 0; i < 40; ++i) {
    auto* a = new QLabel(QStringLiteral("Group %1").arg(i), &flow_box);
    if (i % 5 == 4) {
      auto* b = new QLabel(QStringLiteral("+%1").arg(i * 100), &flow_box);
      flow->add_pair(a, b);
    } else {
      flow->add_group(a);
    }
  }
  flow->set_tail(new QLabel(QStringLiteral("Tail"), &flow_box));

  QWidget btn_box;
  auto* row = new fit::ButtonRowLayout(&btn_box);
  for (const char* t : {"Take profit", "Stop loss", "Trailing stop", "Restart after a stop", "Load balance", "Save"})
    row->add_button(new QLabel(QString::fromUtf8(t), &btn_box));

  std::vector<double> us;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 200; ++i) {
      int w = 120 + (i * 4 + round) % 800;
      QElapsedTimer t;
      t.start();
      flow_box.resize(w, 600);
      flow->setGeometry(QRect(0, 0, w, flow->heightForWidth(w)));
      btn_box.resize(w, 60);
      row->setGeometry(QRect(0, 0, w, 60));
      double took = t.nsecsElapsed() / 1e3;
      if (round > 0) us.push_back(took);  // the first round fills the caches
    }
  std::sort(us.begin(), us.end());
  std::printf("passes=%zu min_us=%.1f max_us=%.1f\n", us.size(), us.front(), us.back());
  std::printf("fit_layout us_per_pass=%.1f\n", us[us.size() / 2]);
  return 0;
}
