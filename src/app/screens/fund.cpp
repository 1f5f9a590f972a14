#include "app/screens/fund.h"

#include "app/screens/kept_frame.h"
#include "app/screens/window_money.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QFrame>
#include <QSpinBox>
#include <cmath>
#include <thread>

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "app/kit/round_widgets.h"
#include "app/shell.h"
#include "app/view/bj_view.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/sites.h"
#include "i18n/i18n.h"
#include "service/backend.h"

namespace brisquel::screens {

namespace jx = core::jsonx;
namespace fd = view::fund;

namespace {

using kit::qs;

// A spin box that writes its value with two digits (hours and minutes).
class TwoDigitSpin : public kit::ArrowSpin {
 public:
  using kit::ArrowSpin::ArrowSpin;

 protected:
  QString textFromValue(int v) const override { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
};


const char* const KIND_ON[3] = {"tp_on", "sl_on", "tr_on"};

}  // namespace

// ---------------------------------------------------------------- the panel object

FundPanel& FundPanel::of(app::Shell& w) {
  if (auto* p = w.widget().findChild<FundPanel*>(QStringLiteral("fund_panel"), Qt::FindDirectChildrenOnly)) return *p;
  return *new FundPanel(w);
}

FundPanel::FundPanel(app::Shell& w) : QObject(&w.widget()), w_(w), kept_(new KeptFrame(this)) {
  setObjectName(QStringLiteral("fund_panel"));
  money_ = window_money(w);
}

FundPanel::~FundPanel() = default;

std::string FundPanel::money(double v) { return money_->_money(v); }

double FundPanel::_ladder_amount() const {
  const config::Settings& doc = w_.settings().doc;
  // Read every second by the run tab: comparing the document costs a
  // fraction of building the plan from it twice.
  if (ladder_doc_ && *ladder_doc_ == doc) return ladder_sum_;
  double sum = 0;
  try {
    for (double a : service::Backend::planned_amounts(doc)) sum += a;
    for (double a : service::Backend::planned_ties(doc)) sum += a;
  } catch (...) {  // a plan that cannot be read is no ladder
    sum = 0;
  }
  ladder_doc_ = doc;
  ladder_sum_ = sum;
  return sum;
}

double FundPanel::_base_amount() const {
  try {
    const auto a = service::Backend::planned_amounts(w_.settings().doc);
    return a.empty() ? 0.0 : a.front();
  } catch (...) {
    return 0;
  }
}

FundPanel::Plan FundPanel::plan_on_screen() const {
  Plan plan;
  if (w_.state().state_name != "BJ_MAIN") {
    plan.base = _base_amount();
    plan.ladder = _ladder_amount();
    return plan;
  }
  static const config::Settings no_block = config::Settings::object();
  const config::Settings* block = jx::get(w_.settings().doc, "bj");
  try {
    const std::vector<double> stakes = view::bj::plan_stakes(block && block->is_object() ? *block : no_block);
    for (double a : stakes) plan.ladder += a;
    plan.base = stakes.empty() ? 0.0 : stakes.front();
  } catch (...) {  // a plan that cannot be read is no ladder
    plan = Plan{};
  }
  plan.empty_key = "bj_no_amounts";
  return plan;
}

double FundPanel::_limit_capital() const { return fd::limit_capital(cap_text_, w_.settings().doc); }

void FundPanel::apply_limits() {
  try {
    w_.backend().apply_limits(w_.settings().doc);
  } catch (...) {  // the engine keeps its limits; the settings hold the new ones
  }
}

void FundPanel::set_text(QLineEdit* e, const std::string& text) {
  if (e && e->text() != qs(text)) e->setText(qs(text));
}

void FundPanel::schedule_commit() {
  const long long gen = ++commit_gen_;
  w_.scheduler().after(800, this, [this, gen] {
    if (gen == commit_gen_) _save_fund();
  });
}

// ---------------------------------------------------------------- fields

QLineEdit* FundPanel::field(QWidget* parent, int chars, bool mono_bold, const char* fg, bool border) {
  const auto& k = w_.kit();
  auto* e = new QLineEdit(parent);
  e->setFont(mono_bold ? k.mono(config::FS_EMPH, true) : k.font(config::FS_BODY));
  e->setFrame(false);
  e->setAlignment(Qt::AlignCenter);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: %3; padding: 1px 3px; }")
                       .arg(kit::qcolor("input").name(), kit::qcolor(fg).name(),
                            border ? QStringLiteral("1px solid ") + kit::qcolor("edge").name() : QStringLiteral("none")));
  e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance(QString(chars, '0')) + w_.px(12));
  return e;
}

void FundPanel::bind_commit(QLineEdit* e) {
  connect(e, &QLineEdit::editingFinished, this, [this] {
    ++commit_gen_;  // the pending commit is this one
    _save_fund();
  });
}

