/*
 * Shows a team as one card per member and a graph of the shared result. fill_team_cards hands each
 * team state to the graph, which samples it, and to TeamCards, which builds the cards anew when
 * the list of members changes and otherwise updates them in place. What the leader edits on a card
 * goes through send() to the host's call, and the reply comes back as a mark beside the control.
 * Ladders that were sent but not yet reported back, the graph's series and the blink phase live in
 * the host's shared state, so they outlast a rebuild of the cards.
 */
#include "app/screens/team_cards.h"

#include <QApplication>
#include <QFrame>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "app/fit/fit.h"
#include "app/kit/colors.h"
#include "app/kit/kit.h"
#include "app/kit/line_breaks.h"
#include "app/kit/scale.h"
#include "app/screens/window_money.h"
#include "app/shell.h"
#include "app/view/methods.h"
#include "app/view/run_view.h"
#include "app/view/team_view.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/text.h"

namespace brisquel::screens {

namespace jx = core::jsonx;
using nlohmann::json;
using kit::qs;

// Named, not anonymous: the screens compile in one batch.
namespace team_cards_ui {

// How long a reply's mark stays beside its control, and how long a chosen pick stays in its menu
// before the placeholder returns.
constexpr int MARK_CLEAR_MS = 2500, PICK_BACK_MS = 1500;

// A key is either a "#" colour taken as it stands or a palette name looked up in config::col. With
// a second key and t above zero the two are mixed; an empty key gives an empty string, so callers
// test the key before they make a colour of it.
std::string hex(const view::Ink& k) {
  if (k.key.empty()) return "";
  const std::string a = k.key.starts_with("#") ? k.key : std::string(config::col(k.key));
  if (k.to.empty() || k.t == 0) return a;
  const std::string b = k.to.starts_with("#") ? k.to : std::string(config::col(k.to));
  return kit::_mixc(a, b, k.t);
}

// Both the measuring in measure_of and the painting in paint_prims take their fonts here. A font
// changed in one place alone would put labels where their text does not fit.
QFont graph_font(const app::Shell& w, view::GFont f) {
  switch (f) {
    case view::GFont::cap_bold: return w.kit().font(config::FS_CAP, true);
    case view::GFont::mono_cap_bold: return w.kit().mono(config::FS_CAP, true);
    case view::GFont::cap_under: {
      QFont u = w.kit().font(config::FS_CAP);
      u.setUnderline(true);
      return u;
    }
    default: return w.kit().font(config::FS_CAP);
  }
}

// The returned function holds the shell's address, not a copy, so it must not be kept longer than
// the shell lives. The same holds for px_of.
view::Measure measure_of(const app::Shell& w) {
  const app::Shell* win = &w;
  return [win](const std::string& text, view::GFont f) {
    return QFontMetricsF(graph_font(*win, f)).horizontalAdvance(qs(text));
  };
}

std::function<int(double)> px_of(const app::Shell& w) {
  const app::Shell* win = &w;
  return [win](double n) { return win->px(n); };
}

// Draws primitives in order (the pulse ring, when given, goes under them).
void paint_prims(QPainter& p, const app::Shell& w, const view::Prims& prims, const std::optional<view::Prim>& under = {}) {
  p.setRenderHint(QPainter::Antialiasing, true);
  auto one = [&](const view::Prim& pr) {
    if (pr.hidden) return;
    QPen pen = Qt::NoPen;
    if (!pr.pen.key.empty()) {
      pen = QPen(QColor(qs(hex(pr.pen))), pr.width);
      if (!pr.dash.empty()) pen.setDashPattern(QVector<qreal>(pr.dash.begin(), pr.dash.end()));
    }
    // Text takes its colour from the fill key too, but through the pen further down, so it gets no
    // brush here.
    const QBrush brush = pr.fill.key.empty() || pr.kind == view::Prim::text ? QBrush(Qt::NoBrush)
                                                                             : QBrush(QColor(qs(hex(pr.fill))));
    switch (pr.kind) {
      case view::Prim::line:
        p.setPen(pen);
        if (pr.pts.size() >= 2) p.drawLine(QPointF(pr.pts[0].x, pr.pts[0].y), QPointF(pr.pts[1].x, pr.pts[1].y));
        break;
      case view::Prim::poly: {
        QPolygonF poly;
        for (const auto& pt : pr.pts) poly << QPointF(pt.x, pt.y);
        p.setPen(pen);
        p.setBrush(brush);
        p.drawPolygon(poly);
        break;
      }
      case view::Prim::circle:
        p.setPen(pen);
        p.setBrush(brush);
        p.drawEllipse(QPointF(pr.pts[0].x, pr.pts[0].y), pr.r, pr.r);
        break;
      case view::Prim::rect:
        p.setPen(pen);
        p.setBrush(brush);
        p.drawRect(QRectF(QPointF(pr.pts[0].x, pr.pts[0].y), QPointF(pr.pts[1].x, pr.pts[1].y)));
        break;
      case view::Prim::text: {
        const QFont f = graph_font(w, pr.font);
        const QFontMetricsF fm(f);
        const QString t = qs(pr.label);
        const double tw = fm.horizontalAdvance(t) + 2, th = fm.height();
        // A negative align ends the text at the point, zero centres it there and a positive one
        // starts it there. For a text 42 wide at x = 100 the left edge is 58, 79 or 100.
        const double x = pr.align < 0 ? pr.pts[0].x - tw : pr.align == 0 ? pr.pts[0].x - tw / 2 : pr.pts[0].x;
        const double y = pr.bottom ? pr.pts[0].y - th : pr.pts[0].y - th / 2;
        p.setFont(f);
        p.setPen(QColor(qs(hex(pr.fill))));
        p.drawText(QRectF(x, y, tw, th), Qt::AlignCenter, t);
        break;
      }
    }
    p.setBrush(Qt::NoBrush);
  };
  if (under) one(*under);
  for (const auto& pr : prims) one(pr);
}

// The card's mini graph: paints what the card computed.
class MiniGraph : public QWidget {
 public:
  // prims is kept by reference: the card changes its own list in draw_mini and blink and then
  // calls update() on this widget, which paints whatever the list holds at that moment.
  MiniGraph(app::Shell& w, const view::Prims& prims, QWidget* parent) : QWidget(parent), w_(w), prims_(prims) {}
  std::function<void()> on_resize;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_prims(p, w_, prims_);
  }
  void resizeEvent(QResizeEvent*) override {
    if (on_resize) on_resize();
  }

 private:
  app::Shell& w_;
  const view::Prims& prims_;
};

// Used where the host gives no clock of its own. A steady clock does not jump when the system time
// is set, so the differences between samples stay true. Samples and drawing have to read the same
// source, which is why feed, draw and the reset all choose it the same way.
double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A menu's down arrow, drawn: the shipped fonts lack the glyph.
void draw_down_arrow(QPainter& p, const QRectF& r, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // Half as high as it is wide and centred in the box: an arrow 8 px wide is 4 px high.
  const double h = r.width() / 2;
  const double top = r.center().y() - h / 2;
  p.drawPolygon(QPolygonF({QPointF(r.left(), top), QPointF(r.right(), top), QPointF(r.center().x(), top + h)}));
  p.restore();
}

// The menus' style sheet, their painting and the room field all take the arrow's width from here,
// so the space left for the arrow agrees with the arrow drawn. A font 15 px high gives 7.
int arrow_w(const QFont& f) { return std::max(6, QFontMetrics(f).height() / 2); }

// A flat menu in the input colour: its current text cut at the end (the
// whole text as a tooltip) and its arrow drawn inside its own box.
class MenuBox : public QComboBox {
 public:
  MenuBox(QWidget* parent, int pad) : QComboBox(parent), pad_(pad) {
    view()->setTextElideMode(Qt::ElideRight);
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& t) { setToolTip(kit::plain_tip(t)); });
  }
  int pad() const { return pad_; }

 protected:
  // The style draws the box and its border alone; the text and the arrow are added here, so the
  // text can be cut before it reaches the arrow.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    style()->drawComplexControl(QStyle::CC_ComboBox, &opt, &p, this);
    const int aw = arrow_w(font());
    // Leaves the padding on the left and padding, arrow, padding on the right. With a padding of 4
    // and an arrow of 7, a box 100 px wide keeps 80 px for its text (5 off the left, 15 off the
    // right).
    const QRect text_r = rect().adjusted(pad_ + 1, 0, -(2 * pad_ + aw), 0);
    p.setFont(font());
    p.setPen(QColor(qs(config::col("text"))));
    p.drawText(text_r, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(currentText(), Qt::ElideRight, std::max(1, text_r.width())));
    draw_down_arrow(p, QRectF(width() - pad_ - aw, 0, aw, height()), QColor(qs(config::col("text2"))));
  }

 private:
  int pad_;
};

