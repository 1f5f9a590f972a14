// The words a user reads, in each of the twelve languages: the blackjack
// screen's lines and entry failures, a section that failed to build, the
// update banner's sub-line, dialog buttons and the service's failures at
// sign-in; and check boxes drawn at the size of their text at every scale.

#include <QtTest>
#include <QTextDocumentFragment>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "app/kit/kit.h"
#include "app/kit/log_view.h"
#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/banners.h"
#include "app/screens/login_action.h"
#include "app/screens/screens.h"
#include "app/screens/signup.h"
#include "app/start_notices.h"
#include "app/screenshots_states.h"
#include "app/velmora.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"
#include "window_fixture.h"
#include "widget_tests.h"

namespace words_in_every_language_test {

using namespace brisquel;

namespace {

bool has_hangul(const QString& s) {
  for (QChar c : s)
    if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) return true;
  return false;
}

// A reader's card code standing as a word ("C5", "SQ", "KD", "H6⁺").
bool has_card_code(const QString& s) {
  static const QRegularExpression code(QStringLiteral(R"((^|[\s(])([SHDC](10|[2-9TJQKA])|(10|[2-9TJQKA])[SHDC])(?=$|[\s),⁺⁻⁰]))"));
  return code.match(s).hasMatch();
}

// Every text shown under `root`, one per widget.
QStringList shown_texts(const QWidget* root) {
  QStringList out;
  for (const QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root)) continue;
    if (auto* l = qobject_cast<const QLabel*>(w)) out << l->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w)) out << b->text();
    else if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) out << e->toPlainText().split('\n');
    else if (auto* v = qobject_cast<const kit::LogView*>(w)) out << v->toPlainText().split('\n');
    else if (QVariant t = w->property("text"); t.isValid()) out << t.toString();
  }
  return out;
}

const char* const OTHERS[] = {"en", "ja", "zh", "cn", "pt", "vi", "ru", "th", "id", "tr", "el"};

void other_languages() {
  QTest::addColumn<QString>("lang");
  for (const char* lang : OTHERS) QTest::newRow(lang) << QString::fromLatin1(lang);
}

class StubBackend : public app::OfflineBackend {
 public:
  std::string latest_version() const override { return "9.9.9"; }
  std::string server_url() const override { return "https://svc.example"; }
};

}  // namespace