void FundPanel::on_amount(int row) {
  if (!amt_[row]) return;
  auto& r = texts_.rows[row];
  r.amount = amt_[row]->text().toStdString();
  r.by_pct = false;
  const double cap = _limit_capital();
  r.pct = fd::pct_for(fd::field_num(r.amount), cap);
  set_text(pct_[row], r.pct);
  schedule_commit();
}

void FundPanel::on_pct(int row) {
  if (!pct_[row]) return;
  auto& r = texts_.rows[row];
  r.pct = pct_[row]->text().toStdString();
  r.by_pct = true;
  if (auto a = fd::amount_for(fd::field_num(r.pct), _limit_capital())) {
    r.amount = *a;
    set_text(amt_[row], r.amount);
  }
  schedule_commit();
}

QWidget* FundPanel::amt_pct_pair(QWidget* parent, int row, const char* fg) {
  const auto& k = w_.kit();
  // "amount =" and "percent %" on one line, or the percent under the
  // amount in a column too narrow for both.
  auto* box = new QWidget(parent);
  auto* flow = new fit::FlowLayout(box, 4, w_.ui_scale());
  auto* left = new QWidget(box);
  auto* l = kit::row_layout(left);
  auto* right = new QWidget(box);
  auto* r = kit::row_layout(right);
  QLineEdit* a = field(left, 8, true, fg, false);
  a->setObjectName(QStringLiteral("amt_%1").arg(row));
  a->setText(qs(texts_.rows[row].amount));
  QLineEdit* p = field(right, 6, true, fg, false);
  p->setObjectName(QStringLiteral("pct_%1").arg(row));
  p->setText(qs(texts_.rows[row].pct));
  l->addWidget(a);
  l->addSpacing(4);
  l->addWidget(k.label(left, QStringLiteral("="), k.font(config::FS_BODY), "text3"));
  r->addWidget(p);
  r->addWidget(k.label(right, QStringLiteral("%"), k.font(config::FS_BODY), "text3"));
  flow->add_group(left);
  flow->add_group(right);
  amt_[row] = a;
  pct_[row] = p;
  connect(a, &QLineEdit::textEdited, this, [this, row] { on_amount(row); });
  connect(p, &QLineEdit::textEdited, this, [this, row] { on_pct(row); });
  bind_commit(a);
  bind_commit(p);
  return box;
}

QWidget* FundPanel::amt_pct_card(QWidget* parent, int row, const char* label_key, const char* bg, const char* bd,
                                 const char* fg) {
  const auto& k = w_.kit();
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("amt_card_%1").arg(row));
  card->setStyleSheet(QStringLiteral("QFrame#amt_card_%1 { background: %2; border: 1px solid %3; }")
                          .arg(row)
                          .arg(kit::qcolor(bg).name(), kit::qcolor(bd).name()));
  // The label over the pair: half a panel is too narrow for both on one line.
  auto* l = kit::col_layout(card, QMargins(8, 4, 6, 4), 2);
  l->addWidget(k.label(card, qs(w_.i18n().t(label_key)), k.font(config::FS_BODY), fg, bg));
  l->addWidget(amt_pct_pair(card, row, fg));
  return card;
}

QWidget* FundPanel::restart_row(QWidget* parent, int kind) {
  const auto& k = w_.kit();
  // The sentence on two lines: keep going / n times · after m minutes.
  auto* block = new QWidget(parent);
  block->setObjectName(QStringLiteral("restart_%1").arg(kind));
  auto* bl = kit::col_layout(block, {}, 2);
  auto* var = new kit::BoolVar(texts_.kinds[kind].restart, block);
  connect(var, &kit::BoolVar::written, this, [this, kind](bool v) { texts_.kinds[kind].restart = v; });
  bl->addWidget(k._check_box(block, qs(w_.i18n().t("restart_row")), var, "bg", [this] { _save_fund(); }));
  // "n times" and "after m minutes" go on lines of their own when the
  // column is too narrow for the whole sentence.
  auto* row = new QWidget(block);
  // Under the check box's text, which moves with the scaled square.
  row->setContentsMargins(w_.px(24), 0, 0, 0);
  auto* flow = new fit::FlowLayout(row, 4, w_.ui_scale());
  bl->addWidget(row);
  auto* times = new QWidget(row);
  auto* l = kit::row_layout(times, {}, 4);
  auto* after = new QWidget(row);
  auto* al = kit::row_layout(after, {}, 4);
  QLineEdit* count = field(row, 3, false, "text", true);
  count->setObjectName(QStringLiteral("count_%1").arg(kind));
  count->setText(qs(texts_.kinds[kind].count));
  QLineEdit* wait = field(row, 4, false, "text", true);
  wait->setObjectName(QStringLiteral("wait_%1").arg(kind));
  wait->setText(qs(texts_.kinds[kind].wait));
  connect(count, &QLineEdit::textEdited, this, [this, kind](const QString& t) { texts_.kinds[kind].count = t.toStdString(); });
  connect(wait, &QLineEdit::textEdited, this, [this, kind](const QString& t) { texts_.kinds[kind].wait = t.toStdString(); });
  bind_commit(count);
  bind_commit(wait);
  count_[kind] = count;
  wait_[kind] = wait;
  count->setParent(times);
  wait->setParent(after);
  l->addWidget(count);
  l->addWidget(k.label(times, qs(w_.i18n().t("restart_times")), k.font(config::FS_CAP), "text3"));
  l->addWidget(k.label(times, QStringLiteral(" · "), k.font(config::FS_CAP), "text3"));
  al->addWidget(wait);
  al->addWidget(k.label(after, qs(w_.i18n().t("restart_wait_unit")), k.font(config::FS_CAP), "text3"));
  flow->add_group(times);
  flow->add_group(after);
  return block;
}

