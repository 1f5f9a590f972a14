// Renders every state of the window's screens, and sheets of the widget
// kit's buttons, cards, notices and fitting, to PNG files for people to
// look at:
//   brisquel_screenshots [folder] [part ...]   (default build/screenshots; every part)
// Parts: kit, shell, tabs, login, fund, run, bj, team, team_cards. Each
// picture is `<state>-<lang>-<scale>.png`, or `…-<scale>-sys<system>.png`
// for a system display scale on a 1366x768 screen. Environment, to pick fewer:
//   BRISQUEL_SHOT_LANGS    languages ("ja,ru,el"; default all twelve)
//   BRISQUEL_SHOT_SCALES   the program's scales (default the menu's, 60 to 125)
//   BRISQUEL_SHOT_SYSTEM   system display scales ("150"; default 125,150; "none")
//   BRISQUEL_SHOT_SYSTEM_AT the program's scales for those (default 100)
//   BRISQUEL_SHOT_JOBS     programs rendering side by side (default one per CPU it may use)
// Runs without a display: the offscreen platform is chosen when none is set.

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "app/kit/kit.h"
#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/error_hook.h"
#include "app/offline_backend.h"
#include "app/screens/bet_tab.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "app/screenshots_fit.h"
#include "app/screenshots_states.h"
#include "app/screenshots_team_cards.h"
#include "app/window_rules.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "i18n/i18n.h"

using namespace brisquel;
using namespace brisquel::kit;
namespace fs = std::filesystem;

