// Virtual time in nanoseconds and the queue of device events scheduled on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace pc {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMicrosecond = 1000;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;

class Clock {
 public:
  using EventId = uint64_t;

  uint64_t Now() const { return now_; }

  // Runs `action` once virtual time reaches `atNs` (at once, at the next check, if it already has).
  EventId Schedule(uint64_t atNs, std::function<void()> action) {
    return Add(atNs, std::move(action), false);
  }
  // A background event (the BIOS timer tick) keeps time going but is not, by itself, something a
  // blocking wait can be waiting for: a machine with only background events left and a person to
  // ask lets the host block for input.
  EventId ScheduleBackground(uint64_t atNs, std::function<void()> action) {
    return Add(atNs, std::move(action), true);
  }
  // The same as Schedule (or ScheduleBackground) for an action that is a plain function of one
  // pointer: nothing to build, move or destroy per event (the sound card schedules one every
  // block, the timer two every tick).
  using Call = void (*)(void* context);
  EventId ScheduleCall(uint64_t atNs, Call call, void* context, bool background = false) {
    const uint32_t slot = TakeSlot();
    actions_[slot].call = call;
    actions_[slot].context = context;
    return Push(atNs, slot, background);
  }
  // Cancelling an event that already ran or was cancelled does nothing.
  void Cancel(EventId id) {
    if (id != 0) CancelQueued(id);  // 0: no event (ids start at 1)
  }
  uint64_t NextEventTime() const { return heap_.empty() ? kNever : heap_.front().at; }
  bool HasForegroundEvents() const { return foreground_ > 0; }

  // Runs every event due at the current time, earliest first; events scheduled by an event for a
  // time already reached run too. Returns whether any ran.
  bool RunDue();

  // The machine's next look at the queue (virtual time), lowered when an earlier event is
  // scheduled.
  void SetNextLook(uint64_t* nextLook) { nextLook_ = nextLook; }

  // Only the machine moves time: it decides where interrupts and pacing happen in between.
  void SetNow(uint64_t ns) { now_ = ns; }

 private:
  // The queue holds small plain records; each event's action waits in a slot of its own, so that
  // reordering the queue moves no actions.
  // Every field a whole word (on the 64-bit host): the heap copies events by words, and a word
  // loaded from narrower stores just made (a 32-bit slot and a flag) would wait for them to be
  // written out.
  struct Event {
    uint64_t at;
    EventId id;
    size_t slot;  // in actions_
  };
  EventId Add(uint64_t atNs, std::function<void()> action, bool background);
  void CancelQueued(EventId id);
  // A free slot of actions_ (its action empty, its call null), or a new one.
  uint32_t TakeSlot() {
    if (freeSlots_.empty()) [[unlikely]] {
      actions_.emplace_back();
      return static_cast<uint32_t>(actions_.size() - 1);
    }
    const uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
  }
  // Queues the event whose action waits in `slot`.
  EventId Push(uint64_t atNs, uint32_t slot, bool background);
  void PopFront();  // takes the earliest event off the queue
  // Same-time events run in the order they were scheduled.
  static bool Later(const Event& a, const Event& b) { return a.at != b.at ? a.at > b.at : a.id > b.id; }
  uint64_t now_ = 0;
  EventId nextId_ = 1;
  std::vector<Event> heap_;
  struct Action {
    std::function<void()> action;
    Call call = nullptr;  // instead of `action` where set
    void* context = nullptr;
    bool background = false;
  };
  std::vector<Action> actions_;
  std::vector<uint32_t> freeSlots_;
  uint32_t foreground_ = 0;
  uint64_t* nextLook_ = nullptr;
};

}  // namespace pc
