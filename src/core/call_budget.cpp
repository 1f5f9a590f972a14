#include "core/call_budget.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace brisquel::core {

namespace {
// A plain pointer, never an object with a destructor: MinGW's emulated
// thread-locals free a thread's block before they run the destructors of
// what it held, so a destructor at thread end would read freed memory.
thread_local CallBudget* call_budget = nullptr;

// For the calling thread from now on; empty: none.
void set_call_budget(CallBudget budget) {
  std::unique_ptr<CallBudget> old(call_budget);
  call_budget = budget ? new CallBudget(std::move(budget)) : nullptr;
}

}  // namespace

CallBudgetScope::CallBudgetScope(CallBudget budget) { set_call_budget(std::move(budget)); }
CallBudgetScope::~CallBudgetScope() { set_call_budget(nullptr); }

double budgeted(double timeout) {
  if (!call_budget || !*call_budget) return timeout;
  std::optional<double> left;
  try {
    left = (*call_budget)();
  } catch (...) {  // a limit that cannot be read limits nothing
    return timeout;
  }
  return left ? std::min(timeout, *left) : timeout;
}

bool budget_spent() { return budgeted(1) <= 0; }

}  // namespace brisquel::core
