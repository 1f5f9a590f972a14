#pragma once
// The two widgets every card and button of the window is built on: RoundBox,
// a container with rounded corners whose content goes into inner(), and
// RoundButton, a push button with rounded corners, an optional lit look and
// a glow pooled below it. Sizes and colour choices are plain functions;
// paintEvent only draws.

#include <QAbstractButton>
#include <QFont>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "app/kit/colors.h"

namespace brisquel::kit {

// Padding of a box's inner frame: max(2, ⌊0.32 r + bw + 1⌋).
int box_pad(int radius, int bw);

// What a RoundBox draws for its state.
enum class BoxLook { lit, glow_margin, plain };
BoxLook box_look(bool lit, std::string_view border, int glow_b);

class RoundBox : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::string fill;     // "": the palette's card colour
    std::string border;   // "": none
    int radius = 12;
    int pad = -1;         // -1: box_pad(radius, bw)
    int bw = 1;           // counts only with a border colour
    bool lit = false;     // may take the selection look
    int glow_b = 0;       // glow margin below the card
    std::string bg;       // colour around the shape; "": the parent's background
  };
  RoundBox(QWidget* parent, Options o);
  QWidget* inner() const { return inner_; }
  int pad() const { return pad_; }
  int bw() const { return bw_; }
  const std::string& fill() const { return fill_; }
  const std::string& border() const { return border_; }
  // Changes the card and border colours and redraws; nothing when neither
  // changes. The border width stays as built.
  void set_colors(std::optional<std::string> fill, std::optional<std::string> border = std::nullopt);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string fill_, border_, bg_;
  int bw_, r_, gb_, pad_;
  bool lit_;
  QWidget* inner_;
};

// The colours of one button look.
struct ButtonColors {
  std::string fill, fg, border;
  bool operator==(const ButtonColors&) const = default;
};
enum class ButtonMode { normal, hover, press };
// _colors: disabled > press > hover > normal.
struct ButtonLook {
  std::string fill, fg, border, hover, press, dis_fill, dis_fg, dis_border;
  bool own_hover = true;
};
ButtonColors button_colors(const ButtonLook& look, bool disabled, ButtonMode mode);

// How a button face is painted: through draw_fancy (lit look or glow margin)
// or draw_round.
struct PaintPlan {
  bool fancy = false;
  std::string side, top;
  std::optional<Glow> glow;
  double fade = 0;
  int bw = 0;
};
PaintPlan paint_plan(const ButtonColors& c, bool disabled, ButtonMode mode, int radius, int bw, int glow_b);

// _request: the size a button asks for. `text_w` is the widest line, 0 when
// the font failed (60/16 then stand in via `font_ok`).
QSize button_request(int text_w, int line_h, int lines, bool font_ok, bool natural, int padx, int pady, int glow_b);

class RoundButton : public QAbstractButton {
  Q_OBJECT
 public:
  using Command = std::function<void()>;
  RoundButton(QWidget* parent, const QString& text, Command command = {});

  void set_command(Command c) { command_ = std::move(c); }
  bool has_command() const { return bool(command_); }
  // invoke: the command, unless disabled or missing.
  void invoke();

  // Every colour at once (palette keys or colours).
  void set_button_look(const ButtonLook& l);
  void set_fill(const std::string& v) { set_look(look_.fill, v); }
  void set_fg(const std::string& v) { set_look(look_.fg, v); }
  void set_border(const std::string& v) { set_look(look_.border, v); }
  void set_hover(const std::string& v) { set_look(look_.hover, v); }
  void set_press(const std::string& v) { set_look(look_.press, v); }
  void set_dis_fill(const std::string& v) { set_look(look_.dis_fill, v); }
  void set_dis_fg(const std::string& v) { set_look(look_.dis_fg, v); }
  void set_dis_border(const std::string& v) { set_look(look_.dis_border, v); }
  void set_own_hover(bool v) { look_.own_hover = v; update(); }
  void set_radius(int v) { radius_ = v; update(); }
  void set_padding(int padx, int pady);
  void set_natural(bool v);
  void set_bw(int v) { bw_ = v; update(); }
  void set_glow_b(int v);
  void set_button_font(const QFont& f);
  void set_text(const QString& t);
  // The pointer shape while enabled (the arrow while disabled).
  void set_hand_cursor(Qt::CursorShape c);
  // state "normal" / "disabled".
  void set_disabled(bool d) { setEnabled(!d); }

  const ButtonLook& look() const { return look_; }
  int radius() const { return radius_; }
  int padx() const { return padx_; }
  int pady() const { return pady_; }
  bool natural() const { return natural_; }
  int bw() const { return bw_; }
  int glow_b() const { return glow_b_; }
  ButtonMode mode() const;
  // Shows the hover look as if the pointer were over the button (sheets, tests).
  void set_hovered(bool h) {
    hovered_ = h && isEnabled();
    update();
  }
  ButtonColors colors_now() const { return button_colors(look_, !isEnabled(), mode()); }
  Qt::CursorShape hand_cursor() const { return cursor_; }

  // What the button adds to its text's width: the padding on both sides and
  // two pixels of slack (advances are rounded, and a line measured one pixel
  // short would wrap). A button laid out at text width + this draws the text
  // on the lines it was measured on.
  int text_overhead() const { return 2 * padx_ + 2; }
  // The width of the box the text is drawn (and wrapped) in at width w.
  int text_box_w(int w) const { return std::max(10, w - 2 * padx_); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The height the text needs wrapped at width w (the layout reads sizeHint,
  // which follows the laid-out width a line at a time).
  int heightForWidth(int w) const override;

 protected:
  // _in_shape: the glow margin below the face is not part of the button.
  bool hitButton(const QPoint& pos) const override;
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void set_look(std::string& field, const std::string& v);
  void set_plain_text(const QString& t);
  void remeasure();
  // The size asked for with the text on its own lines.
  QSize unwrapped_size() const;
  // The height the text needs wrapped at width w, 0 when its own lines do.
  int wrap_height(int w) const;
  QRect text_rect(int w, int h) const;

  Command command_;
  ButtonLook look_;
  std::string bg_;
  int radius_ = 10, padx_ = 14, pady_ = 8, bw_ = 1, glow_b_ = 0;
  bool natural_ = true;
  bool hovered_ = false;
  int wrap_h_ = 0;  // height the text needs at the current width (0: not laid out)
  Qt::CursorShape cursor_ = Qt::PointingHandCursor;
};

}  // namespace brisquel::kit