// The arrow beside the room search, drawn as the menus draw theirs.
class DownArrow : public QWidget {
 public:
  explicit DownArrow(QWidget* parent) : QWidget(parent) { setFixedWidth(arrow_w(font()) + 4); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int aw = arrow_w(font());
    draw_down_arrow(p, QRectF((width() - aw) / 2.0, 0, aw, height()), QColor(qs(config::col("text2"))));
  }
};

QLabel* plain(QWidget* parent, const app::Shell& w, const QString& text, const QFont& f, std::string_view fg) {
  QLabel* l = w.kit().label(parent, text, f, fg);
  // User ids, room names and reasons come from outside. Under Qt's automatic format a name such as
  // "<b>x</b>" would be shown as markup; here it appears as typed.
  l->setTextFormat(Qt::PlainText);
  return l;
}

QWidget* hrow(QWidget* parent, int spacing = 4) {
  auto* r = new QWidget(parent);
  kit::row_layout(r, {}, spacing);
  return r;
}

void pair_row(QWidget* row, QWidget* left, QWidget* right, double scale, std::vector<QWidget*> wrap = {},
              Qt::AlignmentFlag below = Qt::AlignRight) {
  fit::PairOpts o;
  o.scale = scale;
  o.wrap = std::move(wrap);
  o.below = below;
  new fit::PairLayout(row, left, right, o);
}

// A framed button: the frame's colour shows as its border.
kit::RoundButton* framed_btn(QWidget* parent, const app::Shell& w, const std::string& text, std::string_view fill,
                             std::string_view fg, std::string_view frame, std::function<void()> cmd, int padx) {
  kit::RbtnOpts o;
  o.font = w.kit().font(config::FS_CAP, true);
  o.padx = padx;
  o.pady = 2;
  o.radius = 6;
  auto* b = w.kit()._rbtn(parent, qs(text), std::move(cmd), o);
  kit::ButtonLook l;
  l.fill = config::col(fill);
  l.fg = config::col(fg);
  l.border = config::col(frame);
  l.hover = kit::_lighter(l.fill, 14);
  l.press = config::col(frame);
  // A disabled button keeps its fill and its frame and changes the text colour alone, so the row
  // does not seem to lose a button.
  l.dis_fill = l.fill;
  l.dis_fg = config::col("off_fg");
  l.dis_border = l.border;
  b->set_button_look(l);
  return b;
}

std::string tr_t(const app::Shell& w, std::string_view key) { return const_cast<app::Shell&>(w).i18n().t(key); }

}  // namespace team_cards_ui

using namespace team_cards_ui;

// ================================================================ TeamCard

