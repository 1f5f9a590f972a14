#pragma once
// Short forms of the verdicts the rule tables expect, and how a failing row
// shows one.

#include <string>

#include "engine/rules.h"

namespace brisquel::rules::verdicts {

inline Verdict bet(char side) { return Verdict::bet(side); }
inline Verdict wait() { return Verdict::wait(); }
inline std::string show(const Verdict& v) { return v.action_name() + " " + v.side + v.reason; }

}  // namespace brisquel::rules::verdicts