QWidget* FundPanel::time_picker(QWidget* parent, std::string* bound) {
  const auto& k = w_.kit();
  // The body of the kit's drop-down, holding two flat number boxes.
  auto* frame = new kit::RoundBox(parent, k.input_box());
  frame->setObjectName(QStringLiteral("time_picker"));
  // One sheet for both boxes: a box with a sheet of its own gets a style of
  // its own, made and matched again at every build.
  frame->inner()->setStyleSheet(kit::spin_qss(k.scale()));
  auto* l = kit::row_layout(frame->inner(), QMargins(2, 0, 2, 0), 2);
  const fd::HourMinute start = fd::picker_time(*bound);
  *bound = fd::hm_text(start);
  auto make = [&](int max, int step, int value) {
    auto* s = new TwoDigitSpin(frame->inner());
    s->setRange(0, max);
    s->setSingleStep(step);
    s->setWrapping(true);
    s->setKeyboardTracking(false);
    s->setAlignment(Qt::AlignCenter);
    s->setFont(k.font(config::FS_BODY, true));
    s->setValue(value);
    s->setFixedWidth(QFontMetrics(s->font()).horizontalAdvance(QStringLiteral("0000")) +
                    kit::spin_button_width(k.scale()) + w_.px(10));
    return s;
  };
  auto* hours = make(23, 1, start.h);
  auto* minutes = make(59, 5, start.m);
  l->addWidget(hours);
  l->addWidget(k.label(frame->inner(), QStringLiteral(":"), k.font(config::FS_BODY, true), "text2", "input"));
  l->addWidget(minutes);
  QPointer<QSpinBox> ph(hours), pm(minutes);
  auto write = [this, bound, ph, pm] {
    if (!ph || !pm) return;
    *bound = fd::hm_text({ph->value(), pm->value()});
    _save_fund();
  };
  connect(hours, &QSpinBox::valueChanged, this, write);
  connect(minutes, &QSpinBox::valueChanged, this, write);
  return frame;
}

// ---------------------------------------------------------------- building

