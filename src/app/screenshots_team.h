#pragma once
// The team panel in its states (the strip, the none, invited and team views
// for a leader and a member, a stopped team counting down) and the settings
// tab's team section, written as `team-<state>-<lang>-<scale>.png`.

class QString;

namespace brisquel::sheets {
// Answers how many files were written, or -1 when one could not be.
int team_screens(const QString& folder);
}
