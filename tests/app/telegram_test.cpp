// Telegram alert linking in the window against the fake service: the
// status throttle across rebuilds, what the row shows for each status, the
// QR window with a real QR code of the link, the polls of a pending link,
// answers that empty the row, and link answers that are no web address.

#include <QtTest>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <chrono>
#include <qrencode.h>
#include <thread>

#include "app/kit/round_widgets.h"
#include "app/screens/telegram.h"
#include "core/ui_dispatcher.h"
#include "tab_rig.h"
#include "widget_tests.h"

namespace telegram_test {

using namespace brisquel;
using testing::Json;
using testing::TabRig;
using testing::FakeResponse;
using testing::FakeService;
namespace tg = brisquel::view::tg;

namespace {

// A QR code of `text` as Base64 PNG, as the service sends it.
std::string qr_png(const std::string& text) {
  // Version 0 lets the library pick the smallest code that holds the text; the final 1 keeps upper
  // and lower case apart. Text that can't be encoded gives an empty string.
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return {};
  // The 8 added modules are a white margin of 4 on each side, which readers need to find the code.
  // A code 21 modules wide becomes (21 + 8) * 4 = 116 pixels square.
  const int scale = 4, w = code->width;
  QImage img((w + 8) * scale, (w + 8) * scale, QImage::Format_RGB32);
  img.fill(Qt::white);
  // The library stores one byte per module, row by row. Only the lowest bit means black; the
  // others are flags about the module's role, hence the mask.
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x)
      if (code->data[y * w + x] & 1)
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) img.setPixel((x + 4) * scale + dx, (y + 4) * scale + dy, qRgb(0, 0, 0));
  QRcode_free(code);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes.toBase64().toStdString();
}

