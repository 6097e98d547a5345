#include "pc/services/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "pc/services/console.h"

namespace pc {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// DOS bytes to the host's UTF-8; false for a character no DOS name may hold.
bool ToHost(const std::string& dos, std::string& host) {
  host.clear();
  for (unsigned char c : dos) {
    if (c < 0x20 || c == '*' || c == '?') return false;
    if (c < 0x80) {
      host += static_cast<char>(c);
    } else {
      host += Cp437ToUtf8(c);
    }
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that `name` names: the exact name if it exists, else the first match that
// differs only in ASCII case (in sorted order, so the choice does not depend on the directory).
bool FindEntry(const std::string& dir, const std::string& name, std::string& found) {
  if (name == "." || name == ".." || Exists(dir + "/" + name)) {
    found = name;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (SameIgnoringCase(entry, name) && (!any || entry < found)) {
      found = entry;
      any = true;
    }
  }
  ::closedir(d);
  return any;
}

DosDevice DeviceName(const std::string& component, bool emsDevice) {
  std::string base = component.substr(0, component.find('.'));
  if (SameIgnoringCase(base, "CON")) return DosDevice::kConsole;
  if (SameIgnoringCase(base, "NUL") || SameIgnoringCase(base, "AUX") || SameIgnoringCase(base, "PRN")) {
    return DosDevice::kNull;
  }
  if (emsDevice && SameIgnoringCase(base, "EMMXXXX0")) return DosDevice::kEms;
  return DosDevice::kNone;
}

}  // namespace

DosPath ResolveDosPath(const std::string& hostDirectory, const std::string& dosName, bool emsDevice) {
  DosPath result;
  std::string name = dosName;
  if (name.size() >= 2 && name[1] == ':') {
    if (Lower(name[0]) != 'c') {
      result.error = 3;  // the only drive is C:
      return result;
    }
    name = name.substr(2);
  }
  if (name.empty()) {
    result.error = 2;
    return result;
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (IsSeparator(c)) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  bool absolute = IsSeparator(name[0]);
  std::string dir = absolute ? "" : hostDirectory;
  size_t first = absolute ? 1 : 0;
  // Nearly every name is spelled as on the host: one look-up of the whole path confirms each of
  // its names (the walk below, a look-up or two per name, would find the very same ones).
  {
    std::string path = dir, host;
    bool plain = first < parts.size() && DeviceName(parts.back(), emsDevice) == DosDevice::kNone;
    for (size_t i = first; plain && i < parts.size(); ++i) {
      plain = !parts[i].empty() && ToHost(parts[i], host);
      path += "/";
      path += host;
    }
    if (plain && Exists(path)) {
      result.exists = true;
      result.hostPath = std::move(path);
      return result;
    }
  }
  for (size_t i = first; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string host;
    if (parts[i].empty() || !ToHost(parts[i], host)) {
      if (parts[i].empty() && !last) continue;  // doubled separators
      result.error = last ? 2 : 3;
      return result;
    }
    std::string here = dir.empty() ? "/" : dir;
    std::string found;
    if (last) {
      result.device = DeviceName(parts[i], emsDevice);
      if (result.device != DosDevice::kNone) return result;
      result.exists = FindEntry(here, host, found);
      result.hostPath = (dir.empty() ? "" : dir) + "/" + (result.exists ? found : host);
      return result;
    }
    if (!FindEntry(here, host, found) || !IsDirectory(here + "/" + found)) {
      result.error = 3;
      return result;
    }
    dir = (dir.empty() ? "" : dir) + "/" + found;
  }
  result.error = 2;
  return result;
}

}  // namespace pc
