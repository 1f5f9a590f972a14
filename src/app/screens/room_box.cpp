#include "app/screens/room_box.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringListModel>
#include <algorithm>

#include "core/text.h"

namespace brisquel::screens {

namespace {

// The box's line edit, which remembers an input method's composition: a
// Korean syllable or Japanese kana being composed is part of what the user
// typed, though not yet of the text.
class SearchEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  QString composing;
  std::function<void()> composed;  // after every input-method event

 protected:
  void inputMethodEvent(QInputMethodEvent* e) override {
    // Before the text changes: a commit's textEdited reads the new composition.
    composing = e->preeditString();
    QLineEdit::inputMethodEvent(e);
    if (composed) composed();
  }
};

bool enter(const QKeyEvent* e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

}  // namespace

RoomBox::RoomBox(QWidget* parent, std::vector<std::string> rooms, std::function<void(const std::string&)> take,
                 std::function<void(const QString&)> typed, const QString& placeholder)
    : QComboBox(parent), rooms_(std::move(rooms)), take_(std::move(take)), typed_(std::move(typed)) {
  auto* edit = new SearchEdit(this);
  setLineEdit(edit);
  setInsertPolicy(QComboBox::NoInsert);
  // The box's own completer would pick a table for a part of its name.
  setCompleter(nullptr);
  edit->setPlaceholderText(placeholder);
  shown_ = new QStringListModel(this);
  completer_ = new QCompleter(shown_, this);
  // The rows are the matches already: the completer only shows them, and
  // keeps the focus and the typing in the box while they are open.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setMaxVisibleItems(14);
  completer_->setWidget(this);
  list()->setObjectName(QStringLiteral("room_list"));
  connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& name) {
    lineEdit()->setText(name);
    confirm(name);
  });
  connect(edit, &QLineEdit::textEdited, this, [this] { narrow(true); });
  connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (typed_) typed_(t);
  });
  edit->composed = [this] {
    if (search_text() != shown_->property("key").toString()) narrow(true);
  };
  narrow(false);
}

QAbstractItemView* RoomBox::list() const { return completer_->popup(); }

QStringList RoomBox::listed() const { return shown_->stringList(); }

QString RoomBox::search_text() const {
  const auto* edit = static_cast<const SearchEdit*>(lineEdit());
  const QString text = edit->text();
  const int at = std::clamp(edit->cursorPosition(), 0, int(text.size()));
  return text.left(at) + edit->composing + text.mid(at);
}

void RoomBox::set_rooms(std::vector<std::string> rooms) {
  if (rooms == rooms_) return;
  rooms_ = std::move(rooms);
  narrow(false);
}

void RoomBox::set_typed(const QString& text) {
  static_cast<SearchEdit*>(lineEdit())->composing.clear();
  lineEdit()->setText(text);
  narrow(false);
}

void RoomBox::confirm(const QString& text) {
  const std::string name = text.trimmed().toStdString();
  if (std::find(rooms_.begin(), rooms_.end(), name) != rooms_.end()) take_(name);
}

void RoomBox::narrow(bool open) {
  const QString key = search_text();
  auto names = core::names_containing(rooms_, key.toStdString());
  if (names.empty()) names = rooms_;  // nothing holds it: every table
  QStringList rows;
  for (const auto& n : names) rows << QString::fromStdString(n);
  shown_->setProperty("key", key);
  if (rows != shown_->stringList()) {
    // The table the user marked in the open list stays marked.
    const QModelIndex cur = list()->currentIndex();
    const QString marked = cur.isValid() ? cur.data().toString() : QString();
    shown_->setStringList(rows);
    if (const int at = int(rows.indexOf(marked)); !marked.isEmpty() && at >= 0)
      list()->setCurrentIndex(shown_->index(at));
  }
  if ((open && !key.trimmed().isEmpty()) || list()->isVisible()) showPopup();  // again while open: it takes the new length
}

void RoomBox::showPopup() {
  const QModelIndex cur = list()->currentIndex();
  const bool was_open = list()->isVisible();
  completer_->complete();
  // Opening marks no table (Return then takes only an exact name); an open
  // list keeps the one the user marked.
  list()->selectionModel()->setCurrentIndex(was_open && cur.isValid() ? cur : QModelIndex(),
                                            QItemSelectionModel::ClearAndSelect);
}

void RoomBox::hidePopup() { list()->hide(); }

void RoomBox::keyPressEvent(QKeyEvent* e) {
  if (enter(e)) {
    // A table marked in the open list: the list takes it (as a click would).
    if (list()->isVisible() && list()->currentIndex().isValid()) return e->ignore();
    hidePopup();
    e->accept();
    return confirm(lineEdit()->text());
  }
  const bool opens = e->key() == Qt::Key_F4 || (e->key() == Qt::Key_Down && !(e->modifiers() & Qt::ControlModifier));
  if (opens && !list()->isVisible()) return showPopup();
  QComboBox::keyPressEvent(e);
}

void RoomBox::focusInEvent(QFocusEvent* e) {
  QComboBox::focusInEvent(e);
  if (focus_held) focus_held(true);
}

void RoomBox::focusOutEvent(QFocusEvent* e) {
  QComboBox::focusOutEvent(e);
  if (focus_held) focus_held(!isVisible());
  // The list opening takes the focus for a moment; the user has not left.
  if (e->reason() != Qt::PopupFocusReason && !list()->isVisible()) confirm(lineEdit()->text());
}

}  // namespace brisquel::screens
