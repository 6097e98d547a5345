#include "module/module.h"

#include "platform/program.h"

namespace player {

DOS_STATE Module module{};
DOS_STATE int16_t LoadStatus = 0;

void GetInstrument(uint8_t index, Instrument& record) {
  platform::CopyFromFar(&record, InstrumentRecord(index), sizeof(Instrument));
}

void PutInstrument(uint8_t index, const Instrument& record) {
  platform::CopyToFar(InstrumentRecord(index), &record, sizeof(Instrument));
}

}  // namespace player
