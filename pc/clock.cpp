#include "pc/clock.h"

#include <algorithm>

namespace pc {

Clock::EventId Clock::Add(uint64_t atNs, std::function<void()> action, bool background) {
  EventId id = nextId_++;
  heap_.push_back(Event{atNs, id, background, std::move(action)});
  std::push_heap(heap_.begin(), heap_.end(), Later);
  if (!background) ++foreground_;
  if (onSchedule_) onSchedule_(atNs);
  return id;
}

void Clock::Cancel(EventId id) {
  auto it = std::find_if(heap_.begin(), heap_.end(), [id](const Event& e) { return e.id == id; });
  if (it == heap_.end()) return;
  if (!it->background) --foreground_;
  heap_.erase(it);
  std::make_heap(heap_.begin(), heap_.end(), Later);
}

bool Clock::RunDue() {
  bool ran = false;
  while (!heap_.empty() && heap_.front().at <= now_) {
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    Event e = std::move(heap_.back());
    heap_.pop_back();
    if (!e.background) --foreground_;
    e.action();
    ran = true;
  }
  return ran;
}

}  // namespace pc
