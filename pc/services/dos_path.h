// DOS file names on the host file system. The DOS root is the host's root and the current DOS
// directory is a host directory; names are matched case-insensitively, '\' and '/' both
// separate, "C:" may lead, long host names are fine, and wildcards are refused.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

enum class DosDevice { kNone, kConsole, kNull, kEms };

struct DosPath {
  uint16_t error = 0;  // 0, or DOS error 2 (file not found) or 3 (path not found)
  DosDevice device = DosDevice::kNone;
  bool exists = false;   // the final name exists on the host
  std::string hostPath;  // the host path; a missing final name is kept as given
};

// `emsDevice`: the expanded memory manager's device name EMMXXXX0 exists.
DosPath ResolveDosPath(const std::string& hostDirectory, const std::string& dosName, bool emsDevice);

}  // namespace pc
