#include "pc/devices/sb/dsp_commands.h"

namespace pc {
namespace {

using A = DspAction;

DspCommand Cmd(A action, uint8_t args = 0) {
  DspCommand c;
  c.action = action;
  c.args = args;
  return c;
}

DspCommand Dma(A action, bool autoInit, uint8_t adpcmBits = 0, bool reference = false,
               bool highSpeed = false) {
  DspCommand c;
  c.action = action;
  c.args = autoInit ? 0 : 2;
  c.autoInit = autoInit;
  c.adpcmBits = adpcmBits;
  c.reference = reference;
  c.highSpeed = highSpeed;
  return c;
}

// The commands every DSP has (1.xx and later), from the programming guide's availability table.
bool Common(uint8_t op, DspCommand* c) {
  switch (op) {
    case 0x10:
      *c = Cmd(A::kDirectDac, 1);
      return true;
    case 0x14:
      *c = Dma(A::kDmaOut, false);
      return true;
    case 0x16:
      *c = Dma(A::kDmaOut, false, 2);
      return true;
    case 0x17:
      *c = Dma(A::kDmaOut, false, 2, true);
      return true;
    case 0x20:
      *c = Cmd(A::kDirectAdc);
      return true;
    case 0x24:
      *c = Dma(A::kDmaIn, false);
      return true;
    case 0x30:
      *c = Cmd(A::kMidiReadPoll);
      return true;
    case 0x31:
      *c = Cmd(A::kMidiReadIrq);
      return true;
    case 0x38:
      *c = Cmd(A::kMidiWrite, 1);
      return true;
    case 0x40:
      *c = Cmd(A::kTimeConstant, 1);
      return true;
    case 0x74:
      *c = Dma(A::kDmaOut, false, 4);
      return true;
    case 0x75:
      *c = Dma(A::kDmaOut, false, 4, true);
      return true;
    case 0x76:
      *c = Dma(A::kDmaOut, false, 3);
      return true;
    case 0x77:
      *c = Dma(A::kDmaOut, false, 3, true);
      return true;
    case 0x80:
      *c = Cmd(A::kSilence, 2);
      return true;
    case 0xD0:
      *c = Cmd(A::kPause8);
      return true;
    case 0xD1:
      *c = Cmd(A::kSpeakerOn);
      return true;
    case 0xD3:
      *c = Cmd(A::kSpeakerOff);
      return true;
    case 0xD4:
      *c = Cmd(A::kContinue8);
      return true;
    case 0xE1:
      *c = Cmd(A::kVersion);
      return true;
    case 0xF2:
      *c = Cmd(A::kIrq8);
      return true;
    default:
      return false;
  }
}

// Added by DSP 2.00/2.01: auto-initialised transfers, block size, MIDI UART, high speed.
bool Since201(uint8_t op, DspCommand* c) {
  switch (op) {
    case 0x1C:
      *c = Dma(A::kDmaOut, true);
      return true;
    case 0x1F:
      *c = Dma(A::kDmaOut, true, 2, true);
      return true;
    case 0x2C:
      *c = Dma(A::kDmaIn, true);
      return true;
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
      *c = Cmd(A::kMidiUart);
      return true;
    case 0x48:
      *c = Cmd(A::kBlockSize, 2);
      return true;
    case 0x7D:
      *c = Dma(A::kDmaOut, true, 4, true);
      return true;
    case 0x7F:
      *c = Dma(A::kDmaOut, true, 3, true);
      return true;
    case 0x90:
      *c = Dma(A::kDmaOut, true, 0, false, true);
      return true;
    case 0x91: {
      DspCommand d = Dma(A::kDmaOut, false, 0, false, true);
      d.args = 0;
      *c = d;
      return true;
    }
    case 0x98:
      *c = Dma(A::kDmaIn, true, 0, false, true);
      return true;
    case 0x99: {
      DspCommand d = Dma(A::kDmaIn, false, 0, false, true);
      d.args = 0;
      *c = d;
      return true;
    }
    case 0xD8:
      *c = Cmd(A::kSpeakerStatus);
      return true;
    case 0xDA:
      *c = Cmd(A::kExitAuto8);
      return true;
    default:
      return false;
  }
}

// 1.xx firmware was not available: opcodes outside the guide's table are ignored (unconfirmed).
DspCommand Decode105(uint8_t op) {
  DspCommand c;
  Common(op, &c);
  return c;
}

DspCommand Decode201(uint8_t op) {
  DspCommand c;
  if (Common(op, &c) || Since201(op, &c)) return c;
  switch (op) {
    case 0x04:
      return Cmd(A::kDspStatus);
    case 0xE0:
      return Cmd(A::kInvert, 1);  // "2.0x likely": taken as present
    default:
      return c;
  }
}

// 3.02 decodes few opcode bits: every opcode lands in one of a handful of routines.
DspCommand Decode302(uint8_t op) {
  const uint8_t hi = op >> 4;
  switch (hi) {
    case 0x0:
      if (op < 0x04) return Cmd(A::kIgnore);
      if (op < 0x08) return Cmd(A::kDspStatus);
      return Cmd(A::kHang);
    case 0x1:
      if (op < 0x14) return Cmd(A::kDirectDac, 1);
      // Bit 1 selects 2-bit ADPCM, bit 0 the reference byte.
      return Dma(A::kDmaOut, op >= 0x18, (op & 0x02) ? 2 : 0, (op & 0x03) == 0x03);
    case 0x2:
      if (op < 0x24) return Cmd(A::kDirectAdc);
      return Dma(A::kDmaIn, op >= 0x28);
    case 0x3:
      // The MIDI group is not in the alias table; it is decoded like its neighbours: 30h-33h
      // read (odd = by interrupt), 34h-37h UART, 38h-3Fh write.
      if (op < 0x34) return (op & 1) ? Cmd(A::kMidiReadIrq) : Cmd(A::kMidiReadPoll);
      if (op < 0x38) return Cmd(A::kMidiUart);
      return Cmd(A::kMidiWrite, 1);
    case 0x4:
      // 41h/42h take ONE argument here: they are the time constant command.
      return op < 0x48 ? Cmd(A::kTimeConstant, 1) : Cmd(A::kBlockSize, 2);
    case 0x5:
      // Internal RAM playback; the loader form takes 4 argument bytes. What the DSP then plays
      // is not documented, so the playback form does nothing audible (unconfirmed).
      return op < 0x58 ? Cmd(A::kIgnore) : Cmd(A::kRamLoad, 4);
    case 0x7:
      // ADPCM, decoded like the 1xh group: bit 3 auto-init, bit 1 the 2.6-bit scheme, bit 0 the
      // reference byte (the alias table leaves this group out; unconfirmed).
      return Dma(A::kDmaOut, (op & 0x08) != 0, (op & 0x02) ? 3 : 4, (op & 0x01) != 0);
    case 0x8:
      return Cmd(A::kSilence, 2);
    case 0x9: {
      DspCommand c = Dma(op < 0x98 ? A::kDmaOut : A::kDmaIn, (op & 1) == 0, 0, false, true);
      c.args = 0;
      return c;
    }
    case 0xA:
      return op < 0xA8 ? Cmd(A::kInputMono) : Cmd(A::kInputStereo);
    case 0xD:
      switch (op & 0x0F) {
        case 0x0:
        case 0x2:
          return Cmd(A::kPause8);
        case 0x1:
          return Cmd(A::kSpeakerOn);
        case 0x3:
          return Cmd(A::kSpeakerOff);
        case 0x4:
        case 0x5:
        case 0x6:
        case 0x7:
          return Cmd(A::kContinue8);
        case 0x8:
        case 0x9:
        case 0xC:
        case 0xD:
          return Cmd(A::kSpeakerStatus);
        default:
          return Cmd(A::kExitAuto8);
      }
    case 0xE:
      if (op == 0xE0) return Cmd(A::kInvert, 1);
      if (op == 0xE1) return Cmd(A::kVersion);
      if (op < 0xE4) return Cmd(A::kDmaId, 1);
      if (op < 0xE8) return Cmd(A::kWriteTest, 1);
      return Cmd(A::kReadTest);
    case 0xF:
      if (op == 0xF0) return Cmd(A::kSine);
      if (op == 0xF1) return Cmd(A::kAuxStatus);
      if (op < 0xF4) return Cmd(A::kIrq8);
      if (op < 0xF8) return Cmd(A::kChecksum);
      return Cmd(A::kRamTest);
    default:  // 60h-6Fh, B0h-CFh: ignored when idle
      return Cmd(A::kIgnore);
  }
}

DspCommand Asp(uint8_t args, uint8_t replies) {
  DspCommand c = Cmd(A::kAsp, args);
  c.replies = replies;
  return c;
}

// 4.05 dispatches on the whole byte; unused slots go straight back to the command loop.
DspCommand Decode405(uint8_t op) {
  DspCommand c;
  if (op >= 0xB0 && op <= 0xCF) {
    // Bit 3 input, bit 2 auto-init, bit 1 FIFO; bit 0 should be 0 and is not looked at.
    c.action = A::kSb16Dma;
    c.args = 3;
    c.autoInit = (op & 0x04) != 0;
    return c;
  }
  if (Common(op, &c) || Since201(op, &c)) return c;
  switch (op) {
    // The CSP/ASP group answers as if the absent chip's port read FFh; the commands that wait for
    // the chip return at once (unconfirmed).
    case 0x03:
    case 0x08:
      return Asp(0, 1);
    case 0x04:
    case 0x0F:
      return op == 0x0F ? Asp(1, 1) : Asp(1, 0);
    case 0x05:
    case 0x0E:
      return Asp(2, 0);
    case 0x09:
    case 0x0A:
      return Asp(0, 2);
    case 0x41:
    case 0x42:
      return Cmd(A::kRate, 2);
    case 0x44:
    case 0x46:
      return Cmd(A::kIgnore);  // named in the firmware; no effect known
    case 0x45:
      return Cmd(A::kContinueAuto8);
    case 0x47:
      return Cmd(A::kContinueAuto16);
    case 0x4C:
      return Cmd(A::kInternalWrite, 2);
    case 0x4D:
      return Cmd(A::kInternalRead, 1);
    case 0x4E:
      return Cmd(A::kTimerSet, 2);
    case 0x4F:
      return Cmd(A::kTimer, 2);
    case 0xD5:
      return Cmd(A::kPause16);
    case 0xD6:
      return Cmd(A::kContinue16);
    case 0xD9:
      return Cmd(A::kExitAuto16);
    case 0xE0:
      return Cmd(A::kInvert, 1);
    case 0xE2:
      return Cmd(A::kDmaId, 1);
    case 0xE3:
      return Cmd(A::kCopyright);
    case 0xE4:
      return Cmd(A::kWriteTest, 1);
    case 0xE8:
      return Cmd(A::kReadTest);
    case 0xF0:
      return Cmd(A::kSine);
    case 0xF3:
      return Cmd(A::kIrq16);
    case 0xF4:
      return Cmd(A::kChecksum);
    case 0xF8:
      return Cmd(A::kRamTest);
    case 0xF9:
      return Cmd(A::kReadRam, 1);
    case 0xFA:
      return Cmd(A::kWriteRam, 2);
    case 0xFB:
      return Cmd(A::kStatus);
    case 0xFC:
      return Cmd(A::kAuxStatus405);
    case 0xFD:
      return Cmd(A::kLastCommand);
    default:
      return c;
  }
}

}  // namespace

DspCommand DecodeDspCommand(DspGeneration generation, uint8_t opcode) {
  switch (generation) {
    case DspGeneration::k105:
      return Decode105(opcode);
    case DspGeneration::k201:
      return Decode201(opcode);
    case DspGeneration::k302:
      return Decode302(opcode);
    case DspGeneration::k405:
      return Decode405(opcode);
  }
  return DspCommand{};
}

}  // namespace pc
