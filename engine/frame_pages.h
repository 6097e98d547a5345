// EMS frame-page planning for the mixer: the sample pages a channel's pass reads, the frame pages
// that can hold them (shared, or spared for waiting channels), and their mapping; inline, within
// MixBlock. Checked by tests/engine/mixer_test.cpp (EMS samples render as DOS samples, high notes).
#pragma once
#include <cstdint>

#include "ems/ems.h"
#include "engine/channel.h"
#include "engine/refill.h"
#include "module/memory.h"
#include "module/module.h"

namespace player {

constexpr uint8_t kFramePages = 4;
constexpr uint16_t kNoPage = 0xFFFF;
constexpr uint16_t kPageParagraphs = kEmsPageBytes / 16;
constexpr uint16_t kSecondPageAt = 14336;  // within 2048 bytes of a page's end

// What the frame pages hold as far as this block's own mappings know (kNoPage: unknown), and
// which of them a channel waiting to be rendered reads.
struct FramePages {
  uint16_t page[kFramePages];
  bool used[kFramePages];
};

// The pages of a channel's EMS sample that a pass reading offsets `at` to `reach` takes: from the
// page of the position on (in stereo the second page counts as reached within 2048 bytes of the
// first page's end), never beyond the sample's last page. `beyond`: the pass reads further than
// that last page.
struct PageSpan {
  uint16_t logical;  // logical page in the samples handle of page `from`
  uint8_t from;      // the sample's page that holds offset `at`
  uint8_t count;
  bool beyond;
};
inline PageSpan SpanOfPass(const ChannelState& ch, uint16_t at, uint32_t reach, bool stereo) {
  PageSpan s;
  const uint8_t lastPage = static_cast<uint8_t>(SamplePages(ch.sampleEnd) - 1);
  s.from = static_cast<uint8_t>(at / kEmsPageBytes);
  uint32_t end = reach / kEmsPageBytes;
  s.beyond = end > lastPage;
  if (stereo && at % kEmsPageBytes >= kSecondPageAt && end < s.from + 1u) end = s.from + 1u;
  const uint8_t to = static_cast<uint8_t>(end < lastPage ? end : lastPage);
  s.count = static_cast<uint8_t>(to - s.from + 1);
  s.logical = static_cast<uint16_t>(SampleFirstPage(ch.sampleSegment) + s.from);
  return s;
}

// The frame page from which the span's pages can be read side by side, preferring `preferred`:
// where this block mapped them already, else where no waiting channel reads. kFramePages when
// there is none.
inline uint8_t PlacePages(const FramePages& f, const PageSpan& span, uint8_t preferred) {
  // First where the pages are mapped already, then where no waiting channel reads.
  auto fits = [&](uint8_t j, bool mapped) {
    for (uint8_t k = 0; k < span.count; ++k) {
      if (mapped ? f.page[j + k] != span.logical + k : f.used[j + k]) return false;
    }
    return true;
  };
  const uint8_t last = static_cast<uint8_t>(kFramePages - span.count);
  for (uint8_t pass = 0; pass < 2; ++pass) {
    const bool mapped = pass == 0;
    if (preferred <= last && fits(preferred, mapped)) return preferred;
    for (uint8_t j = 0; j <= last; ++j) {
      if (fits(j, mapped)) return j;
    }
  }
  return kFramePages;
}

// Maps the span's pages from frame page j on (those not there already; an EMS error is fatal) and
// returns the segment at which the sample reads with its own offsets.
inline uint16_t MapSpan(FramePages& f, const PageSpan& span, uint8_t j) {
  for (uint8_t k = 0; k < span.count; ++k) {
    const uint8_t frame = static_cast<uint8_t>(j + k);
    if (f.page[frame] == span.logical + k) continue;
    if (!ems::EmsMap(libMemory.sampleHandle, static_cast<uint16_t>(span.logical + k), frame)) FatalEmsError();
    f.page[frame] = static_cast<uint16_t>(span.logical + k);
  }
  return static_cast<uint16_t>(ems::frameSegment[0] + (j - span.from) * kPageParagraphs);
}

}  // namespace player
