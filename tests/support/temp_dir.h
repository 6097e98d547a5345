// A host folder of a test's own under the system's temporary directory, removed with everything
// in it when the object goes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace s3m {
struct Module;
}

namespace kirvel::test {

class TempDir {
 public:
  // `prefix` names the folder (prefix-XXXXXX) so that a left-over one shows who made it.
  explicit TempDir(const std::string& prefix = "kirvel");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::filesystem::path dir() const { return path_; }
  // The host path of `name` inside the folder.
  std::string Path(const std::string& name) const;

  // Writes a file and returns its host path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  // Writes `m` as the module file `name` and returns the name (as a DOS program opens it).
  std::string WriteModule(const s3m::Module& m, const std::string& name = "TEST.S3M") const;
  // An executable shell script `name` running `body`; returns its host path.
  std::string Script(const std::string& name, const std::string& body) const;

 private:
  std::string path_;
};

// A file's bytes; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace kirvel::test
