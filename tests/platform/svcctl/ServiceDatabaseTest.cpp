// The service database: what CreateService records in the registry, opening,
// configuration, description, tags, deletion and handle rights.
#include <unistd.h>

#include "platform/core/Win32Error.h"
#include "platform/store/RegistryStore.h"
#include "tests/platform/svcctl/ServiceTestSupport.h"

namespace zenta::svc::test {
namespace {

using namespace zenta::win32;

// Checks the service API directly against the registry it writes to, without starting a service
// process. Tests create services through FManager, the database handle, then compare either the
// raw values under the service's key or what the query calls give back. Value and KeyExists read
// the registry past the service API, so an error made alike in writing and reading a configuration
// still shows. FullConfig supplies a configuration that passes the checks, which tests use as it
// is or change in one field to provoke a refusal.
class ServiceDatabase : public TServiceTest {
 protected:
  // Reads one value from the service's key. A missing value comes back as a default TRegValue of
  // type REG_NONE, which tests use to show that nothing was stored; a missing key fails the test.
  TRegValue Value(const std::string& service, const std::string& name) {
    TRegKey key;
    TRegValue v;
    auto store = RegistryStore();
    EXPECT_EQ(store->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                             "SYSTEM\\CurrentControlSet\\Services\\" + service, KEY_READ, key),
              0u);
    uint32_t rc = store->QueryValue(key, name, v);
    return rc == ERROR_SUCCESS ? v : TRegValue();
  }
  // Gives true only when the key can be opened for reading; every other result counts as absent.
  bool KeyExists(const std::string& path) {
    TRegKey key;
    return RegistryStore()->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), path, KEY_READ, key) ==
           ERROR_SUCCESS;
  }
  TServiceConfig FullConfig() {
    TServiceConfig c;
    c.ServiceType = SERVICE_WIN32_OWN_PROCESS;
    c.StartType = SERVICE_AUTO_START;
    c.ErrorControl = SERVICE_ERROR_NORMAL;
    c.BinaryPathName = "\"/opt/Zenta Client/ZentaClientService\" /ServiceName:Z1";
    c.LoadOrderGroup = "ZentaGroup";
    // The plus sign marks a load-order group, as in the Windows API; a name without it is a
    // service.
    c.Dependencies = {"Tcpip", "+NetworkProvider"};
    c.ServiceStartName = "NT SERVICE\\Z1";
    c.DisplayName = "Zenta Kullanıcı Servisi";
    return c;
  }
};

TEST_F(ServiceDatabase, CreateRecordsTheValuesWithTheirWindowsTypes) {
  TScHandlePtr service;
  // Passing a pointer for the tag is what asks for one. ConfigurationReadsBackAsCreated passes
  // none and reads back tag 0.
  uint32_t tag = 1;
  ASSERT_EQ(CreateService(*FManager, "Z1", FullConfig(), "s3cr3t-Pa55", SERVICE_ALL_ACCESS, service,
                          &tag),
            0u);
  ASSERT_EQ(SetServiceDescription(*service, "Zenta Yazılımevi açıklaması"), 0u);
  EXPECT_EQ(tag, 1u);
  // The command line is stored as an expandable string, unlike the other texts, which are plain
  // strings.
  EXPECT_EQ(Value("Z1", "ImagePath"),
            TRegValue::ExpandString("\"/opt/Zenta Client/ZentaClientService\" /ServiceName:Z1"));
  EXPECT_EQ(Value("Z1", "DisplayName"), TRegValue::String("Zenta Kullanıcı Servisi"));
  EXPECT_EQ(Value("Z1", "Description"), TRegValue::String("Zenta Yazılımevi açıklaması"));
  EXPECT_EQ(Value("Z1", "ObjectName"), TRegValue::String("NT SERVICE\\Z1"));
  EXPECT_EQ(Value("Z1", "Type"), TRegValue::DWord(0x10));
  EXPECT_EQ(Value("Z1", "Start"), TRegValue::DWord(2));
  EXPECT_EQ(Value("Z1", "ErrorControl"), TRegValue::DWord(1));
  EXPECT_EQ(Value("Z1", "Group"), TRegValue::String("ZentaGroup"));
  EXPECT_EQ(Value("Z1", "Tag"), TRegValue::DWord(1));
  // The one dependency list is split over two values, and the group loses its plus sign:
  // "+NetworkProvider" is stored as "NetworkProvider".
  EXPECT_EQ(Value("Z1", "DependOnService"), TRegValue::MultiString({"Tcpip"}));
  EXPECT_EQ(Value("Z1", "DependOnGroup"), TRegValue::MultiString({"NetworkProvider"}));
  // The password is kept nowhere in the state directory.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(StateDir())) {
    // Folders and other special entries have no content to search; each regular file is read
    // whole, database files included.
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadWholeFile(entry.path().string()).find("s3cr3t-Pa55"), std::string::npos)
        << entry.path();
  }
}

