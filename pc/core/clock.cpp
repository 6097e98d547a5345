#include "pc/core/clock.h"

#include <algorithm>

namespace pc {

Clock::EventId Clock::Add(uint64_t atNs, std::function<void()> action, bool background) {
  const uint32_t slot = TakeSlot();
  actions_[slot].action = std::move(action);
  return Push(atNs, slot, background);
}

Clock::EventId Clock::Push(uint64_t atNs, uint32_t slot, bool background) {
  const EventId id = nextId_++;
  actions_[slot].background = background;
  heap_.push_back(Event{atNs, id, slot});
  std::push_heap(heap_.begin(), heap_.end(), Later);
  if (!background) ++foreground_;
  if (onSchedule_ != nullptr) onSchedule_(onScheduleContext_, atNs);
  return id;
}

void Clock::Cancel(EventId id) {
  if (id == 0) return;  // no event (ids start at 1)
  auto it = std::find_if(heap_.begin(), heap_.end(), [id](const Event& e) { return e.id == id; });
  if (it == heap_.end()) return;
  if (!actions_[it->slot].background) --foreground_;
  actions_[it->slot].action = nullptr;
  actions_[it->slot].call = nullptr;
  freeSlots_.push_back(static_cast<uint32_t>(it->slot));
  heap_.erase(it);
  std::make_heap(heap_.begin(), heap_.end(), Later);
}

bool Clock::RunDue() {
  bool ran = false;
  while (!heap_.empty() && heap_.front().at <= now_) {
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    const Event e = heap_.back();
    heap_.pop_back();
    // Taken out of its slot first: the action may schedule events, which may reuse the slot.
    Action& a = actions_[e.slot];
    if (!a.background) --foreground_;
    if (a.call != nullptr) {
      const Call call = a.call;
      void* const context = a.context;
      a.call = nullptr;
      freeSlots_.push_back(static_cast<uint32_t>(e.slot));
      call(context);
    } else {
      std::function<void()> action = std::move(a.action);
      a.action = nullptr;
      freeSlots_.push_back(static_cast<uint32_t>(e.slot));
      action();
    }
    ran = true;
  }
  return ran;
}

}  // namespace pc
