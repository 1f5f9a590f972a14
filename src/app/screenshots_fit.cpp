/*
 * Fills a column with samples of the fitting layouts and text helpers, each under a caption that
 * tells what should be seen. The same content is placed in boxes of several fixed widths, so one
 * sheet shows how a layout reacts to lack of room. Samples take their words from the translations,
 * so the lengths being fitted change with the language. The last block builds a ladder text, picks
 * a font size for it and then sizes the editor from that font, in that order.
 */
#include "app/screenshots_fit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "app/view/money.h"
#include "app/view/summaries.h"
#include "core/config.h"
#include "i18n/i18n.h"

namespace brisquel::sheets {

// Named, not anonymous: the screenshot files compile in one batch and
// share helper and table names.
namespace fit_sheet {

// The column must already have a layout, since it is used without a check; the column owns the
// label. The same holds for box().
QLabel* caption(const kit::Kit& kit, QWidget* col, const QString& text) {
  QLabel* l = kit.label(col, text, kit.mono(config::FS_CAP), "text3");
  col->layout()->addWidget(l);
  return l;
}

QWidget* box(QWidget* col, int width) {
  auto* w = new QWidget(col);
  // The fixed width keeps the column from stretching the box, which would hide the wrapping the
  // sample is there to show.
  w->setFixedWidth(width);
  col->layout()->addWidget(w);
  return w;
}

// The formatter holds a pointer to the local settings, so it is used up within this call and just
// the finished text leaves. The language is passed in and not read from the sheet, which lets one
// line mix languages.
std::string money_of(const std::string& code, const std::string& lang, double v) {
  config::Settings s = {{"currency", code}};
  view::MoneyText money({{}, {}, [lang] { return lang; }, &s, {}});
  return money._money(v);
}

}  // namespace fit_sheet

void fitting(const kit::Kit& kit, QWidget* col, const i18n::I18n& tr, const std::string& lang) {
  using namespace fit_sheet;
  // FlowLayout, PairLayout and BigCheck get plain sizes and this factor, while box widths are
  // already scaled by kit.px().
  const double scale = kit.scale().factor();
  const QFont body = kit.font(config::FS_BODY);

  caption(kit, col, "FlowLayout: groups, a kept pair, a tail at the right");
  {
    QWidget* b = box(col, kit.px(420));
    auto* flow = new fit::FlowLayout(b, 8, scale);
    for (const char* key : {"tp_short", "sl_short", "tr_short", "rule_label", "betmode_hunt", "betmode_always"})
      flow->add_group(kit.label(b, QString::fromStdString(tr.t(key)), body, "text", "card"));
    flow->add_pair(kit.label(b, QString::fromStdString(tr.t("betmode_title")) + ":", body, "text2"),
                   kit.label(b, QString::fromStdString(tr.t("betmode_mixed")), kit.font(config::FS_BODY, true), "acc_tx"));
    flow->set_tail(kit._rbtn(b, QString::fromStdString(tr.t("tie_word"))));
  }

  caption(kit, col, "PairLayout: one line; two lines with the right group below");
  for (int width : {460, 230}) {
    QWidget* b = box(col, kit.px(width));
    QLabel* left = kit.label(b, QString::fromStdString(tr.t("limit_stop_note")), body, "text");
    auto* right = new QWidget(b);
    auto* rl = new QHBoxLayout(right);
    // Default margins would add to the right group's width and so shift the point at which the
    // pair needs two lines.
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(4);
    QLabel* value = kit.label(right, "$1,234.50", kit.font(config::FS_BODY, true), "green_lt");
    rl->addWidget(value);
    rl->addWidget(kit._rbtn(right, QString::fromStdString(tr.t("tp_short"))));
    fit::PairOpts o;
    o.scale = scale;
    // Just the left text is listed for wrapping; the amount and its button are not.
    o.wrap = {left};
    new fit::PairLayout(b, left, right, o);
  }

  caption(kit, col, "ButtonRowLayout: wide; wrapped at words; shrunk");
  for (int width : {460, 260, 120}) {
    QWidget* b = box(col, kit.px(width));
    auto* row = new fit::ButtonRowLayout(b, 6, kit.px(6));
    for (const char* key : {"tp_short", "sl_short", "tr_short", "limit_stop_note"}) {
      kit::RbtnOpts opts;
      opts.kind = "light";
      // The empty click handler is there because the options come after it in the argument list.
      row->add_button(kit._rbtn(b, QString::fromStdString(tr.t(key)), [] {}, opts));
    }
  }

  caption(kit, col, "BigCheck: on / off / disabled");
  {
    auto* on = new fit::BigCheck(col, QString::fromStdString(tr.t("recovery_armed_neg")), true, {}, true, 15, {}, false,
                                 scale);
    auto* off = new fit::BigCheck(col, QString::fromStdString(tr.t("limit_stop_note")), false, {}, true, 15, {}, false,
                                  scale);
    // Stays checked while disabled, so it can be compared with the first box, which has the same
    // value.
    auto* dis = new fit::BigCheck(col, QString::fromStdString(tr.t("sl_short")), true, {}, false, 15, {}, true, scale);
    for (QWidget* w : {static_cast<QWidget*>(on), static_cast<QWidget*>(off), static_cast<QWidget*>(dis)})
      col->layout()->addWidget(w);
  }

  caption(kit, col, "Money: USD, KRW (ko), KRW (en), BTC");
  {
    // The won amounts name their language, while dollars and bitcoin follow the sheet's language.
    std::string line = money_of("USD", lang, 1234.5) + "   " + money_of("KRW", "ko", 10000) + "   " +
                       money_of("KRW", "en", 1234.5) + "   " + money_of("BTC", lang, 0.00012345);
    col->layout()->addWidget(kit.label(col, QString::fromStdString(line), kit.font(config::FS_BODY, true), "text"));
  }

  caption(kit, col, "Ladder with ties, step 3 marked");
  {
    // Left empty, so the dollar sign comes from the casino callback below.
    config::Settings settings = config::Settings::object();
    view::MoneyText money({[] { return view::MoneyText::Casino{"$", "", ""}; }, {}, [lang] { return lang; }, &settings, {}});
    view::NoMethods model;  // only the ladder and the amounts matter
    view::Summaries sum(tr, money, settings, model);
    auto* ladder = new QPlainTextEdit(col);
    ladder->setFrameStyle(0);
    ladder->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; }")
                              .arg(QString::fromUtf8(std::string(config::col("card")).c_str()),
                                   QString::fromUtf8(std::string(config::col("text")).c_str())));
    // With no wrapping and no scroll bars, whatever exceeds the editor is cut off, so the font
    // size and the height computed below must make the text fit.
    ladder->setLineWrapMode(QPlainTextEdit::NoWrap);
    ladder->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ladder->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ladder->setFixedWidth(kit.px(468));
    QFont mono = kit.mono(config::FS_BODY, true);
    fit::FontCache cache;
    // Each amount is ten times its multiple, up to 320 for 32. The step 3 is given again to
    // _set_ladder, and the two must agree for text and highlight to match.
    auto [text, ties] = sum._amount_lines({10, 20, 40, 80, 160, 320}, {1, 2, 4, 8, 16, 32}, 3, 44);
    view::MonoFit fitter(fit::mono_measure(cache, kit::mono_font()));
    // Fits to the same 468 as the editor's fixed width; change both together.
    mono.setPointSize(fitter.fit(text, kit.px(468), 11));
    ladder->setFont(mono);
    QTextCharFormat cur;
    cur.setBackground(QColor(QString::fromUtf8(std::string(config::col("amber")).c_str())));
    cur.setForeground(QColor(QString::fromUtf8(std::string(config::col("ink")).c_str())));
    fit::_set_ladder(ladder, QString::fromStdString(text), sum.ladder_meta(), 3, cur);
    // Without ladder data the height falls back to one line. It is measured after the point size
    // is set: a line spacing of 20 and 6 rows would give 132.
    int lines = sum.ladder_meta() ? sum.ladder_meta()->rows : 1;
    ladder->setFixedHeight(QFontMetrics(mono).lineSpacing() * lines + 12);
    col->layout()->addWidget(ladder);
  }
}

}  // namespace brisquel::sheets
