#include "pc/services/bios.h"

#include <algorithm>

#include "pc/services/service_util.h"

namespace pc {
namespace {

using platform::Registers;

constexpr uint32_t kTextBase = 0xB8000, kGraphicsBase = 0xA0000;
constexpr uint32_t kTextPageBytes = 0x1000;
constexpr uint8_t kRows = 25;
constexpr uint16_t kGraphicsPitch = 320;  // mode 13h bytes per pixel row; cells are 8 x 8
constexpr size_t kKeyBufferKeys = 15;     // what the BIOS's 32-byte ring holds

// F11, F12 and their shifted forms: the standard functions do not know them.
bool EnhancedOnly(const KeyEvent& k) { return k.scan >= 0x85 && k.scan <= 0x8C; }

uint16_t KeyWord(const KeyEvent& k, bool enhanced) {
  uint8_t ascii = k.ascii;
  // Grey keys carry E0h; the standard functions give them as plain extended keys.
  if (!enhanced && ascii == 0xE0 && k.scan != 0) ascii = 0;
  return static_cast<uint16_t>((k.scan << 8) | ascii);
}

}  // namespace

Bios::Bios(Machine& machine, Console& console, uint32_t convKB)
    : machine_(machine), console_(console), convKB_(convKB) {}

void Bios::Install() {
  pc::Memory& mem = machine_.memory();
  mem.Write16(kBdaMemoryKB, static_cast<uint16_t>(convKB_));
  mem.Write16(kBdaCrtcPort, 0x3D4);
  SetMode(0x03);
  auto rom = [this](void (Bios::*service)(Registers&)) {
    return machine_.AddRomRoutine([this, service](Registers& r) { (this->*service)(r); });
  };
  machine_.SetVector(0x10, rom(&Bios::VideoService));
  machine_.SetVector(0x16, rom(&Bios::KeyboardService));
  machine_.SetVector(0x1A, rom(&Bios::TimerService));
  machine_.SetVector(
      0x12, machine_.AddRomRoutine([this](Registers& r) { r.ax = machine_.memory().Read16(kBdaMemoryKB); }));
}

// ---- Video ----

uint8_t Bios::Mode() const { return machine_.memory().Read8(kBdaVideoMode); }
uint8_t Bios::Columns() const { return machine_.memory().Read8(kBdaColumns); }

void Bios::Cursor(uint8_t page, uint8_t& row, uint8_t& column) const {
  const Memory& mem = machine_.memory();
  column = mem.Read8(kBdaCursor + 2u * (page & 7));
  row = mem.Read8(kBdaCursor + 2u * (page & 7) + 1);
}

void Bios::SetCursor(uint8_t page, uint8_t row, uint8_t column) {
  pc::Memory& mem = machine_.memory();
  mem.Write8(kBdaCursor + 2u * (page & 7), column);
  mem.Write8(kBdaCursor + 2u * (page & 7) + 1, row);
  if ((page & 7) == mem.Read8(kBdaActivePage)) machine_.vga().SetCursor(row, column);
}

void Bios::SetMode(uint8_t mode) {
  uint8_t m = mode & 0x7F;
  if (m != 0x03 && m != 0x13) return;  // the adapter has no other modes; the call does nothing
  machine_.vga().SetMode(mode);
  pc::Memory& mem = machine_.memory();
  bool text = m == 0x03;
  mem.Write8(kBdaVideoMode, m);
  mem.Write16(kBdaColumns, text ? 80 : 40);
  mem.Write16(kBdaPageSize, text ? 0x1000 : 0xFA00);
  mem.Write16(kBdaPageOffset, 0);
  for (uint32_t i = 0; i < 16; ++i) mem.Write8(kBdaCursor + i, 0);
  mem.Write16(kBdaCursorShape, 0x0607);
  mem.Write8(kBdaActivePage, 0);
  mem.Write8(kBdaRows, kRows - 1);
  mem.Write8(kBdaCharHeight, text ? 16 : 8);
  machine_.vga().SetCursor(0, 0);
  machine_.vga().SetCursorVisible(true);
}

uint32_t Bios::TextCell(uint8_t page, uint8_t row, uint8_t column) const {
  return kTextBase + (page & 7) * kTextPageBytes + (row * 80u + column) * 2u;
}

void Bios::Scroll(bool up, uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom,
                  uint8_t right, uint8_t page) {
  uint8_t cols = Columns();
  bottom = std::min<uint8_t>(bottom, kRows - 1);
  right = std::min<uint8_t>(right, static_cast<uint8_t>(cols - 1));
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = static_cast<uint8_t>(height);
  pc::Memory& mem = machine_.memory();
  bool text = Mode() == 0x03;
  // Moves one character row of the window, or blanks it (from < 0).
  auto row = [&](int to, int from) {
    if (text && right < 80) {
      // The window's part of a row is one run of cells (two bytes each, character then attribute).
      uint8_t cells[2 * 80];
      const uint32_t n = 2u * (right - left + 1);
      if (from < 0) {
        for (uint32_t i = 0; i < n; i += 2) {
          cells[i] = ' ';
          cells[i + 1] = fill;
        }
      } else {
        mem.ReadBlock(TextCell(page, static_cast<uint8_t>(from), left), cells, n);
      }
      mem.WriteBlock(TextCell(page, static_cast<uint8_t>(to), left), cells, n);
      return;
    }
    for (int c = left; c <= right; ++c) {
      if (text) {
        uint32_t dst = TextCell(page, static_cast<uint8_t>(to), static_cast<uint8_t>(c));
        uint16_t cell = from < 0
                            ? static_cast<uint16_t>((fill << 8) | ' ')
                            : mem.Read16(TextCell(page, static_cast<uint8_t>(from), static_cast<uint8_t>(c)));
        mem.Write16(dst, cell);
      } else {
        for (int y = 0; y < 8; ++y) {
          uint32_t dst = kGraphicsBase + (to * 8u + y) * kGraphicsPitch + c * 8u;
          if (from < 0) {
            mem.Fill(dst, fill, 8);
          } else {
            uint8_t pixels[8];
            mem.ReadBlock(kGraphicsBase + (from * 8u + y) * kGraphicsPitch + c * 8u, pixels, 8);
            mem.WriteBlock(dst, pixels, 8);
          }
        }
      }
    }
  };
  if (up) {
    for (int r = top; r <= bottom; ++r) row(r, r + lines <= bottom ? r + lines : -1);
  } else {
    for (int r = bottom; r >= top; --r) row(r, r - lines >= top ? r - lines : -1);
  }
}

void Bios::WriteCells(uint8_t c, uint8_t attribute, bool withAttribute, uint16_t count, uint8_t page) {
  if (Mode() != 0x03) return;  // graphics glyphs are not drawn
  uint8_t row, column;
  Cursor(page, row, column);
  pc::Memory& mem = machine_.memory();
  uint32_t cell = row * 80u + column;
  for (uint32_t i = 0; i < count && cell < 80u * kRows; ++i, ++cell) {
    uint32_t at = kTextBase + (page & 7) * kTextPageBytes + cell * 2;
    mem.Write8(at, c);
    if (withAttribute) mem.Write8(at + 1, attribute);
  }
}

void Bios::Teletype(uint8_t c, uint8_t page, uint8_t colour) {
  (void)colour;  // the glyph colour of graphics modes, which are not drawn
  uint8_t row, column;
  Cursor(page, row, column);
  uint8_t cols = Columns();
  switch (c) {
    case 0x07:
      break;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0A:
      ++row;
      break;
    case 0x0D:
      column = 0;
      break;
    default:
      if (Mode() == 0x03) machine_.memory().Write8(TextCell(page, row, column), c);
      if (++column >= cols) {
        column = 0;
        ++row;
      }
  }
  if (row >= kRows) {
    // The new line takes the attribute of the cell under the cursor, as the BIOS does.
    uint8_t fill = Mode() == 0x03 ? machine_.memory().Read8(TextCell(page, kRows - 1, column) + 1) : 0;
    Scroll(true, 1, fill, 0, 0, kRows - 1, static_cast<uint8_t>(cols - 1), page);
    row = kRows - 1;
  }
  SetCursor(page, row, column);
}

void Bios::VideoService(Registers& r) {
  pc::Memory& mem = machine_.memory();
  switch (r.ah()) {
    case 0x00:
      SetMode(r.al());
      break;
    case 0x01:
      mem.Write16(kBdaCursorShape, r.cx);
      machine_.vga().SetCursorVisible((r.ch() & 0x20) == 0);
      break;
    case 0x02:
      SetCursor(r.bh(), r.dh(), r.dl());
      break;
    case 0x03: {
      uint8_t row, column;
      Cursor(r.bh(), row, column);
      r.SetDh(row);
      r.SetDl(column);
      r.cx = mem.Read16(kBdaCursorShape);
      break;
    }
    case 0x06:
    case 0x07:
      Scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl(), mem.Read8(kBdaActivePage));
      break;
    case 0x08: {
      uint8_t row, column;
      Cursor(r.bh(), row, column);
      r.ax = Mode() == 0x03 ? mem.Read16(TextCell(r.bh(), row, column)) : 0;
      break;
    }
    case 0x09:
    case 0x0A:
      // Cells only: a text console paints attributes this way before it writes the text, so
      // these are not console output.
      WriteCells(r.al(), r.bl(), r.ah() == 0x09, r.cx, r.bh());
      break;
    case 0x0E: {
      uint8_t c = r.al();
      Teletype(c, r.bh(), r.bl());
      console_.Output(&c, 1);
      break;
    }
    case 0x0F:
      r.SetAl(Mode());
      r.SetAh(Columns());
      r.SetBh(mem.Read8(kBdaActivePage));
      break;
    case 0x1A:
      if (r.al() == 0x00) {  // display combination: VGA with colour display
        r.SetAl(0x1A);
        r.bx = 0x0008;
      }
      break;
    default:
      break;  // the BIOS ignores what it does not know
  }
}