namespace {

// Sample texts per language: the sheet shows how each script sets in the
// kit's fonts and sizes.
struct Texts {
  // The samples are filled in by position, so a new or moved field has to change here, in
  // catalogue_texts and in every language of the table below.
  QString start, stop, pause, cancel, save, more, title, sub, warn, long_text, menu1, menu2, check, stat1, stat2;
};
// A language without sample texts of its own shows catalogue texts of about
// the same lengths.
Texts catalogue_texts(const i18n::I18n& tr) {
  // Every key is looked up with the same two values, so a text with a `want` or `max` placeholder
  // shows a number in its place.
  auto t = [&tr](const char* key) { return QString::fromStdString(tr.t(key, {{"want", 60}, {"max", 70}})); };
  return {t("start"),     t("stop"),          t("pause"),     t("dlg_no"),   t("save_btn"),
          t("history"),   t("tg_title"),      t("recovery_title"), t("bj_bust_stop"), t("room_auto_hint"),
          t("site_lbl"),  t("tab_settings"),  t("bj_bust_stop"), t("tab_fund"), t("pnl_graph")};
}

const std::map<std::string, Texts>& texts() {
  // Built on first use and kept for the whole run. A language absent here is not an error:
  // kit_sheet falls back to catalogue_texts.
  static const std::map<std::string, Texts> t{
      {"ko", {"시작", "중지", "일시정지", "취소", "저장", "더 보기", "텔레그램 고객센터", "문의는 언제든지 환영합니다",
              "자본금이 손절 금액보다 적습니다", "베팅 금액이 테이블 최소 베팅보다 작으면 다른 테이블로 이동합니다",
              "스테이크", "개인 설정", "손절 시 자동 재시작", "수익", "베팅 수"}},
      {"en", {"Start", "Stop", "Pause", "Cancel", "Save", "More", "Telegram support", "Questions are always welcome",
              "Capital is below the stop-loss amount", "When a stake is below the table minimum the bot moves to another table",
              "Stake", "Own settings", "Restart after stop-loss", "Profit", "Bets"}},
      {"ja", {"開始", "停止", "一時停止", "キャンセル", "保存", "もっと見る", "テレグラムサポート", "お問い合わせはいつでもどうぞ",
              "資金がストップロス額を下回っています", "ベット額がテーブルの最小ベットより小さい場合は別のテーブルへ移動します",
              "ステーク", "個別設定", "ストップロス後に再開", "収益", "ベット数"}},
      {"th", {"เริ่ม", "หยุด", "พัก", "ยกเลิก", "บันทึก", "เพิ่มเติม", "ฝ่ายสนับสนุนเทเลแกรม", "ยินดีตอบทุกคำถาม",
              "ทุนต่ำกว่ายอดตัดขาดทุน", "เมื่อเดิมพันต่ำกว่าขั้นต่ำของโต๊ะ บอทจะย้ายไปโต๊ะอื่น", "สเตค", "ตั้งค่าเอง",
              "เริ่มใหม่หลังตัดขาดทุน", "กำไร", "จำนวนเดิมพัน"}},
      {"ru", {"Старт", "Стоп", "Пауза", "Отмена", "Сохранить", "Ещё", "Поддержка в Telegram", "Вопросы принимаются всегда",
              "Капитал меньше суммы стоп-лосса", "Если ставка меньше минимума стола, бот переходит за другой стол",
              "Ставка", "Свои настройки", "Перезапуск после стоп-лосса", "Прибыль", "Ставки"}},
  };
  return t;
}

// Adds itself to the parent's layout, which must exist already. Its own layout is always a
// QHBoxLayout, and the static_casts at the callers rely on that. The gap is in plain pixels, not
// scaled.
QWidget* row(QWidget* parent, int gap = 6) {
  auto* w = new QWidget(parent);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
  parent->layout()->addWidget(w);
  return w;
}

QLabel* caption(const Kit& kit, QWidget* parent, const QString& text) {
  QLabel* l = kit.label(parent, text, kit.mono(config::FS_CAP), "text3");
  parent->layout()->addWidget(l);
  return l;
}

// Unlike row(), this does not place itself in the parent; the caller does, which lets kit_sheet
// align the columns to the top. The width arrives already scaled.
QWidget* column(QWidget* parent, int width) {
  auto* w = new QWidget(parent);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(6);
  w->setFixedWidth(width);
  return w;
}

// One button per state into row r: normal, hover, pressed, then disabled.
void state_row(const Kit& kit, QWidget* r, const QString& text, RbtnOpts o, int states) {
  for (int state = 0; state < states; ++state) {
    // Only index 3 is disabled, so a caller passing 3 gets the first three states and no disabled
    // one. The options are a copy, so the caller's own stay unchanged.
    o.disabled = state == 3;
    RoundButton* b = kit._rbtn(r, text, [] {}, o);
    // Hover and press are forced on the widget, as no mouse takes part; setDown changes the look
    // without running the click action.
    if (state == 1) b->set_hovered(true);
    if (state == 2) b->setDown(true);
    r->layout()->addWidget(b);
  }
}

void buttons(const Kit& kit, QWidget* col, const Texts& tx) {
  caption(kit, col, "_rbtn: kind × normal / hover / pressed / disabled");
  for (const char* kind : {"primary", "danger", "ghost", "light", "player", "banker", "warn", "off", "unknown"}) {
    QWidget* r = row(col);
    QLabel* name = kit.label(r, kind, kit.mono(config::FS_CAP), "text2");
    name->setFixedWidth(kit.px(70));
    r->layout()->addWidget(name);
    RbtnOpts o;
    o.kind = kind;
    state_row(kit, r, tx.start, o, 4);
    // The stretch takes up the spare width so that the buttons keep their own size at the left.
    static_cast<QHBoxLayout*>(r->layout())->addStretch(1);
  }
  caption(kit, col, "_rbtn primary with a glow band: normal / hover / pressed");
  {
    QWidget* r = row(col);
    RbtnOpts o;
    o.kind = "primary";
    o.glow_b = kit.px(9);
    state_row(kit, r, tx.save, o, 3);
    static_cast<QHBoxLayout*>(r->layout())->addStretch(1);
  }
  caption(kit, col, "_big_btn blue / red, side by side; off; a long label wraps");
  {
    QWidget* r = kit._btn_row(col);
    kit._in_row(kit._big_btn(r, tx.start, "blue", [] {}), true);
    kit._in_row(kit._big_btn(r, tx.stop, "red", [] {}), false);
    kit._big_btn(col, tx.pause, "off");
    QWidget* narrow = new QWidget(col);
    // A fixed width much smaller than the long text needs, so that the label has to break into
    // lines.
    narrow->setFixedWidth(kit.px(170));
    kit._big_btn(narrow, tx.long_text, "green", [] {});
    col->layout()->addWidget(narrow);
  }
  caption(kit, col, "_seg_btn active / plain / plain hover / off");
  {
    QWidget* r = row(col, 0);
    kit._seg_btn(r, tx.menu1, [] {}, true);
    kit._seg_btn(r, tx.menu2, [] {}, false);
    kit._seg_btn(r, tx.more, [] {}, false)->set_hovered(true);
    kit._seg_btn(r, tx.cancel, [] {}, false, true);
  }
  caption(kit, col, "_tool_btn plain / hover; _pill_btn filled / outlined / hover");
  {
    QWidget* r = row(col, 0);
    kit._tool_btn(r, tx.save, [] {});
    kit._tool_btn(r, tx.more, [] {})->set_hovered(true);
    kit._pill_btn(r, "x2", [] {}, true);
    kit._pill_btn(r, "x3", [] {}, false);
    kit._pill_btn(r, "P", [] {}, true, "green_lt", false, {4, 0});
    kit._pill_btn(r, "B", [] {}, false, "acc", false, {4, 0})->set_hovered(true);
    static_cast<QHBoxLayout*>(r->layout())->addStretch(1);
  }
  caption(kit, col, "_mini_btn card / amber / danger; pressed");
  {
    QWidget* r = row(col, 0);
    kit._mini_btn(r, tx.pause, [] {}, "card", "text");
    kit._mini_btn(r, tx.start, [] {}, "amber", "ink");
    kit._mini_btn(r, tx.stop, [] {}, "danger", "white")->setDown(true);
  }
}

void cards(const Kit& kit, QWidget* col, const Texts& tx, QWidget* sheet) {
  caption(kit, col, "_rcard plain / selected (lit, glow)");
  {
    QWidget* r = row(col, 8);
    CardOpts plain;
    QWidget* a = kit._rcard(r, plain);
    (new QVBoxLayout(a))->addWidget(kit.label(a, tx.menu2, kit.font(config::FS_BODY), "text", "card"));
    // The card's content goes into the widget that _rcard returns, but the box around it is what
    // the row has to lay out.
    r->layout()->addWidget(Kit::box_of(a));
    CardOpts sel;
    sel.line = "acc_tx";
    sel.bg = "acc_bg";
    QWidget* b = kit._rcard(r, sel);
    (new QVBoxLayout(b))->addWidget(kit.label(b, tx.menu1, kit.font(config::FS_BODY, true), "acc_tx", "acc_bg"));
    r->layout()->addWidget(Kit::box_of(b));
  }
  caption(kit, col, "_link_card chat / speaker");
  kit._link_card(col, "chat", tx.title, tx.sub, [] {});
  kit._link_card(col, "speaker", tx.menu1, tx.more, [] {});
  caption(kit, col, "_section with sub and a step title, warning line, caption, back link");
  {
    QWidget* body = kit._section(col, "globe", tx.menu2, tx.long_text);
    kit._step_title(body, 3, tx.check, {0, 6});
    kit._warn_line(body, tx.warn);
    kit._note(body, "game_evo_baccarat");
    kit._back_link(body, "game_lbl", [] {});
  }
  caption(kit, col, "_note_box warn / bad / ok / info");
  kit._note_box(col, "warn", tx.warn, tx.long_text, {0, 4});
  kit._note_box(col, "bad", tx.stop, {}, {0, 4});
  kit._note_box(col, "ok", tx.save, tx.sub, {0, 4});
  kit._note_box(col, "info", tx.pause, {}, {0, 4});
  caption(kit, col, "_stat_card big / plain × 2");
  {
    auto* grid = new QWidget(col);
    col->layout()->addWidget(grid);
    kit._stat_card(grid, tx.stat1, "+12,500", 0, 0, "green_lt", 1, true);
    kit._stat_card(grid, tx.stat2, "37", 0, 1);
    kit._stat_card(grid, tx.stat1, "-3,000", 0, 2, "neg");
  }
  caption(kit, col, "_dropdown, _check_box on / off, _radio_circle on / off");
  {
    QWidget* r = row(col, 8);
    kit._dropdown(r, tx.menu1, {{"stake", tx.menu1}, {"own", tx.menu2}}, [](const std::string&) {});
    // The variables belong to the row, so they last as long as the boxes that show them.
    auto* on = new BoolVar(true, r);
    auto* off = new BoolVar(false, r);
    r->layout()->addWidget(kit._check_box(r, tx.check, on, "bg", [] {}));
    r->layout()->addWidget(kit._check_box(r, tx.save, off, "bg", [] {}));
    r->layout()->addWidget(kit._radio_circle(r, true, [] {}));
    r->layout()->addWidget(kit._radio_circle(r, false, [] {}));
  }
  caption(kit, col, "_dot acc / green_lt / red / amber / text3; icons 16 px; icon with gap");
  {
    QWidget* r = row(col, 6);
    for (const char* c : {"acc", "green_lt", "red", "amber", "text3"}) r->layout()->addWidget(kit._dot(r, c));
    for (const char* n : {"globe", "check", "warn", "x", "clock", "chat", "speaker", "chev"})
      r->layout()->addWidget(kit._icon_label(r, n, "text2"));
    QLabel* gap = new QLabel(r);
    gap->setPixmap(icon("warn", kit.px(15), "#E2A33D", 8));
    set_bg(gap, "raised");
    r->layout()->addWidget(gap);
    static_cast<QHBoxLayout*>(r->layout())->addStretch(1);
  }
  caption(kit, col, "tooltip; pick marks: representative badge, KR without flag art");
  {
    QWidget* r = row(col, 8);
    QLabel* target = kit.label(r, tx.more, kit.font(config::FS_BODY), "text2");
    r->layout()->addWidget(target);
    kit._bind_tip(target, "rep_pickster");
    // A tooltip is a window of its own and would be missing from a grab of the sheet. A made-up
    // Enter event opens it, the visible one is found among the top-level widgets, and its picture
    // is put into the row as a label.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(target, &enter);
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "bq_tip" && top->isVisible()) {
        auto* shot = new QLabel(r);
        shot->setPixmap(top->grab());
        r->layout()->addWidget(shot);
      }
    // Sent only after the grab, since it tells the target that the pointer has left and the tip is
    // no longer wanted.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(target, &leave);
    // These numbers match the two picks set up in kit_sheet: 1 is the representative, 2 has the
    // country kr. A null mark is spelled out in words so the gap is not taken for a drawing
    // failure.
    for (int no : {1, 2}) {
      r->layout()->addWidget(kit.label(r, QStringLiteral("pick %1").arg(no), kit.font(config::FS_BODY), "text"));
      if (QLabel* m = kit._pick_mark_label(r, no)) r->layout()->addWidget(m);
      else r->layout()->addWidget(kit.label(r, "(no mark)", kit.mono(config::FS_CAP), "text3"));
    }
    static_cast<QHBoxLayout*>(r->layout())->addStretch(1);
  }
  (void)sheet;
}