void FundPanel::_fund_section(QWidget* parent, bool compact) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& s = w_.settings().doc;
  compact_ = compact;
  cap_text_ = fd::cap_text(s.value("capital", view::Json(0)));
  const Plan plan = plan_on_screen();
  fd::PanelTexts next = fd::panel_texts(s, plan.base, plan.ladder, _limit_capital());
  auto* pl = static_cast<QBoxLayout*>(parent->layout());
  const std::string look = compact ? compact_look() : std::string();
  if (compact && kept_shows(next, look)) {
    // Same addresses: the pickers and check boxes write into these texts.
    texts_ = std::move(next);
    built_ = true;
    pl->addSpacing(6);
    kept_->reuse(parent, true);
    pl->addSpacing(4);
    _update_fund_calc();
    _auto_read_balance();
    return;
  }
  kept_->reuse(parent, false);
  for (auto& p : amt_) p = nullptr;
  for (auto& p : pct_) p = nullptr;
  for (auto& p : count_) p = nullptr;
  for (auto& p : wait_) p = nullptr;
  record_ = nullptr;
  cap_ = nullptr;
  help_ = nullptr;
  texts_ = std::move(next);
  built_ = true;

  kit::CardOpts co;
  co.bg = "bg";
  co.line = "border";
  co.radius = 12;
  QWidget* inner = k._rcard(parent, co);
  inner->setObjectName(QStringLiteral("fund_panel_card"));
  pl->addSpacing(compact ? 6 : 10);
  pl->addWidget(kit::Kit::box_of(inner));
  pl->addSpacing(compact ? 4 : 8);
  auto* col = kit::col_layout(inner, compact ? QMargins(8, 6, 8, 6) : QMargins(10, 8, 10, 10));

  // Head: title, "Load balance", the capital field.
  // The title and the controls share a row while it is wide enough; in a
  // narrow window the controls go under the title.
  auto* head = new QWidget(inner);
  auto* flow = new fit::FlowLayout(head, 6, w_.ui_scale());
  auto* title = new QWidget(head);
  auto* tl = kit::row_layout(title);
  tl->addWidget(k._icon_label(title, "wallet", "text2", "bg", 16), 0, Qt::AlignVCenter);
  tl->addSpacing(w_.px(7));
  tl->addWidget(k.label(title, qs(tr.t("capital")), k.font(config::FS_BODY, true), "text"), 0, Qt::AlignVCenter);
  flow->add_group(title);
  auto* controls = new QWidget(head);
  auto* hl = kit::row_layout(controls);
  kit::RbtnOpts ro;
  ro.font = k.font(config::FS_BODY);
  ro.fg = "acc_tx";
  ro.padx = 8;
  ro.pady = 4;
  auto* read = k._rbtn(controls, qs(tr.t("read_bal")), [this] { _read_balance(); }, ro);
  read->setObjectName(QStringLiteral("read_bal"));
  hl->addWidget(read, 0, Qt::AlignVCenter);
  hl->addSpacing(4);
  cap_ = field(controls, 11, true, "text", true);
  cap_->setObjectName(QStringLiteral("capital_field"));
  cap_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  cap_->setText(qs(cap_text_));
  connect(cap_, &QLineEdit::textEdited, this, [this](const QString& t) { _capital_typed(t.toStdString(), false); });
  hl->addWidget(cap_, 0, Qt::AlignVCenter);
  flow->add_group(controls);
  col->addWidget(head);
  col->addSpacing(compact ? 4 : 10);

  // Take-profit and stop-loss side by side.
  col->addSpacing(compact ? 2 : 4);
  auto* grid = new QWidget(inner);
  auto* gl = kit::row_layout(grid, {}, 6);
  struct Side {
    int kind;
    const char *on_text, *off_text, *fill, *short_key, *bg, *bd, *fg;
  } sides[] = {{0, "tp_btn_off", "tp_btn_on", "green_lt", "tp_short", "ok_bg", "ok_bd", "ok_fg"},
               {1, "sl_btn_off", "sl_btn_on", "neg", "sl_short", "bad_bg", "bad_bd", "bad_fg"}};
  for (const Side& sd : sides) {
    auto* c = new QWidget(grid);
    auto* cl = kit::col_layout(c, {}, 3);
    const bool on = jx::flag(s, KIND_ON[sd.kind]);
    const int kind = sd.kind;
    auto* pill = k._pill_btn(c, qs(tr.t(on ? sd.on_text : sd.off_text)), [this, kind] { toggle(kind); }, on,
                             on ? sd.fill : "amber");
    pill->setObjectName(QStringLiteral("switch_%1").arg(kind));
    cl->addWidget(pill, 0, Qt::AlignLeft);
    if (on) {
      cl->addWidget(amt_pct_card(c, kind, sd.short_key, sd.bg, sd.bd, sd.fg));
      cl->addWidget(restart_row(c, kind));
    }
    cl->addStretch(1);
    gl->addWidget(c, 1);
  }
  col->addWidget(grid);
  col->addSpacing(compact ? 4 : 8);

  // Trailing stop.
  const bool tr_on = jx::flag(s, "tr_on");
  auto* trail = k._pill_btn(inner, qs(tr.t(tr_on ? "tr_btn_off" : "tr_btn_on")), [this] { toggle(2); }, tr_on,
                            tr_on ? "vio_fg" : "amber");
  trail->setObjectName(QStringLiteral("switch_2"));
  col->addWidget(trail, 0, Qt::AlignLeft);
  if (tr_on) {
    auto* box = new QFrame(inner);
    box->setObjectName(QStringLiteral("trail_box"));
    box->setStyleSheet(QStringLiteral("QFrame#trail_box { background: %1; border: 1px solid %2; }")
                           .arg(kit::qcolor("vio_bg").name(), kit::qcolor("vio_bd").name()));
    auto* bl = kit::col_layout(box, QMargins(8, 4, 8, 4), 2);
    const std::pair<const char*, const char*> rows[] = {{"tr_short", "tr_arm_lbl"}, {"", "tr_back_lbl"}};
    for (int i = 0; i < 2; ++i) {
      auto* r = new QWidget(box);
      auto* rl = kit::row_layout(r, {}, 4);
      QLabel* name = k.label(r, rows[i].first[0] ? qs(tr.t(rows[i].first)) : QString(), k.font(config::FS_BODY), "vio_fg", "vio_bg");
      name->setMinimumWidth(QFontMetrics(name->font()).horizontalAdvance(QString(12, '0')));
      rl->addWidget(name);
      QLabel* what = k.label(r, qs(tr.t(rows[i].second)), k.font(config::FS_CAP), "vio_fg", "vio_bg");
      what->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // Five digits wide at least, and never narrower than its longest word
      // ("発動額", "ทำงานที่"): a caption is read whole.
      what->setMinimumWidth(std::max(QFontMetrics(what->font()).horizontalAdvance(QString(5, '0')),
                                     fit::widest_word(what->font(), what->text()) + 1));
      rl->addWidget(what);
      rl->addWidget(amt_pct_pair(r, 2 + i, "vio_fg"), 1);
      bl->addWidget(r);
    }
    col->addWidget(box);
    col->addWidget(restart_row(inner, 2));
    if (!compact) {
      QLabel* help = k.label(inner, qs(tr.t("tr_help")), k.font(config::FS_CAP), "text3");
      help->setWordWrap(true);
      help->setProperty("_bq_wrap", true);
      col->addWidget(help);
    }
  }

  // The daily schedule.
  col->addSpacing(6);
  // The two groups one under the other: side by side they clip their labels.
  auto* sched = new QWidget(inner);
  auto* schl = kit::col_layout(sched, {}, 4);
  auto& sc = *texts_.schedule;
  // Each group is its check box and its pickers, the pickers under the box
  // when the row is too narrow for both.
  auto group = [&](bool* flag, const char* key) {
    auto* g = new QWidget(sched);
    auto* flow = new fit::FlowLayout(g, 4, w_.ui_scale());
    auto* var = new kit::BoolVar(*flag, g);
    connect(var, &kit::BoolVar::written, this, [flag](bool v) { *flag = v; });
    QWidget* box = k._check_box(g, qs(tr.t(key)), var, "bg", [this] { _save_fund(); });
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    flow->add_group(box);
    auto* pickers = new QWidget(g);
    auto* pl = kit::row_layout(pickers, {}, 4);
    flow->add_group(pickers);
    schl->addWidget(g);
    return std::make_pair(pickers, pl);
  };
  auto [start_w, start] = group(&sc.start_on, "sched_start_chk");
  start->addWidget(time_picker(start_w, &sc.start));
  auto [rest_w, rest] = group(&sc.off_on, "sched_off_chk");
  rest->addWidget(time_picker(rest_w, &sc.off_from));
  rest->addWidget(k.label(rest_w, QStringLiteral("~"), k.font(config::FS_CAP), "text3"));
  rest->addWidget(time_picker(rest_w, &sc.off_to));
  col->addWidget(sched);
  if (!compact) {
    QLabel* help = k.label(inner, qs(tr.t("sched_help")), k.font(config::FS_CAP), "text3");
    help->setWordWrap(true);
    help->setProperty("_bq_wrap", true);
    col->addWidget(help);
  }

  if (!jx::flag(s, "tp_on") && !jx::flag(s, "sl_on") && !tr_on) {
    QLabel* off = k.label(inner, qs(tr.t("limit_both_off")), k.font(config::FS_CAP), "amber");
    off->setObjectName(QStringLiteral("limit_both_off"));
    off->setWordWrap(true);
    off->setProperty("_bq_wrap", true);
    col->addWidget(off);
  }

  help_ = k.label(inner, {}, k.font(config::FS_CAP), "text_dim");
  help_->setObjectName(QStringLiteral("fund_help"));
  help_->setWordWrap(true);
  help_->setProperty("_bq_wrap", true);
  col->addWidget(help_);

  if (!compact) {
    if (jx::flag(s, "tp_on") || jx::flag(s, "sl_on")) {
      QLabel* hint = k.label(inner, qs(tr.t("sl_restart_hint")), k.font(config::FS_CAP), "text_dim");
      hint->setWordWrap(true);
      hint->setProperty("_bq_wrap", true);
      col->addWidget(hint);
    }
    col->addSpacing(8);
    auto* line = new QFrame(inner);
    line->setFixedHeight(1);
    kit::set_bg(line, "border2");
    col->addWidget(line);
    col->addSpacing(6);
    auto* rec = new QWidget(inner);
    auto* rl = kit::row_layout(rec);
    record_ = k.label(rec, {}, k.font(config::FS_BODY), "text2");
    record_->setObjectName(QStringLiteral("record"));
    rl->addWidget(record_, 1);
    kit::RbtnOpts ro2;
    ro2.font = k.font(config::FS_BODY);
    ro2.fg = "warn_fg";
    ro2.padx = 10;
    ro2.pady = 4;
    auto* reset = k._rbtn(rec, qs(tr.t("reset_record")), [this] { _do_profit_reset(); }, ro2);
    reset->setObjectName(QStringLiteral("reset_record"));
    rl->addWidget(reset);
    col->addWidget(rec);
    _refresh_profit_disp();
  }

  if (compact) {
    kept_->keep(kit::Kit::box_of(inner));
    kept_look_ = look;
  }
  _update_fund_calc();
  _auto_read_balance();
}

