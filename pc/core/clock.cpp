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
  // Up from the end: the queue's heap, written out (the standard one compares through a function
  // pointer).
  const Event e{atNs, id, slot};
  size_t i = heap_.size();
  heap_.push_back(e);
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!Later(heap_[parent], e)) break;
    heap_[i] = heap_[parent];
    i = parent;
  }
  heap_[i] = e;
  if (!background) ++foreground_;
  if (nextLook_ != nullptr && atNs < *nextLook_) *nextLook_ = atNs;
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

void Clock::PopFront() {
  // The last event goes down from the top.
  const Event last = heap_.back();
  heap_.pop_back();
  const size_t n = heap_.size();
  if (n == 0) return;
  size_t i = 0;
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && Later(heap_[child], heap_[child + 1])) ++child;
    if (!Later(last, heap_[child])) break;
    heap_[i] = heap_[child];
    i = child;
  }
  heap_[i] = last;
}

bool Clock::RunDue() {
  bool ran = false;
  while (!heap_.empty() && heap_.front().at <= now_) {
    const Event e = heap_.front();
    PopFront();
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
