#include "core/call_budget.h"

#include <algorithm>
#include <utility>

namespace brisquel::core {

namespace {
thread_local CallBudget call_budget;
}  // namespace

void set_call_budget(CallBudget budget) { call_budget = std::move(budget); }

double budgeted(double timeout) {
  if (!call_budget) return timeout;
  std::optional<double> left;
  try {
    left = call_budget();
  } catch (...) {  // a limit that cannot be read limits nothing
    return timeout;
  }
  return left ? std::min(timeout, *left) : timeout;
}

}  // namespace brisquel::core
