#pragma once
// The session P&L card of both games' run tabs: a folding card with the
// hand count in its head and the live graph of the session's profit and
// loss (scale, green and red areas, the session high, hand numbers, the
// "show all" switch, the mark of a stake in play, the sliding end point and
// its pulse while a baccarat run goes on). One card per window holds the
// one series both games feed, so it outlives every rebuild of a tab.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/view/money.h"
#include "app/view/run_view.h"

class QPaintDevice;
class QWidget;

namespace brisquel::app {
class Shell;
}

namespace brisquel::screens {

class PnlGraph;

class PnlCard : public QObject {
  Q_OBJECT
 public:
  // The window's card, made at the first call.
  static PnlCard& of(app::Shell& w);
  explicit PnlCard(app::Shell& w);
  ~PnlCard() override;

  // What the screen that builds the card tells it.
  struct Host {
    // The end point pulses and the stake mark blinks while this answers true.
    std::function<bool()> pulsing;
    // Builds the screen again after the head folded or opened the card.
    std::function<void()> rebuild;
  };
  // _pnl_card: the card into `parent` (a box layout), 8 below it.
  void build(QWidget* parent, Host host);
  // The screen is about to be built again: its graph is kept only so that
  // the next card's first drawing can take its picture.
  void forget();

  // _feed_pnl: the events of a status (oldest first) and its event total.
  void feed(const std::vector<view::EngineEvent>& events, std::optional<std::int64_t> total);
  // The axis is written in the cards' currency: a changed one draws again.
  void follow_currency();

  bool open() const;    // _pnl_open
  int window() const;   // _pnl_window
  bool bars() const;    // _pnl_bars
  bool pulsing() const;
  void toggle_graph();   // _toggle_pnl_graph
  void toggle_window();  // _toggle_pnl_window
  const view::PnlSeries& series() const { return series_; }
  view::MoneyText& money() { return *money_; }

  // What tests, benchmarks and the screenshot program look at.
  PnlGraph* graph() const;
  // One full drawing of the graph into `target`.
  void draw_into(QPaintDevice& target);
  // A blank picture of the graph's size, of the kind its cache keeps.
  QImage blank() const;
  // The graph's cached picture once what is pending is painted.
  QImage shown();
  // All of the graph drawn again as its cached picture was laid out.
  QImage whole_as_shown();
  // Whole drawings and drawings of the last hand's part only.
  std::pair<int, int> draws() const;
  // First drawings of a new graph that took its predecessor's picture.
  int adopted() const;
  void pulse_frame_now();
  QRect pulse_strip() const;

 private:
  void slide(double start);
  void pulse_kick();
  void pulse_step(int gen);

  app::Shell& w_;
  std::unique_ptr<view::MoneyText> money_;
  view::PnlSeries series_;
  Host host_;
  QPointer<PnlGraph> graph_;
  QPointer<PnlGraph> graph_before_;  // the graph of the last build, while the new one is made
  int slide_gen_ = 0, pulse_gen_ = 0;
};

}  // namespace brisquel::screens
