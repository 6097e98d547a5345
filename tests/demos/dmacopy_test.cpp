// dmacopy on the emulated PC: a working memory-to-memory copy, a controller that copies nothing,
// one that never signals the end (the bounded wait), and rows that would cross a 64 KB page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "tests/demos/demo_run.h"

extern const platform::ProgramInfo kDmacopyProgram;

namespace kirvel::test {
namespace {

const std::string kSourceHeading = "\r\nData to copy :\r\n";
const std::string kDestinationHeading = "\r\nDestination (F stand for not copied right):\r\n";
const std::string kPageText = "I'm sorry a DMA page override ...";
const std::string kWrongText = "Hmm, somethings going wrong while copying with DMA ...";

std::string Screen(char destination, bool wrong) {
  return kSourceHeading + std::string(80, '#') + kDestinationHeading + std::string(80, destination) +
         (wrong ? kWrongText : "");
}

// The channel's linear address as the program wrote it: page, then address low and high.
uint32_t Programmed(const std::vector<std::string>& trace, const std::string& pagePort,
                    const std::string& addressPort) {
  uint32_t page = 0, address = 0;
  int bytes = 0;
  // The trace's values are port bytes, two hex digits each.
  auto value = [](const std::string& line) {
    return static_cast<uint32_t>(std::stoul(line.substr(6), nullptr, 16));
  };
  for (const std::string& line : trace) {
    if (line.rfind("W " + pagePort + " ", 0) == 0) page = value(line);
    if (line.rfind("W " + addressPort + " ", 0) == 0) address |= value(line) << (8 * bytes++);
  }
  return page << 16 | address;
}

std::vector<std::string> CopySequence(uint32_t source, uint32_t destination) {
  Expect e;
  e.Out(0x0A, 4).Out(0x0C, 4).Out(0x0B, 0x04).Out(0x87, static_cast<uint8_t>(source >> 16));
  e.Out(0x00, static_cast<uint8_t>(source))
      .Out(0x00, static_cast<uint8_t>(source >> 8))
      .Out(0x01, 0x4F)
      .Out(0x01, 0);
  e.Out(0x0A, 0);
  e.Out(0x0A, 5).Out(0x0C, 5).Out(0x0B, 0x09).Out(0x83, static_cast<uint8_t>(destination >> 16));
  e.Out(0x02, static_cast<uint8_t>(destination)).Out(0x02, static_cast<uint8_t>(destination >> 8));
  e.Out(0x03, 0x4F).Out(0x03, 0).Out(0x0A, 1);
  e.Out(0x08, 0x01).Out(0x09, 0x04);
  return e.lines();
}

size_t StatusReads(const DemoRun& run) {
  size_t n = 0;
  for (const Access& a : run.ports) n += !a.access.write && a.access.port == 0x08;
  return n;
}

TEST(Dmacopy, WorkingControllerCopiesTheRow) {
  DemoRun run = RunDemo(kDmacopyProgram, DemoMachine({}, "none"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.console, Screen('#', false));
  std::vector<std::string> trace = run.Foreground();
  uint32_t source = Programmed(trace, "087", "000");
  uint32_t destination = Programmed(trace, "083", "002");
  // Rows in the data record: heading, row and '$' each.
  EXPECT_EQ(source, (static_cast<uint32_t>(run.dataSegment) << 4) + kSourceHeading.size());
  EXPECT_EQ(destination, source + 81 + kDestinationHeading.size());
  std::vector<std::string> want = CopySequence(source, destination);
  want.push_back("R 008");
  EXPECT_EQ(TraceDiff(want, trace), "");
}

TEST(Dmacopy, ControllerThatCopiesNothing) {
  DemoHooks faulty{.prepare = [](pc::System& system) { system.machine().dma().SetCopyFault(true); }};
  DemoRun run = RunDemo(kDmacopyProgram, DemoMachine({}, "none"), faulty);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.console, Screen('F', true));
}

// A controller that ignores the software request never reaches terminal count: the wait gives up
// after 65535 status reads and the copy counts as failed, even when the bytes did arrive.
TEST(Dmacopy, WaitForTerminalCountIsBounded) {
  for (bool bytesArrive : {false, true}) {
    DemoHooks hooks;
    hooks.onAccess = [bytesArrive](pc::System& system, const pc::PortAccess& a) {
      if (!a.write || a.port != 0x09) return;
      pc::Machine& m = system.machine();
      if (bytesArrive) {
        uint32_t from = (static_cast<uint32_t>(m.dma().Page(0)) << 16) | m.dma().CurrentAddress(0);
        uint32_t to = (static_cast<uint32_t>(m.dma().Page(1)) << 16) | m.dma().CurrentAddress(1);
        for (uint32_t i = 0; i < 80; ++i) m.memory().Write8(to + i, m.memory().Read8(from + i));
      }
      m.dma().Write(0x08, 0x04);  // controller disabled: the request that follows does nothing
    };
    DemoRun run = RunDemo(kDmacopyProgram, DemoMachine({}, "none"), hooks);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(StatusReads(run), 65535u);
    EXPECT_EQ(run.console, Screen(bytesArrive ? '#' : 'F', true)) << bytesArrive;
  }
}

// A row whose 80th byte would lie beyond FFFFh of its page: the page message, no transfer.
TEST(Dmacopy, RowAcrossA64KPage) {
  DemoRun probe = RunDemo(kDmacopyProgram, DemoMachine({}, "none"));
  uint32_t data = static_cast<uint32_t>(probe.dataSegment) << 4;
  uint32_t sourceOffset = static_cast<uint32_t>(kSourceHeading.size());
  uint32_t destinationOffset = sourceOffset + 81 + static_cast<uint32_t>(kDestinationHeading.size());
  struct Case {
    const char* what;
    uint32_t dataAt;  // where the data record is made to start
    bool crosses;
  };
  const std::vector<Case> cases = {
      {"source row from 2FFB2h", 0x2FFB2 - sourceOffset, true},
      {"destination row from 2FFB2h", 0x2FFB2 - destinationOffset, true},
      {"source row from 2FFA2h", 0x2FFA2 - sourceOffset, false},
      {"destination row from 2FFA2h", 0x2FFA2 - destinationOffset, false},
  };
  for (const Case& c : cases) {
    uint32_t at = c.dataAt & ~0xFu;  // paragraph-aligned, so the row starts up to 15 bytes lower
    uint32_t row = at + (std::string(c.what).find("source") == 0 ? sourceOffset : destinationOffset);
    SCOPED_TRACE(c.what);
    PcSetup s = DemoMachine({}, "none");
    s.loadSegment = static_cast<uint16_t>(kDemoLoadSegment + (static_cast<int64_t>(at) - data) / 16);
    DemoRun run = RunDemo(kDmacopyProgram, s);
    ASSERT_EQ(run.dataSegment << 4, at);
    bool crosses = (row & 0xFFFF) > 0xFFB0;
    ASSERT_EQ(crosses, c.crosses) << std::hex << row;
    if (crosses) {
      EXPECT_EQ(run.console, kPageText);
      EXPECT_EQ(run.Foreground(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(run.console, Screen('#', false));
    }
  }
}

}  // namespace
}  // namespace kirvel::test