TeamCard::TeamCard(TeamCards& owner, const json& m, bool controls, QWidget* parent)
    : QFrame(parent), owner_(owner), uid_(jx::text(m, "user_id")), controls_(controls) {
  // The rows are made once, from top to bottom, and later reports change them through update_from.
  // Rows for the leader exist only with controls_, so code that touches their widgets has to test
  // controls_ or the pointer first.
  app::Shell& w = owner.host().shell;
  const kit::Kit& k = w.kit();
  const double sc = w.ui_scale();
  setObjectName("team_card");
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  setStyleSheet(qs("#team_card{background:" + std::string(config::col("bg")) + ";border:1px solid " +
                   std::string(config::col("edge")) + ";}"));
  auto* col = kit::col_layout(this, QMargins(w.px(9), w.px(6), w.px(9), w.px(3)), w.px(3));
  const QFont cap = k.font(config::FS_CAP), capb = k.font(config::FS_CAP, true), body = k.font(config::FS_BODY),
              bodyb = k.font(config::FS_BODY, true);
  const bool me = jx::flag(m, "me");
  auto& tr = w.i18n();

  // 1. head
  {
    QWidget* row = new QWidget(this);
    QWidget* left = hrow(row);
    dot_ = plain(left, w, "●", cap, "text_dim");
    dot_->setObjectName("team_dot");
    // The cut is for show only: uid_ stays whole, since messages, the held ladders and the search
    // for a card all go by it.
    QString name = qs(core::utf8_cut(uid_, 12));
    if (me) name += " (" + fit::one_piece(qs(tr.t("team_you"))) + ")";
    QLabel* nm = plain(left, w, name, me ? bodyb : body, "text");
    nm->setObjectName("team_name");
    const bool lead = jx::flag(m, "leader");
    // A badge is one word: "メンバー" is never broken between its letters.
    QLabel* role =
        plain(left, w, fit::join_katakana(qs(tr.t(lead ? "team_leader" : "team_member"))), capb, lead ? "ink" : "text3");
    role->setObjectName("team_role");
    kit::set_bg(role, lead ? "amber" : "input");
    role->setContentsMargins(w.px(4), 0, w.px(4), 0);
    for (QWidget* x : {static_cast<QWidget*>(dot_), static_cast<QWidget*>(nm), static_cast<QWidget*>(role)})
      left->layout()->addWidget(x);
    static_cast<QHBoxLayout*>(left->layout())->addStretch(1);
    QWidget* right = hrow(row, w.px(6));
    status_ = plain(right, w, "", cap, "text3");
    status_->setObjectName("team_status");
    pnl_ = plain(right, w, "", k.mono(config::FS_EMPH, true), "green_lt");
    pnl_->setObjectName("team_pnl");
    right->layout()->addWidget(status_);
    right->layout()->addWidget(pnl_);
    pair_row(row, left, right, sc);
    col->addWidget(row);
  }
  // 2. capital line
  {
    QWidget* row = new QWidget(this);
    QWidget* left = hrow(row);
    left->layout()->addWidget(plain(left, w, qs(tr.t("team_cap")), cap, "text3"));
    cap_ = plain(left, w, "", k.mono(config::FS_BODY), "text");
    cap_->setObjectName("team_capital");
    left->layout()->addWidget(cap_);
    static_cast<QHBoxLayout*>(left->layout())->addStretch(1);
    QWidget* right = hrow(row, w.px(6));
    step_ = plain(right, w, "", capb, "amber");
    step_->setObjectName("team_step");
    right->layout()->addWidget(step_);
    if (controls_) {
      auto* sr = framed_btn(right, w, tr.t("team_m_step"), "bg", "amber", "amber", [this] { command("step"); }, 6);
      sr->setObjectName("team_m_step");
      right->layout()->addWidget(sr);
    }
    pair_row(row, left, right, sc);
    col->addWidget(row);
  }
  // Why the member's program did not carry out the last start, while it says so.
  refused_ = plain(this, w, "", cap, "amber");
  refused_->setObjectName("team_refused");
  refused_->setWordWrap(true);
  refused_->setProperty("_bq_wrap", true);
  refused_->hide();
  col->addWidget(refused_);
  // 3. ladder boxes
  {
    QWidget* row = hrow(this, w.px(4));
    grid_ = new QWidget(row);
    grid_->setObjectName("team_ladder");
    auto* g = new QGridLayout(grid_);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(w.px(3));
    g->setVerticalSpacing(w.px(2));
    // The grid's resize goes to TeamCards::eventFilter, which calls place_boxes with the new
    // width. The card's own filter is installed on the single boxes and watches their focus.
    grid_->installEventFilter(&owner_);
    row->layout()->addWidget(grid_);
    static_cast<QHBoxLayout*>(row->layout())->setStretch(0, 1);
    if (controls_) {
      lad_mark_ = plain(row, w, "", bodyb, "green_lt");
      lad_mark_->setObjectName("mark_ladder");
      lad_mark_->setMinimumWidth(w.px(12));
      row->layout()->addWidget(lad_mark_);
    }
    col->addWidget(row);
    // A ladder longer than the boxes, or why the leader's edit was not sent.
    lad_note_ = plain(this, w, "", cap, "amber");
    lad_note_->setObjectName("team_lad_note");
    lad_note_->setWordWrap(true);
    lad_note_->setProperty("_bq_wrap", true);
    lad_note_->hide();
    col->addWidget(lad_note_);
  }
  // 4. table and pick menus
  if (controls_) {
    QWidget* row = new QWidget(this);
    auto menu = [&](QWidget* parent, const std::string& caption, const std::string& placeholder, QComboBox*& box,
                    QLabel*& mark, const char* name) {
      QWidget* half = hrow(parent, w.px(4));
      half->layout()->addWidget(plain(half, w, qs(caption), cap, "text3"));
      box = new MenuBox(half, w.px(4));
      box->setObjectName(name);
      box->setFont(cap);
      // The placeholder carries -1 and stays at index 0. fill_menus removes entries from index 1
      // on, and the two handlers of a choice ignore a negative value, so choosing the placeholder
      // sends nothing.
      box->addItem(qs(placeholder), -1);
      // The width follows the minimum length set below and not the longest entry, so a long table
      // or pick name cannot force the card wider; the box cuts it when painting.
      box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      box->setMinimumContentsLength(6);
      box->setFixedHeight(QFontMetrics(cap).height() + w.px(8));
      // A flat menu in the input colour with its arrow drawn inside the box,
      // not the platform's light box with its own arrow.
      const std::string input(config::col("input")), text(config::col("text")), edge(config::col("edge")),
          acc(config::col("acc")), acc_fg(config::col("acc_fg"));
      // The right padding equals what MenuBox::paintEvent leaves free there: the arrow and a
      // padding on each side of it. The two must change together.
      box->setStyleSheet(qs("QComboBox{background:" + input + ";color:" + text + ";border:1px solid " + edge +
                            ";padding:0 " + std::to_string(2 * w.px(4) + arrow_w(cap)) + "px 0 " +
                            std::to_string(w.px(4)) + "px;}"
                            "QComboBox::drop-down{width:0;border:0;}QComboBox::down-arrow{image:none;width:0;}"
                            "QComboBox QAbstractItemView{background:" + input + ";color:" + text +
                            ";border:1px solid " + edge + ";selection-background-color:" + acc +
                            ";selection-color:" + acc_fg + ";outline:0;}"));
      half->layout()->addWidget(box);
      static_cast<QHBoxLayout*>(half->layout())->setStretch(1, 1);
      mark = plain(half, w, "", bodyb, "green_lt");
      mark->setMinimumWidth(w.px(12));
      half->layout()->addWidget(mark);
      return half;
    };
    QWidget* left = menu(row, tr.t("team_tbl"), tr.t("team_tbl_choose"), tbl_menu_, tbl_mark_, "team_tbl_menu");
    QWidget* right = menu(row, tr.t("team_assign_pick"), tr.t("team_pick_choose"), pick_menu_, pick_mark_, "team_pick_menu");
    tbl_mark_->setObjectName("mark_table");
    pick_mark_->setObjectName("mark_pick");
    // activated comes from the user's choice alone. With currentIndexChanged, each
    // setCurrentIndex(0) in this code and each refill of a menu would call the handlers as well.
    connect(tbl_menu_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { table_chosen(i); });
    connect(pick_menu_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { pick_chosen(i); });
    pair_row(row, left, right, sc, {}, Qt::AlignLeft);
    col->addWidget(row);
  }
  // 5. method line
  {
    QWidget* row = new QWidget(this);
    method_ = plain(row, w, "", bodyb, "text");
    method_->setObjectName("team_method");
    room_ = plain(row, w, "", cap, "text2");
    room_->setObjectName("team_room");
    pair_row(row, method_, room_, sc, {method_, room_}, Qt::AlignLeft);
    col->addWidget(row);
    // Rows in this list are shown only once the member has sent a report; until then update_from
    // hides them and shows the waiting line instead.
    report_rows_.push_back(row);
  }
  // 6. room controls
  if (controls_) {
    QWidget* row = new QWidget(this);
    // The second segment goes under the first in a card too narrow for both.
    QWidget* left = new QWidget(row);
    auto* segs = new fit::FlowLayout(left, 3, sc);
    auto seg = [&](const std::string& text, const char* name) {
      QLabel* l = plain(left, w, qs(text), cap, "text2");
      l->setObjectName(name);
      l->setCursor(Qt::PointingHandCursor);
      l->setContentsMargins(w.px(6), w.px(1), w.px(6), w.px(1));
      segs->add_group(l);
      return l;
    };
    seg_auto_ = seg(tr.t("mode_auto"), "team_seg_auto");
    seg_fixed_ = seg(tr.t("mode_fixed"), "team_seg_fixed");
    kit::on_click(seg_auto_, [this] { room_auto(); });
    // This opens the list and sends nothing yet: the fixed mode needs a room, and room_chosen
    // sends both together.
    kit::on_click(seg_fixed_, [this] { open_rooms(); });
    QWidget* right = hrow(row, w.px(3));
    // The search and its arrow share one box, as the menus have theirs inside.
    auto* field = new QFrame(right);
    field->setObjectName("team_room_field");
    field->setStyleSheet(qs("QFrame#team_room_field{background:" + std::string(config::col("input")) +
                            ";border:1px solid " + std::string(config::col("edge")) + ";}"));
    field->setFixedHeight(QFontMetrics(cap).height() + w.px(8));
    kit::row_layout(field, QMargins(1, 1, w.px(4), 1), 0);
    room_search_ = new QLineEdit(field);
    room_search_->setObjectName("team_room_search");
    room_search_->setFont(cap);
    room_search_->setMinimumWidth(w.px(48));
    room_search_->setStyleSheet(qs("QLineEdit{background:" + std::string(config::col("input")) + ";color:" +
                                   std::string(config::col("text")) + ";border:0;}"));
    room_search_->setPlaceholderText(qs(tr.t("room_search_ph")));
    // Qt cuts a hint wider than the box ("Поиск по назв…"): the whole one on hover.
    room_search_->setToolTip(kit::plain_tip(room_search_->placeholderText()));
    connect(room_search_, &QLineEdit::returnPressed, this, [this] { open_rooms(); });
    auto* arrow = new DownArrow(field);
    arrow->setFont(cap);
    // The constructor measured the arrow with the widget's first font, so the width has to be set
    // again after setFont.
    arrow->setFixedWidth(arrow_w(cap) + 4);
    arrow->setObjectName("team_room_arrow");
    arrow->setCursor(Qt::PointingHandCursor);
    kit::on_click(arrow, [this] { open_rooms(); });
    room_mark_ = plain(right, w, "", bodyb, "green_lt");
    room_mark_->setObjectName("mark_room");
    room_mark_->setMinimumWidth(w.px(12));
    field->layout()->addWidget(room_search_);
    field->layout()->addWidget(arrow);
    right->layout()->addWidget(field);
    right->layout()->addWidget(room_mark_);
    static_cast<QHBoxLayout*>(right->layout())->setStretch(0, 1);
    room_menu_ = new QMenu(this);
    room_menu_->setObjectName("team_room_menu");
    // The search takes the room it is given, so that its hint reads whole.
    fit::PairOpts o;
    o.scale = sc;
    o.below = Qt::AlignLeft;
    o.rfill = true;
    new fit::PairLayout(row, left, right, o);
    col->addWidget(row);
    // Gives the segments their style before the loop below measures them, since the frame is part
    // of their width. A report with another mode corrects the choice later.
    mark_room("auto");
    // The segments' frames come from their style: keep room for the whole word.
    for (QLabel* l : {seg_auto_, seg_fixed_}) {
      l->ensurePolished();
      l->setMinimumWidth(l->sizeHint().width());
    }
  }
  // 7. current room and recovery
  {
    QWidget* row = new QWidget(this);
    room_now_ = plain(row, w, "", k.font(9, true), "text");
    room_now_->setObjectName("team_room_now");
    rec_ = plain(row, w, "", cap, "amber");
    rec_->setObjectName("team_recovery");
    pair_row(row, room_now_, rec_, sc);
    col->addWidget(row);
    report_rows_.push_back(row);
  }
  // 8. mini graph, under what it and the head count from
  since_ = plain(this, w, "", cap, "text3");
  since_->setObjectName("team_pnl_since");
  since_->setWordWrap(true);
  since_->setProperty("_bq_wrap", true);
  since_->hide();
  col->addWidget(since_);
  {
    auto* mg = new MiniGraph(w, mini_prims_, this);
    mg->setObjectName("team_mini");
    mg->setFixedHeight(w.px(26));
    // A resize only forgets the key of the picture. The next report then no longer matches it, and
    // draw_mini computes the lines for the new size.
    mg->on_resize = [this] { mini_key_ = nullptr; };
    mini_w_ = mg;
    col->addWidget(mg);
    report_rows_.push_back(mg);
  }
  // 9. event lines
  for (auto& l : ev_) {
    l = plain(this, w, "", k.mono(config::FS_CAP), "text3");
    l->setObjectName("team_event");
    l->setWordWrap(true);
    l->setProperty("_bq_wrap", true);
    col->addWidget(l);
    report_rows_.push_back(l);
  }
  waiting_ = plain(this, w, qs(tr.t("team_no_report")), cap, "text3");
  waiting_->setObjectName("team_waiting");
  waiting_->setWordWrap(true);
  waiting_->setProperty("_bq_wrap", true);
  col->addWidget(waiting_);
  // 10. the leader's buttons
  if (controls_) {
    auto* sep = new QWidget(this);
    sep->setFixedHeight(1);
    kit::set_bg(sep, "border2");
    col->addWidget(sep);
    QWidget* row = new QWidget(this);
    QWidget* left = new QWidget(row);
    auto* btns = new fit::ButtonRowLayout(left, 6, w.px(4));
    auto add = [&](const char* key, std::string_view fill, std::string_view fg, std::string_view frame, const char* cmd) {
      // cmd is captured as a pointer: the names passed in below are string literals and outlive
      // this constructor, which a temporary string's text would not.
      auto* b = framed_btn(left, w, tr.t(key), fill, fg, frame, [this, cmd] { command(cmd); }, 10);
      b->setObjectName(key);
      btns->add_button(b);
    };
    add("team_m_start", "green", kit::_ink_on(config::col("green")), "green", "start");
    add("team_m_stop", "bg", "neg", "danger", "stop");
    add("team_m_reset", "bg", "amber", "amber", "reset");
    QWidget* right = hrow(row);
    if (!me) {
      auto* kb = framed_btn(right, w, tr.t("team_kick"), "bg", "text2", "border", [this] { kick(); }, 8);
      kb->setObjectName("team_kick");
      right->layout()->addWidget(kb);
    }
    pair_row(row, left, right, sc);
    col->addWidget(row);
  } else {
    col->addSpacing(w.px(3));
  }
  // 11. seeded from the leader's last assignment, else the report
  std::vector<double> seed;
  if (controls_)
    if (const json* a = jx::get(m, "assign")) seed = view::team_lad_of(*a);
  if (seed.empty())
    if (const json* info = jx::get(m, "info")) seed = view::team_lad_of(*info);
  // The seed counts as sent, so leaving the boxes without a change sends nothing. The boxes must
  // stand before update_from runs, because it compares the reported ladder with what they show.
  last_sent_ = seed;
  build_boxes(seed);
  update_from(m);
}

