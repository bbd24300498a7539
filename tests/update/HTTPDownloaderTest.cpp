/*
 * Runs the downloader against a small HTTP server in the test process and checks item states, the
 * requests the server saw and the files on disk. A test publishes resources with Server.Set,
 * queues items with Add and calls InitDownloads or StartDownloads. Data goes to NAME.parts first
 * and ends up in NAME, so tests plant or inspect either file. Resuming and skipping rest on the
 * server's Last-Modified time, kept as the creation time of the parts file and the write time of
 * the final file. HTTP error statuses are recorded in the item, while connection failures are
 * thrown.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/DateTime.h"
#include "tests/support/TestHTTPServer.h"
#include "update/FileTimes.h"
#include "update/HTTPDate.h"
#include "update/HTTPDownloader.h"
#include "update/Streams.h"

using namespace zenta;
namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. The spawned helper gets this environment, so it
// also inherits the XDG_DATA_HOME that SetUp sets.
extern char** environ;

namespace {

const char* kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";

// A 32-bit generator that wraps on overflow: the same size and seed give the same bytes, and
// another seed gives other content of the same length. Only the top byte of x is used because the
// low bits of such a generator repeat after short periods.
std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A file that cannot be opened reads as an empty string, so a comparison with a non-empty body
// also fails when the file is missing.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// The result is the 32 raw digest bytes, not hexadecimal text.
std::string Sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// With ranges set to false the resource stands for a server that cannot continue a partial file.
TTestResource File(const std::string& body, bool ranges = true) {
  TTestResource r;
  r.Body = body;
  r.LastModified = kLastModified;
  r.AcceptRanges = ranges;
  return r;
}

class Downloader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zenta-dl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    Media = Dir + "/media";
    // Old files go to this trash, not the user's.
    setenv("XDG_DATA_HOME", (Dir + "/data").c_str(), 1);
    D = std::make_unique<THTTPDownloader>(nullptr);
    D->SetDownloadFolder(Media);
  }
  void TearDown() override {
    // The downloader goes before its folder is removed, and before the callbacks' captured state
    // could be needed again.
    D.reset();
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // A ".parts" file as a previous run of the same server file leaves it.
  void MakeParts(const std::string& name, const std::string& data, const char* lastModified) {
    // SetUp does not create Media, so a test that plants a file has to do it first.
    fs::create_directories(Media);
    WriteFile(Media + "/" + name + ".parts", data);
    ASSERT_TRUE(
        SetFileCreationTime(Media + "/" + name + ".parts", HTTPDateToDateTime(lastModified)));
  }
  std::string Dir, Media;
  TTestHTTPServer Server;
  std::unique_ptr<THTTPDownloader> D;
};

TEST_F(Downloader, ResumesAPartialFileWithARangeAndCountsProgressFromThere) {
  std::string body = Pattern(1000);
  Server.Set("/Setup17.exe", File(body));
  MakeParts("Setup17.exe", body.substr(0, 400), kLastModified);
  std::vector<int64_t> readCounts;
  // The lambda refers to locals of this test, so no transfer may run once the body has returned.
  D->OnProgress = TDownloadProgressEvent([&](TObject*, THTTPDownloadItem*, int64_t, int64_t read,
                                             int64_t total, int64_t totalRead, bool&) {
    readCounts.push_back(read);
    EXPECT_EQ(total, 1000);
    // With a single item, the total over all items equals the item's own count.
    EXPECT_EQ(totalRead, read);
  });
  THTTPDownloadItem* item = D->Add(Server.URL("/Setup17.exe"), "Setup17.exe");
  D->StartDownloads();

  EXPECT_EQ(item->State(), THTTPDownloadState::Completed);
  auto reqs = Server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Method, "HEAD");
  // Ranges are inclusive and start at 0: with 400 of 1000 bytes on disk, the first missing byte is
  // 400 and the last is 999.
  EXPECT_EQ(reqs[1].Range, "bytes=400-999");
  EXPECT_EQ(Server.Connections(), 1);  // HEAD and GET on one kept-alive connection
  ASSERT_FALSE(readCounts.empty());
  // The first report already holds the 400 old bytes plus the first new ones; a count from zero
  // would also end at a wrong total.
  EXPECT_GT(readCounts.front(), 400);
  EXPECT_EQ(readCounts.back(), 1000);
  EXPECT_TRUE(ReadFile(Media + "/Setup17.exe") == body);
  EXPECT_FALSE(fs::exists(Media + "/Setup17.exe.parts"));
  // The resumed bytes count as downloaded: 400 from disk plus 600 transferred.
  EXPECT_EQ(D->TotalDownloaded(), 1000);
  // The final file carries the server's time: the next run transfers nothing.
  TFileTimes times;
  ASSERT_TRUE(GetFileTimes(Media + "/Setup17.exe", times));
  EXPECT_TRUE(SameFileTime(times.LastWrite, HTTPDateToDateTime(kLastModified)));
}

TEST_F(Downloader, AServerWithoutRangesRefetchesFromZeroIntoATruncatedFile) {
  std::string body = Pattern(1000);
  Server.Set("/Setup17.exe", File(body, false));
  // Without truncation, the 1000 new bytes would leave 500 old 'x' bytes at the end.
  MakeParts("Setup17.exe", std::string(1500, 'x'), kLastModified);  // longer than the file
  THTTPDownloadItem* item = D->Add(Server.URL("/Setup17.exe"), "Setup17.exe");
  D->StartDownloads();
  EXPECT_EQ(item->State(), THTTPDownloadState::Completed);
  auto reqs = Server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Range, "");
  EXPECT_TRUE(ReadFile(Media + "/Setup17.exe") == body);
}

TEST_F(Downloader, APartsFileOfAnOlderServerFileIsRestartedNotStitched) {
  std::string oldBody = Pattern(1000, 1), body = Pattern(1000, 2);
  Server.Set("/Setup17.exe", File(body));
  // The planted part is one day older than the server's file. Continuing it would join 400 old
  // bytes to 600 new ones, which has the right length but the wrong content.
  MakeParts("Setup17.exe", oldBody.substr(0, 400), "Tue, 20 Oct 2015 07:28:00 GMT");
  D->Add(Server.URL("/Setup17.exe"), "Setup17.exe");
  D->StartDownloads();
  EXPECT_EQ(Server.Requests().back().Range, "");
  EXPECT_TRUE(ReadFile(Media + "/Setup17.exe") == body);
}

TEST_F(Downloader, AFinalFileWithTheServersTimeIsNotTransferred) {
  Server.Set("/Setup17.exe", File(Pattern(1000)));
  fs::create_directories(Media);
  // The size and content differ from the server's on purpose: the matching time alone decides that
  // the file is current. The totals below therefore differ, 777 bytes from disk against 1000
  // announced.
  WriteFile(Media + "/Setup17.exe", std::string(777, 'a'));
  ASSERT_TRUE(SetFileLastWriteTime(Media + "/Setup17.exe", HTTPDateToDateTime(kLastModified)));
  THTTPDownloadItem* item = D->Add(Server.URL("/Setup17.exe"), "Setup17.exe");
  D->StartDownloads();
  EXPECT_EQ(item->State(), THTTPDownloadState::Completed);
  EXPECT_EQ(D->TotalDownloaded(), 777);
  EXPECT_EQ(D->TotalContentLength(), 1000);
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Method, "HEAD");
}

TEST_F(Downloader, AnOutdatedFinalFileIsReplaced) {
  std::string body = Pattern(1000);
  Server.Set("/Setup17.exe", File(body));
  fs::create_directories(Media);
  WriteFile(Media + "/Setup17.exe", "old");
  // A TDateTime counts in days, so this is one day before the server's time.
  ASSERT_TRUE(SetFileLastWriteTime(Media + "/Setup17.exe", HTTPDateToDateTime(kLastModified) - 1));
  D->Add(Server.URL("/Setup17.exe"), "Setup17.exe");
  D->StartDownloads();
  EXPECT_TRUE(ReadFile(Media + "/Setup17.exe") == body);
}

TEST_F(Downloader, HttpFailuresAreRecordedInTheItemAndListed) {
  Server.Set("/Broken.exe", File(Pattern(10)));
  TTestResource broken = File(Pattern(10));
  broken.Status = 500;
  broken.Reason = "Internal Server Error";
  Server.Set("/Error.exe", broken);
  // Nothing is published under this path, which gives the 404. The failure does not stop the run:
  // the next item is still requested, and ErrorText lists both in the order they were added.
  THTTPDownloadItem* missing = D->Add(Server.URL("/Setup17.exe"), "Setup17.exe");
  THTTPDownloadItem* failing = D->Add(Server.URL("/Error.exe"), "Error.exe");
  D->StartDownloads();
  EXPECT_EQ(missing->State(), THTTPDownloadState::Error);
  EXPECT_EQ(missing->StatusCode(), 404);
  EXPECT_EQ(failing->State(), THTTPDownloadState::Error);
  EXPECT_TRUE(D->ErrorOccured());
  EXPECT_EQ(D->ErrorText(),
            "Setup17.exe : 404 - Not Found\r\nError.exe : 500 - Internal Server Error\r\n");
  // An item in Error is not retried until ClearStates.
  Server.ClearRequests();
  D->StartDownloads();
  EXPECT_TRUE(Server.Requests().empty());
}

TEST_F(Downloader, AGetFailureAfterASuccessfulHeadIsAnError) {
  TTestResource r = File(Pattern(100));
  Server.Set("/a.exe", r);
  THTTPDownloadItem* item = D->Add(Server.URL("/a.exe"), "a.exe");
  // InitDownloads sends only the HEAD and leaves the item Ready. That gives the test a point at
  // which to swap the resource before StartDownloads sends the GET.
  D->InitDownloads();
  ASSERT_EQ(item->State(), THTTPDownloadState::Ready);
  r.Status = 503;
  r.Reason = "Service Unavailable";
  Server.Set("/a.exe", r);
  D->StartDownloads();
  EXPECT_EQ(item->State(), THTTPDownloadState::Error);
  EXPECT_EQ(item->StatusCode(), 503);
  // The error page is not taken for the file.
  EXPECT_EQ(fs::file_size(Media + "/a.exe.parts"), 0u);
}

TEST_F(Downloader, AShortResponseKeepsThePartsFileAndTheNextRunFinishesIt) {
  std::string body = Pattern(100000);
  TTestResource r = File(body);
  // The server stops after 30000 of the 100000 bytes. The item then stays in Downloading, neither
  // Completed nor Error, and the final name does not appear.
  r.SendLimit = 30000;
  Server.Set("/Setup17.exe", r);
  THTTPDownloadItem* item = D->Add(Server.URL("/Setup17.exe"), "Setup17.exe");
  D->StartDownloads();
  EXPECT_EQ(item->State(), THTTPDownloadState::Downloading);
  EXPECT_EQ(fs::file_size(Media + "/Setup17.exe.parts"), 30000u);
  EXPECT_FALSE(fs::exists(Media + "/Setup17.exe"));

  // The whole resource has the same path and Last-Modified time, which is what allows the parts
  // file to be continued at byte 30000.
  Server.Set("/Setup17.exe", File(body));
  D->ClearStates();
  D->StartDownloads();
  EXPECT_EQ(item->State(), THTTPDownloadState::Completed);
  EXPECT_EQ(Server.Requests().back().Range, "bytes=30000-99999");
  EXPECT_TRUE(ReadFile(Media + "/Setup17.exe") == body);
}

TEST_F(Downloader, MisannouncedLengths) {
  // No length: the transfer is skipped and the item stays Ready.
  TTestResource noLength = File(Pattern(500));
  noLength.AnnounceOnHead = false;
  Server.Set("/nolength.exe", noLength);
  // More bytes than announced: refused, nothing kept for a resume.
  TTestResource longer = File(Pattern(1000));
  longer.Announced = 600;
  // HEAD announces 600 bytes while GET gives no length, so the excess shows only as the 1000-byte
  // body arrives.
  longer.AnnounceOnGet = false;
  Server.Set("/longer.exe", longer);
  THTTPDownloadItem* a = D->Add(Server.URL("/nolength.exe"), "nolength.exe");
  THTTPDownloadItem* b = D->Add(Server.URL("/longer.exe"), "longer.exe");
  D->StartDownloads();
  EXPECT_EQ(a->State(), THTTPDownloadState::Ready);
  EXPECT_FALSE(fs::exists(Media + "/nolength.exe"));
  EXPECT_EQ(D->TotalContentLength(), 600);  // an unknown length counts nothing
  EXPECT_EQ(b->State(), THTTPDownloadState::Error);
  EXPECT_NE(b->StatusText().find("more than the announced 600 bytes"), std::string::npos);
  EXPECT_EQ(fs::file_size(Media + "/longer.exe.parts"), 0u);
  EXPECT_FALSE(fs::exists(Media + "/longer.exe"));
}

TEST_F(Downloader, AStalledServerRaisesAfterTheResponseTimeoutAndKeepsWhatArrived) {
  TTestResource r = File(Pattern(200000));
  // The stall comes after seven chunks of 10000 bytes, and all 70000 must be in the parts file
  // afterwards.
  r.StallAfter = 70000;
  r.ChunkSize = 10000;
  Server.Set("/stall.exe", r);
  THTTPClient client(nullptr);
  client.ConnectionTimeout = 5000;
  // In milliseconds, as the expected message shows. It is short so that the test waits about a
  // second on the silent server.
  client.ResponseTimeout = 1000;
  D->SetHTTPClient(&client);
  THTTPDownloadItem* item = D->Add(Server.URL("/stall.exe"), "stall.exe");
  // The client's own time-out ends it (not the server, which stalls for
  // good), and the item may be started again.
  std::string failure;
  try {
    D->StartDownloads();
  } catch (const ENetHTTPClientException& e) {
    failure = e.Message();
  }
  // If nothing is thrown, failure stays empty and this check fails too.
  EXPECT_EQ(failure,
            "The server did not answer within 1000 ms (" + Server.URL("/stall.exe") + ")");
  EXPECT_EQ(item->State(), THTTPDownloadState::Ready);
  EXPECT_EQ(fs::file_size(Media + "/stall.exe.parts"), 70000u);
  // The client is a local and dies when the body returns, but D lives until TearDown, so D must
  // let go of the pointer here.
  D->SetHTTPClient(nullptr);
}

TEST_F(Downloader, AnUnreachableServerRaises) {
  int port;
  {
    // This server only obtains a port number. Leaving the block closes it, so a connection to that
    // port finds no listener.
    TTestHTTPServer closed;
    port = closed.Port();
  }
  D->Add("http://127.0.0.1:" + std::to_string(port) + "/x.exe", "x.exe");
  EXPECT_THROW(D->InitDownloads(), ENetHTTPClientException);
}

TEST_F(Downloader, PauseStopsTheTransferAndKeepsThePartsFile) {
  TTestResource r = File(Pattern(2000000));
  r.ChunkSize = 16384;
  Server.Set("/big.exe", r);
  THTTPDownloadItem* item = D->Add(Server.URL("/big.exe"), "big.exe");
  int calls = 0;
  D->OnItemProgress = TDownloadFileProgressEvent(
      [&](TObject*, int64_t, int64_t, int64_t, int64_t read, int64_t, int64_t, bool&) {
        ++calls;
        // The count grows by whole blocks and may step over 100000, hence >= and not ==. The pause
        // is requested from inside the transfer's own event.
        if (read >= 100000) D->PauseDownloads();
      });
  D->StartDownloads();
  EXPECT_EQ(item->State(), THTTPDownloadState::Downloading);
  EXPECT_EQ(item->CancelType(), THTTPDownloadCancelType::Canceling);
  // The exact stopping point depends on block sizes, so only bounds are checked: at least what was
  // reported at the pause, and less than the whole file.
  auto size = fs::file_size(Media + "/big.exe.parts");
  EXPECT_GE(size, 100000u);
  EXPECT_LT(size, 2000000u);
}

// An item is identified by URL and target name together: the same pair in other letter case
// returns the existing item, while the same URL with another target makes a new one. Adding alone
// leaves the state at dsNone.
TEST_F(Downloader, AddFindsAnExistingItemIgnoringLetterCase) {
  THTTPDownloadItem* a = D->Add("http://127.0.0.1/Setup17.exe", "Setup17.exe");
  EXPECT_EQ(D->Add("HTTP://127.0.0.1/SETUP17.EXE", "setup17.EXE"), a);
  EXPECT_NE(D->Add("http://127.0.0.1/Setup17.exe", "Other.exe"), a);
  EXPECT_EQ(D->Items()->Count(), 2);
  EXPECT_EQ(a->State(), THTTPDownloadState::dsNone);
}

// Absolute paths, with a drive or a leading slash, are cut down to the file name, and so is the
// {tmp} form. A relative path keeps its subfolder, with the backslash turned into a slash.
TEST_F(Downloader, FullPathStaysInsideTheDownloadFolder) {
  struct Case {
    std::string Target, Expected;
  } cases[] = {
      {"x.exe", Media + "/x.exe"},       {"C:\\Temp\\x.exe", Media + "/x.exe"},
      {"/etc/x.exe", Media + "/x.exe"},  {"sub\\y.exe", Media + "/sub/y.exe"},
      {"{tmp}/z.exe", Media + "/z.exe"},
  };
  for (const Case& c : cases) {
    THTTPDownloadItem* item = D->Add("http://127.0.0.1/a", c.Target);
    EXPECT_EQ(item->FullPath(), c.Expected) << c.Target;
  }
  // No download was started, so working out the path already creates the subfolder.
  EXPECT_TRUE(fs::is_directory(Media + "/sub"));
}

TEST_F(Downloader, RefusedTargetNamesPutTheItemInError) {
  // Both URLs have a body to deliver, so an Error below comes from the target name and not from a
  // 404.
  Server.Set("/", File("root"));
  Server.Set("/..", File("dots"));
  const char* targets[] = {".", "..", "dir/", "../x.exe", "a/../../x.exe"};
  for (const char* t : targets) D->Add(Server.URL("/"), t);
  D->StartDownloads();
  for (int i = 0; i < D->Items()->Count(); ++i) {
    THTTPDownloadItem* item = D->Items()->Items(i);
    EXPECT_EQ(item->State(), THTTPDownloadState::Error) << item->TargetFile();
    EXPECT_NE(item->StatusText().find("Invalid target file name"), std::string::npos);
  }
  // Nothing was written anywhere, the folder itself included.
  EXPECT_TRUE(!fs::exists(Media) || fs::is_empty(Media));
  // Both "../x.exe" and "a/../../x.exe" would resolve to this path, one level above Media.
  EXPECT_FALSE(fs::exists(Dir + "/x.exe"));
}

TEST_F(Downloader, AnOutsideStreamReceivesTheBody) {
  std::string body = Pattern(5000);
  Server.Set("/s.bin", File(body));
  // The test owns the stream and the item only points to it. With a stream set, neither the parts
  // file nor the final file is created.
  TMemoryStream stream;
  THTTPDownloadItem* item = D->Add(Server.URL("/s.bin"), "s.bin");
  item->SetTargetStream(&stream);
  D->StartDownloads();
  EXPECT_EQ(item->State(), THTTPDownloadState::Completed);
  EXPECT_TRUE(stream.Data() == body);
  EXPECT_FALSE(fs::exists(Media + "/s.bin.parts"));
  EXPECT_FALSE(fs::exists(Media + "/s.bin"));
}

// The download runs in a separate process because SIGKILL cannot be caught: no destructor or final
// flush runs there, and resuming has to work from whatever reached the parts file.
TEST_F(Downloader, AKilledDownloadResumesToTheServersExactBytes) {
  const size_t size = 50u << 20;
  std::string body = Pattern(size, 7);
  TTestResource slow = File(body);
  // 50 MiB in 256 KiB chunks makes 200 chunks. At 10 ms each that is about 2 s, with 10 MiB
  // reached after about 0.4 s, so polling every 20 ms can catch the transfer half-way.
  slow.ChunkSize = 256 * 1024;
  slow.ChunkDelayMs = 10;
  Server.Set("/big.bin", slow);
  std::string url = Server.URL("/big.bin");
  std::string parts = Media + "/big.bin.parts";

  pid_t pid;
  std::string helper = DOWNLOAD_HELPER;
  // The order is the helper's URL, FOLDER, FILE. posix_spawn wants writable strings and a null at
  // the end; data() gives buffers that stay valid while the strings live unchanged.
  char* argv[] = {helper.data(), url.data(), Media.data(), const_cast<char*>("big.bin"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    // The parts file does not exist at first; the error code form keeps that from throwing. If 10
    // MiB is not reached in 60 s, the loop ends and the size check below fails.
    auto s = fs::file_size(parts, ec);
    if (!ec && s >= (10u << 20)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The pid cannot be reused before waitpid collects it, so this hits no other process even if the
  // helper has already ended.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // False if the helper ended by itself, in which case nothing was interrupted.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Measured after waitpid, when the helper can no longer write, so the Range check below can
  // expect this exact offset.
  auto partial = fs::file_size(parts);
  ASSERT_GE(partial, 10u << 20);
  ASSERT_LT(partial, size);

  Server.Set("/big.bin", File(body));
  THTTPDownloadItem* item = D->Add(url, "big.bin");
  D->StartDownloads();
  EXPECT_EQ(item->State(), THTTPDownloadState::Completed);
  EXPECT_EQ(Server.Requests().back().Range,
            "bytes=" + std::to_string(partial) + "-" + std::to_string(size - 1));
  // Comparing digests keeps a failure message short; the bodies are 50 MiB each.
  EXPECT_EQ(Sha256(ReadFile(Media + "/big.bin")), Sha256(body));
}

class DownloaderTls : public Downloader {
 protected:
  void SetUp() override {
    // The base goes first because the certificate and key are written into Dir.
    Downloader::SetUp();
    ASSERT_TRUE(MakeTestCertificate(Dir, Cert, Key));
    Tls = std::make_unique<TTestHTTPServer>(Cert, Key);
    Tls->Set("/Setup17.exe", File(Pattern(3000)));
  }
  void TearDown() override {
    Tls.reset();
    Downloader::TearDown();
  }
  std::string Cert, Key;
  std::unique_ptr<TTestHTTPServer> Tls;
};

TEST_F(DownloaderTls, AnUntrustedCertificateRaisesUnlessTheEventAcceptsIt) {
  D->Add(Tls->URL("/Setup17.exe"), "Setup17.exe");
  EXPECT_THROW(D->StartDownloads(), ENetHTTPClientException);
  // The connection is refused before any request is sent, so the server logs nothing.
  EXPECT_TRUE(Tls->Requests().empty());

  std::vector<TCertificate> offered;
  D->OnValidateServerCertificate = TValidateCertificateEvent(
      [&](TObject*, const std::string&, const TCertificate& c, bool& accepted) {
        offered.push_back(c);
        accepted = true;
      });
  // No ClearStates is needed here: the refused connection threw and did not leave the item in
  // Error.
  D->StartDownloads();
  ASSERT_FALSE(offered.empty());
  EXPECT_NE(offered[0].Subject.find("CN=127.0.0.1"), std::string::npos);
  EXPECT_FALSE(offered[0].ErrorText.empty());
  EXPECT_EQ(D->Items()->Items(0)->State(), THTTPDownloadState::Completed);
  EXPECT_TRUE(ReadFile(Media + "/Setup17.exe") == Pattern(3000));
}

TEST_F(DownloaderTls, ATrustedCertificateNeedsNoEvent) {
  THTTPClient client(nullptr);
  // The server's own certificate serves as the trust root, so the check passes without
  // OnValidateServerCertificate.
  client.CAFile = Cert;
  D->SetHTTPClient(&client);
  D->Add(Tls->URL("/Setup17.exe"), "Setup17.exe");
  D->StartDownloads();
  EXPECT_EQ(D->Items()->Items(0)->State(), THTTPDownloadState::Completed);
  D->SetHTTPClient(nullptr);
}

}  // namespace
