// Runs a test body as the DOS program of an emulated PC built from a full SystemConfig, so that it
// reaches the services through interrupts and the wrappers exactly as program code does.
#pragma once
#include <functional>
#include <string>

#include "pc/services/system.h"
#include "platform/program.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {

struct Launch {
  pc::SystemConfig config;
  platform::Footprint footprint{8192, 4096, 1024};
  uint16_t dataBytes = 256;
  const void* dataImage = nullptr;
  std::string commandLine;

  // Runs `body` on `system` and returns the exit code.
  int On(pc::System& system, std::function<int()> body) const {
    return RunBody(system, std::move(body), {"TESTPROG", footprint, dataImage, dataBytes}, commandLine);
  }
};

}  // namespace kirvel::test