// Any name but "ladder", "table" and "pick" gives the room's mark.
QLabel* TeamCard::mark(const char* which) const {
  const std::string_view s(which);
  return s == "ladder" ? lad_mark_ : s == "table" ? tbl_mark_ : s == "pick" ? pick_mark_ : room_mark_;
}

// Writes only what differs, so a report that changes nothing causes no new layout and no repaint,
// and writes_ counts the real changes. The last colour set here is kept in the "_fg" property; an
// empty fg leaves the colour alone, and a null label is passed over.
void TeamCard::set_if(QLabel* l, const std::string& text, const std::string& fg) {
  if (!l) return;
  const QString t = qs(text);
  if (l->text() != t) {
    l->setText(t);
    ++writes_;
  }
  if (!fg.empty() && l->property("_fg").toString() != qs(fg)) {
    kit::set_fg(l, fg);
    l->setProperty("_fg", qs(fg));
    ++writes_;
  }
}

// Brings the card up to date from one member's entry without making it anew. The head and the
// refusals are set before the try block. If something inside it throws, the lines already reached
// show the new report and the rest keep the former one.
void TeamCard::update_from(const json& m) {
  app::Shell& w = owner_.host().shell;
  auto& tr = w.i18n();
  const std::string lang = tr.lang();
  const auto head = view::team_head(m, tr, owner_.team_cur(),
                                    [&](double v, const std::string& cur) { return view::team_money(v, cur, lang); });
  set_if(status_, head.status);
  set_if(pnl_, head.pnl, head.pnl_col);
  set_if(dot_, "●", head.dot_col);
  set_if(cap_, head.cap);
  running_ = jx::text(m, "state") == "run";
  // Why the member did not start or refused the last assignment, each on a line.
  std::string refused = view::team_refusal_text(m, tr);
  if (const std::string a = view::team_assign_refusal_text(m, tr); !a.empty())
    refused += (refused.empty() ? "" : "\n") + a;
  set_if(refused_, refused);
  // isHidden() reads the widget's own flag. isVisible() would also be false while the card or the
  // window is not shown, and the comparison would then go wrong.
  if (refused_->isHidden() != refused.empty()) refused_->setHidden(refused.empty());
  try {
    // A missing entry, or one that is not an object, becomes an empty object, which counts as no
    // report yet.
    const json info = m.is_object() && m.contains("info") && m["info"].is_object() ? m["info"] : json::object();
    const bool reported = !info.empty();
    if (waiting_->isHidden() != reported) waiting_->setHidden(reported);
    for (QWidget* r : report_rows_)
      if (r->isHidden() == reported) r->setHidden(!reported);
    // 2. step
    set_if(step_, view::team_step_text(m, tr));
    // 3. rooms and mode
    if (controls_) {
      // A report without a room list leaves the last known rooms in place, so the search still
      // finds them.
      if (auto r = view::team_rooms_of(info)) rooms_ = *r;
      mark_room(view::team_room_mode(info));
      // 4. menus
      fill_menus(m);
    }
    // 5. ladder boxes: a ladder sent and not yet reported back stays shown;
    // one the member refused goes at once, its reason beside it
    std::vector<double> lad = view::team_lad_of(info);
    // Say 10, 20, 40 was sent and the member still reports 10, 20: the boxes keep 10, 20, 40. Once
    // he reports 10, 20, 40 himself the entry is dropped. If he refuses it the entry is dropped
    // too, and the boxes go back to 10, 20.
    auto& held = owner_.host().shared->lad_held;
    if (auto h = held.find(uid_); h != held.end()) {
      const auto refused_lad = view::team_refused_lad(m);
      if (view::team_lad_acked(lad, h->second) || (refused_lad && view::team_lad_acked(*refused_lad, h->second)))
        held.erase(h);
      else
        lad = h->second;
    }
    // Boxes count from 1, so the default 0 marks none of them.
    lad_step_ = jx::whole(m, "step", 0);
    std::vector<std::string> texts;
    bool focused = false;
    for (auto* b : boxes_) {
      texts.push_back(b->text().toStdString());
      focused = focused || b->hasFocus();
    }
    // Rebuilt boxes no longer hold the edit that was turned down, so its reason is cleared with
    // them. build_boxes marks the current step itself; when the boxes stay, the mark moves only if
    // the step has changed.
    if (view::team_lad_refresh(lad, focused, texts, lad_shown_)) {
      build_boxes(lad);
      lad_why_.clear();
    } else if (lad_step_ != lad_marked_) {
      mark_step(lad_step_);
    }
    // Steps beyond the boxes count while they show the member's own ladder.
    lad_hidden_ = lad_shown_ == view::team_lad_of(info) ? view::team_lad_hidden(info) : 0;
    // Steps shown plus steps beyond the boxes: 10 and 3 make 13, the total that show_lad_note
    // names.
    lad_steps_ = lad_shown_.size() + lad_hidden_;
    show_lad_note();
    // 6.–9. texts
    const view::Methods methods({&w.settings().doc, &tr, [&w] { return w.backend().get_picks(); }, {}});
    // This must come before set_room_now, which reads the recovery text to work out how much room
    // is left for the name.
    set_if(rec_, view::team_recovery_text(info, tr));
    set_if(method_, fit::short_words_whole(qs(view::team_method_text(info, tr, [&](const json& no) { return methods._pick_name(no); })))
                        .toStdString());
    set_if(room_, fit::short_words_whole(qs(view::team_room_text(info, controls_, tr))).toStdString());  // "テーブル変更" whole
    set_room_now(view::team_room_now_text(info));
    // 10.–11.
    live_ = view::team_live(m);
    const view::TeamCardSeries ser = view::team_card_series(m);
    // draw_mini reads live_ to decide whether the ring at the line's end is shown, so live_ is set
    // before this call.
    draw_mini(ser.points);
    const std::string since = ser.since_start ? tr.t("team_pnl_since_start") : "";
    set_if(since_, since);
    if (since_->isHidden() != since.empty()) since_->setHidden(since.empty());
    if (const QString tip = kit::plain_tip(qs(since)); pnl_->toolTip() != tip) pnl_->setToolTip(tip);  // the head counts alike
    // 12.
    view::EventText ev(tr, [lang](double v) { return view::team_money(v, "", lang); },
                       [&](std::int64_t no) { return methods._pick_name(json(no)); });
    const auto lines = view::team_event_lines(m, [&](const core::EngineEvent& e) { return ev._ev_line(e, true); });
    // An event line wraps between words, never inside an amount, a time or
    // a short word ("(合計 2,000.00)").
    for (std::size_t i = 0; i < 3; ++i)
      set_if(ev_[i], fit::short_words_whole(kit::numbers_whole(qs(lines[i].text))).toStdString(),
             lines[i].col.empty() ? "text3" : lines[i].col);
  } catch (...) {
    // The card keeps what it showed.
  }
}

