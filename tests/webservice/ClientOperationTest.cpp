/*
 * Tests the Client operation as its caller sees it: a record with enciphered Data goes in, and a
 * record or nullptr comes out. The fixture sets the global pass phrase and site values that the
 * answer depends on, and clears them afterwards for the tests that follow.
 */
#include <gtest/gtest.h>

#include "Common/source/v16/HostServices.h"
#include "tests/support/StateDirFixture.h"
#include "webservice/CheckInEnvelope.h"
#include "webservice/CheckInPassPhrase.h"
#include "webservice/CheckInText.h"
#include "webservice/ClientWebServiceImpl.h"
#include "webservice/SiteValues.h"

using namespace zenta;

class ClientOperationTest : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    SetCheckInPassPhrase("Zk7#qP2!mW9$rT4&vX1@");
    ServiceDBServer.Store("(local)\\SQLEXPRESS");
    ServiceMachineID.Store("MID-7");
  }
  void TearDown() override {
    SetCheckInPassPhrase("");
    ServiceDBServer.Store("");
    ServiceMachineID.Store("");
    StateDirTest::TearDown();
  }
};

TEST_F(ClientOperationTest, AnswersTheRecordWithOnlyDataReplaced) {
  TClientWebService service;
  TZentaClient request;
  request.UserId = 42;
  // A quarter is exact in binary, so Date can be compared below without a tolerance.
  request.Date = 47000.25;
  request.Data =
      EncipherCheckIn("ZCS:DC=" + HostDomain() + ";DBSRV=" + ComputerName() + "\\SQLEXPRESS");
  const auto answer = service.Client(&request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->UserId, 42);
  EXPECT_EQ(answer->Date, 47000.25);
  const TKeyValues items = ParseKeyValues(DecipherCheckIn(answer->Data), "ZCS:");
  EXPECT_EQ(items.at("STATUS"), "1000");
  EXPECT_EQ(items.at("STATUS_DESC"), "İşlem başarılı");
  EXPECT_EQ(items.at("MID"), "MID-7");
}

// Three inputs end in nullptr: no record, a record whose Data was not set, and Data that cannot be
// deciphered.
TEST_F(ClientOperationTest, NothingToAnswer) {
  TClientWebService service;
  EXPECT_EQ(service.Client(nullptr), nullptr);
  TZentaClient request;
  EXPECT_EQ(service.Client(&request), nullptr);
  request.Data = "garbage";
  EXPECT_EQ(service.Client(&request), nullptr);
}
