/*
 * Writes what the program shows on screen to a JSON file at a fixed interval. Each timer tick
 * takes a snapshot of the main window's state, then walks its visible widgets and the other
 * visible top-level windows, sorting those into menus and dialogs. Rectangles are in global
 * coordinates, so entries from different windows can be compared directly.
 */
#include "app/state_dump.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/kit/log_view.h"
#include "app/velmora.h"
#include "core/fileio.h"
#include "core/jsonx.h"

namespace brisquel::app {

namespace {

using nlohmann::json;

json rect_of(const QWidget* w, const QRect& local) {
  const QPoint at = w->mapToGlobal(local.topLeft());
  return {{"x", at.x()}, {"y", at.y()}, {"w", local.width()}, {"h", local.height()}};
}

std::string text_of(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().toStdString();
  // A field whose echo mode hides its input gives an empty text, so a typed password stays out of
  // the file.
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->echoMode() == QLineEdit::Normal ? e->text().toStdString() : "";
  if (auto* p = qobject_cast<const QPlainTextEdit*>(w)) return p->toPlainText().toStdString();
  if (auto* p = qobject_cast<const kit::LogView*>(w)) return p->toPlainText().toStdString();
  return "";
}

void add_widgets(const QWidget* root, json& out) {
  // findChildren goes down the whole tree, so nested widgets land in one flat list.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    std::string text = text_of(w);
    if (text.empty() && w->objectName().isEmpty()) continue;
    // What a scroll area hides is not on the screen.
    const QRect seen = w->visibleRegion().boundingRect();
    json r = rect_of(w, w->rect());
    r["name"] = w->objectName().toStdString();
    r["cls"] = w->metaObject()->className();
    r["text"] = std::move(text);
    r["enabled"] = w->isEnabled();
    // isVisible stays true for a widget scrolled out of view, so an empty visible region is what
    // marks it as not shown.
    r["shown"] = !seen.isEmpty();
    // The part the screen shows; a click belongs inside it.
    if (!seen.isEmpty()) r["seen"] = rect_of(w, seen);
    out.push_back(std::move(r));
  }
}

}  // namespace

json state_snapshot(Brisquel& w) {
  // Counts across all calls in the process, starting at 1, so a reader can tell a new snapshot
  // from one already read.
  static int seq = 0;
  const ShellState& s = w.state();
  json out = {
      {"seq", ++seq},
      {"state", s.state_name},
      {"tab", s.tab},
      {"run_state", s.run_state},
      {"user_id", s.user_id ? json(*s.user_id) : json()},
      {"lang", core::jsonx::text(w.settings().doc, "lang", "")},
      {"title", w.windowTitle().toStdString()},
      {"window", rect_of(&w, w.rect())},
      {"widgets", json::array()},
      {"menus", json::array()},
      {"dialogs", json::array()},
  };
  add_widgets(&w, out["widgets"]);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == &w || !top->isVisible()) continue;
    if (auto* m = qobject_cast<QMenu*>(top)) {
      for (QAction* a : m->actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        // actionGeometry is relative to the menu, which rect_of turns into a screen position.
        json item = rect_of(m, m->actionGeometry(a));
        item["text"] = a->text().toStdString();
        item["data"] = a->data().toString().toStdString();
        item["active"] = m->activeAction() == a;
        out["menus"].push_back(std::move(item));
      }
      continue;
    }
    json d = rect_of(top, top->rect());
    d["cls"] = top->metaObject()->className();
    d["title"] = top->windowTitle().toStdString();
    d["widgets"] = json::array();
    add_widgets(top, d["widgets"]);
    out["dialogs"].push_back(std::move(d));
  }
  return out;
}

void install_state_dump(Brisquel& w, const std::filesystem::path& file, int period_ms) {
  // The window owns the timer, so the ticks end with it; the first comes after `period_ms`, not at
  // once.
  auto* t = new QTimer(&w);
  QObject::connect(t, &QTimer::timeout, &w, [&w, file] {
    // Invalid UTF-8 is replaced, since the default handler would throw out of the timer callback.
    core::atomic_write(file, state_snapshot(w).dump(1, ' ', false, json::error_handler_t::replace));
  });
  t->start(period_ms);
}

}  // namespace brisquel::app
