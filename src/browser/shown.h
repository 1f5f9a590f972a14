#pragma once
// Keeps the program's table page shown to its renderer while a tab the user
// opened is in front of it. A page that is not painted answers a mouse move
// only at its next frame (about 5 s behind another tab), and one shown again
// for a single click takes up to a second for its first frame: so one
// connection of its own, held by a thread, keeps focus emulation on for the
// page the program plays in. Nothing comes to the front: the user's tab
// stays where the user put it.

#include "browser/devtools.h"

namespace brisquel::chrome {

// Keeps the page of `target` (a page or one of its frames) shown until
// another target is asked for, the target goes away or keep_shown_end().
// Asking again for the same target costs nothing. Never throws.
void keep_shown(const DevToolsTarget& target);
// Lets the page go (its next click shows it for that connection only).
void keep_shown_end();

}  // namespace brisquel::chrome
