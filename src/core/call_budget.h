#pragma once
// A limit on every browser call one thread makes: the seconds left (at or
// below 0 each call fails at once with its time-out error), or nothing for
// no limit. An engine asked to stop while a stake stands sets it on its own
// thread, so that a browser that does not answer cannot hold the hand's
// write-down past the bound counted from the Stop. The browser layer cuts
// each call's time-out to it.

#include <functional>
#include <optional>

namespace brisquel::core {

using CallBudget = std::function<std::optional<double>()>;
// For the calling thread from now on; empty: none.
void set_call_budget(CallBudget budget);
// `timeout` cut to what the calling thread's limit leaves (0 or less: spent).
double budgeted(double timeout);

}  // namespace brisquel::core