std::string FundPanel::compact_look() const {
  const auto& k = w_.kit();
  const auto& s = w_.settings().doc;
  std::string look = look_key(w_.ui_scale(), {k.font(config::FS_BODY), k.font(config::FS_BODY, true), k.font(config::FS_CAP),
                                              k.mono(config::FS_EMPH, true)});
  look += '\x1f' + w_.i18n().lang() + '\x1f';
  for (const char* on : KIND_ON) look += jx::flag(s, on) ? '1' : '0';
  return look;
}

bool FundPanel::kept_shows(const fd::PanelTexts& next, const std::string& look) const {
  const QWidget* f = kept_->frame();
  // Its fields are this panel's last ones (nothing built another since).
  if (!f || look != kept_look_ || !cap_ || !f->isAncestorOf(cap_) || cap_->text() != qs(cap_text_)) return false;
  for (std::size_t i = 0; i < next.rows.size(); ++i) {
    if (bool(amt_[i]) != bool(pct_[i])) return false;
    if (amt_[i] && (amt_[i]->text() != qs(next.rows[i].amount) || pct_[i]->text() != qs(next.rows[i].pct))) return false;
  }
  for (std::size_t i = 0; i < next.kinds.size(); ++i) {
    if (bool(count_[i]) != bool(wait_[i])) return false;
    if (!count_[i]) continue;
    // The check box writes its state into texts_.
    if (next.kinds[i].restart != texts_.kinds[i].restart || count_[i]->text() != qs(next.kinds[i].count) ||
        wait_[i]->text() != qs(next.kinds[i].wait))
      return false;
  }
  // The pickers and their check boxes write theirs there too.
  const auto& a = next.schedule;
  const auto& b = texts_.schedule;
  return a && b && a->start_on == b->start_on && a->off_on == b->off_on && a->start == b->start &&
         a->off_from == b->off_from && a->off_to == b->off_to;
}

