// dmacopy: does the first 8237 copy memory to memory? Copies an 80-byte row of its data from DMA
// channel 0 (source) to channel 1 (destination), marks every byte that did not arrive with F,
// shows both rows and says so when the copy went wrong.
#include <cstdint>

#include "platform/dos.h"
#include "platform/far.h"
#include "platform/port.h"
#include "platform/program.h"

namespace {

using platform::In8;
using platform::Out8;

constexpr uint16_t kRowBytes = 80;                       // one line of an 80-column screen
constexpr uint16_t kLastRowStart = 0x10000 - kRowBytes;  // FFB0h: the last start that stays in its page

// First controller.
constexpr uint16_t kAddress0 = 0x00, kCount0 = 0x01, kPage0 = 0x87;
constexpr uint16_t kAddress1 = 0x02, kCount1 = 0x03, kPage1 = 0x83;
constexpr uint16_t kCommand = 0x08, kStatus = 0x08, kRequest = 0x09;
constexpr uint16_t kSingleMask = 0x0A, kMode = 0x0B, kFlipFlop = 0x0C;
constexpr uint8_t kModeChannel0 = 0x04;  // channel 0, write transfer, single-cycle, increment, demand
constexpr uint8_t kModeChannel1 = 0x09;  // channel 1, read transfer, single-cycle, increment, demand
constexpr uint8_t kMemoryToMemory = 0x01;
constexpr uint8_t kRequestChannel0 = 0x04;
constexpr uint8_t kTerminalCount0 = 0x01;
// A controller that never finishes a memory-to-memory transfer would hold the program forever:
// the wait ends after this many status reads and counts as a failed copy.
constexpr uint16_t kStatusWaitLoops = 65535;

constexpr char kSourceHeading[] = "\r\nData to copy :\r\n";
constexpr char kDestinationHeading[] = "\r\nDestination (F stand for not copied right):\r\n";
constexpr char kPageText[] = "I'm sorry a DMA page override ...$";
constexpr char kWrongText[] = "Hmm, somethings going wrong while copying with DMA ...$";

// Each heading runs straight into its row and the row's '$', so one string output prints both.
struct Data {
  char sourceHeading[sizeof kSourceHeading - 1];
  uint8_t source[kRowBytes];
  char sourceEnd;
  char destinationHeading[sizeof kDestinationHeading - 1];
  uint8_t destination[kRowBytes];
  char destinationEnd;
  char pageText[sizeof kPageText - 1];
  char wrongText[sizeof kWrongText - 1];
  uint8_t copiedRight;  // 1 until a byte is found wrong
};

template <size_t N>
constexpr void CopyChars(char* dst, const char (&src)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) dst[i] = src[i];
}

constexpr Data MakeImage() {
  Data d{};
  CopyChars(d.sourceHeading, kSourceHeading);
  CopyChars(d.destinationHeading, kDestinationHeading);
  for (uint16_t i = 0; i < kRowBytes; ++i) {
    d.source[i] = '#';
    d.destination[i] = 0x01;
  }
  d.sourceEnd = '$';
  d.destinationEnd = '$';
  CopyChars(d.pageText, kPageText);
  CopyChars(d.wrongText, kWrongText);
  d.copiedRight = 1;
  return d;
}
constexpr Data kImage = MakeImage();

void Print(const char* text) { dos::PrintString(platform::FarFromNear(text)); }

// Mask, flip-flop, mode, page, address low/high, count 79, unmask.
void ProgramChannel(uint8_t channel, uint8_t mode, uint16_t addressPort, uint16_t countPort,
                    uint16_t pagePort, uint32_t linear) {
  Out8(kSingleMask, static_cast<uint8_t>(0x04 | channel));
  Out8(kFlipFlop, static_cast<uint8_t>(0x04 | channel));
  Out8(kMode, mode);
  Out8(pagePort, static_cast<uint8_t>((linear >> 16) & 0x0F));
  Out8(addressPort, static_cast<uint8_t>(linear));
  Out8(addressPort, static_cast<uint8_t>(linear >> 8));
  Out8(countPort, kRowBytes - 1);
  Out8(countPort, 0);
  Out8(kSingleMask, channel);
}

int Main() {
  Data& d = platform::ProgramData<Data>();
  uint32_t source = platform::Linear(platform::FarFromNear(d.source));
  uint32_t destination = platform::Linear(platform::FarFromNear(d.destination));
  if ((source & 0xFFFF) > kLastRowStart || (destination & 0xFFFF) > kLastRowStart) {
    Print(d.pageText);
    return 0;
  }

  ProgramChannel(0, kModeChannel0, kAddress0, kCount0, kPage0, source);
  ProgramChannel(1, kModeChannel1, kAddress1, kCount1, kPage1, destination);
  Out8(kCommand, kMemoryToMemory);
  Out8(kRequest, kRequestChannel0);
  bool finished = false;
  for (uint16_t i = 0; i < kStatusWaitLoops && !finished; ++i) {
    finished = (In8(kStatus) & kTerminalCount0) != 0;
  }

  for (uint16_t i = 0; i < kRowBytes; ++i) {
    if (d.destination[i] != d.source[i]) {
      d.destination[i] = 'F';
      d.copiedRight = 0;
    }
  }
  if (!finished) d.copiedRight = 0;

  Print(d.sourceHeading);
  Print(d.destinationHeading);
  if (d.copiedRight == 0) Print(d.wrongText);
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kDmacopyProgram{
    "DMACOPY", Main, &kImage, sizeof(Data), {18 * 1024, 1024, 0}};
