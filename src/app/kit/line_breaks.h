#pragma once
// Numbers stay whole in wrapped text. Qt's line breaker allows a break after
// a separator inside some numbers ("2,|000.00" after a closing bracket and a
// space), and Thai's dictionary breaker breaks beside any character it does
// not know, a word joiner included.

#include <QString>

namespace brisquel::kit {

// A break at `pos` would split a number ("2,|000.00", "12:0|1"). A word
// joiner (U+2060) beside the place counts as part of the number.
bool inside_number(const QString& text, int pos);
// Where the number that `pos` lies inside begins.
int number_start(const QString& text, int pos);
// The text with a word joiner at each place where a line would otherwise
// break inside a number, and nowhere else: for widgets that wrap by
// themselves, such as a word-wrapped label.
QString numbers_whole(const QString& text);

}  // namespace brisquel::kit
