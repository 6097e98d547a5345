// libFuzzer target: the S3M reader on a fresh emulated PC per input. The input is the file; its
// last byte chooses the EMS size (none, tight, plenty) so that every placement path is reached.
// After each load the module is freed and no EMS handle may stay allocated.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "blaster/config.h"
#include "ems/ems.h"
#include "engine/library.h"
#include "module/memory.h"
#include "module/s3m_reader.h"
#include "pc/devices/sb/card.h"
#include "pc/services/system.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace kirvel::test {
namespace {

// A folder for the whole run, removed at its exit.
const fs::path& Scratch() {
  static const TempDir dir("s3m-fuzz");
  static const fs::path path = dir.dir();
  return path;
}

int LoadAndFree() {
  ems::EmsInit();
  blaster::SetCardDefaults();
  player::InitPlayerLibrary();
  player::LoadModule("FUZZ.S3M");
  player::FreeModule();
  if (ems::HeldHandles() != 0) std::abort();  // a load must give back every handle it took
  return 0;
}

}  // namespace

}  // namespace kirvel::test

using namespace kirvel::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kEmsSizes[] = {0, 64, 128, 4096};
  uint32_t emsKB = size > 0 ? kEmsSizes[data[size - 1] % 4] : 4096;
  {
    std::ofstream f(Scratch() / "FUZZ.S3M", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  pc::SystemConfig config;
  config.hostDirectory = Scratch().string();
  config.emsKB = emsKB;
  pc::System system(config);
  // A card, so that the exit procedure's DSP writes are answered at once instead of each waiting
  // out its 65535 status reads: the reader is what this target is for.
  system.Own(std::make_shared<pc::SoundBlaster>(system.machine(), pc::CardSpec{}));
  platform::ProgramInfo info{"FUZZ", LoadAndFree, nullptr, 0, {20000, 8000, 1024}};
  int code = pc::RunProgram(system, info, "");
  if (code != 0) std::abort();  // the reader ends no program
  return 0;
}
