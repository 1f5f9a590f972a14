/*
 * Keeps line breaks out of numbers with one shared test: numbers_whole blocks each such break with
 * a word joiner, while number_start gives code that lays out its own rows an earlier place to end
 * the row.
 */
#include "app/kit/line_breaks.h"

#include <QStringView>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace brisquel::kit {

namespace {

constexpr QChar kJoiner(0x2060);

bool separator(QChar c) { return c == u',' || c == u'.' || c == u':'; }

}  // namespace

bool inside_number(const QString& text, int pos) {
  if (pos <= 0 || pos >= text.size()) return false;
  int after = pos, before = pos - 1;
  while (after < text.size() && text[after] == kJoiner) ++after;
  while (before >= 0 && text[before] == kJoiner) --before;
  if (before < 0 || after >= text.size() || !text[after].isDigit()) return false;
  // A separator counts only with a digit on both sides: position 2 of "2,000" is inside, position
  // 1 of ",5" is not.
  return text[before].isDigit() || (separator(text[before]) && before > 0 && text[before - 1].isDigit());
}

int number_start(const QString& text, int pos) {
  int start = std::min<int>(pos, text.size());
  while (start > 0) {
    const QChar c = text[start - 1];
    // From 3 in "(2,000" this steps back over the comma and the 2, giving 1.
    if (c.isDigit() || c == kJoiner || (separator(c) && start > 1 && text[start - 2].isDigit()))
      --start;
    else
      break;
  }
  return start;
}

QString numbers_whole(const QString& text) {
  // Joiners only where a break would fall: a joiner elsewhere is not free,
  // since Thai's breaker would break beside it.
  QTextBoundaryFinder at(QTextBoundaryFinder::Line, text);
  QString out;
  int from = 0;
  while (at.toNextBoundary() != -1) {
    const int pos = int(at.position());
    if (!inside_number(text, pos)) continue;
    out += QStringView(text).mid(from, pos - from);
    out += kJoiner;
    from = pos;
  }
  // Position 0 is never inside a number, so 0 here means no joiner was added.
  if (from == 0) return text;
  out += QStringView(text).mid(from);
  return out;
}

}  // namespace brisquel::kit