// ---- Keyboard ----

bool Bios::FrontKey(bool enhanced, uint16_t& key) {
  pc::Keyboard& kb = machine_.keyboard();
  while (kb.HasKey()) {
    KeyEvent k = kb.Peek();
    if (!enhanced && EnhancedOnly(k)) {
      kb.Pop();  // dropped, as the standard functions do
      continue;
    }
    key = KeyWord(k, enhanced);
    return true;
  }
  return false;
}

bool Bios::PeekKey(bool enhanced, uint16_t& key) {
  machine_.keyboard().NotePoll(machine_.Now());
  return FrontKey(enhanced, key);
}

uint16_t Bios::WaitKey(bool enhanced) {
  uint16_t key = 0;
  machine_.SetInterruptFlag(true);  // the BIOS waits with interrupts enabled
  pc::Keyboard& kb = machine_.keyboard();
  struct Waiting {  // also when the machine stops inside the wait
    pc::Keyboard& kb;
    bool outer;
    ~Waiting() { kb.SetBlockingWait(outer); }
  } waiting{kb, kb.BlockingWait()};
  kb.SetBlockingWait(true);
  machine_.WaitFor([&] { return FrontKey(enhanced, key); }, true);
  kb.Pop();
  return key;
}

void Bios::KeyboardService(Registers& r) {
  pc::Memory& mem = machine_.memory();
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      r.ax = WaitKey(r.ah() == 0x10);
      break;
    case 0x01:
    case 0x11: {
      machine_.Charge(kKeyPollNs - kPortAccessNs);
      uint16_t key = 0;
      bool any = PeekKey(r.ah() == 0x11, key);
      if (any) r.ax = key;
      SetFlag(r, platform::kZeroFlag, !any);
      break;
    }
    case 0x02:
      r.SetAl(mem.Read8(kBdaShiftFlags));
      break;
    case 0x12:
      r.ax = mem.Read16(kBdaShiftFlags);
      break;
    case 0x05: {
      pc::Keyboard& kb = machine_.keyboard();
      size_t waiting = 0;
      // The ring holds kKeyBufferKeys keys; the machine's queue is not bounded, so count.
      for (pc::Keyboard copy = kb; copy.HasKey(); copy.Pop()) ++waiting;
      if (waiting >= kKeyBufferKeys) {
        r.SetAl(1);
      } else {
        kb.Push(KeyEvent{r.ch(), r.cl()});
        r.SetAl(0);
      }
      break;
    }
    default:
      break;
  }
}

// ---- Timer ----

void Bios::TimerService(Registers& r) {
  pc::Memory& mem = machine_.memory();
  switch (r.ah()) {
    case 0x00: {
      uint32_t ticks = static_cast<uint32_t>(mem.Read16(kBdaTicks)) |
                       (static_cast<uint32_t>(mem.Read16(kBdaTicks + 2)) << 16);
      r.cx = static_cast<uint16_t>(ticks >> 16);
      r.dx = static_cast<uint16_t>(ticks);
      r.SetAl(mem.Read8(kBdaMidnight));
      mem.Write8(kBdaMidnight, 0);
      break;
    }
    case 0x01:
      mem.Write16(kBdaTicks, r.dx);
      mem.Write16(kBdaTicks + 2, r.cx);
      mem.Write8(kBdaMidnight, 0);
      break;
    default:
      SetFlag(r, platform::kCarryFlag, true);  // no real-time clock
      break;
  }
}

}  // namespace pc