// Words of an environment variable's list ("a,b c" -> a, b, c).
std::vector<std::string> env_list(const char* name) {
  // An unset variable and one holding only commas or blanks both give an empty list, which callers
  // take as "use the default".
  std::vector<std::string> out;
  const QString v = qEnvironmentVariable(name);
  for (const QString& w : v.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts))
    out.push_back(w.trimmed().toStdString());
  return out;
}

// Whole percentages of an environment variable, else `def`.
std::vector<int> env_pcts(const char* name, std::vector<int> def) {
  const auto want = env_list(name);
  // Only an empty list brings in the default. The word `none` is a word, so it passes this test,
  // then fails as a number and leaves an empty result, which means no scales at all.
  if (want.empty()) return def;
  std::vector<int> out;
  for (const auto& w : want) {
    bool ok = false;
    const int pct = QString::fromStdString(w).toInt(&ok);
    // Values outside 50 to 300 and words that are not whole numbers are reported and dropped:
    // "150,40,none" gives just 150, with a message for 40 and silence for none.
    if (ok && pct >= 50 && pct <= 300) out.push_back(pct);
    else if (w != "none") std::fprintf(stderr, "scale %s left out\n", w.c_str());
  }
  return out;
}

std::vector<std::string> chosen_langs() {
  std::vector<std::string> out;
  auto want = env_list("BRISQUEL_SHOT_LANGS");
  // `all` counts only when it stands alone; beside other words it is treated as a language code
  // and reported if there is no such code.
  const bool all = want.empty() || (want.size() == 1 && want[0] == "all");
  // Walking the program's own list gives its order and removes repeats: "ru,ja,ja" yields each of
  // the two once, in the order of LANGS.
  for (const auto& l : i18n::LANGS)
    if (all || std::find(want.begin(), want.end(), std::string(l.code)) != want.end()) out.emplace_back(l.code);
  for (const auto& w : want)
    if (!all && std::none_of(i18n::LANGS.begin(), i18n::LANGS.end(), [&w](const auto& l) { return l.code == w; }))
      std::fprintf(stderr, "unknown language %s left out\n", w.c_str());
  return out;
}