class WordsInEveryLanguage : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::ScopedBase> base;

  std::unique_ptr<app::Brisquel> window(service::BackendApi& backend, app::ManualScheduler& sched, const QString& lang,
                                        std::function<void(app::Brisquel&)> before = {}) {
    testing::write_settings({{"lang", lang.toStdString()}, {"ui_scale", 100}, {"ui_scale_v3", true}});
    auto w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(*w);
    w->state().state_name = "MAIN";
    if (before) before(*w);
    w->render();
    return w;
  }

 private slots:
  void init() { base = std::make_unique<testing::ScopedBase>(testing::source_resources()); }
  // Each test's folder goes before the next one's is made: made first, the
  // next would take this one for the base to give back at its end.
  void cleanup() { base.reset(); }

  // Every state of the blackjack screen the screenshot program shows: a
  // session's lines, the status card, an entry that failed in Korean words.
  void blackjack_screen_data() { other_languages(); }
  void blackjack_screen() {
    QFETCH(QString, lang);
    QStringList faults;
    int lines = 0;
    const int n = sheets::bj_states(lang.toStdString(), 100, [&](const sheets::Shown& shown) {
      for (const QString& text : shown_texts(shown.window)) {
        if (text.isEmpty()) continue;
        ++lines;
        if (has_hangul(text)) faults << shown.name + ": Korean: " + text;
        if (has_card_code(text)) faults << shown.name + ": card code: " + text;
      }
      return true;
    });
    QVERIFY(n > 0);
    QVERIFY(lines > 100);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
  }

  void failing_section_data() { other_languages(); }
  void failing_section() {
    QFETCH(QString, lang);
    app::OfflineBackend backend;
    backend.user_rec = {{"user_id", "demo01"}};
    app::ManualScheduler sched;
    auto w = window(backend, sched, lang, [](app::Brisquel& win) {
      win.hooks().team_builder = [](QWidget*) { throw std::runtime_error("team state could not be read"); };
    });
    auto* line = w->findChild<QLabel*>("safe_error");
    QVERIFY(line);
    const auto& tr = w->i18n();
    const QString tip = QTextDocumentFragment::fromHtml(line->toolTip()).toPlainText();
    QVERIFY2(tip.contains(QString::fromStdString(tr.t("team_title"))), qPrintable(tip));
    QVERIFY2(!line->text().contains("team state"), qPrintable(line->text()));
    QVERIFY2(!has_hangul(line->text()) && !has_hangul(tip), qPrintable(line->text() + " / " + tip));
  }

  // The sub-line names the button beside it as the button reads.
  void update_banner_data() { other_languages(); }
  void update_banner() {
    QFETCH(QString, lang);
    for (const bool self_update : {true, false}) {
      StubBackend backend;
      backend.user_rec = {{"user_id", "demo01"}};
      app::ManualScheduler sched;
      auto w = window(backend, sched, lang, [self_update](app::Brisquel& win) {
        screens::Banners::of(win).updater.can_self_update = [self_update] { return self_update; };
        win.state().latest_version = "9.9.9";
      });
      const auto& upd = screens::Banners::of(*w)._upd;
      QVERIFY(upd.btn && upd.sub);
      const QString button = upd.btn->text();
      QVERIFY2(upd.sub->text().contains("[" + button + "]"), qPrintable(upd.sub->text() + " / " + button));
    }
  }

  void dialog_buttons_data() {
    other_languages();
    QTest::newRow("ko") << QStringLiteral("ko");
  }
  void dialog_buttons() {
    QFETCH(QString, lang);
    const i18n::I18n tr(lang.toStdString());
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
    kit::name_buttons(box, tr);
    for (const auto& [which, key] : {std::pair{QMessageBox::Ok, "dlg_ok"}, std::pair{QMessageBox::Yes, "dlg_yes"},
                                     std::pair{QMessageBox::No, "dlg_no"}}) {
      const QString text = box.button(which)->text();
      QCOMPARE(text, QString::fromStdString(tr.t(key)));
      QVERIFY2(lang == "ko" ? has_hangul(text) : !has_hangul(text), qPrintable(text));
    }
    // The boxes that stop a start (a data folder that takes no files,
    // another copy running or still closing) name their buttons as every
    // other dialog does, and show no other.
    QTemporaryDir tmp;
    QFile blocker(tmp.filePath("data"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::filesystem::path folder(tmp.filePath("data/inner").toStdString());
    const struct {
      const char* what;
      std::function<void()> show;
    } boxes[] = {
        {"data folder", [&] { QVERIFY(!app::data_folder_usable(folder, [&] { return lang.toStdString(); }, true)); }},
        {"already running", [&] { app::tell_folder_busy(folder, false, tr, true); }},
        {"still closing", [&] { app::tell_folder_busy(folder, true, tr, true); }},
    };
    for (const auto& b : boxes) {
      QStringList shown;
      QTimer::singleShot(0, [&shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            for (QAbstractButton* button : box->buttons()) shown << button->text();
      });
      b.show();
      QCOMPARE(shown.join(" | "), QString::fromStdString(tr.t("dlg_ok")));
    }
  }

  // A 5xx answer is the service's failure, not a wrong password; a refusal
  // or a 4xx answer still asks to check what was typed.
  void service_failures_at_sign_in() {
    struct Case {
      const char* reason;
      const char* key;
    } cases[] = {{"http_500", "svc_error"},   {"http_502", "svc_error"},   {"http_503", "svc_error"},
                 {"http_404", "login_fail"},  {"http_5000", "login_fail"}, {"bad_login", "login_fail"},
                 {"error", "login_fail"},     {"http_5x0", "login_fail"}};
    for (const auto& c : cases) {
      QCOMPARE(app::signin::reason_key(c.reason), std::string(c.key));
      QCOMPARE(app::signup::reason_key(c.reason), std::string(c.key));
    }
    for (const char* lang : OTHERS) {
      const i18n::I18n tr(lang);
      QVERIFY2(!has_hangul(QString::fromStdString(tr.t("svc_error"))), lang);
      QVERIFY2(tr.t("svc_error") != tr.t("login_fail"), lang);
    }
  }

  // The square follows the scale with its label: at 60 % no longer two to
  // three times the text's height, at 150 % no smaller than it. Caption
  // text keeps a size that can be read, Thai a little larger.
  void check_boxes_follow_the_scale_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<int>("pct");
    for (const char* lang : {"en", "th", "ja"})
      for (int pct : {60, 100, 150}) QTest::addRow("%s %d", lang, pct) << QString::fromLatin1(lang) << pct;
  }
  void check_boxes_follow_the_scale() {
    QFETCH(QString, lang);
    QFETCH(int, pct);
    kit::apply_fonts(lang.toStdString());
    kit::clear_round_cache();
    const i18n::I18n tr(lang.toStdString());
    const kit::Scale scale(pct / 100.0);
    const kit::Kit kit(scale, tr);
    QWidget holder;
    auto* var = new kit::BoolVar(true, &holder);
    QWidget* row = kit._check_box(&holder, QString::fromStdString(tr.t("bj_bust_stop")), var, "bg", [] {});
    auto* square = row->findChild<QWidget*>("check_square");
    auto* label = row->findChild<QLabel*>("check_label");
    QVERIFY(square && label);
    const int text_h = QFontMetrics(label->font()).height();
    const double ratio = double(square->height()) / text_h;
    QVERIFY2(ratio >= 0.75 && ratio <= 1.4, qPrintable(QStringLiteral("square %1 px, text %2 px").arg(square->height()).arg(text_h)));
    QCOMPARE(square->width(), square->height());
    kit::apply_fonts("ko");
  }

  // Caption text and up keeps a size that can be read at the smallest
  // scales: Thai marks and Han, kana and Hangul strokes need a pixel more
  // than Latin, Cyrillic and Greek letters. A text below the caption's size
  // is narrowed on purpose and keeps its size.
  void captions_keep_a_readable_size_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<int>("least");
    QTest::addColumn<int>("pct");
    const std::pair<const char*, int> rows[] = {{"ko", 10}, {"ja", 10}, {"cn", 10}, {"zh", 10}, {"th", 10}, {"en", 9},
                                                {"ru", 9},  {"el", 9},  {"vi", 9},  {"id", 9},  {"pt", 9},  {"tr", 9}};
    for (const auto& [lang, least] : rows)
      for (int pct : {60, 70}) QTest::addRow("%s %d", lang, pct) << QString::fromLatin1(lang) << least << pct;
  }
  void captions_keep_a_readable_size() {
    QFETCH(QString, lang);
    QFETCH(int, least);
    QFETCH(int, pct);
    kit::apply_fonts(lang.toStdString());
    const i18n::I18n tr(lang.toStdString());
    const kit::Kit kit(kit::Scale(pct / 100.0), tr);
    for (const QFont& f : {kit.font(config::FS_CAP), kit.font(config::FS_CAP, true), kit.mono(config::FS_CAP),
                           kit.font(config::FS_BODY), kit.mono(config::FS_BODY, true)})
      QVERIFY2(f.pixelSize() >= least, qPrintable(QStringLiteral("%1 at %2 px").arg(f.family()).arg(f.pixelSize())));
    // What grows from the caption up keeps its order: emphasis stays above body.
    QVERIFY(kit.font(config::FS_EMPH).pixelSize() >= kit.font(config::FS_BODY).pixelSize());
    // A caption narrowed on purpose below its size is not raised.
    QVERIFY(kit.font(config::FS_CAP - 2).pixelSize() < least);
    kit::apply_fonts("ko");
  }
};

BRISQUEL_QT_TEST(words_in_every_language, WordsInEveryLanguage)

}  // namespace words_in_every_language_test

#include "words_in_every_language.moc"
