// Runs a test body as the DOS program of a fresh emulated PC, so that it reaches the services
// through interrupts and the wrappers exactly as program code does.
#pragma once
#include <functional>
#include <string>

#include "pc/services/system.h"
#include "platform/program.h"

namespace testing_services {

inline std::function<int()>& Body() {
  static std::function<int()> body;
  return body;
}

inline int BodyMain() { return Body()(); }

struct Launch {
  pc::SystemConfig config;
  platform::Footprint footprint{8192, 4096, 1024};
  uint16_t dataBytes = 256;
  const void* dataImage = nullptr;
  std::string commandLine;

  // Runs `body` on `system` and returns the exit code.
  int On(pc::System& system, std::function<int()> body) {
    Body() = std::move(body);
    platform::ProgramInfo info{"TESTPROG", &BodyMain, dataImage, dataBytes, footprint};
    return pc::RunProgram(system, info, commandLine);
  }
};

}  // namespace testing_services
