#pragma once
// The drawings of the methods tab: a shape as a big road, a seat sequence
// as a bead plate, the opposite/same grid with its legend, a side dot and
// the tick circle of the saved list. Each is one small painted widget of a
// fixed size; where the cells go is decided by app/view/roads.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/view/roads.h"

namespace brisquel::kit {
class Kit;
}

namespace brisquel::screens {

// ROAD_BG and ROAD_LINE: the background and grid lines of every road and plate.
inline constexpr const char* ROAD_BG = "card";
inline constexpr const char* ROAD_LINE = "border";

// _road_canvas: the big road of `seq`; rows 0 means as many as used.
class RoadCanvas : public QWidget {
  Q_OBJECT
 public:
  RoadCanvas(QWidget* parent, const std::vector<int>& seq, int cell, std::string bg, int rows = 0, int least_cols = 0);
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  const view::BigRoad& road() const { return road_; }
  QSize sizeHint() const override { return {cols_ * cell_ + 1, height()}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  view::BigRoad road_;
  int cell_, cols_, rows_;
  std::string bg_;
};

// _seat_canvas: the bead plate of `seq`, six rows, at least `least_cols` columns.
class SeatCanvas : public QWidget {
  Q_OBJECT
 public:
  SeatCanvas(QWidget* parent, const std::vector<int>& seq, int cell, std::string bg, int least_cols = 0);
  QSize sizeHint() const override { return {cols_ * cell_ + 1, height()}; }
  int cols() const { return cols_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<int> seq_;
  int cell_, cols_;
  std::string bg_;
};

// _dir_circle: one side dot.
class DirCircle : public QWidget {
  Q_OBJECT
 public:
  DirCircle(QWidget* parent, int side, int size, std::string bg);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int side_;
  std::string bg_;
};

// _check_circle: the 24-pixel tick circle; a press calls `on_press`.
class CheckCircle : public QWidget {
  Q_OBJECT
 public:
  CheckCircle(QWidget* parent, bool on, std::function<void()> on_press, std::string bg);
  bool on() const { return on_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  bool on_;
  std::function<void()> cmd_;
  std::string bg_;
};

// _draw_pj's grid: numbered token cells and dashed empty ones.
class PjGridCanvas : public QWidget {
  Q_OBJECT
 public:
  PjGridCanvas(QWidget* parent, const kit::Kit& kit, const std::vector<std::string>& seq,
               std::function<std::string(const std::string&)> label, std::size_t max);
  const view::PjGrid& grid() const { return grid_; }
  // Up to seven cells a row, fewer when the window is narrower: the rows
  // grow instead of the grid running past the window's edge.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int cols_for(int w) const;
  const kit::Kit& kit_;
  std::vector<std::string> seq_;
  std::vector<std::string> labels_;
  view::PjGrid grid_;
};

// One column of _pj_legend: the last result on the left, the bet on the right.
class PjLegendCanvas : public QWidget {
  Q_OBJECT
 public:
  PjLegendCanvas(QWidget* parent, const kit::Kit& kit, bool opposite, std::string from, std::string to,
                 std::string p_name, std::string b_name);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const kit::Kit& kit_;
  bool opp_;
  std::string from_, to_, p_, b_;
};

}  // namespace brisquel::screens