// Keys in `extra` are written last, so they add to the four basic ones or replace them: {"max", 2}
// adds a limit to an answer that otherwise has none.
nlohmann::json status(bool ready, bool linked, int n, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json j{{"ok", true}, {"ready", ready}, {"linked", linked}, {"n", n}};
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

// The lambdas set in the constructor hold `this`, so a rig must stay where it was made and not be
// copied or moved.
struct TgRig : TabRig {
  std::shared_ptr<core::QueueDispatcher> queue = std::make_shared<core::QueueDispatcher>();
  QWidget host;
  double clock = 1000;
  std::vector<std::string> opened;
  TgRig() {
    w->dispatcher = queue;
    // Records the address and reports success, so a test can check what would have been opened
    // without starting a browser.
    w->url_opener = [this](const std::string& u) {
      opened.push_back(u);
      return true;
    };
    new QVBoxLayout(&host);
    row().now = [this] { return clock; };
  }
  screens::TelegramLink& row() { return screens::TelegramLink::of(*w); }
  // Waits for the running calls first and drains the queue after, since a result posted after the
  // drain would stay unhandled. The wait ends after 2000 * 5 ms = 10 s without failing, so a stuck
  // call shows up in the checks that follow.
  void answers() {
    for (int i = 0; i < 2000 && row().calls_out() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue->drain();
    settle();
  }
  void build() {
    row()._tg_alert_row(&host);
    answers();
  }
  // Signed in, not linked, the service's link answer carrying a QR code of `url`; links with `qr`.
  void link(const std::string& url, bool qr) {
    // Both answers are in place before sign_in() and build(), because the build already asks for
    // the status. Starting from n = 0 lets a later answer with n = 1 count as a new chat.
    fake.on("/api/tg/status", FakeResponse::json(status(true, false, 0)));
    fake.on("/api/tg/link", FakeResponse::json({{"ok", true}, {"url", url}, {"qr", qr_png(url)}}));
    sign_in();
    build();
    row()._tg_connect(qr);
    answers();
  }
  // Uses isHidden(), which looks at the button's own state: the rig never shows `host`, so
  // isVisible() would be false for its buttons. The names come in child order, and the tests
  // compare that order too.
  QStringList buttons() {
    QStringList out;
    if (!row().holder()) return out;
    for (auto* b : row().holder()->findChildren<kit::RoundButton*>())
      if (!b->isHidden()) out << b->objectName();
    return out;
  }
  // Empty both when there is no holder and when the row has no such label.
  QString linked_line() {
    auto* l = row().holder() ? row().holder()->findChild<QLabel*>("tg_linked_line") : nullptr;
    return l ? l->text() : QString();
  }
  QString t(const std::string& key, const nlohmann::json& v = nlohmann::json::object()) {
    return QString::fromStdString(v.empty() ? w->i18n().t(key) : w->i18n().t(key, v));
  }
};

}  // namespace

class TelegramTest : public QObject {
  Q_OBJECT

 private slots:
  void decisions() {
    // The text "true" is not the boolean true, so the answer is refused as a whole.
    QVERIFY(!tg::status_of(nlohmann::json{{"ok", "true"}}));
    const auto st = tg::status_of(nlohmann::json{{"ok", true}, {"ready", true}, {"n", "x"}, {"max", 0}, {"prefs", {{"hand", false}, {"bust", 1}}}});
    QVERIFY(st);
    // Unusable numbers fall back instead of failing the answer: n = "x" reads as 0, and max = 0
    // gives way to the default of 5.
    QCOMPARE(st->n, 0LL);
    QCOMPARE(st->max, 5LL);
    QVERIFY(!st->pref("hand"));
    QVERIFY(st->pref("bust"));  // not a boolean: counts as missing, so on
    QVERIFY(st->pref("daily"));
    // The code is what follows "start="; without that part the whole address is returned.
    QCOMPARE(tg::link_code("https://t.me/bot?start=AB12"), std::string("AB12"));
    QCOMPARE(tg::link_code("https://t.me/bot"), std::string("https://t.me/bot"));
    // Only a web address passes, whatever the case of its scheme; a missing url fails like a wrong
    // one.
    QVERIFY(!tg::link_of(nlohmann::json{{"ok", true}, {"url", "javascript:alert(1)"}}));
    QVERIFY(!tg::link_of(nlohmann::json{{"ok", true}, {"url", "tg://resolve?domain=x"}}));
    QVERIFY(!tg::link_of(nlohmann::json{{"ok", true}}));
    QVERIFY(tg::link_of(nlohmann::json{{"ok", true}, {"url", "HTTPS://t.me/x"}}));
  }

  void one_status_request_per_120_s() {
    {
      TgRig r;  // signed out: nothing is asked
      r.build();
      QCOMPARE(r.fake.count("/api/tg/status"), std::size_t(0));
    }
    TgRig r;
    r.fake.on("/api/tg/status", FakeResponse::json(status(true, false, 0)));
    r.sign_in();
    r.build();
    QCOMPARE(r.fake.count("/api/tg/status"), std::size_t(1));
    // The first request went out at 1000. At 1119 it is 119 s old, so two rebuilds ask nothing; at
    // 1239 the limit has passed and one more request follows.
    r.clock += 119;
    r.build();
    r.build();
    QCOMPARE(r.fake.count("/api/tg/status"), std::size_t(1));
    r.clock += 120;
    r.build();
    QCOMPARE(r.fake.count("/api/tg/status"), std::size_t(2));
    QCOMPARE(r.buttons(), (QStringList{"tg_connect", "tg_qr"}));
  }

  void what_the_row_shows() {
    // The add buttons go once n reaches the limit: 5 by default, or 2 when the answer says max =
    // 2. An answer that isn't ready shows no row, even with linked chats.
    struct Case {
      const char* name;
      nlohmann::json answer;
      QStringList buttons;
      int count;  // 0: the linked line alone; -1: no row
      bool prefs;
    } cases[] = {
        {"not ready", status(false, true, 2), {}, -1, false},
        {"one chat", status(true, true, 1), {"tg_add", "tg_qr", "tg_off"}, 0, true},
        {"three chats", status(true, true, 3), {"tg_add", "tg_qr", "tg_off"}, 3, true},
        {"at the limit", status(true, true, 5), {"tg_off"}, 5, true},
        {"a limit of its own", status(true, true, 2, {{"max", 2}}), {"tg_off"}, 2, true},
    };
    for (const auto& c : cases) {
      TgRig r;
      r.fake.on("/api/tg/status", FakeResponse::json(c.answer));
      r.sign_in();
      r.build();
      QVERIFY2(r.buttons() == c.buttons, c.name);
      // The holder itself still exists here; it is only left without children.
      if (c.count < 0) {
        QVERIFY2(r.row().holder()->findChildren<QWidget*>().isEmpty(), c.name);
        continue;
      }
      const QString want = c.count ? r.t("tg_count", {{"n", c.count}}) : r.t("tg_linked");
      QVERIFY2(r.linked_line() == want, c.name);
      QVERIFY2(bool(r.row().holder()->findChild<QWidget*>("tg_p_daily")) == c.prefs, c.name);
    }
  }

  void a_new_chat_closes_the_qr_window() {
    TgRig r;
    r.link("https://t.me/brisquel_bot?start=K7Q2", true);
    const auto sent = r.fake.requests("/api/tg/link");
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(sent[0].json["qr"], nlohmann::json(true));
    QVERIFY(r.row().qr_window());
    QCOMPARE(r.row().qr_window()->findChild<QLineEdit*>("tg_qr_code")->text(), QString("K7Q2"));
    QVERIFY(r.row().holder()->findChild<QLabel*>("tg_wait"));
    // No time has passed on the scheduler yet, so the full number of polls is left.
    QCOMPARE(r.row().polls_left(), tg::POLLS_QR);
    QVERIFY(r.opened.empty());
    // The next poll sees one more chat.
    r.fake.on("/api/tg/status", FakeResponse::json(status(true, true, 1)));
    // One interval triggers one poll. Its n = 1 against the 0 from before the link ends the wait,
    // dropping the remaining polls and the waiting label.
    r.sched.advance(tg::POLL_MS);
    r.answers();
    QCOMPARE(r.row().polls_left(), 0);
    // The window may be gone or merely hidden; both count as closed.
    QVERIFY(!r.row().qr_window() || !r.row().qr_window()->isVisible());
    QVERIFY(!r.row().holder()->findChild<QLabel*>("tg_wait"));
  }

  void a_url_without_a_code_shows_whole() {
    TgRig r;
    const std::string url = "https://t.me/brisquel_bot";
    r.link(url, true);
    QVERIFY(r.row().qr_window());
    QCOMPARE(r.row().qr_window()->findChild<QLineEdit*>("tg_qr_code")->text(), QString::fromStdString(url));
  }

  void polls_stop_at_their_count() {
    for (bool qr : {false, true}) {
      TgRig r;
      const std::string url = "https://t.me/b?start=Z";
      r.link(url, qr);
      const int want = qr ? tg::POLLS_QR : tg::POLLS_BROWSER;
      QCOMPARE(r.row().polls_left(), want);
      if (!qr) QCOMPARE(r.opened, (std::vector<std::string>{url}));
      // Forgets the status request made by the build, so that the count below holds polls alone.
      r.fake.clear_log();
      // Five intervals more than needed show that nothing is asked after the last poll. Each
      // answer is handled before the next interval starts.
      for (int i = 0; i < want + 5; ++i) {
        r.sched.advance(tg::POLL_MS);
        r.answers();
      }
      QCOMPARE(r.fake.count("/api/tg/status"), std::size_t(want));
      QCOMPARE(r.row().polls_left(), 0);
      QVERIFY(!r.row().holder()->findChild<QLabel*>("tg_wait"));
    }
  }

  void a_link_that_is_no_web_address_opens_nothing() {
    TgRig r;
    r.fake.on("/api/tg/status", FakeResponse::json(status(true, false, 0)));
    // The QR image is a valid one, so only the address can be the reason for the refusal.
    r.fake.on("/api/tg/link", FakeResponse::json({{"ok", true}, {"url", "file:///etc/passwd?start=X"}, {"qr", qr_png("x")}}));
    r.sign_in();
    r.build();
    for (bool qr : {false, true}) {
      r.row()._tg_connect(qr);
      r.answers();
    }
    QVERIFY(r.opened.empty());
    QVERIFY(!r.row().qr_window());
    QCOMPARE(r.row().polls_left(), 0);
  }

  void a_prefs_answer_without_ready_empties_the_row() {
    TgRig r;
    r.fake.on("/api/tg/status", FakeResponse::json(status(true, true, 1, {{"prefs", {{"hand", false}}}})));
    r.fake.on("/api/tg/prefs", FakeResponse::json({{"ok", true}, {"linked", true}, {"n", 1}}));
    r.sign_in();
    r.build();
    QVERIFY(r.row().holder()->findChild<QWidget*>("tg_p_hand"));
    r.row()._tg_save();
    r.answers();
    const auto sent = r.fake.requests("/api/tg/prefs");
    QCOMPARE(sent.size(), std::size_t(1));
    // The status named only "hand", yet all four settings are sent: the ones it left out count as
    // on, and "hand" stays off.
    QCOMPARE(sent[0].json["prefs"], (nlohmann::json{{"bust", true}, {"daily", true}, {"hand", false}, {"lost", true}}));
    // The prefs answer replaces the status. It has no "ready", which reads as false, so the row
    // empties although the answer says linked with n = 1.
    QVERIFY(r.row().holder()->findChildren<QWidget*>().isEmpty());
    // A refused unlink changes nothing.
    r.fake.on("/api/tg/off", FakeResponse::json({{"ok", false}}));
    r.row()._tg_unlink();
    r.answers();
    // The status left by the prefs answer is still held, not cleared, after the refusal.
    QVERIFY(r.row().status() && !r.row().status()->ready);
  }
};

// The .moc include at the end has to stay: the Q_OBJECT class is defined in a .cpp, and its
// generated code is compiled in through that line.
BRISQUEL_QT_TEST(telegram_test, TelegramTest)

}  // namespace telegram_test

#include "telegram_test.moc"
