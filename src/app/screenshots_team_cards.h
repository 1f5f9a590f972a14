#pragma once
// The team panel's member cards and team graph in a frame of the open
// panel's width: a leader's view with two member cards and a member's view,
// shown as `team_cards-<view>`.

#include <string>

#include "app/screenshots_states.h"

namespace brisquel::sheets {
// Answers how many states it showed, or -1 when the visitor stopped it.
int team_card_states(const std::string& lang, int pct, const Visit& visit);
}
