// Test helpers for the constant expander and the log facility: a fresh
// folder per test (state directory, temporary folder, program folder), an
// environment that is put back afterwards, and a clock the test sets.
// Used from the test's main thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/DateTime.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta::test {

// The time is atomic, so threads that write log lines may read it while the test sets it.
class TTestClock : public IClock {
 public:
  explicit TTestClock(TDateTime t) : FNow(t) {}
  TDateTime Now() const override { return FNow.load(); }
  void Set(TDateTime t) { FNow.store(t); }

 private:
  std::atomic<TDateTime> FNow;
};

inline TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  TCalendarValue v;
  v.Year = y, v.Month = mo, v.Day = d, v.Hour = h, v.Minute = mi, v.Second = s, v.MilliSecond = ms;
  return EncodeDateTime(v);
}

// A file that is missing or cannot be opened gives an empty text, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders and replaces earlier content. The stream is a temporary, so the file
// is closed when the statement ends.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class TDiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system's temporary folder is looked up before TMPDIR is redirected below. mkdtemp
    // overwrites the X characters in place, which is why it gets the string's own buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zenta-diag-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    SetEnv("ZENTA_STATE_DIR", FDir + "/state");
    SetEnv("TMPDIR", FDir + "/tmp");
    std::filesystem::create_directories(FDir + "/tmp");
    std::filesystem::create_directories(FDir + "/bin");
    SetModuleFileNameForTests(FDir + "/bin/ZentaClientService");
    FSavedSettings = GetFormatSettings();
    SetFormatSettings(TFormatSettings::Invariant());
    FClock = std::make_shared<TTestClock>(At(2024, 10, 1, 12, 30, 5, 123));
    SetClock(FClock);
  }

  // A derived fixture has to close its files and shut down its modules before calling this, since
  // the clock and the folder go away here.
  void TearDown() override {
    SetClock(nullptr);
    SetFormatSettings(FSavedSettings);
    SetModuleFileNameForTests("");
    for (const auto& [name, value] : FSavedEnv) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // With an error code, a folder that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  // Sets (or with nullopt removes) a variable until the end of the test.
  void SetEnv(const std::string& name, std::optional<std::string> value) {
    // Just the first change of a variable saves its value; a second change in the same test would
    // otherwise record the test's own value as the original.
    if (!FSavedEnv.count(name)) {
      const char* old = std::getenv(name.c_str());
      FSavedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  const std::string& Dir() const { return FDir; }
  TTestClock& Clock() { return *FClock; }

 private:
  std::string FDir;
  TFormatSettings FSavedSettings;
  std::shared_ptr<TTestClock> FClock;
  // An entry without a value stands for a variable that was not set and has to be removed again.
  std::map<std::string, std::optional<std::string>> FSavedEnv;
};

}  // namespace zenta::test