// ---- ladder boxes ----

void TeamCard::build_boxes(const std::vector<double>& amounts) {
  app::Shell& w = owner_.host().shell;
  // Each box goes with the cell that holds it, and only later, from the event loop: this can run
  // inside a box's own focus-out event (box_edited, apply_ladder, show_ladder), and deleting the
  // box there would pull it from under its handler.
  for (auto* b : boxes_) b->parentWidget()->deleteLater();
  boxes_.clear();
  auto* g = static_cast<QGridLayout*>(grid_->layout());
  while (g->count()) delete g->takeAt(0);
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    auto* cell = new QWidget(grid_);
    auto* l = kit::row_layout(cell, {}, w.px(2));
    QLabel* n = plain(cell, w, QString::number(i + 1), w.kit().font(config::FS_CAP), "text3");
    n->setObjectName("team_box_no");
    auto* e = new QLineEdit(qs(view::_team_fmt_amt(amounts[i])), cell);
    e->setObjectName("team_box");
    e->setFont(w.kit().mono(config::FS_BODY));
    e->setAlignment(Qt::AlignCenter);
    // Four characters at least, wider for a longer amount (an entry scrolls, a box here should not).
    const QFontMetrics fm(e->font());
    e->setFixedWidth(std::max(fm.horizontalAdvance("0000"), fm.horizontalAdvance(e->text())) + w.px(12));
    e->setMinimumHeight(fm.height() + w.px(6));
    // A member sees the same boxes but cannot type in them, and they get neither the Return
    // connection nor the focus filter, so nothing is sent from such a card.
    e->setReadOnly(!controls_);
    if (!controls_) e->setCursor(Qt::ArrowCursor);
    if (controls_) {
      // Return sends the ladder of all the boxes; so does leaving them (see
      // eventFilter), not moving from one box to the next.
      connect(e, &QLineEdit::returnPressed, this, [this] { box_edited(); });
      e->installEventFilter(this);
    }
    l->addWidget(n);
    l->addWidget(e);
    boxes_.push_back(e);
  }
  lad_shown_ = amounts;
  // Zero makes place_boxes lay the cells out even if as many fit in a row as before: the new cells
  // are not in the grid yet.
  lad_per_ = 0;
  place_boxes(grid_->width());
  lad_marked_ = -1;
  mark_step(lad_step_);
}

// The widest cell decides how many go in one row, so the columns line up. A resize that leaves
// that number unchanged returns early and does not touch the grid. With 5 to a row, the eighth box
// (index 7) goes to row 1, column 2.
void TeamCard::place_boxes(int width) {
  app::Shell& w = owner_.host().shell;
  int bw = 0;
  for (auto* b : boxes_) bw = std::max(bw, b->parentWidget()->sizeHint().width());
  const int per = view::team_lad_per(width, bw + w.px(3), px_of(w));
  if (per == lad_per_) return;
  lad_per_ = per;
  auto* g = static_cast<QGridLayout*>(grid_->layout());
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    QWidget* cell = boxes_[i]->parentWidget();
    g->removeWidget(cell);
    g->addWidget(cell, int(i) / per, int(i) % per, Qt::AlignLeft);
  }
  // First clears the stretch that an earlier, different count left behind. Then the empty column
  // after the last box takes the spare width, which keeps the boxes together on the left.
  for (int c = 0; c < 32; ++c) g->setColumnStretch(c, 0);
  g->setColumnStretch(per, 1);
}

// Restyles each box, not just the two that change, so it also serves right after a rebuild. A step
// of 0, or one beyond the boxes, leaves them all plain.
void TeamCard::mark_step(std::int64_t step) {
  lad_marked_ = step;
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    const bool on = std::int64_t(i) + 1 == step;
    QLineEdit* e = boxes_[i];
    const std::string border = on ? "2px solid " + std::string(config::col("amber"))
                                  : "1px solid " + std::string(config::col("border"));
    e->setStyleSheet(qs("QLineEdit{background:" + std::string(config::col("input")) + ";border:" + border +
                        ";color:" + std::string(config::col(on ? "amber" : "text")) + ";font-weight:" +
                        (on ? "bold" : "normal") + ";}"));
    if (auto* n = e->parentWidget()->findChild<QLabel*>("team_box_no")) {
      kit::set_fg(n, on ? "amber" : "text3");
      QFont f = n->font();
      f.setBold(on);
      n->setFont(f);
    }
  }
}

// Sends the ladder when the leader has finished editing. busy_ is set while table_chosen exchanges
// the boxes, so a focus change caused by that is not taken for an edit. Text that cannot be read
// as a ladder passes on to apply_ladder, which judges it.
void TeamCard::box_edited() {
  if (busy_) return;
  std::vector<std::string> texts;
  for (auto* b : boxes_) texts.push_back(b->text().toStdString());
  auto read = view::_team_lad_read(texts);
  // Nothing typed (the boxes hold what they show), or sent already.
  if (read && (*read == last_sent_ || *read == lad_shown_)) return;
  apply_ladder(json::object(), lad_mark_);
}

// The common way out for edited boxes and chosen tables. The ladder is read from the boxes and not
// from extra, whose "ladder" entry is skipped below; extra adds whatever else the assignment
// carries. A ladder is first checked here, then noted as sent and held, then shown, then sent.
void TeamCard::apply_ladder(json extra, QLabel* mark) {
  std::vector<std::string> texts;
  for (auto* b : boxes_) texts.push_back(b->text().toStdString());
  const auto to_send = view::team_ladder_to_send(view::_team_lad_read(texts), lad_hidden_);
  json body = {{"user_id", uid_}, {"ladder", to_send.ladder}};
  for (auto& [k, v] : extra.items())
    if (k != "ladder") body[k] = v;
  // What a member would refuse is not sent: the leader reads why here.
  lad_why_ = to_send.why.empty() ? view::team_assign_out_of_bounds(body) : to_send.why;
  show_lad_note();
  // Nothing is noted as sent or held in this case, and the boxes keep the typed text, so the
  // leader can correct it and try again.
  if (!lad_why_.empty()) {
    show_mark(mark, false);
    return;
  }
  const auto* amounts = &to_send.ladder;
  // Both notes are made before the call. Without the held entry, a report that left the member
  // before the assignment reached him would put the old amounts back into the boxes.
  last_sent_ = *amounts;
  owner_.host().shared->lad_held[uid_] = *amounts;
  show_ladder(*amounts);
  QPointer<TeamCard> self = this;
  // The held ladder is dropped only if it is still the one this call sent. When 10, 20 is followed
  // by 10, 30 before the reply, a refusal of the first leaves 10, 30 held.
  send(std::move(body), mark, "assign", [self, sent = *amounts](bool ok) {
    if (!self || ok) return;
    // Refused: the member bets what he reports, and the boxes follow that again.
    auto& held = self->owner_.host().shared->lad_held;
    if (auto h = held.find(self->uid_); h != held.end() && h->second == sent) held.erase(h);
  });
}

// With the same number of boxes only differing texts are written, since setText moves the cursor
// to the end. With another number the boxes are built anew, unless one of them has the focus: that
// would take away the box the leader is typing in.
void TeamCard::show_ladder(const std::vector<double>& amounts) {
  bool focused = false;
  for (auto* b : boxes_) focused = focused || b->hasFocus();
  if (boxes_.size() == amounts.size()) {
    // In place: the box being typed in stays the one typed in.
    for (std::size_t i = 0; i < amounts.size(); ++i)
      if (const QString t = qs(view::_team_fmt_amt(amounts[i])); boxes_[i]->text() != t) boxes_[i]->setText(t);
    lad_shown_ = amounts;
  } else if (!focused) {
    build_boxes(amounts);
  } else {
    lad_shown_ = amounts;  // an emptied box goes once the focus has left the boxes
  }
}

// Watches the boxes' focus and hands the event on in every case, so the boxes still handle it
// themselves.
bool TeamCard::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::FocusOut && controls_) {
    const auto reason = static_cast<QFocusEvent*>(e)->reason();
    // Another window or a popup takes the focus for a while: it comes back to the box.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      // Qt has already noted the new focus widget when it sends FocusOut. Going from box 2 to box
      // 3 therefore finds a box here and sends nothing, while going from box 3 to a button sends
      // the whole ladder.
      QWidget* next = QApplication::focusWidget();
      const bool to_box = next && std::find(boxes_.begin(), boxes_.end(), next) != boxes_.end();
      if (!to_box && std::find(boxes_.begin(), boxes_.end(), o) != boxes_.end()) box_edited();
    }
  }
  return QFrame::eventFilter(o, e);
}

