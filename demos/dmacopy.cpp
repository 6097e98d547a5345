// dmacopy: does the first 8237 copy memory to memory? Copies an 80-byte row of its data from DMA
// channel 0 (source) to channel 1 (destination), marks every byte that did not arrive with F,
// shows both rows and says so when the copy went wrong.
#include <cstdint>

#include "platform/dos.h"
#include "platform/far.h"
#include "platform/hw/dma.h"
#include "platform/port.h"
#include "platform/program.h"

namespace {

using platform::In8;
using platform::Out8;
namespace dma = hw::dma;

constexpr uint16_t kRowBytes = 80;                       // one line of an 80-column screen
constexpr uint16_t kLastRowStart = 0x10000 - kRowBytes;  // FFB0h: the last start that stays in its page

// Channels 0 and 1 of the first controller: 0 reads the source, 1 writes the destination.
// Both single-cycle, address incrementing, on demand.
constexpr uint8_t kModeChannel0 = dma::kModeDemand | dma::kModeToMemory | 0;    // 04h
constexpr uint8_t kModeChannel1 = dma::kModeDemand | dma::kModeFromMemory | 1;  // 09h
constexpr uint8_t kRequestChannel0 = dma::kRequestOn | 0;
constexpr uint8_t kTerminalCount0 = dma::TerminalCountBit(0);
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
  Out8(dma::kSingleMask1, static_cast<uint8_t>(dma::kMaskOn | channel));
  Out8(dma::kFlipFlop1, static_cast<uint8_t>(dma::kMaskOn | channel));
  Out8(dma::kMode1, mode);
  Out8(pagePort, static_cast<uint8_t>((linear >> 16) & 0x0F));
  Out8(addressPort, static_cast<uint8_t>(linear));
  Out8(addressPort, static_cast<uint8_t>(linear >> 8));
  Out8(countPort, kRowBytes - 1);
  Out8(countPort, 0);
  Out8(dma::kSingleMask1, channel);
}

int Main() {
  Data& d = platform::ProgramData<Data>();
  uint32_t source = platform::Linear(platform::FarFromNear(d.source));
  uint32_t destination = platform::Linear(platform::FarFromNear(d.destination));
  if ((source & 0xFFFF) > kLastRowStart || (destination & 0xFFFF) > kLastRowStart) {
    Print(d.pageText);
    return 0;
  }

  ProgramChannel(0, kModeChannel0, dma::AddressPort8(0), dma::CountPort8(0), dma::kPagePort[0], source);
  ProgramChannel(1, kModeChannel1, dma::AddressPort8(1), dma::CountPort8(1), dma::kPagePort[1], destination);
  Out8(dma::kCommand1, dma::kMemoryToMemory);
  Out8(dma::kRequest1, kRequestChannel0);
  bool finished = false;
  for (uint16_t i = 0; i < kStatusWaitLoops && !finished; ++i) {
    finished = (In8(dma::kStatus1) & kTerminalCount0) != 0;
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
