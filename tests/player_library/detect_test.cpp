// Card detection on emulated cards with several resource settings: the exact lines, the settings
// found, and the interrupt controller and vectors as they were.
#include "blaster/detect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blaster/config.h"
#include "blaster/dsp.h"
#include "pc/core/machine.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "tests/support/program_run.h"

namespace kirvel::test {
namespace {

using blaster::cardConfig;

std::string PortLines(int failures) {
  std::string s = " Now locating DSP-Adresse :\r\n\r\n";
  static const char* kPorts[] = {"0210", "0220", "0230", "0240", "0250", "0260", "0270", "0280"};
  for (int i = 0; i < failures; ++i) s += std::string(" Trying ") + kPorts[i] + " .... not succesfull \r\n";
  if (failures < 8) s += std::string(" Trying ") + kPorts[failures] + " .... succesfull \r\n";
  return s;
}

std::string ChannelLines(std::initializer_list<int> failed, int channel, int vector, int irq) {
  std::string s = "\r\n Now locating DMA-channel and IRQ :\r\n\r\n";
  for (int c : failed) s += " Trying Channel " + std::to_string(c) + " .... not sucessful\r\n";
  s += " Trying Channel " + std::to_string(channel) + " .... sucessful with Interrupt " +
       std::to_string(vector) + " - IRQ " + std::to_string(irq) + "\r\n";
  return s;
}

struct Detected {
  bool found;
  std::string console;
};

// DetectCard in a program of its own on `pc`, from the driver's defaults.
Detected Detect(Pc& pc, bool verbose = true) {
  bool found = false;
  auto out = pc.Run([&] {
    blaster::SetCardDefaults();
    found = blaster::DetectCard(verbose);
    return 0;
  });
  return {found, out.console};
}

struct DetectCase {
  const char* card;
  std::string lines;
  uint16_t port;
  uint8_t dma8, irq, type;
  uint16_t maxMono, maxStereo;
};

TEST(Detection, FindsEachCardWithItsLines) {
  const DetectCase cases[] = {
      {"sb16:240:5:3:5", PortLines(3) + ChannelLines({0, 1}, 3, 13, 5), 0x240, 3, 5, 6, 45454, 45454},
      {"sbpro:220:7:1", PortLines(1) + ChannelLines({0}, 1, 15, 7), 0x220, 1, 7, 2, 44100, 22700},
      {"sb2:260:2:0", PortLines(5) + ChannelLines({}, 0, 10, 2), 0x260, 0, 2, 3, 44100, 0},
      // DSP 1.xx takes the normal single-cycle command for its test transfer.
      {"sb1:280:7:3", PortLines(7) + ChannelLines({0, 1}, 3, 15, 7), 0x280, 3, 7, 1, 22050, 0},
  };
  for (const DetectCase& c : cases) {
    Pc pc({.card = c.card});
    bool found = false;
    uint8_t maskBefore = 0, maskAfter = 0;
    platform::FarPtr before[3], after[3];
    const uint8_t vectors[3] = {0x0A, 0x0D, 0x0F};
    auto out = pc.Run([&] {
      blaster::SetCardDefaults();
      platform::Out8(0x21, static_cast<uint8_t>(platform::In8(0x21) & ~0x20));  // IRQ 5 open before
      maskBefore = platform::In8(0x21);
      for (int i = 0; i < 3; ++i) before[i] = platform::ReadVector(vectors[i]);
      found = blaster::DetectCard(true);
      maskAfter = platform::In8(0x21);
      for (int i = 0; i < 3; ++i) after[i] = platform::ReadVector(vectors[i]);
      return 0;
    });
    EXPECT_TRUE(found) << c.card;
    EXPECT_EQ(out.console, c.lines) << c.card;
    EXPECT_EQ(cardConfig.basePort, c.port) << c.card;
    EXPECT_EQ(cardConfig.dma8, c.dma8) << c.card;
    EXPECT_EQ(cardConfig.irq, c.irq) << c.card;
    EXPECT_EQ(cardConfig.cardType, c.type) << c.card;
    EXPECT_EQ(cardConfig.maxMonoRate, c.maxMono) << c.card;
    EXPECT_EQ(cardConfig.maxStereoRate, c.maxStereo) << c.card;
    EXPECT_EQ(cardConfig.dma16, 5) << c.card;  // not searched
    EXPECT_TRUE(cardConfig.baseKnown && cardConfig.dmaKnown) << c.card;
    // IRQ 5 and 7 masked afterwards, whatever they were; the rest as before.
    EXPECT_EQ(maskAfter, maskBefore | 0xA0) << c.card;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << c.card << " vector " << int(vectors[i]);
  }
}

TEST(Detection, NoCard) {
  Pc pc;
  Detected d = Detect(pc);
  EXPECT_FALSE(d.found);
  EXPECT_EQ(d.console, PortLines(8) + " Can't locate DSP-addresse ! \r\n");
  EXPECT_EQ(cardConfig.cardType, 0);
}

TEST(Detection, QuietWhenNotVerbose) {
  for (const char* card : {"none", "sbpro:230:5:3"}) {
    Pc pc({.card = card});
    Detected d = Detect(pc, false);
    EXPECT_EQ(d.console, "") << card;
    EXPECT_EQ(d.found, std::string(card) != "none");
  }
}

TEST(Detection, CardOnAnIrqThatIsNotProbed) {
  Pc pc({.card = "sb16:220:10:1:5"});
  Detected d = Detect(pc);
  EXPECT_FALSE(d.found);
  EXPECT_EQ(d.console, PortLines(1) +
                           "\r\n Now locating DMA-channel and IRQ :\r\n\r\n"
                           " Trying Channel 0 .... not sucessful\r\n"
                           " Trying Channel 1 .... not sucessful\r\n"
                           " Trying Channel 3 .... not sucessful\r\n"
                           " Can't locate DMA-channel and IRQ ! \r\n");
  EXPECT_EQ(cardConfig.cardType, 0);
  EXPECT_EQ(cardConfig.dma8, 3);
}

TEST(Detection, KnownSettingsReturnAtOnce) {
  Pc pc({.card = "sbpro"});
  bool located = false, dmaFound = false;
  pc.machine().bus().StartRecording();
  auto out = pc.Run([&] {
    blaster::SetCardConfig(4, 1, 5, 7, 0x220);
    pc.machine().bus().StartRecording();
    located = blaster::LocateDsp(true);
    auto dspAccesses = pc.machine().bus().StopRecording();
    EXPECT_TRUE(dspAccesses.empty());
    pc.machine().bus().StartRecording();
    dmaFound = blaster::LocateDmaIrq(true);
    auto dmaAccesses = Writes(pc.machine().bus().StopRecording());
    // Only the mask of all four 8-bit channels.
    EXPECT_EQ(dmaAccesses, (std::vector<std::pair<uint16_t, uint8_t>>{{0x0F, 0xFF}}));
    return 0;
  });
  EXPECT_TRUE(located);
  EXPECT_TRUE(dmaFound);
  EXPECT_EQ(out.console, "");
}

TEST(Detection, BaseSearchPrintsWhenVerbose) {
  // Not found at 200h or 290h: the search covers 210h to 280h only.
  for (const char* card : {"sb16:220", "none"}) {
    Pc pc({.card = card});
    bool found = false;
    auto out = pc.Run([&] {
      blaster::SetCardDefaults();
      found = blaster::LocateDsp(true);
      return 0;
    });
    bool present = std::string(card) != "none";
    EXPECT_EQ(found, present);
    EXPECT_EQ(out.console, PortLines(present ? 1 : 8));
    if (present) {
      EXPECT_EQ(cardConfig.basePort, 0x220);
    }
  }
}

// A DSP that answers the reset and reports version 5.0, a family the driver does not know.
class FutureDsp : public pc::IoDevice {
 public:
  explicit FutureDsp(pc::Machine& m) { claim_ = m.bus().Claim(0x220, 16, this); }
  uint8_t Read(uint16_t port) override {
    switch (port - 0x220) {
      case 0x0A: {
        if (queue_.empty()) return 0;
        uint8_t v = queue_.front();
        queue_.erase(queue_.begin());
        return v;
      }
      case 0x0E:
        return queue_.empty() ? 0x00 : 0x80;
      default:
        return 0x00;
    }
  }
  void Write(uint16_t port, uint8_t value) override {
    if (port == 0x226) {
      if (value == 0) queue_ = {0xAA};
    } else if (port == 0x22C && value == 0xE1) {
      queue_.push_back(5);
      queue_.push_back(0);
    }
  }

 private:
  pc::PortClaim claim_;
  std::vector<uint8_t> queue_;
};

TEST(Detection, UnknownDspVersion) {
  Pc pc;
  FutureDsp dsp(pc.machine());
  Detected d = Detect(pc);
  EXPECT_FALSE(d.found);
  EXPECT_EQ(d.console, PortLines(1) + " Sorry, unknown DSP chip version on this base address detected.\r\n");
  EXPECT_EQ(cardConfig.cardType, 0);
  EXPECT_EQ(cardConfig.dspMajor, 5);
}

}  // namespace
}  // namespace kirvel::test