// One line serves two messages. That the ladder is longer than the boxes is the standing one; a
// reason for not sending the last edit replaces it. The reason "cut" is left to the first message,
// which has the two counts.
void TeamCard::show_lad_note() {
  if (!lad_note_) return;
  const auto& tr = owner_.host().shell.i18n();
  std::string text = lad_hidden_ > 0 ? view::team_ladder_why_text("cut", tr, lad_steps_, lad_shown_.size()) : "";
  if (!lad_why_.empty() && lad_why_ != "cut") text = view::team_ladder_why_text(lad_why_, tr);
  set_if(lad_note_, text);
  if (lad_note_->isHidden() != text.empty()) lad_note_->setHidden(text.empty());
}

// Each mark raises the label's "_gen", and the timer clears the label only if that number is still
// its own. With marks at 0 s and 2 s, the first timer at 2.5 s finds a newer number and leaves the
// mark; the second clears it at 4.5 s.
void TeamCard::show_mark(QLabel* mark, bool ok) {
  if (!mark) return;
  mark->setText(ok ? "✓" : "✕");
  kit::set_fg(mark, ok ? "green_lt" : "neg");
  const int gen = mark->property("_gen").toInt() + 1;
  mark->setProperty("_gen", gen);
  QPointer<QLabel> m = mark;
  owner_.host().shell.scheduler().after(MARK_CLEAR_MS, mark, [m, gen] {
    if (m && m->property("_gen").toInt() == gen) m->clear();
  });
}

// The reply can arrive after a rebuild has deleted this card, so the card and the mark are held by
// QPointer. done runs even then and must check for itself what it touches. If the host has no
// call, nothing is sent and done does not run.
void TeamCard::send(json body, QLabel* mark, const std::string& verb, std::function<void(bool ok)> done) {
  if (!owner_.host().call) return;
  QPointer<QLabel> m = mark;
  QPointer<TeamCard> self = this;
  owner_.host().call(verb, std::move(body), [self, m, done = std::move(done)](const json& reply) {
    const bool ok = jx::is_true(reply, "ok");
    if (self && m) self->show_mark(m, ok);
    if (done) done(ok);
  });
}

// There is no mark for these commands, so the card shows no reply; their effect appears with the
// member's later reports.
void TeamCard::command(const char* cmd) { send({{"user_id", uid_}, {"cmd", cmd}}, nullptr, "mcmd"); }

void TeamCard::kick() {
  // A member betting now: his program finishes the hand and stops, which
  // the leader agrees to first. The question's box runs the event loop, and
  // a report meanwhile may build the cards anew: the answer acts on copies
  // taken before it, never on this card.
  const std::string uid = uid_;
  const auto ask = owner_.host().ask;
  const auto call = owner_.host().call;
  // The question is put only if the last report said the member was running and the host can ask.
  // Otherwise the request goes out at once.
  if (running_ && ask && !ask(view::team_t(owner_.host().shell.i18n(), "team_kick_running", {{"id", uid}}))) return;
  if (call) call("kick", {{"user_id", uid}}, [](const json&) {});  // the panel warns of a refusal
}

// ---- menus ----

void TeamCard::fill_menus(const json& m) {
  app::Shell& w = owner_.host().shell;
  auto& tr = w.i18n();
  const view::Methods methods({&w.settings().doc, &tr, [&w] { return w.backend().get_picks(); }, {}});
  // tables
  const json own = w.settings().doc.is_object() && w.settings().doc.contains("bet_tables")
                       ? json(w.settings().doc["bet_tables"])
                       : json::array();
  auto tbls = view::_team_member_tables(m, own);
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < tbls.size(); ++i) labels.push_back(view::_team_tbl_label(i + 1, tbls[i], tr));
  // The entries follow the report even when their labels stay: a member's
  // table carries its index, the leader's own table of the same amounts none.
  tbls_ = std::move(tbls);
  // The menu is refilled only when a label changes, so an ordinary report does not disturb a menu
  // the leader has open. An entry's data is its index in tbls_, which works because labels and
  // tables are made in the same order.
  if (labels != tbl_labels_) {
    tbl_labels_ = labels;
    busy_ = true;
    while (tbl_menu_->count() > 1) tbl_menu_->removeItem(1);
    for (std::size_t i = 0; i < labels.size(); ++i) tbl_menu_->addItem(qs(labels[i]), int(i));
    tbl_menu_->setCurrentIndex(0);
    busy_ = false;
  }
  // picks
  view::TeamPickTexts tx;
  tx.tr = &tr;
  for (const auto& p : methods._server_picks()) tx.viewer_picks.emplace_back(p.no, p.name);
  if (owner_.host().team_picks) tx.leader_picks = owner_.host().team_picks();
  tx.pick_name = [&](const json& no) { return methods._pick_name(no); };
  tx.pj_label = [&](std::string_view t) { return methods._pj_label(t); };
  auto pks = view::_team_member_picks(m, tx);
  if (pks != pks_) {
    pks_ = std::move(pks);
    while (pick_menu_->count() > 1) pick_menu_->removeItem(1);
    // The data is the index in pks_, separators counted, and not the row in the menu. For A, a
    // separator and B, the entry B carries 2 but stands in row 3, after the placeholder, A and the
    // line. pick_chosen looks it up by that index and refuses an entry without a payload.
    for (std::size_t i = 0; i < pks_.size(); ++i) {
      if (pks_[i].payload.is_null())
        pick_menu_->insertSeparator(pick_menu_->count());
      else
        pick_menu_->addItem(qs(pks_[i].label), int(i));
    }
    pick_menu_->setCurrentIndex(0);
  }
}

void TeamCard::table_chosen(int index) {
  if (busy_) return;
  const QVariant d = tbl_menu_->itemData(index);
  const int i = d.isValid() ? d.toInt() : -1;
  if (i < 0 || std::size_t(i) >= tbls_.size()) return;
  // Set until the end, so that box_edited does not send a ladder of its own while the boxes are
  // being exchanged.
  busy_ = true;
  const view::TeamTable tb = tbls_[std::size_t(i)];
  // The boxes come first because apply_ladder reads the amounts from them. The hidden count must
  // be zero by then too, or the steps hidden from the former ladder would count against this
  // table.
  build_boxes(tb.a);
  lad_hidden_ = 0;  // the boxes hold the whole table
  apply_ladder(view::team_table_assign(tb), tbl_mark_);
  tbl_menu_->setCurrentIndex(0);
  busy_ = false;
}

void TeamCard::pick_chosen(int index) {
  const QVariant d = pick_menu_->itemData(index);
  const int i = d.isValid() ? d.toInt() : -1;
  if (i < 0 || std::size_t(i) >= pks_.size() || pks_[std::size_t(i)].payload.is_null()) return;
  // The payload is copied before the member's id is added, so the stored entry stays as fill_menus
  // made it and still compares equal with the next report.
  json body = pks_[std::size_t(i)].payload;
  body["user_id"] = uid_;
  send(std::move(body), pick_mark_);
  QPointer<QComboBox> menu = pick_menu_;
  // The chosen pick stays readable for a moment, then the menu is ready for another choice.
  // Setting the index from code does not raise activated, so this sends nothing.
  owner_.host().shell.scheduler().after(PICK_BACK_MS, pick_menu_, [menu] {
    if (menu && menu->currentIndex() != 0) menu->setCurrentIndex(0);
  });
}

// ---- rooms ----

void TeamCard::open_rooms() {
  // The menu exists only on a leader's card. It is filled anew at each opening from the last
  // reported rooms that match the typed text; without a match it holds one disabled line instead
  // of opening empty.
  if (!room_menu_) return;
  room_menu_->clear();
  const auto names = view::team_room_matches(rooms_, room_search_->text().toStdString());
  if (names.empty()) {
    QAction* a = room_menu_->addAction(qs(tr_t(owner_.host().shell, "team_no_rooms")));
    a->setEnabled(false);
  }
  for (const auto& n : names) {
    QAction* a = room_menu_->addAction(qs(n));
    connect(a, &QAction::triggered, this, [this, n] { room_chosen(n); });
  }
  // popup() returns at once, so reports go on being handled while the list is open. A card that is
  // not on the screen fills its menu but does not open it.
  if (isVisible()) room_menu_->popup(room_search_->mapToGlobal(QPoint(0, room_search_->height())));
}

