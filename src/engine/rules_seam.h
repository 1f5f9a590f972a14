#pragma once
// The engine's rule seam wired to the interpreter of this program:
//
//   engine.set_rule_seam(rules::engine_rule_seam());

#include "engine/rule_seam.h"

namespace brisquel::rules {

engine::RuleSeam engine_rule_seam();

}  // namespace brisquel::rules
