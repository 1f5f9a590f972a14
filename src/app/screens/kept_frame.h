#pragma once
// A part of a tab that is built again only when what it shows changes. A
// tab is rebuilt whole for every edit and every tab switch; its longest
// lists (saved tables, saved methods) seldom change between two builds, and
// building, polishing and deleting their widgets is most of a build. The
// frame last built stays alive: left in place when the same tab is built
// again (the window keeps the tab's holder for it), moved into the new tab
// otherwise, or kept aside while another tab shows, and used again when the
// caller finds its view unchanged.

#include <QEvent>
#include <QFont>
#include <QLayout>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <initializer_list>
#include <string>

#include "app/shell.h"

namespace brisquel::screens {

// The look a part is built with, for its caller's comparison: the UI scale
// and the fonts it uses (a language brings its own faces).
inline std::string look_key(double scale, std::initializer_list<QFont> fonts) {
  QString key = QString::number(scale);
  for (const QFont& f : fonts) key += QChar(0x1f) + f.key();
  return key.toStdString();
}

class KeptFrame : public QObject {
 public:
  explicit KeptFrame(QObject* owner) : QObject(owner) {}
  // When `same` (the kept frame shows what would be built now) and one is
  // alive: moves it to the end of `parent`'s layout and answers it.
  // Otherwise drops it and answers nullptr (the caller builds anew and
  // calls keep).
  QWidget* reuse(QWidget* parent, bool same);
  // The frame just built into a tab.
  void keep(QWidget* frame);
  QWidget* frame() const { return frame_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void watch_tab(QWidget* tab);  // `tab` and what holds it, up to the window
  QPointer<QWidget> frame_;
};

inline QWidget* KeptFrame::reuse(QWidget* parent, bool same) {
  if (!frame_) return nullptr;
  if (!same) {
    // What it shows is out of date: never shown again. The focus in it goes
    // to the window, not along the chain to whatever still shows.
    if (QWidget* f = frame_->window()->focusWidget(); f && frame_->isAncestorOf(f))
      frame_->window()->setFocus(Qt::OtherFocusReason);
    frame_->hide();
    frame_->deleteLater();
    frame_ = nullptr;
    return nullptr;
  }
  // A tab built again in place still holds it, shown: only its place in the
  // layout is new. Any other move hides it until the new holder shows.
  if (frame_->parentWidget() != parent) {
    if (QWidget* old = frame_->parentWidget(); old && old->layout()) old->layout()->removeWidget(frame_);
    frame_->setParent(parent);
    watch_tab(parent);
  }
  parent->layout()->addWidget(frame_);
  // Hidden by name when a build left it out: shown with its holder again.
  if (frame_->isHidden() && frame_->testAttribute(Qt::WA_WState_ExplicitShowHide)) frame_->show();
  return frame_;
}

inline void KeptFrame::keep(QWidget* frame) {
  frame_ = frame;
  if (!frame) return;
  frame->setProperty(app::Shell::KEPT_PART, true);
  watch_tab(frame->parentWidget());
}

inline void KeptFrame::watch_tab(QWidget* tab) {
  // Whichever holder goes first (the tab, or the whole screen) lets it go.
  for (QWidget* w = tab; w && !w->isWindow(); w = w->parentWidget()) w->installEventFilter(this);
}

// What holds the frame is about to go (another tab shows, or the screen is
// built anew): the frame waits, hidden, under the window.
inline bool KeptFrame::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::DeferredDelete && frame_ && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->isAncestorOf(frame_)) {
    if (QLayout* l = frame_->parentWidget()->layout()) l->removeWidget(frame_);
    QWidget* host = frame_->window();
    if (host && host != frame_) frame_->setParent(host);
  }
  return false;
}


}  // namespace brisquel::screens