// The segments do not change here. They follow the mode the member reports, through update_from
// and mark_room; until then the mark beside the field is the only answer.
void TeamCard::room_chosen(const std::string& name) {
  room_search_->setText(qs(name));
  send({{"user_id", uid_}, {"room_mode", "fixed"}, {"room", name}}, room_mark_);
}

void TeamCard::room_auto() { send({{"user_id", uid_}, {"room_mode", "auto"}}, room_mark_); }

// Any mode but "fixed" lights the automatic segment. An unchanged mode returns early, which saves
// setting two style sheets with every report.
void TeamCard::mark_room(const std::string& mode) {
  if (mode == room_mode_ || !seg_auto_) return;
  room_mode_ = mode;
  auto look = [](QLabel* l, bool on) {
    l->setStyleSheet(qs("QLabel{background:" + std::string(config::col(on ? "acc_bg" : "input")) + ";color:" +
                        std::string(config::col(on ? "acc_tx" : "text2")) + ";border:1px solid " +
                        std::string(config::col("border")) + ";}"));
  };
  look(seg_auto_, mode != "fixed");
  look(seg_fixed_, mode == "fixed");
}

// Chooses the font size for the room's name from the width that is left beside the recovery text,
// and cuts the name if even the chosen size is too wide.
void TeamCard::set_room_now(const std::string& name) {
  app::Shell& w = owner_.host().shell;
  int row = room_now_->parentWidget()->width();
  // A row this narrow has not been laid out yet, so a usual width stands in until a later report.
  // From then on, with gaps of 4 and 6, a row of 204 px and a recovery text of 90 px leave 104 px
  // for the name.
  if (row < 40) row = w.px(215);
  row -= w.px(4);
  int avail = row;
  if (!rec_->text().isEmpty()) avail -= QFontMetrics(rec_->font()).horizontalAdvance(rec_->text()) + w.px(6);
  const QString t = qs(name);
  // Never below what the language can be read at: a name still too long
  // there is cut at its end, whole in its tooltip.
  auto font_at = [&](int s) {
    QFont f = w.kit().font(s, true);
    f.setPixelSize(std::max(f.pixelSize(), kit::Scale::least_px()));
    return f;
  };
  // Text advances are fractional: a name at the exact room is cut.
  auto fits = [&](int s, int room) { return std::ceil(QFontMetricsF(font_at(s)).horizontalAdvance(t)) + w.px(2) <= room; };
  auto size_in = [&](int room) { return view::team_room_now_size([&](int s) { return fits(s, room); }); };
  int size = size_in(avail);
  // A name that the recovery mark would cut takes the row, the mark goes
  // below it (the row's layout moves it when the two do not fit side by side).
  if (avail < row && !fits(size, avail)) {
    avail = row;
    size = size_in(avail);
  }
  const QFont f = font_at(size);
  const QString shown = QFontMetrics(f).elidedText(t, Qt::ElideRight, std::max(1, avail));
  // The cut text is compared too: when only the width has changed, the name and the size can stay
  // equal while more or less of the name fits.
  if (room_now_shown_ == std::make_pair(name, size) && room_now_->text() == shown) return;
  room_now_shown_ = {name, size};
  room_now_->setText(shown);
  room_now_->setToolTip(kit::plain_tip(shown == t ? QString() : t));
  room_now_->setFont(f);
  ++writes_;
}

// ---- mini graph ----

void TeamCard::draw_mini(const std::vector<double>& ser) {
  json key = view::team_mini_key(ser);
  // The ring's state is not part of this comparison: when a card turns live or the phase flips
  // without new points, blink() sets the ring in the existing picture.
  if (key == mini_key_) return;
  mini_key_ = key;
  app::Shell& w = owner_.host().shell;
  // New primitives know nothing of the blinking, so the ring takes up the shared phase at once.
  // That keeps the cards in step with each other.
  const bool ring_on = owner_.host().shared->tip_on && live_;
  mini_prims_ = view::team_mini_draw(ser, mini_w_->width(), mini_w_->height(), px_of(w), measure_of(w));
  for (auto& p : mini_prims_)
    if (p.tag == "tip_ring") p.hidden = !ring_on;
  mini_w_->update();
  ++writes_;
}

bool TeamCard::event(QEvent* e) {
  // The base class goes first, so the layout has dealt with the event before its height is asked
  // for. The height is set only when it differs; otherwise each change would request a layout,
  // which would come back here without end.
  const bool done = QFrame::event(e);
  // A grid weighs a card by its least size, which leaves out the lines its
  // texts wrap to: hold the height those lines take at the width it has,
  // again whenever its width or its lines change.
  if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)
    if (QLayout* l = layout(); l && l->hasHeightForWidth())
      if (const int h = l->totalHeightForWidth(width()); h != minimumHeight()) setMinimumHeight(h);
  return done;
}

// Touches the ring only when its state is the opposite of what is wanted, so a phase that changes
// nothing causes no repaint. The result says whether the card is live, not whether its ring is on
// just now.
bool TeamCard::blink(bool on) {
  for (auto& p : mini_prims_)
    if (p.tag == "tip_ring" && p.hidden == (on && live_)) {
      p.hidden = !(on && live_);
      mini_w_->update();
    }
  return live_;
}

// ================================================================ TeamCards

TeamCards::TeamCards(TeamCardsHost host, QWidget* cards_host) : QObject(cards_host), host_(std::move(host)) {
  // cards_of finds this object again by that name among the direct children of its parent, so a
  // new name has to be changed there as well.
  setObjectName("team_cards");
  // The cards sit in a grid of their own inside whatever layout the host has.
  rows_ = new QWidget(cards_host);
  rows_->setObjectName("team_rows");
  auto* g = new QGridLayout(rows_);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(host_.shell.px(6));
  if (!cards_host->layout()) kit::col_layout(cards_host);
  cards_host->layout()->addWidget(rows_);
  rows_->installEventFilter(this);
  host_.shared->cards = this;
}

TeamCard* TeamCards::card(const std::string& user_id) const {
  for (const auto& c : order_)
    if (c && c->user_id() == user_id) return c;
  return nullptr;
}

// Decides between new cards and an update. The signature holds each member's id, status, alive and
// leader flags in list order: a member who joins, leaves or changes place leads to a rebuild, a
// new amount alone only to update_from.
void TeamCards::fill(const json& tm) {
  if (!rows_ || !tm.is_object()) return;
  std::string cur = jx::text(tm, "sum_cur");
  // Raises a to z by hand, so the result does not depend on the locale: "usd" becomes "USD".
  // TeamGraph::feed does the same.
  for (char& c : cur)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  team_cur_ = cur;
  const json* members = jx::get(tm, "members");
  const json list = members && members->is_array() ? *members : json::array();
  json sig = json::array();
  for (const auto& m : list)
    sig.push_back(json::array({jx::text(m, "user_id"), jx::text(m, "status"), jx::flag(m, "alive"), jx::flag(m, "leader")}));
  if (!has_sig_ || sig != sig_) {
    sig_ = sig;
    has_sig_ = true;
    rebuild(list);
    return;  // the new cards were filled as they were built
  }
  for (const auto& m : list)
    if (TeamCard* c = card(jx::text(m, "user_id"))) c->update_from(m);
}

void TeamCards::rebuild(const json& members) {
  ++builds_;
  for (auto& c : order_)
    if (c) {
      // The old cards vanish at once, but their deletion waits for the event loop. One of them may
      // still be in the middle of a call, as when kick() waits for its answer and a report comes
      // in.
      c->hide();
      c->deleteLater();
    }
  order_.clear();
  // The new cards may be as many as the old ones, and reflow would then see no change and leave
  // them out of the grid; -1 equals no count.
  laid_n_ = -1;
  for (const auto& m : members) {
    if (jx::flag(m, "leader") && jx::flag(m, "me")) continue;  // the leader has no card of his own
    order_.emplace_back(new TeamCard(*this, m, host_.leader, rows_));
  }
  reflow();
}

// Spreads the cards over as many columns as the width allows, and does nothing while both that
// number and the number of cards stay the same. With 2 columns, the fourth card (index 3) goes to
// row 1, column 1.
void TeamCards::reflow() {
  if (!rows_) return;
  const int cols = view::team_cols(int(order_.size()), rows_->width(), px_of(host_.shell));
  if (cols == cols_ && int(order_.size()) == laid_n_) return;
  cols_ = cols;
  laid_n_ = int(order_.size());
  auto* g = static_cast<QGridLayout*>(rows_->layout());
  // Columns in use share the width equally; one left over from a wider layout gets no stretch, or
  // it would keep its share while empty.
  for (int c = 0; c < 6; ++c) g->setColumnStretch(c, c < cols ? 1 : 0);
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (!order_[i]) continue;
    g->removeWidget(order_[i]);
    g->addWidget(order_[i], int(i) / cols, int(i) % cols);
    // A child made after its parent was shown stays hidden until it is shown itself.
    order_[i]->show();
  }
}