// ---------------------------------------------------------------- capital

void FundPanel::_capital_typed(const std::string& text, bool by_program) {
  auto& s = w_.settings().doc;
  cap_text_ = text;
  const fd::CapitalEdit e = fd::capital_typed(text, jx::num(s, "capital", 0), by_program);
  if (!e.number) return;
  if (e.store) {
    s["capital"] = e.value;
    s["capital_manual"] = true;
    w_.settings().save();
  }
  _refresh_limit_pcts();
  apply_limits();
  _update_fund_calc();
}

void FundPanel::_refresh_limit_pcts() {
  std::array<fd::RowTexts, 4> rows = texts_.rows;
  for (int i = 0; i < 4; ++i) rows[i].linked = amt_[i] && pct_[i];
  const fd::Rederived r = fd::refresh_limit_pcts(rows, _limit_capital());
  for (int i = 0; i < 4; ++i) {
    texts_.rows[i].amount = rows[i].amount;
    texts_.rows[i].pct = rows[i].pct;
    set_text(amt_[i], rows[i].amount);
    set_text(pct_[i], rows[i].pct);
  }
  for (const auto& [key, value] : r.store) w_.settings().doc[key] = core::round2(value);
  if (r.amount_changed) {
    w_.settings().save();
    apply_limits();
  }
  if (r.texts_changed) schedule_commit();
}

void FundPanel::_set_capital(double amount) {
  w_.settings().doc["capital"] = amount;
  w_.settings().save();
  if (!built_) return;
  try {
    const std::string text = fd::cap_text(view::Json(amount));
    set_text(cap_, text);
    _capital_typed(text, true);
  } catch (...) {  // the stored capital holds; the field shows it at the next build
  }
  _update_fund_calc();
}

void FundPanel::_auto_capital_tick() {
  if (w_.state().state_name != "MAIN") return;
  auto& s = w_.settings().doc;
  if (jx::flag(s, "capital_manual")) return;
  fd::FollowIn in;
  in.run_state = w_.state().run_state;
  in.capital = jx::num(s, "capital", 0);
  in.run_tab_shown = w_.state().tab == "run";
  try {
    if (in.run_state == "RUNNING") in.engine_start = w_.backend().engine_start_balance();
    else in.live = w_.backend().live_balance();
  } catch (...) {  // no reading this second
    return;
  }
  const fd::FollowOut out = fd::capital_follow(in);
  if (out.kind == fd::FollowOut::Kind::set_capital) {
    _set_capital(out.value);
  } else if (out.kind == fd::FollowOut::Kind::store) {
    s["capital"] = out.value;
    w_.settings().save();
    if (built_) {
      const std::string text = fd::cap_text(view::Json(out.value));
      set_text(cap_, text);
      _capital_typed(text, true);
    }
    if (out.redraw) w_.render();
  }
}

void FundPanel::read_balance_async(std::function<void(double)> done) {
  if (bal_busy_) return;
  bal_busy_ = true;
  // The read may touch the page: a worker; the answer is dropped when the panel is gone.
  QPointer<FundPanel> self(this);
  std::shared_ptr<core::UiDispatcher> post = w_.ui_dispatcher();
  service::BackendApi* backend = &w_.backend();
  bal_worker_ = std::jthread([self, post, backend, done = std::move(done)] {
    double bal = 0;
    try {
      bal = backend->get_balance();
    } catch (...) {  // no balance this time
    }
    if (!std::isfinite(bal)) bal = 0;
    post->post([self, bal, done] {
      if (!self) return;
      self->bal_busy_ = false;
      done(bal);
    });
  });
}

void FundPanel::_auto_read_balance() {
  if (jx::flag(w_.settings().doc, "capital_manual") || w_.state().run_state == "RUNNING") return;
  read_balance_async([this](double bal) {
    if (bal != 0 && std::abs(bal - jx::num(w_.settings().doc, "capital", 0)) > 1e-9) _set_capital(bal);
  });
}

