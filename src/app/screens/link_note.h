#pragma once
// The service link's note on both games' run tabs: a warning while the
// heartbeat finds the link lost, and how many bet records wait to be sent
// while the link or their upload is failing. Built hidden with the tab and
// brought up to date in place every tick, so a change shows within a tick
// without building the tab again. One note per window.

#include <QObject>
#include <functional>
#include <string>

class QWidget;

namespace brisquel::app {
class Shell;
}

namespace brisquel::screens {

class LinkNote : public QObject {
  Q_OBJECT
 public:
  // The window's note, made at the first call.
  static LinkNote& of(app::Shell& w);
  explicit LinkNote(app::Shell& w);

  // The heartbeat's message key, "" while the link is up. Empty: always "".
  void message_from(std::function<std::string()> key);
  // The note into `parent` (a box layout); its parts go into the window's
  // status references, which each build of a tab starts afresh.
  void build(QWidget* parent);
  // Shows, hides and words the built note as the link and the queue are now;
  // nothing when no note is built.
  void refresh();

 private:
  std::string message() const;
  app::Shell& w_;
  std::function<std::string()> key_;
};

}  // namespace brisquel::screens
