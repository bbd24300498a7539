// A fresh ZENTA_STATE_DIR per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/zenta-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    setenv("ZENTA_STATE_DIR", Dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZENTA_STATE_DIR");
    // Given an error_code, remove_all reports a failure there and doesn't throw.
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  std::string Dir;
};
