// Downloads one URL into a folder with the downloader and prints the bytes,
// the seconds and the process's peak resident memory: the downloader's side
// of bench/download.sh.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "update/HTTPDownloader.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL FOLDER FILE\n", argv[0]);
    return 64;
  }
  try {
    zenta::THTTPDownloader d(nullptr);
    d.SetDownloadFolder(argv[2]);
    zenta::THTTPDownloadItem* item = d.Add(argv[1], argv[3]);
    auto start = std::chrono::steady_clock::now();
    d.StartDownloads();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("bytes %lld seconds %.3f peak_rss_kib %ld\n",
                static_cast<long long>(item->ContentLength()), seconds, ru.ru_maxrss);
    return item->State() == zenta::THTTPDownloadState::Completed ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 70;
  }
}