void FundPanel::_read_balance() {
  QPointer<QWidget> button;
  if (cap_ && cap_->parentWidget()) button = cap_->parentWidget()->findChild<QWidget*>(QStringLiteral("read_bal"));
  if (bal_busy_) return;
  if (button) button->setEnabled(false);
  read_balance_async([this, button](double bal) {
    if (button) button->setEnabled(true);
    if (bal == 0) {
      if (help_) help_->setText(qs(w_.i18n().t("read_first")));
      return;
    }
    w_.settings().doc["capital_manual"] = false;
    _set_capital(bal);
  });
}

// ---------------------------------------------------------------- commit and switches

void FundPanel::_save_fund() {
  if (!built_) return;
  fd::write_fund(w_.settings().doc, texts_);
  w_.settings().save();
  apply_limits();
  _update_fund_calc();
}

void FundPanel::toggle(int kind) {
  auto& s = w_.settings().doc;
  const bool now_on = !jx::flag(s, KIND_ON[kind]);
  // Switched on, the amounts shown are the ones in force.
  if (now_on) _save_fund();
  s[KIND_ON[kind]] = now_on;
  _commit_limits();
}

void FundPanel::_commit_limits() {
  w_.settings().save();
  apply_limits();
  w_.render();
}

// ---------------------------------------------------------------- texts

void FundPanel::_update_fund_calc() {
  if (!help_) return;
  try {
    fd::HelpIn in;
    const Plan plan = plan_on_screen();
    in.ladder = plan.ladder;
    in.base = plan.base;
    in.empty_key = plan.empty_key;
    for (int k = 0; k < 3; ++k) in.on[k] = jx::flag(w_.settings().doc, KIND_ON[k]);
    in.kinds = texts_.kinds;
    in.sl_amount = texts_.rows[1].amount;
    help_->setText(qs(fd::fund_help(w_.i18n(), [this](double v) { return money(v); }, in)));
  } catch (...) {  // the help keeps its last text
  }
}

void FundPanel::_refresh_profit_disp() {
  if (!record_) return;
  try {
    const service::RunStatus st = w_.backend().status();
    const fd::RecordMark shown = fd::record_since(st.count, st.pnl, record_mark_);
    record_->setText(qs(fd::profit_text(w_.i18n(), [this](double v) { return money(v); }, shown.count, shown.pnl)));
  } catch (...) {
  }
}

void FundPanel::_do_profit_reset() {
  try {
    w_.backend().reset_profit();
    const service::RunStatus st = w_.backend().status();
    record_mark_ = {st.count, st.pnl};
  } catch (...) {
  }
  _refresh_profit_disp();
}

// ---------------------------------------------------------------- recovery and bust stop

void FundPanel::_recovery_box(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& s = w_.settings().doc;
  const bool on = jx::flag(s, "recovery_on");
  kit::CardOpts co;
  co.radius = 12;
  QWidget* inner = k._rcard(parent, co);
  inner->setObjectName(QStringLiteral("recovery_box"));
  auto* pl = static_cast<QBoxLayout*>(parent->layout());
  pl->addSpacing(2);
  pl->addWidget(kit::Kit::box_of(inner));
  pl->addSpacing(4);
  auto* col = kit::col_layout(inner);

  auto* top = new QWidget(inner);
  auto* tl = kit::row_layout(top, QMargins(10, 8, 10, 4), 14);
  auto* checks = new QWidget(top);
  auto* cl = kit::col_layout(checks, {}, 2);
  const double sc = w_.ui_scale();
  // BigCheck flips itself, then runs its command: the commands read the new state.
  auto rec_ptr = std::make_shared<QPointer<fit::BigCheck>>();
  auto also_ptr = std::make_shared<QPointer<fit::BigCheck>>();
  auto* rec = new fit::BigCheck(
      checks, qs(tr.t("recovery_on")), on,
      [this, rec_ptr] {
        if (!*rec_ptr) return;
        auto& st = w_.settings().doc;
        const bool now = (*rec_ptr)->checked();
        st["recovery_on"] = now;
        if (!now) st["recovery_also_profit"] = false;
        w_.settings().save();
        w_.render();
      },
      true, 15, kit::qcolor(on ? "amber" : "text").name(), true, sc);
  rec->setObjectName(QStringLiteral("recovery_on"));
  *rec_ptr = rec;
  auto* also = new fit::BigCheck(
      checks, qs(tr.t("recovery_also_profit")), on && jx::flag(s, "recovery_also_profit"),
      [this, also_ptr] {
        if (!*also_ptr) return;
        w_.settings().doc["recovery_also_profit"] = (*also_ptr)->checked();
        w_.settings().save();
      },
      on, 13, kit::qcolor(on ? "text2" : "text3").name(), false, sc);
  also->setObjectName(QStringLiteral("recovery_also_profit"));
  *also_ptr = also;
  cl->addWidget(rec);
  cl->addWidget(also);
  tl->addWidget(checks, 1);

  auto* pill = new QFrame(top);
  pill->setObjectName(QStringLiteral("mult_pill"));
  pill->setStyleSheet(QStringLiteral("QFrame#mult_pill { background: %1; border: 1px solid %2; }")
                          .arg(kit::qcolor("input").name(), kit::qcolor(on ? "amber" : "border").name()));
  auto* ml = kit::col_layout(pill, QMargins(6, 3, 6, 3), 3);
  QLabel* caption = k.label(pill, qs(tr.t("recovery_mult")), k.font(config::FS_CAP), on ? "amber" : "text3", "input");
  caption->setAlignment(Qt::AlignCenter);
  ml->addWidget(caption);
  auto* fr = new QWidget(pill);
  kit::set_bg(fr, "input");
  auto* fl = kit::row_layout(fr, {}, 2);
  rec_mult_ = field(fr, 3, true, "text", false);
  rec_mult_->setObjectName(QStringLiteral("recovery_mult"));
  rec_mult_->setText(qs(fd::g_text(fd::stored_recovery_mult(s))));
  fl->addWidget(rec_mult_);
  fl->addWidget(k.label(fr, QStringLiteral("×"), k.font(config::FS_EMPH, true), on ? "amber" : "text3", "input"));
  ml->addWidget(fr, 0, Qt::AlignCenter);
  tl->addWidget(pill, 0, Qt::AlignTop);
  col->addWidget(top);

  rec_info_ = k.label(inner, {}, k.font(config::FS_CAP), "text3", "card");
  rec_info_->setObjectName(QStringLiteral("recovery_info"));
  rec_info_->setWordWrap(true);
  rec_info_->setProperty("_bq_wrap", true);
  rec_info_->setContentsMargins(10, 0, 10, 8);
  col->addWidget(rec_info_);
  _recovery_info_refresh();

  connect(rec_mult_, &QLineEdit::textEdited, this, [this] { rec_mult_edit(false); });
  connect(rec_mult_, &QLineEdit::returnPressed, this, [this] { w_.widget().setFocus(); });
  connect(rec_mult_, &QLineEdit::editingFinished, this, [this] { rec_mult_edit(true); });
}

