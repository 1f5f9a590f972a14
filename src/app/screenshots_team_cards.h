#pragma once
// The team panel's member cards and team graph in a frame of the open
// panel's width: a leader's view with two member cards and a member's view,
// written as `team-<view>-<lang>-<scale>.png`.

#include <string>
#include <vector>

#include "app/screenshots_states.h"

class QString;

namespace brisquel::sheets {
// In each of the languages and scales; answers how many files were
// written, or -1 when one could not be.
int team_card_screens(const QString& folder, const std::vector<std::string>& langs, const std::vector<int>& pcts);
// The same frames shown to `visit` (named team_cards-leader, team_cards-member);
// answers how many, or -1 when the visit stopped.
int team_card_states(const std::string& lang, int pct, const Visit& visit);
}
