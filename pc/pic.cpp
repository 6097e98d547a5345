#include "pc/pic.h"

namespace pc {

void Pic8259::Reset(uint8_t vectorBase, uint8_t mask) {
  level_ = edge_ = isr_ = 0;
  imr_ = mask;
  vectorBase_ = vectorBase;
  readIsr_ = false;
  initStep_ = 0;
  single_ = false;
  needIcw4_ = true;
}

void Pic8259::SetLine(int line, bool level) {
  uint8_t bit = static_cast<uint8_t>(1u << line);
  if (level) {
    if ((level_ & bit) == 0) edge_ |= bit;
    level_ |= bit;
  } else {
    level_ &= static_cast<uint8_t>(~bit);
    edge_ &= static_cast<uint8_t>(~bit);  // a request that went away before INTA is gone
  }
}

void Pic8259::WriteCommand(uint8_t value) {
  if (value & 0x10) {  // ICW1: start initialisation; the mask is cleared, IRR is read next
    single_ = (value & 0x02) != 0;
    needIcw4_ = (value & 0x01) != 0;
    imr_ = 0;
    isr_ = 0;
    edge_ = 0;
    readIsr_ = false;
    initStep_ = 2;
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3
    if (value & 0x02) readIsr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2: the EOI forms; rotation commands are taken as their plain EOI equivalents.
  uint8_t op = value >> 5;
  if (op == 1 || op == 5) {  // non-specific EOI: clear the highest-priority in-service bit
    for (int i = 0; i < 8; ++i) {
      if (isr_ & (1u << i)) {
        isr_ &= static_cast<uint8_t>(~(1u << i));
        break;
      }
    }
  } else if (op == 3 || op == 7) {  // specific EOI
    isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
  }
}

void Pic8259::WriteData(uint8_t value) {
  switch (initStep_) {
    case 2:
      vectorBase_ = value & 0xF8;
      initStep_ = single_ ? (needIcw4_ ? 4 : 0) : 3;
      return;
    case 3:
      initStep_ = needIcw4_ ? 4 : 0;
      return;
    case 4:
      initStep_ = 0;
      return;
    default:
      imr_ = value;
  }
}

uint8_t Pic8259::ReadCommand() const { return readIsr_ ? isr_ : irr(); }

int Pic8259::PendingLine() const {
  uint8_t requests = static_cast<uint8_t>(irr() & ~imr_);
  for (int i = 0; i < 8; ++i) {
    if (isr_ & (1u << i)) return -1;  // something of equal or higher priority is in service
    if (requests & (1u << i)) return i;
  }
  return -1;
}

void Pic8259::Acknowledge(int line) {
  uint8_t bit = static_cast<uint8_t>(1u << line);
  edge_ &= static_cast<uint8_t>(~bit);
  isr_ |= bit;
}

InterruptControllers::InterruptControllers(IoBus& bus) {
  masterPorts_ = bus.Claim(0x20, 2, this);
  slavePorts_ = bus.Claim(0xA0, 2, this);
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
  } else {
    slave_.SetLine(irq - 8, level);
  }
  Changed();
}

int InterruptControllers::PendingVector() const {
  int line = master_.PendingLine();
  if (line < 0) return -1;
  if (line == 2) {
    int sline = slave_.PendingLine();
    return sline < 0 ? -1 : slave_.vectorBase() + sline;
  }
  return master_.vectorBase() + line;
}

int InterruptControllers::Acknowledge() {
  int line = master_.PendingLine();
  if (line < 0) return -1;
  int vector;
  master_.Acknowledge(line);
  if (line == 2) {
    int sline = slave_.PendingLine();
    slave_.Acknowledge(sline);
    vector = slave_.vectorBase() + sline;
  } else {
    vector = master_.vectorBase() + line;
  }
  Changed();
  return vector;
}

uint8_t InterruptControllers::Read(uint16_t port) {
  Pic8259& p = port < 0xA0 ? master_ : slave_;
  return (port & 1) ? p.ReadData() : p.ReadCommand();
}

void InterruptControllers::Write(uint16_t port, uint8_t value) {
  Pic8259& p = port < 0xA0 ? master_ : slave_;
  if (port & 1) {
    p.WriteData(value);
  } else {
    p.WriteCommand(value);
  }
  Changed();
}

void InterruptControllers::Changed() {
  // The slave's INT output drives the master's IR2 while the slave has a request to give.
  master_.SetLine(2, slave_.PendingLine() >= 0);
  if (onChange_) onChange_();
}

}  // namespace pc
