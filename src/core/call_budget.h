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
// `timeout` cut to what the calling thread's limit leaves (0 or less: spent).
double budgeted(double timeout);
// The calling thread's limit is used up: a wait that polls the browser ends
// now, since every call it would make fails at once.
bool budget_spent();

// The only way to set a limit: the calling thread's for the scope's life
// (empty: none), cleared after it, so no limit outlives its thread.
class CallBudgetScope {
 public:
  explicit CallBudgetScope(CallBudget budget);
  ~CallBudgetScope();
  CallBudgetScope(const CallBudgetScope&) = delete;
  CallBudgetScope& operator=(const CallBudgetScope&) = delete;
};

}  // namespace brisquel::core
