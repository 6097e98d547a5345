#include "pc/devices/pic.h"

namespace pc {
namespace {
constexpr uint8_t Bit(int line) { return static_cast<uint8_t>(1u << line); }

// Of the lines set in `bits`, how many places after `first` (in rotating order) the first one
// lies; 8 when none is set.
inline int FirstByPriority(uint8_t bits, int first) {
  const unsigned rotated = ((bits >> first) | (bits << (8 - first))) & 0xFFu;
  return __builtin_ctz(rotated | 0x100u);  // 8 when none is set, without a branch
}
}  // namespace

void Pic8259::Reset(uint8_t vectorBase, uint8_t mask) {
  uint8_t lines = level_;  // the input lines are the devices', not the chip's
  *this = Pic8259{};
  level_ = lines;
  imr_ = mask;
  vectorBase_ = vectorBase;
  needIcw4_ = true;
}

__attribute__((always_inline)) inline int Pic8259::HighestInService() const {
  if (isr_ == 0) return -1;
  const int first = (lowest_ + 1) & 7;
  return (first + FirstByPriority(isr_, first)) & 7;
}

void Pic8259::WriteCommand(uint8_t value) {
  if (value == 0x20) [[likely]] {  // non-specific EOI, the handlers' usual code
    const int line = HighestInService();
    if (line >= 0) isr_ &= static_cast<uint8_t>(~Bit(line));
    return;
  }
  if (value & 0x10) {
    // ICW1: edge detection reset, mask cleared, IR7 lowest, special mask off, IRR read next.
    single_ = (value & 0x02) != 0;
    levelTriggered_ = (value & 0x08) != 0;
    needIcw4_ = (value & 0x01) != 0;
    if (!needIcw4_) autoEoi_ = false;
    imr_ = 0;
    isr_ = 0;
    edge_ = 0;
    lowest_ = 7;
    readIsr_ = poll_ = specialMask_ = false;
    initStep_ = 2;
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3
    if (value & 0x02) readIsr_ = (value & 0x01) != 0;
    if (value & 0x40) specialMask_ = (value & 0x20) != 0;
    poll_ = (value & 0x04) != 0;
    return;
  }
  if (value & 0x08) return;  // neither OCW2 nor OCW3: ignored
  // OCW2: R (bit 7), SL (bit 6), EOI (bit 5), level in bits 2-0.
  const int level = value & 7;
  switch (value >> 5) {
    case 1:    // non-specific EOI
    case 5: {  // non-specific EOI and rotate: the line served becomes the lowest
      int line = HighestInService();
      if (line < 0) break;
      isr_ &= static_cast<uint8_t>(~Bit(line));
      if (value & 0x80) lowest_ = line;
      break;
    }
    case 3:  // specific EOI
      isr_ &= static_cast<uint8_t>(~Bit(level));
      break;
    case 7:  // specific EOI and rotate
      isr_ &= static_cast<uint8_t>(~Bit(level));
      lowest_ = level;
      break;
    case 6:  // set priority: `level` becomes the lowest
      lowest_ = level;
      break;
    case 4:  // rotate in automatic EOI mode: set
    case 0:  // and clear
      rotateOnAutoEoi_ = (value & 0x80) != 0;
      break;
    default:  // 2: no operation
      break;
  }
}

void Pic8259::WriteData(uint8_t value) {
  switch (initStep_) {
    case 2:  // ICW2: vector base (8086 format: bits 7-3)
      vectorBase_ = value & 0xF8;
      initStep_ = single_ ? (needIcw4_ ? 4 : 0) : 3;
      return;
    case 3:  // ICW3: the AT's wiring is fixed (slave on IR2), so its value is not used
      initStep_ = needIcw4_ ? 4 : 0;
      return;
    case 4:  // ICW4: bit 1 automatic EOI; 8086 mode, buffering and nesting bits are not modelled
      autoEoi_ = (value & 0x02) != 0;
      initStep_ = 0;
      return;
    default:
      imr_ = value;
  }
}

uint8_t Pic8259::ReadCommand() {
  if (poll_) {
    poll_ = false;
    int line = PendingLine();
    if (line < 0) return 0x00;
    Acknowledge(line);
    return static_cast<uint8_t>(0x80 | line);
  }
  return readIsr_ ? isr_ : irr();
}

__attribute__((always_inline)) inline int Pic8259::PendingLine() const {
  const uint8_t requests = static_cast<uint8_t>(irr() & ~imr_);
  if (requests == 0) return -1;
  // In priority order (the line after `lowest_` first), the first request; in special mask mode
  // the in-service levels do not hold back others, otherwise a level in service holds back
  // itself and every lower one (fully nested).
  const int first = (lowest_ + 1) & 7;
  const int request = FirstByPriority(requests, first);
  if (!specialMask_ && FirstByPriority(isr_, first) <= request) return -1;
  return (first + request) & 7;
}

__attribute__((always_inline)) inline void Pic8259::Acknowledge(int line) {
  uint8_t bit = Bit(line);
  edge_ &= static_cast<uint8_t>(~bit);
  if (autoEoi_) {
    if (rotateOnAutoEoi_) lowest_ = line;
  } else {
    isr_ |= bit;
  }
}

// A port's write straight to its chip: the command or data port of the master or the slave.
template <bool kSlave, bool kData>
void InterruptControllers::WritePort(IoDevice* device, uint16_t, uint8_t value) {
  auto& pics = *static_cast<InterruptControllers*>(device);
  Pic8259& chip = kSlave ? pics.slave_ : pics.master_;
  if constexpr (kData) {
    chip.WriteData(value);
  } else {
    chip.WriteCommand(value);
  }
  if constexpr (kSlave) {
    pics.Changed();
  } else {
    pics.MasterChanged();
  }
}

InterruptControllers::InterruptControllers(IoBus& bus) {
  // Each port writes straight to its chip (the end-of-interrupt codes come twice a block).
  const IoBus::ReadFn read = &IoBus::ReadAs<InterruptControllers>;
  ports_[0] = bus.ClaimRoute(0x20, 1, read, &WritePort<false, false>, this);
  ports_[1] = bus.ClaimRoute(0x21, 1, read, &WritePort<false, true>, this);
  ports_[2] = bus.ClaimRoute(0xA0, 1, read, &WritePort<true, false>, this);
  ports_[3] = bus.ClaimRoute(0xA1, 1, read, &WritePort<true, true>, this);
  BootState();
}

void InterruptControllers::BootState() {
  master_.Reset(0x08, 0xB8);
  slave_.Reset(0x70, 0x9D);
  Changed();
}

void InterruptControllers::SetIrq(int irq, bool level) {
  if (irq < 0 || irq > 15 || irq == 2) return;
  if (irq < 8) {
    master_.SetLine(irq, level);
    MasterChanged();
  } else {
    slave_.SetLine(irq - 8, level);
    Changed();
  }
}

int InterruptControllers::Acknowledge() {
  const int line = masterLine_;  // the master has not changed since it was found
  if (line < 0) return -1;
  master_.Acknowledge(line);
  if (line == 2 && !master_.single()) {
    // The slave is asked afresh: its request may have gone since the master latched IR2.
    const int sline = slave_.PendingLine();
    int vector = slave_.vectorBase() + 7;  // the request went away: the slave answers with IR7, spurious
    if (sline >= 0) {
      slave_.Acknowledge(sline);
      vector = slave_.vectorBase() + sline;
    }
    Changed();
    return vector;
  }
  MasterChanged();
  return master_.vectorBase() + line;
}

uint8_t InterruptControllers::Read(uint16_t port) {
  Pic8259& p = port < 0xA0 ? master_ : slave_;
  if (port & 1) return p.ReadData();
  if (!p.polling()) return p.ReadCommand();
  uint8_t value = p.ReadCommand();
  PortChanged(port);  // the poll acknowledged a request
  return value;
}

void InterruptControllers::Write(uint16_t port, uint8_t value) {
  Pic8259& p = port < 0xA0 ? master_ : slave_;
  if (port & 1) {
    p.WriteData(value);
  } else {
    p.WriteCommand(value);
  }
  PortChanged(port);
}

void InterruptControllers::Changed() {
  slaveLine_ = slave_.PendingLine();
  MasterChanged();
}

__attribute__((always_inline)) inline void InterruptControllers::MasterChanged() {
  // The slave's INT output drives the master's IR2 while the slave has a request to give.
  const int sline = slaveLine_;
  // Written only when it changes (seldom): a store of the two line bytes followed at once by the
  // byte loads of the request search would stall the loads until the store is written out.
  if (master_.Line(2) != (sline >= 0)) [[unlikely]]
    master_.SetLine(2, sline >= 0);
  const int line = master_.PendingLine();
  masterLine_ = line;
  if (line < 0) {
    pending_ = -1;
  } else if (line == 2 && !master_.single()) {
    pending_ = slave_.vectorBase() + (sline < 0 ? 7 : sline);
  } else {
    pending_ = master_.vectorBase() + line;
  }
  // The machine looks again only when there is a request to give: one that went away needs no
  // look (the machine finds nothing when it looks on its own), nor does a change without one.
  if (nextLook_ != nullptr && pending_ >= 0) *nextLook_ = 0;
}

}  // namespace pc
