// The benchmarks' playback run: a module played at 45454 Hz stereo on the PC's card while the
// foreground waits at a key prompt, until a key scripted at `seconds` of virtual time. The
// program may set the card up before the start (`beforeStart`) and take it over after
// (`afterStart`). False when playback did not start.
#pragma once
#include <functional>

#include "blaster/config.h"
#include "engine/buffers.h"
#include "engine/playback.h"
#include "engine/state.h"
#include "module/s3m_reader.h"
#include "pc/core/clock.h"
#include "pc/devices/keyboard.h"
#include "platform/bios.h"
#include "tests/engine/engine_harness.h"

namespace kirvel::bench {

inline bool PlayFor(kirvel::test::Pc& pc, const char* file, int seconds,
                    const std::function<void()>& beforeStart = {},
                    const std::function<void()>& afterStart = {}) {
  pc::Machine& machine = pc.machine();
  machine.keyboard().AddScripted(1);
  machine.clock().Schedule(static_cast<uint64_t>(seconds) * pc::kSecond, [&machine] {
    machine.keyboard().Push(pc::KeyEvent{0x01, 0x1B});
    machine.keyboard().ScriptedDelivered();
  });
  bool ok = false;
  pc.Run([&] {
    kirvel::test::StartLibrary();
    if (!player::LoadModule(file) || !player::AllocateBuffers()) return 1;
    player::cardReady = blaster::ReadBlasterEnv();
    if (beforeStart) beforeStart();
    uint16_t rate = 45454;
    bool stereo = true, sixteen = false;
    player::SetupBlocks(rate, stereo);
    player::FindLastOrder(true);
    player::engine.loopSong = true;
    ok = player::StartPlayback(stereo, sixteen, false) && stereo;
    if (ok && afterStart) afterStart();
    bios::ReadKey();
    return 0;
  });
  return ok;
}

}  // namespace kirvel::bench
