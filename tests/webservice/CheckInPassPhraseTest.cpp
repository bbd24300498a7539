/*
 * Exercises where the pass phrase comes from and what is refused on the way. Single files of
 * different owners, modes and kinds are read first; then loading is run with a credentials folder,
 * a file named in the registry, both or neither. The fixture writes the files under Dir, and
 * results are read back through the envelope the current phrase makes and through the event log.
 * The phrase and the environment are process-wide, so TearDown resets them for the next test.
 */
#include "webservice/CheckInPassPhrase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "Common/source/Registry.h"
#include "platform/store/EventLogStore.h"
#include "tests/support/StateDirFixture.h"
#include "webservice/CheckInEnvelope.h"

using namespace zenta;

namespace {

const std::string Phrase = "Zk7#qP2!mW9$rT4&vX1@";

class CheckInPassPhraseTest : public StateDirTest {
 protected:
  void TearDown() override {
    SetCheckInPassPhrase("");
    unsetenv("CREDENTIALS_DIRECTORY");
    StateDirTest::TearDown();
  }

  std::string WriteFile(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = Dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes. A mode of 0400 set first would stop an ordinary account from writing.
    // chmod sets the exact bits whatever the umask is.
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
    return path;
  }

  void SetFileValue(const std::string& value) {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // A failed assertion here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(registry.OpenKey("SYSTEM\\CurrentControlSet\\Services\\TestSvc\\Parameters", true));
    registry.WriteString("CheckInPassPhraseFile", value);
  }

  std::vector<TEventLogRecord> Entries() {
    TEventLogFilter filter;
    filter.Source = "ClientWebService";
    std::vector<TEventLogRecord> records;
    EventLogStore()->Read(filter, records);
    // Each test that reads the log thereby also checks that Phrase didn't leak into a message.
    for (const auto& r : records) EXPECT_EQ(r.Message.find(Phrase), std::string::npos) << r.Message;
    return records;
  }

  // The pass phrase now current, seen through the envelope it makes.
  bool Current(const std::string& phrase) {
    // ECB has no random part, so equal keys give equal envelopes. With no phrase set the left side
    // is empty, so this can't confirm a cleared phrase; HasCheckInPassPhrase does that.
    return EncipherCheckIn("x") == EncipherCheckIn("x", CheckInKeyOf(phrase));
  }
};

}  // namespace

TEST_F(CheckInPassPhraseTest, ReadingAFile) {
  const std::string target = WriteFile("target", Phrase, 0600);
  symlink(target.c_str(), (Dir + "/link").c_str());
  mkdir((Dir + "/folder").c_str(), 0700);
  const struct {
    std::string path;
    bool ok;
    std::string phrase, errorPart;
  } cases[] = {
      {WriteFile("lf", Phrase + "\n", 0600), true, Phrase, ""},
      {WriteFile("crlf", Phrase + "\r\nsecond line", 0400), true, Phrase, ""},
      {target, true, Phrase, ""},
      {WriteFile("empty", "", 0600), true, "", ""},
      {WriteFile("group", Phrase, 0640), false, "", "group or others"},
      {WriteFile("others", Phrase, 0604), false, "", "group or others"},
      {WriteFile("groupwrite", Phrase, 0620), false, "", "group or others"},
      {Dir + "/link", false, "", "symbolic link"},
      {Dir + "/folder", false, "", "not a regular file"},
      {Dir + "/missing", false, "", "cannot be opened"},
      {WriteFile("large", std::string(5000, 'x'), 0600), false, "", "larger than 4096"},
  };
  for (const auto& c : cases) {
    std::string phrase = "stale", error;
    EXPECT_EQ(ReadCheckInPassPhraseFile(c.path, phrase, error), c.ok) << c.path;
    EXPECT_EQ(phrase, c.phrase) << c.path;
    if (c.ok) continue;
    EXPECT_NE(error.find("\"" + c.path + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    EXPECT_EQ(error.find(Phrase), std::string::npos) << error;
  }
  // Giving a file to another account takes root. The mode is 0600 here, so the owner alone is what
  // gets the file refused.
  if (geteuid() == 0) {
    const std::string foreign = WriteFile("foreign", Phrase, 0600);
    ASSERT_EQ(chown(foreign.c_str(), 54321, 54321), 0);
    std::string phrase, error;
    EXPECT_FALSE(ReadCheckInPassPhraseFile(foreign, phrase, error));
    EXPECT_NE(error.find("another account"), std::string::npos) << error;
  }
}

TEST_F(CheckInPassPhraseTest, NothingConfiguredWarnsOnce) {
  EXPECT_FALSE(LoadCheckInPassPhrase("TestSvc"));
  EXPECT_FALSE(HasCheckInPassPhrase());
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].EventType, EVENTLOG_WARNING_TYPE);
  for (const char* part : {"\"checkin-passphrase\"", "CheckInPassPhraseFile",
                           "HKLM\\SYSTEM\\CurrentControlSet\\Services\\TestSvc\\Parameters"})
    EXPECT_NE(entries[0].Message.find(part), std::string::npos) << part;
}

TEST_F(CheckInPassPhraseTest, FileNamedInTheParameters) {
  setenv("ZENTA_TEST_SECRETS", Dir.c_str(), 1);
  WriteFile("phrase", Phrase + "\n", 0600);
  // Loading expands the variable between the percent signs, so this names the file just written in
  // Dir.
  SetFileValue("%ZENTA_TEST_SECRETS%/phrase");
  EXPECT_TRUE(LoadCheckInPassPhrase("TestSvc"));
  EXPECT_TRUE(Current(Phrase));
  EXPECT_TRUE(Entries().empty());
  unsetenv("ZENTA_TEST_SECRETS");
}

TEST_F(CheckInPassPhraseTest, CredentialComesFirst) {
  mkdir((Dir + "/creds").c_str(), 0700);
  WriteFile("creds/checkin-passphrase", "from the credential", 0400);
  WriteFile("phrase", Phrase, 0600);
  SetFileValue(Dir + "/phrase");
  setenv("CREDENTIALS_DIRECTORY", (Dir + "/creds").c_str(), 1);
  EXPECT_TRUE(LoadCheckInPassPhrase("TestSvc"));
  EXPECT_TRUE(Current("from the credential"));

  // A credentials folder without this credential: the parameters' file.
  setenv("CREDENTIALS_DIRECTORY", Dir.c_str(), 1);
  // This load replaces the phrase from the first one without a clear in between, and the absent
  // credential is passed over without a log entry.
  EXPECT_TRUE(LoadCheckInPassPhrase("TestSvc"));
  EXPECT_TRUE(Current(Phrase));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(CheckInPassPhraseTest, ReadableFileIsRefused) {
  // The older phrase shows that a failed load clears what was set instead of leaving it in use.
  SetCheckInPassPhrase("an older one");
  const std::string path = WriteFile("phrase", Phrase, 0644);
  SetFileValue(path);
  EXPECT_FALSE(LoadCheckInPassPhrase("TestSvc"));
  EXPECT_FALSE(HasCheckInPassPhrase());
  EXPECT_EQ(EncipherCheckIn("x"), "");
  const auto entries = Entries();
  // The refusal is logged first, as an error naming the file; a warning follows, as it does when
  // nothing is configured.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].EventType, EVENTLOG_ERROR_TYPE);
  EXPECT_NE(entries[0].Message.find(path), std::string::npos) << entries[0].Message;
  EXPECT_EQ(entries[1].EventType, EVENTLOG_WARNING_TYPE);
}
