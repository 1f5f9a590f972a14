#pragma once
// How long a table's road may grow where nothing marks a new shoe.

#include <cstddef>

namespace brisquel::providers {

// The most hands one shoe can deal: eight decks are 416 cards and a hand
// takes at least four. A road that grows past it without a new shoe (a
// table whose shoe change never showed) keeps only its latest hands.
inline constexpr std::size_t SHOE_HANDS_MAX = 104;

}  // namespace brisquel::providers
