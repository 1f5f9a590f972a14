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
// For the calling thread from now on; empty: none. A thread that sets one
// clears it before it ends (CallBudgetScope does).
void set_call_budget(CallBudget budget);
// `timeout` cut to what the calling thread's limit leaves (0 or less: spent).
double budgeted(double timeout);
// The calling thread's limit is used up: a wait that polls the browser ends
// now, since every call it would make fails at once.
bool budget_spent();

// Sets the calling thread's limit for its own life and clears it after.
class CallBudgetScope {
 public:
  explicit CallBudgetScope(CallBudget budget) { set_call_budget(std::move(budget)); }
  ~CallBudgetScope() { set_call_budget(nullptr); }
  CallBudgetScope(const CallBudgetScope&) = delete;
  CallBudgetScope& operator=(const CallBudgetScope&) = delete;
};

}  // namespace brisquel::core