// The kit sheet of one language and scale.
int kit_sheet(const std::string& lang, int pct, const sheets::Visit& visit) {
  // Static, so the kit's callback can use it without capturing anything.
  static const std::vector<nlohmann::json> picks{{{"no", 1}, {"name", "A"}, {"rep", true}},
                                                 {{"no", 2}, {"name", "B"}, {"country", "kr"}}};
  apply_fonts(lang);
  i18n::I18n tr(lang);
  // A job draws this sheet once per scale in one process, so icons and round shapes kept from the
  // previous scale are dropped before new ones are made.
  clear_icons();
  clear_round_cache();
  // The percentage becomes a factor, 125 giving 1.25.
  Scale scale(pct / 100.0);
  Kit kit(scale, tr, [] { return picks; });
  // Declared after the scale, the translations and the kit, so it is destroyed before them, and
  // its widgets with it.
  QWidget sheet;
  set_bg(&sheet, "bg");
  auto* outer = new QVBoxLayout(&sheet);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->addWidget(kit.label(&sheet, QStringLiteral("kit sheet · %1 · %2 % · %3 / %4")
                                         .arg(QString::fromStdString(lang))
                                         .arg(pct)
                                         .arg(ui_font(), mono_font()),
                             kit.font(config::FS_EMPH, true), "text"));
  auto* cols = new QHBoxLayout();
  cols->setSpacing(24);
  outer->addLayout(cols);
  QWidget* left = column(&sheet, scale.px(560));
  QWidget* right = column(&sheet, scale.px(520));
  QWidget* fitted = column(&sheet, scale.px(480));
  cols->addWidget(left, 0, Qt::AlignTop);
  cols->addWidget(right, 0, Qt::AlignTop);
  cols->addWidget(fitted, 0, Qt::AlignTop);
  // Sample texts of the language if the table has them, otherwise catalogue texts.
  const auto own = texts().find(lang);
  const Texts tx = own != texts().end() ? own->second : catalogue_texts(tr);
  buttons(kit, left, tx);
  cards(kit, right, tx, &sheet);
  sheets::fitting(kit, fitted, tr, lang);
  outer->addStretch(1);
  kit._hover_all(&sheet);
  // Shown offscreen so that layouts settle (wrapped buttons grow a line
  // at a time) before the grab.
  sheet.show();
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    sheet.adjustSize();
  }
  // Answers in the form run_job expects from every part: the number of pictures written, here one,
  // or -1 when the visitor could not save.
  return visit({QStringLiteral("kit-sheet"), &sheet, &sheet}) ? 1 : -1;
}

