/*
 * Builds the link warning and the waiting-bets line for a run tab and keeps both in step with the
 * service. The widgets are not held as members: build files them in the window's status references
 * as link_lost and bets_waiting, and refresh looks them up there again, so it does nothing when
 * either is absent. The link counts as down while the function given to message_from answers a
 * non-empty key; with no function set it counts as up.
 */
#include "app/screens/link_note.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/kit/kit.h"
#include "app/shell.h"
#include "app/view/run_view.h"
#include "core/config.h"
#include "service/backend_api.h"

namespace brisquel::screens {

using kit::qs;

LinkNote& LinkNote::of(app::Shell& w) {
  if (auto* n = w.widget().findChild<LinkNote*>(QStringLiteral("link_note_of_window"), Qt::FindDirectChildrenOnly))
    return *n;
  return *new LinkNote(w);
}

LinkNote::LinkNote(app::Shell& w) : QObject(&w.widget()), w_(w) {
  setObjectName(QStringLiteral("link_note_of_window"));
}

void LinkNote::message_from(std::function<std::string()> key) { key_ = std::move(key); }

std::string LinkNote::message() const { return key_ ? key_() : std::string(); }

void LinkNote::build(QWidget* parent) {
  const auto& k = w_.kit();
  auto* holder = new QWidget(parent);
  holder->setObjectName("link_note");
  auto* hl = kit::col_layout(holder);
  // The heartbeat's only warning; the note is built hidden and shown by the tick.
  const std::string key = message();
  QWidget* lost = k._note_box(holder, "warn", qs(w_.i18n().t(key.empty() ? "hb_offline" : key)));
  lost->setObjectName("hb_msg");
  QLabel* waiting = k.label(holder, {}, k.font(config::FS_CAP), "amber");
  waiting->setObjectName("bets_waiting");
  waiting->setWordWrap(true);
  waiting->setAlignment(Qt::AlignCenter);
  hl->addWidget(waiting);
  if (auto* l = qobject_cast<QBoxLayout*>(parent->layout())) l->addWidget(holder);
  // The box around the warning is filed, not the inner widget, so hiding it takes its frame along.
  w_.status_refs()["link_lost"] = kit::Kit::box_of(lost);
  w_.status_refs()["bets_waiting"] = waiting;
  refresh();
}

void LinkNote::refresh() {
  auto ref = [this](const char* key) -> QWidget* {
    auto it = w_.status_refs().find(key);
    return it == w_.status_refs().end() ? nullptr : it->second.data();
  };
  QWidget* lost = ref("link_lost");
  auto* waiting = qobject_cast<QLabel*>(ref("bets_waiting"));
  if (!lost || !waiting) return;
  const bool down = !message().empty();
  // While uploads go through, a record waits only the seconds until the
  // next one: say so only when the link or the upload is failing.
  const service::BetsWaiting q = w_.backend().bets_waiting();
  // Three waiting records with the link up and uploads working stay unmentioned; one record with a
  // failing upload shows the singular text.
  const bool say = q.count > 0 && (down || q.failing);
  const QString text =
      say ? qs(w_.i18n().t(q.count == 1 ? "bets_waiting_one" : "bets_waiting", {{"n", view::grouped(std::int64_t(q.count))}}))
          : QString();
  // isVisibleTo the parent reads the widget's own shown state even while the whole tab is hidden,
  // so only real changes touch the layout.
  if (lost->isVisibleTo(lost->parentWidget()) != down) lost->setVisible(down);
  if (waiting->text() != text) waiting->setText(text);
  if (waiting->isVisibleTo(waiting->parentWidget()) != say) waiting->setVisible(say);
  QWidget* holder = waiting->parentWidget();
  if (holder && holder->isVisibleTo(holder->parentWidget()) != (down || say)) holder->setVisible(down || say);
}

}  // namespace brisquel::screens
