#include "module/module.h"

#include "platform/program.h"

namespace player {

DOS_STATE Module module{};
DOS_STATE int16_t LoadStatus = 0;
DOS_STATE bool moduleLoaded = false;

namespace {
void NoGlobalVolume(uint8_t) {}
void NoChannel(uint8_t, bool, uint8_t) {}
}  // namespace

DOS_STATE LoadTarget loadTarget{NoGlobalVolume, NoChannel};

void GetInstrument(uint8_t index, Instrument& record) {
  platform::CopyFromFar(&record, InstrumentRecord(index), sizeof(Instrument));
}

void PutInstrument(uint8_t index, const Instrument& record) {
  platform::CopyToFar(InstrumentRecord(index), &record, sizeof(Instrument));
}

}  // namespace player