TEST_F(ServiceDatabase, ConfigurationReadsBackAsCreated) {
  TScHandlePtr created, opened;
  ASSERT_EQ(CreateService(*FManager, "Z1", FullConfig(), "", SERVICE_ALL_ACCESS, created), 0u);
  ASSERT_EQ(SetServiceDescription(*created, "first"), 0u);
  // Names ignore letter case; the handle names the service as created.
  ASSERT_EQ(OpenService(*FManager, "z1", SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG, opened), 0u);
  TServiceConfig c;
  std::string description;
  ASSERT_EQ(QueryServiceConfig(*opened, c, &description), 0u);
  // Field by field against the same source that was used for the creation, so a mismatch names the
  // field.
  TServiceConfig expected = FullConfig();
  EXPECT_EQ(c.ServiceType, expected.ServiceType);
  EXPECT_EQ(c.StartType, expected.StartType);
  EXPECT_EQ(c.ErrorControl, expected.ErrorControl);
  EXPECT_EQ(c.BinaryPathName, expected.BinaryPathName);
  EXPECT_EQ(c.LoadOrderGroup, expected.LoadOrderGroup);
  EXPECT_EQ(c.TagId, 0u);
  // The list is put together again from the two registry values, with the plus sign back on the
  // group.
  EXPECT_EQ(c.Dependencies, expected.Dependencies);
  EXPECT_EQ(c.ServiceStartName, expected.ServiceStartName);
  EXPECT_EQ(c.DisplayName, expected.DisplayName);
  EXPECT_EQ(description, "first");
  // An empty description removes it.
  ASSERT_EQ(SetServiceDescription(*opened, ""), 0u);
  // The string still holds "first" from the query above, so the call must overwrite it even when
  // there is no description.
  ASSERT_EQ(QueryServiceConfig(*opened, c, &description), 0u);
  EXPECT_EQ(description, "");
  // The value itself is gone, not merely stored as an empty string.
  EXPECT_EQ(Value("Z1", "Description").Type(), REG_NONE);
}

// Only the path is set. The account, display name and start type are filled in and stored, while a
// tag and dependencies that were not given leave no value behind.
TEST_F(ServiceDatabase, DefaultsAreLocalSystemAndTheNameAsDisplayName) {
  TServiceConfig c;
  c.BinaryPathName = "/usr/bin/true";
  TScHandlePtr service;
  ASSERT_EQ(CreateService(*FManager, "Plain", c, "", SERVICE_ALL_ACCESS, service), 0u);
  EXPECT_EQ(Value("Plain", "ObjectName"), TRegValue::String("LocalSystem"));
  EXPECT_EQ(Value("Plain", "DisplayName"), TRegValue::String("Plain"));
  EXPECT_EQ(Value("Plain", "Start"), TRegValue::DWord(SERVICE_DEMAND_START));
  EXPECT_EQ(Value("Plain", "Tag").Type(), REG_NONE);
  EXPECT_EQ(Value("Plain", "DependOnService").Type(), REG_NONE);
}

TEST_F(ServiceDatabase, TagsCountUpWithinTheirGroup) {
  TServiceConfig c = FullConfig();
  // One handle variable serves all three calls. Replacing a handle does not remove its service, so
  // A still counts when B gets its tag.
  TScHandlePtr s;
  uint32_t tags[3] = {1, 1, 1};
  ASSERT_EQ(CreateService(*FManager, "A", c, "", SERVICE_ALL_ACCESS, s, &tags[0]), 0u);
  ASSERT_EQ(CreateService(*FManager, "B", c, "", SERVICE_ALL_ACCESS, s, &tags[1]), 0u);
  // A new group starts again at 1, although two services already have tags in the other one.
  c.LoadOrderGroup = "Other";
  ASSERT_EQ(CreateService(*FManager, "C", c, "", SERVICE_ALL_ACCESS, s, &tags[2]), 0u);
  EXPECT_EQ(tags[0], 1u);
  EXPECT_EQ(tags[1], 2u);
  EXPECT_EQ(tags[2], 1u);
}

