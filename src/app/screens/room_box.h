#pragma once
// The run tab's table search: an editable box whose list narrows to the
// tables holding its text on every change of that text, however it came
// (keys, an input method's composition and commit, paste, undo, cut), the
// list open or closed. The list is Qt's completer pop-up, which leaves the
// focus in the box and hands it every key the list does not move by, and
// every input-method event. Only an exact table name is ever taken.

#include <QComboBox>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QAbstractItemView;
class QCompleter;
class QStringListModel;

namespace brisquel::screens {

class RoomBox : public QComboBox {
  Q_OBJECT
 public:
  // `take`: a table the user chose; `typed`: the box's text after each change.
  RoomBox(QWidget* parent, std::vector<std::string> rooms, std::function<void(const std::string&)> take,
          std::function<void(const QString&)> typed, const QString& placeholder);

  // The tables offered now; an open list keeps its marked table.
  void set_rooms(std::vector<std::string> rooms);
  // The text as the user left it (a rebuilt box carries it on).
  void set_typed(const QString& text);
  // Takes the text when it names one of the tables exactly.
  void confirm(const QString& text);
  // The list as the user sees it; its rows are the tables offered now.
  QAbstractItemView* list() const;
  QStringList listed() const;
  // The text the search reads: the box's text with an input method's
  // composition where it stands.
  QString search_text() const;

  // After the focus came or went; a box hidden with the focus (a render
  // builds it anew) still holds it.
  std::function<void(bool)> focus_held;

  void showPopup() override;
  void hidePopup() override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void narrow(bool open);
  std::vector<std::string> rooms_;
  std::function<void(const std::string&)> take_;
  std::function<void(const QString&)> typed_;
  QStringListModel* shown_ = nullptr;
  QCompleter* completer_ = nullptr;
};

}  // namespace brisquel::screens
