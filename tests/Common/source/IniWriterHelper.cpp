// A separate process that writes one INI file through TZentaIniFile, for the
// multi-process tests:
//   own <file> <id> <count> <reuse 0|1>  changes only its own keys <count>
//                                        times, one UpdateFile each
//   churn <file> <keys>                  rewrites every key of [Data] with a
//                                        new generation, without end
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "Common/source/ZentaIniFile.h"

namespace {

using zenta::TZentaIniFile;

void Own(const std::string& file, const std::string& id, int count, bool reuse) {
  std::unique_ptr<TZentaIniFile> ini;
  for (int i = 1; i <= count; ++i) {
    if (!reuse || !ini) ini = std::make_unique<TZentaIniFile>(file);
    std::string value = id + "-" + std::to_string(i);
    ini->WriteString("Shared", "p" + id + "_a", value);
    ini->WriteString("Shared", "p" + id + "_b", value);
    ini->WriteString("P" + id, "n", std::to_string(i));
    ini->UpdateFile();
  }
}

[[noreturn]] void Churn(const std::string& file, int keys) {
  for (;;) {
    TZentaIniFile ini(file);
    std::string last = ini.ReadString("End", "last", "g0");
    std::string gen = "g" + std::to_string(std::atol(last.c_str() + 1) + 1);
    for (int k = 0; k < keys; ++k) ini.WriteString("Data", "k" + std::to_string(k), gen);
    ini.WriteString("End", "last", gen);
    ini.UpdateFile();
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "own" && argc == 6) {
      Own(argv[2], argv[3], std::atoi(argv[4]), std::string(argv[5]) == "1");
      return 0;
    }
    if (mode == "churn" && argc == 4) Churn(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: own <file> <id> <count> <reuse> | churn <file> <keys>\n");
    return 64;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 70;
  }
}