TEST_F(ServiceDatabase, RefusesWhatWindowsRefuses) {
  TServiceConfig c = FullConfig();
  TScHandlePtr s;
  ASSERT_EQ(CreateService(*FManager, "Z1", c, "", SERVICE_ALL_ACCESS, s), 0u);
  // Names that differ only in letter case are the same service, so z1 collides with Z1.
  EXPECT_EQ(CreateService(*FManager, "z1", c, "", SERVICE_ALL_ACCESS, s), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_EXISTS), "The specified service already exists.");
  // An empty name, and names with either kind of slash, are refused as names and not as
  // parameters.
  for (const char* bad : {"", "a/b", "a\\b"})
    EXPECT_EQ(CreateService(*FManager, bad, c, "", SERVICE_ALL_ACCESS, s), ERROR_INVALID_NAME)
        << bad;
  // The refusals below use the free name Z2 and change one field each, so neither the name nor
  // another field can be the cause.
  TServiceConfig noPath = c;
  noPath.BinaryPathName = "";
  EXPECT_EQ(CreateService(*FManager, "Z2", noPath, "", SERVICE_ALL_ACCESS, s),
            ERROR_INVALID_PARAMETER);
  TServiceConfig bootStart = c;
  bootStart.StartType = SERVICE_BOOT_START;  // only drivers start at boot
  EXPECT_EQ(CreateService(*FManager, "Z2", bootStart, "", SERVICE_ALL_ACCESS, s),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenService(*FManager, "Missing", SERVICE_ALL_ACCESS, s), ERROR_SERVICE_DOES_NOT_EXIST);
  // A refused creation must not leave a half-written key behind.
  EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\Z2"));

  TScHandlePtr remote;
  EXPECT_EQ(OpenSCManager("\\\\faraway-host", SC_MANAGER_ALL_ACCESS, remote), ERROR_BAD_NETPATH);
  // The buffer starts zeroed and gethostname gets one byte less than its size, so the name always
  // ends with a zero.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // The machine's own name after two backslashes counts as local and opens the database like an
  // empty name.
  EXPECT_EQ(OpenSCManager(std::string("\\\\") + host, SC_MANAGER_ALL_ACCESS, remote), 0u);
}

// Rights are fixed when a handle is opened: the same service refuses through queryOnly what its
// creator's handle would allow.
TEST_F(ServiceDatabase, HandlesOnlyAllowTheirRights) {
  TScHandlePtr created, queryOnly, connectOnly, s;
  ASSERT_EQ(CreateService(*FManager, "Z1", FullConfig(), "", SERVICE_ALL_ACCESS, created), 0u);
  ASSERT_EQ(OpenService(*FManager, "Z1", SERVICE_QUERY_STATUS, queryOnly), 0u);
  TServiceConfig c;
  TServiceStatus st;
  EXPECT_EQ(DeleteService(*queryOnly), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryServiceConfig(*queryOnly, c), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetServiceDescription(*queryOnly, "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(StartService(*queryOnly), ERROR_ACCESS_DENIED);
  // The service is not running either, but the missing right is reported and not
  // ERROR_SERVICE_NOT_ACTIVE, so the rights are checked first.
  EXPECT_EQ(ControlService(*queryOnly, SERVICE_CONTROL_STOP, st), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryServiceStatus(*queryOnly, st), 0u);
  // The right to connect is enough to open the database, but not to create a service in it.
  ASSERT_EQ(OpenSCManager("", SC_MANAGER_CONNECT, connectOnly), 0u);
  EXPECT_EQ(CreateService(*connectOnly, "Z2", FullConfig(), "", SERVICE_ALL_ACCESS, s),
            ERROR_ACCESS_DENIED);
  // A service handle is no database handle, and the other way round.
  EXPECT_EQ(OpenService(*created, "Z1", SERVICE_ALL_ACCESS, s), ERROR_INVALID_HANDLE);
  // The manager handle has full rights here, so the refusal comes from its kind and not from its
  // access.
  EXPECT_EQ(QueryServiceStatus(*FManager, st), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceDatabase, DeleteRemovesTheKeyWithItsParameters) {
  TScHandlePtr service;
  ASSERT_EQ(CreateService(*FManager, "Z1", FullConfig(), "", SERVICE_ALL_ACCESS, service), 0u);
  // A subkey with a value of its own, as a service would keep its settings; the deletion has to
  // take the whole tree and not just the service's own values.
  TRegKey params;
  ASSERT_EQ(RegistryStore()->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                                       "SYSTEM\\CurrentControlSet\\Services\\Z1\\Parameters",
                                       KEY_ALL_ACCESS, params),
            0u);
  ASSERT_EQ(RegistryStore()->SetValue(params, "Port", TRegValue::DWord(8090)), 0u);
  ASSERT_EQ(DeleteService(*service), 0u);
  EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\Z1"));
  TScHandlePtr again;
  EXPECT_EQ(OpenService(*FManager, "Z1", SERVICE_ALL_ACCESS, again), ERROR_SERVICE_DOES_NOT_EXIST);
  // The old handle outlives its service. A second deletion finds nothing, whereas a running
  // service would answer that it is marked for deletion.
  EXPECT_EQ(DeleteService(*service), ERROR_SERVICE_DOES_NOT_EXIST);
  // The name is free again, and the new service has no old state.
  ASSERT_EQ(CreateService(*FManager, "Z1", FullConfig(), "", SERVICE_ALL_ACCESS, again), 0u);
  TServiceStatus st;
  ASSERT_EQ(QueryServiceStatus(*again, st), 0u);
  EXPECT_EQ(st.CurrentState, SERVICE_STOPPED);
  // The new service reports that it was never started, so no status was carried over under the
  // reused name.
  EXPECT_EQ(st.Win32ExitCode, ERROR_SERVICE_NEVER_STARTED);
}

}  // namespace
}  // namespace zenta::svc::test
