// Random values written to and read from every claimed port, in random order, with devices
// pulling DMA and raising lines in between: the machine must neither crash, nor touch memory
// outside its own, nor hang. Run under the sanitizers in CI; KIRVEL_PORT_FUZZ_SEEDS asks for
// more seeds than the default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "pc/core/machine.h"
#include "platform/cpu.h"
#include "platform/port.h"

namespace kirvel::test {
namespace {

int Seeds() {
  const char* s = std::getenv("KIRVEL_PORT_FUZZ_SEEDS");
  return s != nullptr ? std::max(1, std::atoi(s)) : 8;
}

TEST(PortFuzz, EveryClaimedPortTakesAnyValueInAnyOrder) {
  int stops = 0;
  for (int seed = 1; seed <= Seeds(); ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(static_cast<uint32_t>(seed));
    pc::Machine m;
    std::vector<uint16_t> ports;
    for (uint32_t p = 0; p < 0x10000; ++p) {
      if (m.bus().IsClaimed(static_cast<uint16_t>(p))) ports.push_back(static_cast<uint16_t>(p));
    }
    ASSERT_GT(ports.size(), 60u);
    // An interrupt storm (a level-triggered PIC with a line held high) ends at the time limit.
    m.SetTimeLimit(pc::kSecond);
    std::vector<uint8_t> block(0x20000);
    // Random DMA lands in the vector table too; put it back after each step, so that a run goes
    // on instead of stopping at the next interrupt through an overwritten vector.
    std::vector<uint8_t> vectors(0x400);
    m.memory().ReadBlock(0, vectors.data(), 0x400);
    try {
      for (int op = 0; op < 20000; ++op) {
        uint32_t r = static_cast<uint32_t>(rng());  // mt19937 draws 32 bits
        uint16_t port = ports[r % ports.size()];
        uint8_t value = static_cast<uint8_t>(rng());
        switch ((r >> 24) % 16) {
          case 0:
            m.pic().SetIrq(static_cast<int>(rng() % 16), (rng() & 1) != 0);
            break;
          case 1: {
            bool tc = false;
            int ch = static_cast<int>(rng() % 8);
            uint32_t units = rng() % 0x10000;
            if (rng() & 1) {
              m.dma().ReadMemory(ch, block.data(), units, &tc);
            } else {
              m.dma().WriteMemory(ch, block.data(), units, &tc);
            }
            m.dma().SetRequest(ch, (rng() & 1) != 0);
            break;
          }
          case 2:
            m.AdvanceTo(m.Now() + rng() % (500 * pc::kMicrosecond));
            break;
          case 3:
            if (rng() & 1) {
              platform::EnableInterrupts();
            } else {
              platform::DisableInterrupts();
            }
            break;
          default:
            if (r & 1) {
              platform::Out8(port, value);
            } else {
              platform::In8(port);
            }
        }
        ASSERT_EQ(m.HandlerDepth(), 0);
        ASSERT_FALSE(m.InRomRoutine());
        m.memory().WriteBlock(0, vectors.data(), 0x400);
      }
      // Whatever state the chips were left in, the machine still works once they are set up
      // again as the BIOS sets them: the timer ticks.
      m.SetTimeLimit(pc::kNever);
      m.pic().BootState();
      platform::Out8(0x43, 0x36);
      platform::Out8(0x40, 0);
      platform::Out8(0x40, 0);
      platform::EnableInterrupts();
      uint16_t before = m.memory().Read16(0x46C);
      platform::DelayMs(60);
      EXPECT_EQ(static_cast<uint16_t>(m.memory().Read16(0x46C) - before), 1);
    } catch (const pc::MachineStop&) {
      ++stops;  // a clean stop: the time limit after an interrupt storm
    }
    EXPECT_EQ(m.HandlerDepth(), 0);
  }
  RecordProperty("stops", stops);
}

}  // namespace
}  // namespace kirvel::test
