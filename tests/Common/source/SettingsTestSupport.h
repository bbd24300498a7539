// Helpers of the settings tests: temporary folders, the state directory and
// the locale record set for one test, whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/LocaleFormat.h"

namespace zenta::testing {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zenta-settings-XXXXXX";
    if (char* made = mkdtemp(templ.data())) FPath = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Points ZENTA_STATE_DIR at a fresh folder for the life of the object.
class ScopedStateDir {
 public:
  ScopedStateDir() {
    if (const char* old = std::getenv("ZENTA_STATE_DIR")) FOld = old;
    setenv("ZENTA_STATE_DIR", FDir.Path().c_str(), 1);
  }
  ~ScopedStateDir() {
    if (FOld)
      setenv("ZENTA_STATE_DIR", FOld->c_str(), 1);
    else
      unsetenv("ZENTA_STATE_DIR");
  }
  const std::string& Path() const { return FDir.Path(); }

 private:
  TempDir FDir;
  std::optional<std::string> FOld;
};

// Sets the locale record (and Boolean words) for one test.
class ScopedFormat {
 public:
  explicit ScopedFormat(const TFormatSettings& fs)
      : FOld(GetFormatSettings()), FTrue(TrueBoolStrs()), FFalse(FalseBoolStrs()) {
    SetFormatSettings(fs);
  }
  ~ScopedFormat() {
    SetFormatSettings(FOld);
    SetBoolStrs(FTrue, FFalse);
  }

 private:
  TFormatSettings FOld;
  std::vector<std::string> FTrue, FFalse;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zenta::testing
