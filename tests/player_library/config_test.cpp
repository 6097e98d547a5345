// Card configuration: the BLASTER grammar, the type table, the rate clamp and the set-up dialog.
#include "blaster/config.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_run.h"

namespace kirvel::test {
namespace {

using blaster::cardConfig;
using blaster::CardConfig;

// A setting that no case below produces, to see that a refused value changes nothing.
void KnownSetting() {
  blaster::SetCardDefaults();
  blaster::SetCardConfig(3, 3, 7, 2, 0x280);
}

struct BlasterCase {
  const char* text;
  bool ok;
  uint8_t type, dma8, dma16, irq;
  uint16_t port;
};

TEST(BlasterVariable, Grammar) {
  const BlasterCase cases[] = {
      {"A220 I5 D1 H5 T6", true, 6, 1, 5, 5, 0x220},
      {"a220 i7 d1 t4", true, 4, 1, 255, 7, 0x220},  // lower case, no H
      {"A220 I10 D1 T6", true, 6, 1, 255, 10, 0x220},
      {"A220 D1 T6 I5", true, 6, 1, 255, 5, 0x220},     // I5 at the very end
      {"A220 I5 D1 H9 T6", true, 6, 1, 255, 5, 0x220},  // invalid H: no 16-bit channel
      {"T3 D1 I7 A240", true, 3, 1, 255, 7, 0x240},     // any order
      {"A240 I7 D1 T3", true, 3, 1, 255, 7, 0x240},
      {"A225 I2 D0 T1", true, 1, 0, 255, 2, 0x225},  // units digit not looked at
      {"A280 I7 D3 H7 T6 P330 M220", true, 6, 3, 7, 7, 0x280},
      {"A220 I 5 D1 T2", true, 2, 1, 255, 5, 0x220},  // a leading blank in the field
      {"A220 I5 D2 T3", false},                       // channel 2
      {"A220 I5 D1", false},                          // no T
      {"A210 I5 D1 T3", false},
      {"A290 I5 D1 T3", false},
      {"A2X0 I5 D1 T3", false},
      {"A22 I5 D1 T3", false},  // two digits and a blank
      {"A220 I3 D1 T3", false},
      {"A220 I5D1 T3", false},  // the I field takes "5D"
      {"A220 I5 D1 TX", false},
      {"", false},
      // Type digits without rate limits would lead to a division by zero when the card is set up.
      {"A220 I5 D1 T0", false},
      {"A220 I5 D1 T7", false},
      {"A220 I5 D1 T9", false},
  };
  for (const BlasterCase& c : cases) {
    KnownSetting();
    CardConfig before = cardConfig;
    bool ok = blaster::ParseBlaster(c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    const CardConfig& a = cardConfig;
    if (!c.ok) {
      EXPECT_EQ(a.cardType, before.cardType) << c.text;
      EXPECT_EQ(a.basePort, before.basePort) << c.text;
      EXPECT_EQ(a.irq, before.irq) << c.text;
      EXPECT_EQ(a.dma8, before.dma8) << c.text;
      EXPECT_EQ(a.dma16, before.dma16) << c.text;
      EXPECT_EQ(a.maxMonoRate, before.maxMonoRate) << c.text;
      continue;
    }
    EXPECT_EQ(a.cardType, c.type) << c.text;
    EXPECT_EQ(a.dma8, c.dma8) << c.text;
    EXPECT_EQ(a.dma16, c.dma16) << c.text;
    EXPECT_EQ(a.irq, c.irq) << c.text;
    EXPECT_EQ(a.basePort, c.port) << c.text;
    EXPECT_TRUE(a.baseKnown && a.dmaKnown) << c.text;
  }
}

TEST(BlasterVariable, TypeTableGivesCapabilitiesAndLimits) {
  struct {
    uint8_t type;
    bool stereo, sixteen;
    uint16_t mono, stereoRate;
  } const cases[] = {{1, false, false, 22050, 0},    {2, true, false, 44100, 22050},
                     {3, false, false, 44100, 0},    {4, true, false, 44100, 22050},
                     {5, true, false, 44100, 22050}, {6, true, true, 45454, 45454}};
  for (auto c : cases) {
    blaster::SetCardConfig(c.type, 1, 5, 7, 0x220);
    EXPECT_EQ(cardConfig.canStereo, c.stereo) << int(c.type);
    EXPECT_EQ(cardConfig.can16Bit, c.sixteen) << int(c.type);
    EXPECT_EQ(cardConfig.maxMonoRate, c.mono) << int(c.type);
    EXPECT_EQ(cardConfig.maxStereoRate, c.stereoRate) << int(c.type);
  }
  // Type 0 and codes above 6 keep the limits they had.
  blaster::SetCardConfig(0, 1, 5, 7, 0x220);
  EXPECT_EQ(cardConfig.maxMonoRate, 45454);
  blaster::SetCardConfig(9, 1, 5, 7, 0x220);
  EXPECT_EQ(cardConfig.maxStereoRate, 45454);
  EXPECT_FALSE(cardConfig.canStereo);
}

TEST(BlasterVariable, DefaultsLeaveTheLimits) {
  blaster::SetCardConfig(4, 3, 6, 5, 0x240);
  blaster::SetCardDefaults();
  EXPECT_EQ(cardConfig.basePort, 0x220);
  EXPECT_EQ(cardConfig.irq, 7);
  EXPECT_EQ(cardConfig.dma8, 1);
  EXPECT_EQ(cardConfig.dma16, 5);
  EXPECT_EQ(cardConfig.cardType, 0);
  EXPECT_FALSE(cardConfig.baseKnown || cardConfig.dmaKnown || cardConfig.canStereo);
  EXPECT_EQ(cardConfig.maxMonoRate, 44100);
  EXPECT_EQ(cardConfig.maxStereoRate, 22050);
}

TEST(ClampRate, LimitsRateAndStereo) {
  struct {
    uint8_t type;
    uint16_t rate;
    bool stereo;
    uint16_t wantRate;
    bool wantStereo;
  } const cases[] = {
      {6, 3000, true, 4000, true},     {3, 48000, true, 44100, false},  {4, 44100, true, 22050, true},
      {4, 44100, false, 44100, false}, {1, 44100, false, 22050, false}, {6, 65535, true, 45454, true},
      {2, 4000, true, 4000, true},
  };
  for (auto c : cases) {
    blaster::SetCardConfig(c.type, 1, 5, 7, 0x220);
    uint16_t rate = c.rate;
    bool stereo = c.stereo;
    blaster::ClampRate(rate, stereo);
    EXPECT_EQ(rate, c.wantRate) << int(c.type) << " " << c.rate;
    EXPECT_EQ(stereo, c.wantStereo) << int(c.type) << " " << c.rate;
  }
}

TEST(BlasterVariable, ReadFromTheEnvironment) {
  for (auto [value, ok] : {std::pair<std::string, bool>{"A240 I5 D3 T2", true}, {"", false}}) {
    Pc pc({.blaster = value});
    bool result = !ok;
    pc.Run([&] {
      blaster::SetCardDefaults();
      result = blaster::ReadBlasterEnv();
      return 0;
    });
    EXPECT_EQ(result, ok) << value;
    if (ok) {
      EXPECT_EQ(cardConfig.basePort, 0x240);
    }
  }
}

const char kMenu[] =
    "\r\n Soundblaster typ ? \r\n"
    " 0) none \r\n"
    " 1) Soundblaster 1.0/1.5                   .....  8 bit mono   (max 24kHz)\r\n"
    " 2) Soundblaster 2.0/2.5/junior            .....  8 bit mono   (max 44kHz)\r\n"
    " 3) Soundblaster Pro/Pro3.0/PRO 4.0/micro  .....  8 bit stereo (max 22kHz)\r\n"
    " 4) Soundblaster 16/16 ASP                 ..... 16 bit stereo (max 45kHz)\r\n";

TEST(SetupDialog, AnswersIgnoringKeysOutsideEachSet) {
  Pc pc;
  // Letters, 2 at the DMA question and 4 at the IRQ question are ignored without output.
  pc.Keys("x17a214q7");
  bool result = false;
  auto out = pc.Run([&] {
    blaster::SetCardDefaults();
    result = blaster::AskCardSetup();
    return 0;
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(out.console, std::string(kMenu) +
                             "\r\n Soundblaster baseport 2X0h ?\r\n X = 7\r\n"
                             "\r\n 8 bit DMA channel (0,1,3) ? 1\r\n"
                             "\r\n IRQ (2,5,7) ? 7\r\n");
  EXPECT_EQ(cardConfig.cardType, 1);
  EXPECT_EQ(cardConfig.basePort, 0x270);
  EXPECT_EQ(cardConfig.dma8, 1);
  EXPECT_EQ(cardConfig.dma16, 5);  // kept: only type 6 is asked for it
  EXPECT_EQ(cardConfig.irq, 7);
  EXPECT_EQ(cardConfig.maxMonoRate, 22050);
  EXPECT_EQ(cardConfig.maxStereoRate, 0);
}

TEST(SetupDialog, SixteenBitCardIsAskedForItsSecondChannel) {
  Pc pc;
  pc.Keys(
      "4236"
      "5");
  auto out = pc.Run([&] { return blaster::AskCardSetup() ? 0 : 1; });
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.console.find("\r\n 16 bit DMA (5,6,7) ? 6\r\n\r\n IRQ (2,5,7) ? 5\r\n"), std::string::npos);
  EXPECT_EQ(cardConfig.cardType, 6);
  EXPECT_EQ(cardConfig.basePort, 0x220);
  EXPECT_EQ(cardConfig.dma8, 3);
  EXPECT_EQ(cardConfig.dma16, 6);
}

TEST(SetupDialog, ExtendedKeysAreNoAnswers) {
  Pc pc;
  // Alt+B and Alt+M come as character 0 with scan codes 30h and 32h: no "0" and no "2".
  auto push = [&](uint8_t scan, uint8_t ascii) { pc.machine().keyboard().Push(pc::KeyEvent{scan, ascii}); };
  push(0x30, 0);
  push(0, '2');
  push(0x32, 0);
  pc.Keys("513");
  push(0x35, 0);  // Alt+/ : scan code 35h, a "5" at the IRQ question
  pc.Keys("7");
  bool result = false;
  auto out = pc.Run([&] {
    blaster::SetCardDefaults();
    result = blaster::AskCardSetup();
    return 0;
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(cardConfig.cardType, 3);
  EXPECT_EQ(cardConfig.basePort, 0x250);
  EXPECT_EQ(cardConfig.dma8, 1);
  EXPECT_EQ(cardConfig.irq, 7);
  EXPECT_NE(out.console.find(" X = 5\r\n"), std::string::npos);
}

TEST(SetupDialog, NoneChangesNothing) {
  Pc pc;
  pc.Keys("0");
  bool result = true;
  auto out = pc.Run([&] {
    KnownSetting();
    result = blaster::AskCardSetup();
    return 0;
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(out.console, kMenu);
  EXPECT_EQ(cardConfig.basePort, 0x280);
}

}  // namespace
}  // namespace kirvel::test
