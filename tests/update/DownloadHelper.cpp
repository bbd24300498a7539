// Downloads one URL into a folder with the downloader, as the engine would:
// used by the tests that kill a download half-way.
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
    d.Add(argv[1], argv[3]);
    d.StartDownloads();
    return d.Items()->Items(0)->State() == zenta::THTTPDownloadState::Completed ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 70;
  }
}