using States = int (*)(const std::string&, int, const sheets::Visit&);
// The name is what the command line and the job arguments use; the function draws all states of
// the part for one language and scale, handing each to the visitor.
struct Part {
  const char* name;
  States states;
};
// With no parts named on the command line, all of these are drawn, in this order.
const Part PARTS[] = {{"shell", sheets::shell_states}, {"login", sheets::login_states}, {"tabs", sheets::tab_states},
                      {"fund", sheets::fund_states},   {"run", sheets::run_states},     {"bj", sheets::bj_states},
                      {"team", sheets::team_states},   {"team_cards", sheets::team_card_states},
                      {"dialogs", sheets::dialog_states}, {"kit", kit_sheet}};

// The window as shown, with an open pop-up painted where it opened.
QPixmap grab_with(const sheets::Shown& shown) {
  // Grabbing a widget leaves out pop-ups, because they are separate top-level windows.
  QPixmap shot = shown.picture->grab();
  if (!shown.popup) return shot;
  QPainter p(&shot);
  // The pop-up's position is on the screen, so it is turned into the picture's coordinates: a
  // picture at 100,50 with a pop-up at 140,90 paints it at 40,40. Whatever reaches past the
  // picture's edge is cut off.
  p.drawPixmap(shown.picture->mapFromGlobal(shown.popup->pos()), shown.popup->grab());
  return shot;
}