// Flips the shared phase and passes it to every card, going on after the first live one. It
// returns true only while some card is live and the cards can be seen, so the caller can tell
// whether further blinking has any use.
bool TeamCards::blink() {
  host_.shared->tip_on = !host_.shared->tip_on;
  bool live = false;
  for (auto& c : order_)
    if (c && c->blink(host_.shared->tip_on)) live = true;
  return live && rows_ && rows_->isVisible();
}

// Serves two kinds of widgets: a new width of the cards' own grid may change the number of
// columns, a new width of a card's ladder the number of boxes in a row. The event is passed on
// either way.
bool TeamCards::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::Resize) {
    if (o == rows_) reflow();
    for (auto& c : order_)
      if (c && o == c->grid_) c->place_boxes(c->grid_->width());
  }
  return QObject::eventFilter(o, e);
}

// ================================================================ TeamGraph

TeamGraph::TeamGraph(const TeamCardsHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName("team_graph");
  // Lets team_graph_reset reach the graph without knowing the widget it sits in.
  host_.shared->graph = this;
  const int h = view::team_graph_height(px_of(host_.shell), QFontMetricsF(host_.shell.kit().font(config::FS_CAP)).height());
  setMinimumHeight(h);
  setFixedHeight(h);
  setCursor(Qt::ArrowCursor);
}

// Adds the state to the shared series and draws only when the series says so, so not every report
// costs a new picture.
void TeamGraph::feed(const json& tm) {
  std::string cur = jx::text(tm, "sum_cur");
  for (char& c : cur)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  cur_ = cur;
  const double now = host_.now ? host_.now() : steady_now();
  if (host_.shared->series.feed(tm, now)) draw();
}

void TeamGraph::draw() {
  // Ends the pulse of the former picture: a step already scheduled carries the old number and
  // stops in pulse_step_run. Without this, each drawing would add one more chain of timers.
  ++pulse_gen_;
  pulse_ = -1;
  ring_.reset();
  auto& series = host_.shared->series;
  const double now = host_.now ? host_.now() : steady_now();
  series.drawn(now);
  ++draws_;
  try {
    app::Shell& w = host_.shell;
    const std::string lang = w.i18n().lang();
    const std::string cur = cur_;
    view::TeamGraphIn in;
    in.ser = &series.series();
    in.window = view::team_graph_window(w.settings().doc);
    in.W = width();
    in.H = height();
    // The axis counts minutes from the start of the series: 90 seconds after t0 gives 1.5.
    in.minutes = (now - series.t0()) / 60.0;
    in.tr = &w.i18n();
    // The sign is written here and the amount passed without it, so a gain also shows its plus and
    // a loss does not get two minus signs. Zero has no sign.
    in.signed_money = [lang, cur](double v) {
      return std::string(v > 0 ? "+" : v < 0 ? "-" : "") + view::team_money(std::fabs(v), cur, lang);
    };
    in.measure = measure_of(w);
    in.cap_h = QFontMetricsF(w.kit().font(config::FS_CAP)).height();
    in.px = px_of(w);
    in.high_shape = jx::text(w.settings().doc, "pnl_high_mark", "flag");
    pic_ = in.ser->empty() ? view::TeamGraphOut{} : view::team_graph_draw(in);
    if (caption_ && !pic_.caption.empty())
      if (auto* l = qobject_cast<QLabel*>(caption_.data()); l && l->text() != qs(pic_.caption)) l->setText(qs(pic_.caption));
  } catch (...) {
    // What was drawn stays.
  }
  update();
  // The pulse needs both a live series and an end point to sit on. Its first step runs at once,
  // with the number raised above.
  if (series.live() && pic_.end) pulse_step_run(0, pulse_gen_);
}

// A picture may have been drawn before the label was handed over, so its caption is written now;
// later ones are written by draw().
void TeamGraph::set_caption(QWidget* label) {
  caption_ = label;
  if (auto* l = qobject_cast<QLabel*>(label); l && !pic_.caption.empty() && l->text() != qs(pic_.caption))
    l->setText(qs(pic_.caption));
}

// Shows one step of the ring and schedules the next, starting over after the last one. The chain
// ends when draw() has raised the number or the picture has no end point. The QPointer covers a
// graph deleted while a step is waiting.
void TeamGraph::pulse_step_run(int i, int gen) {
  if (gen != pulse_gen_ || !pic_.end) return;
  pulse_ = i;
  ring_ = view::team_pulse_ring(*pic_.end, pic_.line, i, px_of(host_.shell));
  update();
  QPointer<TeamGraph> self = this;
  host_.shell.scheduler().after(view::TEAM_PULSE_MS, this, [self, i, gen] {
    if (self) self->pulse_step_run((i + 1) % view::TEAM_PULSE_STEPS, gen);
  });
}

void TeamGraph::toggle_window() {
  auto& doc = host_.shell.settings().doc;
  doc["team_graph_all"] = !jx::flag(doc, "team_graph_all");
  // The choice already stands in the settings in memory, so if saving fails the graph still
  // switches; only the stored file lacks the change.
  try {
    host_.shell.settings().save();
  } catch (...) {
  }
  draw();
}

void TeamGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(qs(std::string(config::col("card")))));
  paint_prims(p, host_.shell, pic_.prims, ring_);
}

// The picture is computed for one width and height, so a new size needs new primitives and not
// just a repaint.
void TeamGraph::resizeEvent(QResizeEvent*) { draw(); }

void TeamGraph::mousePressEvent(QMouseEvent* e) {
  // toggle holds the upper left and lower right corners of the area that switches the window,
  // edges included. A picture without that area ignores the press.
  if (!pic_.toggle) return;
  const auto [a, b] = *pic_.toggle;
  const QPointF at = e->position();
  if (at.x() >= a.x && at.x() <= b.x && at.y() >= a.y && at.y() <= b.y) toggle_window();
}

// ================================================================ entry points

namespace team_cards_ui {

// One set of cards per host widget: it is looked up among the direct children and made only on
// request. The host widget is its parent and so deletes it. Without a host widget there is none.
TeamCards* cards_of(TeamCardsHost& host, QWidget* cards_host, bool make) {
  if (!cards_host) return nullptr;
  auto* c = cards_host->findChild<TeamCards*>("team_cards", Qt::FindDirectChildrenOnly);
  if (!c && make) c = new TeamCards(host, cards_host);
  return c;
}

// Works like cards_of, but puts the graph into the host widget's layout here, where TeamCards does
// that in its own constructor. A layout the host widget already has is used as it is.
TeamGraph* graph_of(TeamCardsHost& host, QWidget* graph_host, bool make) {
  if (!graph_host) return nullptr;
  auto* g = graph_host->findChild<TeamGraph*>("team_graph", Qt::FindDirectChildrenOnly);
  if (!g && make) {
    g = new TeamGraph(host, graph_host);
    if (!graph_host->layout()) kit::col_layout(graph_host);
    graph_host->layout()->addWidget(g);
  }
  return g;
}

}  // namespace team_cards_ui

// The entry point for each new state. Either widget may be null, and the other part is still
// filled; a state that is not an object changes nothing at all.
void fill_team_cards(TeamCardsHost& host, QWidget* graph_host, QWidget* cards_host, const json& team_state) {
  if (!team_state.is_object()) return;
  if (TeamGraph* g = graph_of(host, graph_host, true)) g->feed(team_state);
  if (TeamCards* c = cards_of(host, cards_host, true)) c->fill(team_state);
}

// Goes through the shared pointer and makes nothing: without cards it answers false.
bool team_cards_blink(TeamCardsHost& host) {
  auto* c = qobject_cast<TeamCards*>(host.shared->cards.data());
  return c && c->blink();
}

void team_graph_reset(TeamCardsHost& host) {
  // The series starts afresh even if no graph has been built yet; one that exists is drawn again
  // at once, so the old line does not stay until the next report.
  host.shared->series.reset(host.now ? host.now() : steady_now());
  if (auto* g = qobject_cast<TeamGraph*>(host.shared->graph.data())) g->draw();
}

// Does not make a graph, so the label is taken only after the first fill_team_cards for this host
// widget.
void team_graph_caption(QWidget* graph_host, QWidget* caption_label) {
  if (!graph_host) return;
  if (auto* g = graph_host->findChild<TeamGraph*>("team_graph", Qt::FindDirectChildrenOnly)) g->set_caption(caption_label);
}

}  // namespace brisquel::screens
