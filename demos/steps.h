// The demo family's data records and the steps its members share: the texts, the three kinds of
// data (two copies of the sound in the data, one copy for a DOS buffer, a sound that refills a
// 16-bit area), their 64K placement, the interrupt handlers, the start and end of playing and
// the pause key loop. Every member is one straight sequence of these and the primitives of
// primitives.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "demos/kirvel_sounds.h"
#include "demos/primitives.h"

namespace kirvel {

// ---- Texts (DOS string output, ended by '$') ----

inline constexpr char kNoCardText[] = "\r\nNo SoundBlaster at this BASEADDR ! PROGRAM HALTED.$";
inline constexpr char kNoMemoryText[] = "\r\nNot enough memory to creat the DMA buffer$";
inline constexpr char kPart0Text[] = "\r\nplaying part 0$";
inline constexpr char kPart1Text[] = "\r\nplaying part 1$";
inline constexpr char kPart0Overwrite[] = "\rplaying part 0$";  // back to the start of the line
inline constexpr char kPart1Overwrite[] = "\rplaying part 1$";

// A text held in a program's data record: the characters up to and including '$'.
template <size_t N>
struct Text {
  char c[N - 1];
};
template <size_t N>
constexpr Text<N> MakeText(const char (&s)[N]) {
  Text<N> t{};
  for (size_t i = 0; i + 1 < N; ++i) t.c[i] = s[i];
  return t;
}

// Prints a text of the data record (DOS function 09h).
template <size_t N>
inline void Print(const Text<N>& text) {
  dos::PrintString(platform::FarFromNear(text.c));
}

// The footprint every member declares besides its data record.
constexpr uint16_t kCodeBytes =
    20 * 1024;  // with the run time and the DOS wrappers, as the 16-bit build measures it
constexpr uint16_t kStackBytes = 2048;

// ---- Data records ----

// KIRVEL3, 4, 6: the sound twice back to back, part messages.
template <size_t IntroSize>
struct TwoCopyData {
  uint8_t sound[2][kSoundBytes];
  Text<IntroSize> intro;
  Text<sizeof kNoCardText> noCard;
  Text<sizeof kPart0Text> part0;
  Text<sizeof kPart1Text> part1;
  uint8_t toggle;  // names the half that has just played
  FarPtr oldVector;
};

template <size_t IntroSize>
constexpr TwoCopyData<IntroSize> MakeTwoCopyData(const char (&intro)[IntroSize]) {
  TwoCopyData<IntroSize> d{};
  for (uint16_t i = 0; i < kSoundBytes; ++i) d.sound[0][i] = d.sound[1][i] = kSound[i];
  d.intro = MakeText(intro);
  d.noCard = MakeText(kNoCardText);
  d.part0 = MakeText(kPart0Text);
  d.part1 = MakeText(kPart1Text);
  d.toggle = 1;
  return d;
}

// KIRVEL7, 8: one copy (plain, or with every top bit flipped for signed output) for a DOS buffer.
template <size_t IntroSize>
struct BufferCopyData {
  uint8_t sound[kSoundBytes];
  Text<IntroSize> intro;
  Text<sizeof kNoCardText> noCard;
  Text<sizeof kNoMemoryText> noMemory;
  Text<sizeof kPart0Text> part0;
  Text<sizeof kPart1Text> part1;
  uint8_t toggle;
  FarPtr oldVector;
  uint16_t dmaAddress;  // the copy's linear address
  uint8_t dmaPage;
};

template <size_t IntroSize>
constexpr BufferCopyData<IntroSize> MakeBufferCopyData(const char (&intro)[IntroSize], uint8_t flip) {
  BufferCopyData<IntroSize> d{};
  for (uint16_t i = 0; i < kSoundBytes; ++i) d.sound[i] = static_cast<uint8_t>(kSound[i] ^ flip);
  d.intro = MakeText(intro);
  d.noCard = MakeText(kNoCardText);
  d.noMemory = MakeText(kNoMemoryText);
  d.part0 = MakeText(kPart0Text);
  d.part1 = MakeText(kPart1Text);
  d.toggle = 1;
  return d;
}

// KIRVEL10, 11, 12: the 8-bit sound (mono, or stereo frames left byte first) that the interrupt
// widens into the 16-bit area, half by half.
template <size_t IntroSize, uint16_t SoundBytes>
struct RefillData {
  uint8_t sound[SoundBytes];
  Text<IntroSize> intro;
  Text<sizeof kNoCardText> noCard;
  Text<sizeof kNoMemoryText> noMemory;
  Text<sizeof kPart0Overwrite> part0;
  Text<sizeof kPart1Overwrite> part1;
  uint8_t toggle;  // the half the next refill writes
  FarPtr oldVector;
  uint16_t dmaAddress;  // the area's linear address (words on a 16-bit channel)
  uint8_t dmaPage;
  uint16_t bufferSegment, bufferOffset;  // the area
  uint16_t readPosition;                 // the next sound byte to widen
};

template <uint16_t SoundBytes, size_t IntroSize>
constexpr RefillData<IntroSize, SoundBytes> MakeRefillData(const char (&intro)[IntroSize]) {
  RefillData<IntroSize, SoundBytes> d{};
  for (uint16_t i = 0; i < kSoundBytes; ++i) {
    if (SoundBytes == kSoundBytes) {
      d.sound[i] = kSound[i];
    } else {  // stereo: the common sound left, the second sound right
      d.sound[2 * i] = kSound[i];
      d.sound[2 * i + 1] = kSecondSound[i];
    }
  }
  d.intro = MakeText(intro);
  d.noCard = MakeText(kNoCardText);
  d.noMemory = MakeText(kNoMemoryText);
  d.part0 = MakeText(kPart0Overwrite);
  d.part1 = MakeText(kPart1Overwrite);
  return d;
}

// ---- DOS memory and the 64K placement ----

// Paragraphs from the PSP to the top of the stack.
inline uint16_t ProgramParagraphs(uint16_t psp) {
  return static_cast<uint16_t>(platform::ProgramEndSegment() - psp);
}

// Shrinks the program's block so that it ends at the top of its stack (DOS function 4Ah), then
// takes `paragraphs` for the DMA buffer (48h). Without the memory: the message, and false.
template <class Data>
bool TakeDmaBuffer(Data& d, uint16_t paragraphs, uint16_t& buffer) {
  uint16_t largest = 0;
  uint16_t psp = dos::CurrentPsp();
  dos::Resize(psp, ProgramParagraphs(psp), largest);
  if (dos::Allocate(paragraphs, buffer, largest)) return true;
  Print(d.noMemory);
  return false;
}

// Two copies in the data: the first unless its last byte would lie in the next 64 KB page; then
// the second, which starts right behind it and so cannot cross.
inline uint32_t PlayedCopy(const uint8_t* firstCopy) {
  uint32_t first = LinearOf(firstCopy);
  return FitsInPage(first, kSoundBytes) ? first : first + kSoundBytes;
}

// A buffer with room for two copies: its start unless the byte after a copy there would lie in
// the next 64 KB page; then start + 13651.
inline uint32_t CopyPlace(uint16_t buffer) {
  uint32_t start = static_cast<uint32_t>(buffer) << 4;
  return FitsInPage(start, kSoundBytes + 1) ? start : start + kSoundBytes + 1;
}

// KIRVEL7, 8: the copy into the buffer, and its DMA address.
template <class Data>
void CopyIntoBuffer(Data& d, uint16_t buffer) {
  uint32_t area = CopyPlace(buffer);
  platform::FarCopy(platform::FromLinear(area), platform::FarFromNear(d.sound), kSoundBytes);
  d.dmaAddress = static_cast<uint16_t>(area);
  d.dmaPage = static_cast<uint8_t>(area >> 16);
}

// KIRVEL10, 11 (16-bit channel): the rule runs on word addresses (128 KB blocks). If the word
// after the 4096-word area would lie in the next block, the area starts 4096 words later.
template <class Data>
void PlaceWordArea(Data& d, uint16_t buffer) {
  uint32_t start = static_cast<uint32_t>(buffer) << 4;
  uint32_t word = start >> 1;
  if (!FitsInPage(word, kAreaBytes / 2 + 1)) word += kAreaBytes / 2;
  uint32_t area = word << 1;
  d.bufferSegment = buffer;
  d.bufferOffset = static_cast<uint16_t>(area - start);
  d.dmaAddress = static_cast<uint16_t>(word);
  d.dmaPage = static_cast<uint8_t>(area >> 16);  // bit 0 is not used on a 16-bit channel
}

// KIRVEL12 (8-bit channel): the test and second place of a full copy of the sound, though the
// area is only 8192 bytes long.
template <class Data>
void PlaceByteArea(Data& d, uint16_t buffer) {
  uint32_t area = CopyPlace(buffer);
  d.bufferSegment = buffer;
  d.bufferOffset = static_cast<uint16_t>(area - (static_cast<uint32_t>(buffer) << 4));
  d.dmaAddress = static_cast<uint16_t>(area);
  d.dmaPage = static_cast<uint8_t>(area >> 16);
}

// Both halves filled before the card starts; the toggle is back at 0 afterwards.
template <class Data>
void FillArea(Data& d) {
  Refill(FarPtr(d.bufferSegment, d.bufferOffset), d.toggle, d.readPosition, d.sound, sizeof d.sound);
  Refill(FarPtr(d.bufferSegment, d.bufferOffset), d.toggle, d.readPosition, d.sound, sizeof d.sound);
}

// ---- Interrupt handlers ----

// 8-bit members: acknowledge, name the half that has just played (the toggle starts at 1, so
// the first interrupt says part 1), flip the toggle, end of interrupt.
template <class Data>
void PartMessageHandler() {
  Data& d = platform::ProgramData<Data>();
  In8(kReadStatusPort);
  Print(d.toggle == 1 ? d.part1 : d.part0);
  d.toggle ^= 1;
  EndOfInterrupt();
}

// Refilling members: 16-bit acknowledge, the part message on the same line, the half that has
// just played refilled from the sound (the toggle names it and flips).
template <class Data>
void RefillHandler() {
  Data& d = platform::ProgramData<Data>();
  In8(kAck16Port);
  Print(d.toggle == 1 ? d.part1 : d.part0);
  Refill(FarPtr(d.bufferSegment, d.bufferOffset), d.toggle, d.readPosition, d.sound, sizeof d.sound);
  EndOfInterrupt();
}

// ---- Start and end ----

// DSP reset (no answer: the no-card message, and false), the intro, speaker on, the handler in.
template <class Data>
bool StartCard(Data& d, platform::Handler handler) {
  if (!DspReset()) {
    Print(d.noCard);
    return false;
  }
  Print(d.intro);
  DspWrite(sb::kCmdSpeakerOn);
  InstallHandler(d.oldVector, handler);
  return true;
}

// The end path after StartCard: DSP reset (its failure is reported), mask IRQ 7, vector back.
template <class Data>
void StopPlaying(Data& d) {
  if (!DspReset()) Print(d.noCard);
  RemoveHandler(d.oldVector);
}

// The key loop of the members that pause with p (either pause/continue pair) and end on Esc.
// Upper-case P is no pause key; the key that continues may be any, Esc too.
inline void PauseKeyLoop(uint8_t pause, uint8_t resume) {
  for (;;) {
    uint8_t key = WaitKey();
    if (key == kEsc) return;
    if (key == 'p') {
      DspWrite(pause);
      WaitKey();
      DspWrite(resume);
    }
  }
}

}  // namespace kirvel
