#pragma once
// The progress bar toward take-profit and stop-loss, one drawing for the
// team panel (team per cent figures) and the run tab (money amounts): a zero
// line placed by the two limits, tinted sides, and an arrow that eases to
// its fraction with chevrons drifting back toward the zero line while it runs.

#include <QWidget>
#include <optional>

namespace brisquel::app {
class Shell;
}

namespace brisquel::screens {

class TeamBar : public QWidget {
 public:
  TeamBar(QWidget* parent, const app::Shell& w);
  double pct = 0, tp = 0, sl = 0, phase = 0;  // pct: the figure drawn (per cent or money)
  std::optional<double> shown;  // the eased fraction; nothing before the first drawing
  bool running = false;
  // _team_bar_draw: new values, one easing step, a repaint.
  void draw(double p, double t, double s, bool run);
  // Still moving: running with a fill, or not yet at its target.
  bool moving() const;
  // One animation step (every 300 ms): while moving, the chevrons advance
  // and the bar is drawn again with its values.
  void tick();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const app::Shell& w_;
};

}  // namespace brisquel::screens