void FundPanel::rec_mult_edit(bool now) {
  if (!rec_mult_) return;
  const auto v = fd::recovery_mult_of(rec_mult_->text().toStdString());
  if (!v) return;  // not a number of at least 1: nothing changes
  w_.settings().doc["recovery_mult"] = *v;
  const long long gen = ++rec_gen_;
  if (now) {
    w_.settings().save();
  } else {
    w_.scheduler().after(500, this, [this, gen] {
      if (gen == rec_gen_) w_.settings().save();
    });
  }
  _recovery_info_refresh();
}

void FundPanel::_recovery_info_refresh() {
  if (!rec_info_) return;
  try {
    const auto line = fd::recovery_info(w_.i18n(), [this](double v) { return money(v); }, plan_on_screen().ladder,
                                        jx::flag(w_.settings().doc, "recovery_on"), fd::stored_recovery_mult(w_.settings().doc));
    rec_info_->setText(qs(line.text));
    kit::set_fg(rec_info_, line.colour);
  } catch (...) {  // the line keeps its last text
  }
}

void FundPanel::_bust_stop_box(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  kit::CardOpts co;
  co.radius = 12;
  QWidget* inner = k._rcard(parent, co);
  inner->setObjectName(QStringLiteral("bust_stop_box"));
  auto* pl = static_cast<QBoxLayout*>(parent->layout());
  pl->addSpacing(2);
  pl->addWidget(kit::Kit::box_of(inner));
  pl->addSpacing(4);
  auto* col = kit::col_layout(inner, QMargins(10, 8, 10, 8), 2);
  auto ptr = std::make_shared<QPointer<fit::BigCheck>>();
  auto* check = new fit::BigCheck(
      inner, qs(tr.t("bust_stop_on")), jx::flag(w_.settings().doc, "bust_stop"),
      [this, ptr] {
        if (!*ptr) return;
        w_.settings().doc["bust_stop"] = (*ptr)->checked();
        w_.settings().save();
      },
      true, 15, kit::qcolor("text").name(), true, w_.ui_scale());
  check->setObjectName(QStringLiteral("bust_stop_on"));
  *ptr = check;
  col->addWidget(check);
  QLabel* help = k.label(inner, qs(tr.t("bust_stop_help")), k.font(config::FS_CAP), "text3", "card");
  help->setWordWrap(true);
  help->setProperty("_bq_wrap", true);
  col->addWidget(help);
}

void install_fund(app::Shell& w) {
  FundPanel& panel = FundPanel::of(w);
  QPointer<FundPanel> p(&panel);
  // The capital follow runs at the end of every tick.
  auto before = w.hooks().tick_hook;
  w.hooks().tick_hook = [before, p] {
    if (before) before();
    if (p) p->_auto_capital_tick();
  };
}

}  // namespace brisquel::screens
