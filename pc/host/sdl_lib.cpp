#include "pc/host/sdl_lib.h"

#include <dlfcn.h>

namespace pc {
namespace {

struct Loaded {
  SdlLib lib;
  bool ok = false;
  std::string why;
};

Loaded Load() {
  Loaded l;
  void* handle = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = ::dlerror();
    l.why = e != nullptr ? e : "libSDL2-2.0.so.0 cannot be loaded";
    return l;
  }
#define KIRVEL_SDL_LOAD(name)                                                         \
  l.lib.name = reinterpret_cast<decltype(l.lib.name)>(::dlsym(handle, "SDL_" #name)); \
  if (l.lib.name == nullptr) {                                                        \
    l.why = "libSDL2-2.0.so.0 has no SDL_" #name;                                     \
    return l;                                                                         \
  }
  KIRVEL_SDL_FUNCTIONS(KIRVEL_SDL_LOAD)
#undef KIRVEL_SDL_LOAD
  l.ok = true;
  return l;
}

const Loaded& Library() {
  static const Loaded loaded = Load();
  return loaded;
}

}  // namespace

const SdlLib* LoadSdl(std::string* why) {
  const Loaded& l = Library();
  if (!l.ok && why != nullptr) *why = l.why;
  return l.ok ? &l.lib : nullptr;
}

const SdlLib& Sdl() { return Library().lib; }

}  // namespace pc
