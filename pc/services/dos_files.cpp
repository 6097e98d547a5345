// DOS file handles over host files (3Ch-42h, 44h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pc/services/dos.h"
#include "pc/services/far_memory.h"
#include "pc/services/service_util.h"
#include "pc/services/system.h"

namespace pc {
namespace {

using platform::FarPtr;
using platform::Registers;
using Kind = Dos::OpenFile::Kind;

constexpr size_t kLongestName = 4096;  // host names may be long; DOS's own limit is 128

uint16_t FromErrno(int e, uint16_t missing) {
  switch (e) {
    case ENOENT:
      return missing;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyFiles;
    default:
      return kDosAccessDenied;
  }
}

}  // namespace

int Dos::FreeHandle() const {
  for (int h = 0; h < kDosHandles; ++h) {
    if (files_[h].kind == Kind::kClosed) return h;
  }
  return -1;
}

Dos::OpenFile* Dos::Handle(uint16_t h) {
  if (h >= kDosHandles || files_[h].kind == Kind::kClosed) return nullptr;
  return &files_[h];
}

bool Dos::Interrupted() const { return system_.breakRequested && system_.breakRequested(); }

std::string Dos::ReadName(FarPtr p, bool& ok) { return ReadAsciiz(machine_.memory(), p, kLongestName, ok); }

void Dos::Open(Registers& r, bool create) {
  bool ok;
  std::string name = ReadName(FarPtr(r.ds, r.dx), ok);
  if (!ok) return Fail(r, kDosPathNotFound);
  uint8_t access = r.al() & 0x07;  // the sharing bits above do not matter on one machine
  if (create && (r.cx & 0x18) != 0) return Fail(r, kDosAccessDenied);  // volume label, directory
  if (!create && access > 2) return Fail(r, kDosBadAccessCode);
  bool canRead = create || access != 1, canWrite = create || access != 0;
  DosPath path = ResolveDosPath(system_.config().hostDirectory, name, ems_.Present());
  if (path.error != 0) return Fail(r, path.error);
  int h = FreeHandle();
  if (h < 0) return Fail(r, kDosTooManyFiles);
  OpenFile file;
  file.canRead = canRead;
  file.canWrite = canWrite;
  switch (path.device) {
    case DosDevice::kConsole:
      file.kind = Kind::kConsoleOut;
      break;
    case DosDevice::kNull:
      file.kind = Kind::kNull;
      break;
    case DosDevice::kEms:
      file.kind = Kind::kEms;
      break;
    case DosDevice::kNone: {
      struct stat st;
      bool found = path.exists && ::stat(path.hostPath.c_str(), &st) == 0;
      if (found && S_ISDIR(st.st_mode)) return Fail(r, kDosAccessDenied);
      // A read-only file refuses writers, whoever runs the emulator.
      if (found && canWrite && (st.st_mode & S_IWUSR) == 0) return Fail(r, kDosAccessDenied);
      if (!create && !path.exists) return Fail(r, kDosFileNotFound);
      int flags = O_CLOEXEC;  // DOS files are not a host child's business
      if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
      } else {
        flags |= access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
      }
      mode_t mode = (r.cx & 0x01) != 0 ? 0444 : 0666;  // attribute bit 0: read-only
      // A named pipe would block the open until its other end is opened, and the machine with it:
      // it opens at once (a reader without a writer finds the end of the file, a writer without a
      // reader is refused), and reads and writes then wait as for any pipe.
      const bool pipe = found && S_ISFIFO(st.st_mode);
      int fd = ::open(path.hostPath.c_str(), flags | (pipe ? O_NONBLOCK : 0), mode);
      if (fd < 0) return Fail(r, FromErrno(errno, create ? kDosPathNotFound : kDosFileNotFound));
      if (pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      file.kind = Kind::kFile;
      file.fd = fd;
      break;
    }
  }
  files_[h] = file;
  r.ax = static_cast<uint16_t>(h);
}

void Dos::Close(Registers& r) {
  OpenFile* f = Handle(r.bx);
  if (f == nullptr) return Fail(r, kDosBadHandle);
  if (f->kind == Kind::kFile) ::close(f->fd);
  *f = OpenFile{};
}

void Dos::Read(Registers& r) {
  OpenFile* f = Handle(r.bx);
  if (f == nullptr) return Fail(r, kDosBadHandle);
  if (!f->canRead) return Fail(r, kDosAccessDenied);
  pc::Memory& mem = machine_.memory();
  FarPtr to(r.ds, r.dx);
  switch (f->kind) {
    case Kind::kConsoleIn:
    case Kind::kConsoleOut:
    case Kind::kConsoleErr: {
      // The console gives one line at a time, with its CR LF, as it was typed.
      if (pendingLine_.empty()) {
        pendingLine_ = ReadLine(127) + "\r\n";
        static const uint8_t kLf = '\n';
        ConsoleWrite(&kLf, 1, false);
      }
      size_t n = std::min<size_t>(r.cx, pendingLine_.size());
      FarWriteBlock(mem, to, reinterpret_cast<const uint8_t*>(pendingLine_.data()), n);
      pendingLine_.erase(0, n);
      r.ax = static_cast<uint16_t>(n);
      return;
    }
    case Kind::kFile: {
      // Straight into the emulated memory, a run at a time (each up to where the offset wraps
      // and to the end of a 16 KB page). A host read error after some bytes leaves them there,
      // as DOS's own read leaves what it got in the buffer.
      uint32_t done = 0;
      bool more = true;
      while (more && done < r.cx) {
        const FarPtr at = to + static_cast<uint16_t>(done);
        uint32_t run = 0;
        uint8_t* host =
            mem.HostRun(platform::Linear(at), std::min<uint32_t>(r.cx - done, 0x10000u - at.offset), &run);
        uint8_t lost[256];
        if (host == nullptr) {  // past the end of memory
          host = lost;
          run = std::min<uint32_t>(run, sizeof lost);
        }
        uint32_t got = 0;
        while (got < run) {
          ssize_t n = ::read(f->fd, host + got, run - got);
          if (n < 0 && errno == EINTR && !Interrupted()) continue;
          if (n < 0 && errno == EINTR) {
            more = false;
            break;
          }
          if (n < 0) return Fail(r, kDosAccessDenied);
          if (n == 0) {
            more = false;
            break;
          }
          got += static_cast<uint32_t>(n);
        }
        done += got;
      }
      r.ax = static_cast<uint16_t>(done);
      return;
    }
    default:
      r.ax = 0;
      return;
  }
}

void Dos::Write(Registers& r) {
  OpenFile* f = Handle(r.bx);
  if (f == nullptr) return Fail(r, kDosBadHandle);
  if (!f->canWrite) return Fail(r, kDosAccessDenied);
  std::vector<uint8_t> buffer(r.cx);
  FarReadBlock(machine_.memory(), FarPtr(r.ds, r.dx), buffer.data(), buffer.size());
  switch (f->kind) {
    case Kind::kConsoleIn:
    case Kind::kConsoleOut:
    case Kind::kConsoleErr:
      ConsoleWrite(buffer.data(), buffer.size(), f->kind == Kind::kConsoleErr);
      r.ax = r.cx;
      return;
    case Kind::kFile: {
      f->written = true;
      if (buffer.empty()) {
        // A write of no bytes sets the file's end at the current position.
        off_t at = ::lseek(f->fd, 0, SEEK_CUR);
        if (at < 0 || ::ftruncate(f->fd, at) != 0) return Fail(r, kDosAccessDenied);
        r.ax = 0;
        return;
      }
      size_t done = 0;
      while (done < buffer.size()) {
        ssize_t n = ::write(f->fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR && !Interrupted()) continue;
        if (n < 0 && errno == EINTR) break;
        if (n < 0 && done == 0 && errno != ENOSPC) return Fail(r, kDosAccessDenied);
        if (n <= 0) break;  // disk full: DOS reports the bytes that fitted
        done += static_cast<size_t>(n);
      }
      r.ax = static_cast<uint16_t>(done);
      return;
    }
    default:
      r.ax = r.cx;
      return;
  }
}

void Dos::Delete(Registers& r) {
  bool ok;
  std::string name = ReadName(FarPtr(r.ds, r.dx), ok);
  if (!ok) return Fail(r, kDosPathNotFound);
  DosPath path = ResolveDosPath(system_.config().hostDirectory, name, ems_.Present());
  if (path.error != 0) return Fail(r, path.error);
  if (path.device != DosDevice::kNone) return Fail(r, kDosAccessDenied);
  if (!path.exists) return Fail(r, kDosFileNotFound);
  struct stat st;
  if (::lstat(path.hostPath.c_str(), &st) != 0) return Fail(r, FromErrno(errno, kDosFileNotFound));
  // Directories and read-only files cannot be deleted.
  if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return Fail(r, kDosAccessDenied);
  if (::unlink(path.hostPath.c_str()) != 0) return Fail(r, FromErrno(errno, kDosFileNotFound));
}

void Dos::Seek(Registers& r) {
  OpenFile* f = Handle(r.bx);
  if (f == nullptr) return Fail(r, kDosBadHandle);
  if (r.al() > 2) return Fail(r, kDosBadFunction);
  if (f->kind != Kind::kFile) {
    r.ax = r.dx = 0;
    return;
  }
  int64_t offset = static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
  int64_t base = 0;
  if (r.al() == 1) {
    base = ::lseek(f->fd, 0, SEEK_CUR);
  } else if (r.al() == 2) {
    struct stat st;
    base = ::fstat(f->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return Fail(r, kDosAccessDenied);
  int64_t target = base + offset;
  // DOS would set a position before the start of the file; it is refused instead.
  if (target < 0) return Fail(r, kDosSeekError);
  if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return Fail(r, kDosSeekError);
  r.ax = static_cast<uint16_t>(target);
  r.dx = static_cast<uint16_t>(target >> 16);
}

void Dos::Ioctl(Registers& r) {
  if (r.al() == 0x08) {  // removable media: the only drive is a fixed disk
    if (r.bl() != 0 && r.bl() != 3) return Fail(r, 0x0F);
    r.ax = 1;
    return;
  }
  if (r.al() > 0x07 || r.al() == 0x02 || r.al() == 0x03 || r.al() == 0x04 || r.al() == 0x05) {
    return Fail(r, kDosBadFunction);
  }
  OpenFile* f = Handle(r.bx);
  if (f == nullptr) return Fail(r, kDosBadHandle);
  bool device = f->kind != Kind::kFile;
  switch (r.al()) {
    case 0x00:
      switch (f->kind) {
        case Kind::kFile:
          r.dx = static_cast<uint16_t>(0x0002 | (f->written ? 0 : 0x0040));  // drive C:
          break;
        case Kind::kNull:
          r.dx = 0x8084;
          break;
        case Kind::kEms:
          r.dx = 0xC080;  // device that takes IOCTL strings
          break;
        default:
          r.dx = 0x80D3;  // CON: standard input and output
          break;
      }
      r.ax = r.dx;
      return;
    case 0x01:
      if (!device || r.dh() != 0) return Fail(r, kDosBadFunction);
      return;
    case 0x06: {
      uint8_t ready = 0xFF;
      if (f->kind == Kind::kFile) {
        struct stat st;
        off_t at = ::lseek(f->fd, 0, SEEK_CUR);
        ready = ::fstat(f->fd, &st) == 0 && at < st.st_size ? 0xFF : 0x00;
      } else if (f->kind == Kind::kConsoleIn) {
        uint16_t key;
        ready = pendingScan_ != 0 || !pendingLine_.empty() || bios_.PeekKey(false, key) ? 0xFF : 0x00;
      }
      r.SetAl(ready);
      return;
    }
    case 0x07:
      r.SetAl(0xFF);
      return;
  }
}

void Dos::CloseAll() {
  for (int h = 0; h < kDosHandles; ++h) {
    if (files_[h].kind == Kind::kFile) ::close(files_[h].fd);
    files_[h] = OpenFile{};
  }
  files_[0].kind = Kind::kConsoleIn;
  files_[1].kind = Kind::kConsoleOut;
  files_[2].kind = Kind::kConsoleErr;
  files_[3].kind = Kind::kNull;  // AUX
  files_[4].kind = Kind::kNull;  // PRN
  for (int h = 0; h < 5; ++h) files_[h].canRead = files_[h].canWrite = true;
  pendingLine_.clear();
  pendingScan_ = 0;
}

}  // namespace pc
