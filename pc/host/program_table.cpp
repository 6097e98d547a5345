#include "pc/host/program_table.h"

namespace pc {
namespace {

struct Entry {
  std::string_view name;
  ProgramTraits traits;
};
constexpr Entry kPrograms[] = {
    {"KESTRIN", {.playsSound = false}},  {"PROBAX", {.playsSound = false}},
    {"DMACOPY", {.playsSound = false}},  {"VELDRA", {.playsModules = true}},
    {"MORELLA", {.playsModules = true}},
};

}  // namespace

ProgramTraits TraitsFor(std::string_view programName) {
  for (const Entry& e : kPrograms) {
    if (e.name == programName) return e.traits;
  }
  return ProgramTraits{};
}

}  // namespace pc
