// What each DSP generation does with each opcode: its action, its argument bytes and the
// parameters the opcode bits select. One table per generation, built from the opcode ranges each
// firmware decodes.
#pragma once
#include <cstdint>

namespace pc {

enum class DspGeneration { k105, k201, k302, k405 };

enum class DspAction : uint8_t {
  kIgnore,          // no argument, no reply, back to command state
  kDirectDac,       // 1 arg: one sample on the DAC now
  kDmaOut,          // legacy 8-bit DMA output (single-cycle with length args, or auto-init)
  kDmaIn,           // legacy 8-bit DMA input
  kDirectAdc,       // 1 reply: one 8-bit sample
  kMidiReadPoll,    // waits for a MIDI byte (none ever comes)
  kMidiReadIrq,     // MIDI input by interrupt on/off
  kMidiUart,        // every later byte is MIDI, until reset
  kMidiWrite,       // 1 arg: a MIDI byte out
  kTimeConstant,    // 1 arg
  kRate,            // 2 args, high byte first (4.05)
  kContinueAuto8,   // 4.05 45h: cancel a pending exit of 8-bit auto-init
  kContinueAuto16,  // 4.05 47h
  kBlockSize,       // 2 args
  kSilence,         // 2 args: IRQ after n+1 sample periods
  kInputMono,       // 3.02 A0h
  kInputStereo,     // 3.02 A8h
  kSb16Dma,         // 4.05 Bxh/Cxh: mode byte, count low, count high
  kPause8,
  kContinue8,
  kPause16,
  kContinue16,
  kSpeakerOn,
  kSpeakerOff,
  kSpeakerStatus,  // 1 reply
  kExitAuto8,
  kExitAuto16,
  kInvert,     // 1 arg, 1 reply: NOT arg
  kVersion,    // 2 replies
  kDmaId,      // 1 arg, one byte written by DMA
  kCopyright,  // reply text + 00h
  kWriteTest,  // 1 arg
  kReadTest,   // 1 reply
  kSine,       // test tone until reset
  kAuxStatus,  // 3.02 F1h: 1 reply
  kIrq8,
  kIrq16,
  kChecksum,       // 2 replies
  kRamTest,        // 1 reply 00h
  kReadRam,        // 4.05 F9h: 1 arg, 1 reply
  kWriteRam,       // 4.05 FAh: 2 args
  kStatus,         // 4.05 FBh
  kAuxStatus405,   // 4.05 FCh
  kLastCommand,    // 4.05 FDh
  kDspStatus,      // 2.01/3.02 04h: 1 reply
  kHang,           // the DSP stops taking commands until reset
  kAsp,            // 4.05 00h-0Fh without the chip: args, then `replies` FFh bytes
  kInternalWrite,  // 4.05 4Ch: 2 args
  kInternalRead,   // 4.05 4Dh: 1 arg, 1 reply
  kTimerSet,       // 4.05 4Eh: 2 args
  kTimer,          // 4.05 4Fh: start (2 args) or, when running, stop (no args)
  kRamLoad,        // 3.02 58h-5Fh: 4 args
};

struct DspCommand {
  DspAction action = DspAction::kIgnore;
  uint8_t args = 0;
  uint8_t replies = 0;     // kAsp only
  bool autoInit = false;   // DMA: auto-initialised
  bool highSpeed = false;  // DMA: 90h-9Fh
  bool reference = false;  // ADPCM: the first byte is a reference sample
  uint8_t adpcmBits = 0;   // 0 plain 8-bit; 4, 3 (the "2.6-bit" scheme) or 2
};

DspCommand DecodeDspCommand(DspGeneration generation, uint8_t opcode);

}  // namespace pc