// One job: parts in one language at each scale, on a screen at the system
// scale `sys` (100: a full HD screen). Writes the files and answers how
// many, or -1.
int run_job(const QString& folder, const std::vector<const Part*>& parts, const std::string& lang, int sys,
            const std::vector<int>& pcts) {
  // At 100 the screen is left as it is; other system scales get the small laptop screen, where
  // fitting is tightest.
  if (sys != 100) sheets::set_screen(sheets::screen_of(1366, 768, sys / 100.0));
  // Keeps the two kinds apart in one folder: the same state, language and program scale would
  // otherwise be written to the same file by two jobs.
  const QString suffix = sys == 100 ? QString() : QStringLiteral("-sys%1").arg(sys);
  int written = 0;
  for (int pct : pcts)
    for (const Part* part : parts) {
      const int n = part->states(lang, pct, [&](const sheets::Shown& shown) {
        const QString file = QStringLiteral("%1/%2-%3-%4%5.png")
                                 .arg(folder, shown.name, QString::fromStdString(lang))
                                 .arg(pct)
                                 .arg(suffix);
        // Light compression: thousands of pictures, written for a look.
        if (grab_with(shown).save(file, "PNG", 80)) return true;
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
      });
      // The first failure ends the job, and pictures already saved stay on disk.
      if (n < 0) return -1;
      written += n;
    }
  return written;
}

// Exact, case-sensitive match. Null means no such part; main turns that into an error before any
// job starts.
const Part* part_named(const std::string& name) {
  for (const Part& p : PARTS)
    if (name == p.name) return &p;
  return nullptr;
}

// The inverse of the split in the --job branch: 60 and 100 become "60,100".
QString csv(const std::vector<int>& v) {
  QStringList out;
  for (int n : v) out << QString::number(n);
  return out.join(',');
}

}  // namespace

