/*
 * Keeps engine events in a bounded list and hands out copies of its newest part, so callers hold
 * no reference into data another thread may trim.
 */
#include "core/event_log.h"

#include <algorithm>

namespace brisquel::core {

nlohmann::json EngineEvent::to_json() const {
  return {{"t", t}, {"code", code}, {"text", text}, {"vals", vals}};
}

void EventLog::append(EngineEvent e) {
  std::lock_guard g(m_);
  list_.push_back(std::move(e));
  ++total_;
  // The 1001st entry cuts the list to 801, so the next trim comes 200 appends later; total_ is not
  // reduced.
  if (list_.size() > MAX) list_.erase(list_.begin(), list_.begin() + TRIM);
}

std::vector<EngineEvent> EventLog::last(std::size_t n) const { return last_with_total(n).first; }

std::pair<std::vector<EngineEvent>, std::int64_t> EventLog::last_with_total(std::size_t n) const {
  std::lock_guard g(m_);
  // Capping at the size keeps the start iterator from passing begin() when fewer than n events are
  // held.
  std::size_t k = std::min(n, list_.size());
  return {{list_.end() - static_cast<std::ptrdiff_t>(k), list_.end()}, total_};
}

std::size_t EventLog::size() const {
  std::lock_guard g(m_);
  return list_.size();
}

std::int64_t EventLog::total() const {
  std::lock_guard g(m_);
  return total_;
}

}  // namespace brisquel::core
