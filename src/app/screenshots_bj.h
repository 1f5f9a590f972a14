#pragma once
// The blackjack screen in its states (entry faces, the table face ready and
// running with a count board, the bet, rules and settings tabs) for the
// Evolution and Pragmatic tables, written as
// `bj-<provider>-<state>-<lang>-<scale>.png`; tall tabs also as their whole
// content (`...-full-...`).

class QString;

namespace brisquel::sheets {
// Answers how many files were written, or -1 when one could not be.
int bj_screens(const QString& folder);
}