// The program has two roles. Started normally it works out a list of jobs and runs itself once for
// each; started with --job it draws the pictures of one job and prints their number. That number
// on standard output and the exit code are all the first role learns from the second.
int main(int argc, char** argv) {
  // Qt reads this when the application object is built, so it has to come first. The job processes
  // inherit it.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // One job of the run below, in a program of its own (the system scale is
  // the process's): --job <folder> <parts> <lang> <system> <scales>.
  if (argc == 7 && std::string(argv[1]) == "--job") {
    const int sys = std::atoi(argv[5]);
    // Also read while the application is being built, hence set before qapp; 150 becomes 1.5. It
    // holds for the whole process, which is why one job cannot mix system scales.
    if (sys != 100) qputenv("QT_SCALE_FACTOR", QByteArray::number(sys / 100.0));
    app::BrisquelApplication qapp(argc, argv);
    // The offscreen platform says so for every window it cannot do it for.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
      // Messages go to standard error because standard output may carry nothing but the count, or
      // the parent could not read it as a number.
      if (!msg.startsWith(QStringLiteral("This plugin does not support"))) std::fprintf(stderr, "%s\n", qPrintable(msg));
      if (type == QtFatalMsg) std::abort();
    });
    register_fonts();
    sheets::set_for_pictures(true);
    std::vector<int> pcts;
    // No range check here, as the parent has already filtered the scales before passing them on.
    for (const QString& p : QString::fromLocal8Bit(argv[6]).split(',', Qt::SkipEmptyParts)) pcts.push_back(p.toInt());
    std::vector<const Part*> parts;
    for (const QString& p : QString::fromLocal8Bit(argv[3]).split(',', Qt::SkipEmptyParts))
      if (const Part* part = part_named(p.toStdString())) parts.push_back(part);
    const int n = run_job(QString::fromLocal8Bit(argv[2]), parts, argv[4], sys, pcts);
    if (n < 0) return 1;
    // Printed only when the whole job succeeded; a failed one leaves with code 1 and no count.
    std::printf("%d\n", n);
    return 0;
  }
  // An option where the folder belongs would become a folder of pictures.
  if (argc > 1 && argv[1][0] == '-') {
    // Help that was asked for goes to standard output with exit code 0; any other option gets the
    // same text on standard error with code 2.
    const bool asked = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
    std::fprintf(asked ? stdout : stderr,
                 "usage: %s [folder [part...]]\n"
                 "  parts: shell login tabs fund run bj team team_cards kit (default all)\n"
                 "  BRISQUEL_SHOT_LANGS, _SCALES, _SYSTEM, _SYSTEM_AT, _JOBS pick fewer (README)\n",
                 argv[0]);
    return asked ? 0 : 2;
  }
  // The parent draws nothing itself, so the core application is enough for its event loop and
  // processes.
  QCoreApplication qapp(argc, argv);
  // Made absolute once, so the jobs and the closing summary name the same folder.
  const QString folder = QFileInfo(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots")).absoluteFilePath();
  QDir().mkpath(folder);
  QStringList parts;
  for (int i = 2; i < argc; ++i) {
    // Every name is checked before the first process starts, so a typing error costs no rendering
    // time.
    if (!part_named(argv[i])) {
      std::fprintf(stderr, "no part named %s\n", argv[i]);
      return 2;
    }
    parts << QString::fromLocal8Bit(argv[i]);
  }
  if (parts.isEmpty())
    for (const Part& p : PARTS) parts << QString::fromLatin1(p.name);
  const std::vector<std::string> langs = chosen_langs();
  const std::vector<int> pcts = env_pcts("BRISQUEL_SHOT_SCALES", {std::begin(app::UI_SCALES), std::end(app::UI_SCALES)});
  const std::vector<int> systems = env_pcts("BRISQUEL_SHOT_SYSTEM", {125, 150});
  const std::vector<int> sys_pcts = env_pcts("BRISQUEL_SHOT_SYSTEM_AT", {100});
  // A program per language and system scale: starting one costs a little,
  // and the languages keep every CPU busy to the end.
  struct Job {
    std::string lang;
    int sys;
    std::vector<int> pcts;
  };
  std::vector<Job> jobs;
  for (const std::string& lang : langs) {
    // One job holds all program scales of a language, as those can change within a process. Two
    // languages with system scales 125 and 150 make six jobs: one plain and two system jobs each.
    // An empty list of scales adds no job.
    if (!pcts.empty()) jobs.push_back({lang, 100, pcts});
    for (int sys : systems)
      if (!sys_pcts.empty()) jobs.push_back({lang, sys, sys_pcts});
  }
  // The longest first, so that the last ones running are short.
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.pcts.size() > b.pcts.size(); });
  int width = QThread::idealThreadCount();
  if (const auto want = env_list("BRISQUEL_SHOT_JOBS"); !want.empty()) width = std::atoi(want[0].c_str());
  // A setting of 0, or a word that atoi reads as 0, becomes 1; with no width the loop below would
  // start nothing.
  width = std::max(1, width);

  int total = 0;
  int failed = 0, running = 0;
  std::size_t next = 0;
  QEventLoop loop;
  // Called once here and again from each finished job, so a free place is filled at once. The
  // handlers hold references to these locals, which stay valid because loop.exec() returns before
  // main leaves their scope.
  std::function<void()> start_more = [&] {
    while (running < width && next < jobs.size()) {
      // The reference stays good because the list no longer changes after sorting.
      const Job& j = jobs[next++];
      auto* p = new QProcess(&loop);
      // Errors of a job appear directly in this program's output, while its standard output is
      // kept back to be read as the count.
      p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      // Copied into the handler by value, as this loop variable is gone by the time the process
      // ends.
      const std::string what = j.lang + (j.sys == 100 ? "" : " at system " + std::to_string(j.sys) + " %");
      QObject::connect(p, &QProcess::finished, &loop, [&, p, what](int code, QProcess::ExitStatus st) {
        bool ok = false;
        const int n = QString::fromLocal8Bit(p->readAllStandardOutput()).trimmed().toInt(&ok);
        // A job counts only if it ended normally, with code 0 and a readable number. A crash, for
        // instance, adds to the failures and none of its pictures to the total.
        if (st == QProcess::NormalExit && code == 0 && ok) {
          total += n;
        } else {
          std::fprintf(stderr, "%s failed\n", what.c_str());
          ++failed;
        }
        p->deleteLater();
        // The order matters: the place is given up first so that start_more can fill it, and the
        // loop quits only if nothing is running after that, which means no job is left.
        --running;
        start_more();
        if (running == 0) loop.quit();
      });
      // The order is the one the --job branch reads: with the program's own name these make the
      // seven arguments it tests for.
      p->start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--job"), folder, parts.join(','), QString::fromStdString(j.lang),
                QString::number(j.sys), csv(j.pcts)});
      ++running;
    }
  };
  start_more();
  // Only a finished job can end the loop, so with no jobs at all, for example when every scale was
  // left out, it must not be entered.
  if (running > 0) loop.exec();
  std::printf("%d pictures of %s in %s (%zu languages; scales %s; system scales %s at %s), %d programs side by side\n",
              total, qPrintable(parts.join(',')), qPrintable(folder), langs.size(), qPrintable(csv(pcts)), qPrintable(csv(systems)), qPrintable(csv(sys_pcts)), width);
  if (failed) std::fprintf(stderr, "%d jobs failed\n", failed);
  // One failed job is enough for exit code 1, though the other jobs still ran to the end and their
  // pictures are kept.
  return failed ? 1 : 0;
}
