/*
 * Exercises the registry store through its interface, with Win32 codes as results, against a
 * database file in a state directory that is new for each fixture test. Data is usually written
 * through the store that RegistryStore() returns and in many tests read back through a second
 * connection on the same file, so it has to pass through the database and not just one object's
 * memory. Key handles are plain values with an Id and a path, and a handle obtained from one
 * connection also works on the other. The later tests add nested transactions, forked processes,
 * threads and a change of state directory in mid-run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/Exceptions.h"
#include "platform/core/Win32Error.h"
#include "platform/store/RegistryStore.h"
#include "platform/store/SqliteRegistryStore.h"
#include "tests/platform/store/TestStateDir.h"

using namespace zenta;
using namespace zenta::win32;

namespace {

// The base class points ZENTA_STATE_DIR at a new directory before each test body runs.
// RegistryStore() therefore has to be called inside a body, and keys made by one test do not reach
// the next.
class RegistryStoreTest : public test::TStateDirTest {
 protected:
  // A second connection on the same file, as another process would see it.
  std::unique_ptr<TSqliteRegistryStore> OtherConnection() {
    // The file name has to be the one the process-wide store opens in the state directory. With
    // another name the two connections would share nothing and every cross-connection check would
    // fail.
    return std::make_unique<TSqliteRegistryStore>(StateDir() + "/registry.db");
  }
  // Makes the missing keys on the way as well, so a test can ask for a deep path at once. Failure
  // is recorded with EXPECT because ASSERT cannot be used in a function that returns a value; the
  // caller then goes on with whatever handle came back.
  TRegKey Create(IRegistryStore& store, HKEY root, const std::string& path,
                 uint32_t access = KEY_ALL_ACCESS) {
    TRegKey key;
    EXPECT_EQ(store.CreateKey(TRegKey::Predefined(root), path, access, key), ERROR_SUCCESS) << path;
    return key;
  }
  // Hands the code back unchecked, since many callers expect a particular failure.
  uint32_t Open(IRegistryStore& store, HKEY root, const std::string& path, uint32_t access,
                TRegKey& key) {
    return store.OpenKey(TRegKey::Predefined(root), path, access, key);
  }
};

TEST_F(RegistryStoreTest, ValueTypesRoundTripThroughTheFile) {
  struct Case {
    const char* name;
    TRegValue value;
  };
  // The empty name is the key's default value. Names must differ by more than letter case, or one
  // case would overwrite another and the count below would be short. The length 3 keeps the NUL
  // inside "a\0b", which would otherwise end after "a". The QWORD lies above the signed 64-bit
  // maximum, so a lossy detour through a signed type would show.
  const Case cases[] = {
      {"", TRegValue::String("default value")},
      {"Empty", TRegValue::String("")},
      {"Text", TRegValue::String("Zenta Kullanıcı Servisi")},
      {"Embedded NUL", TRegValue::String(std::string("a\0b", 3))},
      {"Expand", TRegValue::ExpandString("%ProgramFiles%\\Zenta")},
      {"Multi", TRegValue::MultiString({"one", "", "üç"})},
      {"MultiEmpty", TRegValue::MultiString({})},
      {"DWord", TRegValue::DWord(0xFFFFFFFFu)},
      {"DWordZero", TRegValue::DWord(0)},
      {"QWord", TRegValue::QWord(0xFEDCBA9876543210ull)},
      {"Binary", TRegValue::Binary({0x00, 0x01, 0x00, 0xFF, 0x00})},
      {"BinaryEmpty", TRegValue::Binary({})},
      {"None",
       [] {
         TRegValue v;
         // Bytes stored as REG_NONE have no meaning of their own, so both they and the type must
         // come back unchanged.
         TRegValue::FromRawBytes(REG_NONE, std::vector<uint8_t>{0, 7}, v);
         return v;
       }()},
      {"Big endian",
       [] {
         TRegValue v;
         // These bytes are 1 in big-endian order. The type has to survive too, because a plain
         // REG_DWORD would read the same bytes as 0x01000000.
         TRegValue::FromRawBytes(REG_DWORD_BIG_ENDIAN, std::vector<uint8_t>{0, 0, 0, 1}, v);
         return v;
       }()},
      {"back\\slash name", TRegValue::DWord(7)},
  };
  auto store = RegistryStore();
  TRegKey key = Create(*store, HKEY_CURRENT_USER, "Software\\Zenta\\Types");
  for (const auto& c : cases)
    ASSERT_EQ(store->SetValue(key, c.name, c.value), ERROR_SUCCESS) << c.name;

  // Opened after the writes, so it can know the values only from the file.
  auto other = OtherConnection();
  TRegKey reopened;
  ASSERT_EQ(Open(*other, HKEY_CURRENT_USER, "Software\\Zenta\\Types", KEY_READ, reopened),
            ERROR_SUCCESS);
  for (const auto& c : cases) {
    TRegValue read;
    ASSERT_EQ(other->QueryValue(reopened, c.name, read), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(read, c.value) << c.name;
    EXPECT_EQ(read.Type(), c.value.Type()) << c.name;
  }
  std::vector<TRegNamedValue> all;
  ASSERT_EQ(other->EnumValues(reopened, all), ERROR_SUCCESS);
  // Equal counts also show that the backslash in the last name was kept as part of a value name
  // and not taken for a key path.
  ASSERT_EQ(all.size(), std::size(cases));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].Name, cases[i].name);  // write order
}

// Needs no fixture, as these conversions touch no store. Text is UTF-8 in the program and UTF-16,
// low byte first, in raw form.
TEST(RegValue, RawBytesFollowTheWindowsLayout) {
  // The ç is U+00E7, two bytes in UTF-8 but one 16-bit unit here: 41 00, E7 00, then the 00 00
  // terminator, six bytes in all.
  EXPECT_EQ(TRegValue::String("Aç").ToRawBytes(), (std::vector<uint8_t>{'A', 0, 0xE7, 0, 0, 0}));
  // Each string ends with its own 16-bit zero and one more ends the list, which gives 4 + 4 + 2 =
  // 10 bytes.
  EXPECT_EQ(TRegValue::MultiString({"a", "b"}).ToRawBytes(),
            (std::vector<uint8_t>{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(TRegValue::DWord(0x01020304).ToRawBytes(), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(TRegValue::QWord(1).ToRawBytes(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));

  TRegValue v;
  // Too few bytes for a number are refused rather than padded: three for a DWORD, four for a
  // QWORD.
  EXPECT_FALSE(TRegValue::FromRawBytes(REG_DWORD, std::vector<uint8_t>{1, 2, 3}, v));
  EXPECT_FALSE(TRegValue::FromRawBytes(REG_QWORD, std::vector<uint8_t>{1, 2, 3, 4}, v));
  // REG_SZ and REG_EXPAND_SZ share one layout, so the bytes of a plain string serve as input and
  // the type argument alone decides what results.
  ASSERT_TRUE(TRegValue::FromRawBytes(REG_EXPAND_SZ, TRegValue::String("x;y").ToRawBytes(), v));
  EXPECT_EQ(v, TRegValue::ExpandString("x;y"));
  ASSERT_TRUE(
      TRegValue::FromRawBytes(REG_MULTI_SZ, TRegValue::MultiString({"p", "q"}).ToRawBytes(), v));
  EXPECT_EQ(v.AsMultiString(), (std::vector<std::string>{"p", "q"}));

  // Text and numbers are not converted into each other, not even "1" to 1. Widening a DWORD to 64
  // bits is allowed.
  EXPECT_THROW(TRegValue::DWord(1).AsString(), ERegistryException);
  EXPECT_THROW(TRegValue::String("1").AsDWord(), ERegistryException);
  EXPECT_EQ(TRegValue::DWord(5).AsQWord(), 5u);
}

TEST_F(RegistryStoreTest, KeysAndValueNamesIgnoreCaseButKeepIt) {
  auto store = RegistryStore();
  TRegKey key = Create(*store, HKEY_LOCAL_MACHINE, "SOFTWARE\\MyApp\\Settings");
  ASSERT_EQ(store->SetValue(key, "Port", TRegValue::DWord(8090)), ERROR_SUCCESS);

  TRegKey again;
  // Starts as true so that the false expected below can come only from the call.
  bool created = true;
  ASSERT_EQ(store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "software\\MYAPP\\settings",
                             KEY_ALL_ACCESS, again, &created),
            ERROR_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(again.Id, key.Id);
  // The handle reports the spelling from the key's first creation, not the one just asked for.
  EXPECT_EQ(again.Path, "SOFTWARE\\MyApp\\Settings");
  EXPECT_EQ(again.FullPath(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\MyApp\\Settings");

  TRegValue v;
  ASSERT_EQ(store->QueryValue(again, "PORT", v), ERROR_SUCCESS);
  EXPECT_EQ(v.AsDWord(), 8090u);
  // A third spelling must overwrite the same value: still one entry, still named "Port", now
  // holding 9000.
  ASSERT_EQ(store->SetValue(again, "pORT", TRegValue::DWord(9000)), ERROR_SUCCESS);
  std::vector<TRegNamedValue> values;
  ASSERT_EQ(store->EnumValues(key, values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].Name, "Port");
  EXPECT_EQ(values[0].Value.AsDWord(), 9000u);

  TRegKey parent;
  ASSERT_EQ(Open(*store, HKEY_LOCAL_MACHINE, "Software", KEY_READ, parent), ERROR_SUCCESS);
  std::vector<std::string> names;
  ASSERT_EQ(store->EnumKeys(parent, names), ERROR_SUCCESS);
  // Looks for the one name instead of comparing the whole list, so other keys in the hive would
  // not matter.
  EXPECT_NE(std::find(names.begin(), names.end(), "MyApp"), names.end());
}

TEST_F(RegistryStoreTest, EnumerationOrderIsStable) {
  auto store = RegistryStore();
  TRegKey key = Create(*store, HKEY_CURRENT_USER, "Software\\Order");
  for (const char* name : {"beta", "Alpha", "gamma", "_under"})
    Create(*store, HKEY_CURRENT_USER, std::string("Software\\Order\\") + name);
  for (const char* name : {"z", "a", "m"})
    ASSERT_EQ(store->SetValue(key, name, TRegValue::String(name)), ERROR_SUCCESS);
  // Rewriting must leave "a" in second place. A store that deleted and inserted it again would
  // list z, m, a.
  ASSERT_EQ(store->SetValue(key, "a", TRegValue::String("rewritten")), ERROR_SUCCESS);

  std::vector<std::string> names;
  ASSERT_EQ(store->EnumKeys(key, names), ERROR_SUCCESS);
  // Subkeys sort by name without regard to case, whatever order they were made in. "_" (0x5F)
  // comes before "a" (0x61) but after "A" (0x41), so its first place shows that names compare as
  // lower case; folded to upper case, "_under" would come last.
  EXPECT_EQ(names, (std::vector<std::string>{"_under", "Alpha", "beta", "gamma"}));
  std::vector<TRegNamedValue> values;
  ASSERT_EQ(store->EnumValues(key, values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].Name, "z");
  EXPECT_EQ(values[1].Name, "a");
  EXPECT_EQ(values[1].Value.AsString(), "rewritten");
  EXPECT_EQ(values[2].Name, "m");

  TRegKeyInfo info;
  ASSERT_EQ(store->QueryInfoKey(key, info), ERROR_SUCCESS);
  EXPECT_EQ(info.SubKeys, 4u);
  EXPECT_EQ(info.Values, 3u);
  // The longest subkey name is "_under", with six characters.
  EXPECT_EQ(info.MaxSubKeyLen, 6u);
}

TEST_F(RegistryStoreTest, The32BitViewIsSeparateUnderSoftwareAndSharedElsewhere) {
  auto store = RegistryStore();
  // The 32-bit flag sends the path below SOFTWARE to WOW6432Node, and the handle's path shows the
  // place really used. The same request with the 64-bit flag makes a second key, so each can hold
  // its own "Bits".
  TRegKey k32 =
      Create(*store, HKEY_LOCAL_MACHINE, "SOFTWARE\\Zenta", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  EXPECT_EQ(k32.Path, "SOFTWARE\\WOW6432Node\\Zenta");
  ASSERT_EQ(store->SetValue(k32, "Bits", TRegValue::DWord(32)), ERROR_SUCCESS);
  TRegKey k64 =
      Create(*store, HKEY_LOCAL_MACHINE, "SOFTWARE\\Zenta", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  ASSERT_EQ(store->SetValue(k64, "Bits", TRegValue::DWord(64)), ERROR_SUCCESS);
  EXPECT_NE(k32.Id, k64.Id);

  struct Case {
    HKEY root;
    const char* path;
    uint32_t view;
    uint32_t bits;
  };
  // No view flag means the 64-bit view. A path that already names WOW6432Node leads to the 32-bit
  // key with or without the flag, so the node is not inserted twice.
  for (Case c : {Case{HKEY_LOCAL_MACHINE, "SOFTWARE\\Zenta", KEY_WOW64_32KEY, 32},
                 {HKEY_LOCAL_MACHINE, "software\\zenta", 0, 64},
                 {HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\Zenta", 0, 32},
                 {HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\Zenta", KEY_WOW64_32KEY, 32}}) {
    TRegKey key;
    ASSERT_EQ(Open(*store, c.root, c.path, KEY_READ | c.view, key), ERROR_SUCCESS) << c.path;
    TRegValue v;
    ASSERT_EQ(store->QueryValue(key, "Bits", v), ERROR_SUCCESS) << c.path;
    EXPECT_EQ(v.AsDWord(), c.bits) << c.path << " view " << c.view;
  }

  // A key made only in the 32-bit view is missing from the 64-bit one.
  Create(*store, HKEY_LOCAL_MACHINE, "SOFTWARE\\Only32", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  TRegKey key;
  EXPECT_EQ(Open(*store, HKEY_LOCAL_MACHINE, "SOFTWARE\\Only32", KEY_READ, key),
            ERROR_FILE_NOT_FOUND);

  // Shared keys: the same key from either view.
  for (auto [root, path] :
       {std::pair{HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Svc"},
        std::pair{HKEY_CURRENT_USER, "Software\\Shared"}}) {
    // Made through one view and opened through the other; equal Ids mean one key.
    // HKEY_CURRENT_USER\Software is shared, unlike SOFTWARE under HKEY_LOCAL_MACHINE.
    TRegKey a = Create(*store, root, path, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    TRegKey b;
    ASSERT_EQ(Open(*store, root, path, KEY_READ | KEY_WOW64_64KEY, b), ERROR_SUCCESS) << path;
    EXPECT_EQ(a.Id, b.Id) << path;
  }

  // CLSID under HKEY_CLASSES_ROOT is split as well, with WOW6432Node directly below the root.
  TRegKey clsid32 =
      Create(*store, HKEY_CLASSES_ROOT, "CLSID\\{1}", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  EXPECT_EQ(clsid32.FullPath(), "HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID\\{1}");
  EXPECT_EQ(Open(*store, HKEY_CLASSES_ROOT, "CLSID\\{1}", KEY_READ, key), ERROR_FILE_NOT_FOUND);

  // Asking for both views at once is an error even though the key exists; neither flag wins.
  EXPECT_EQ(Open(*store, HKEY_LOCAL_MACHINE, "SOFTWARE",
                 KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, key),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryStoreTest, DeletingFollowsWindowsRules) {
  auto store = RegistryStore();
  TRegKey root = TRegKey::Predefined(HKEY_CURRENT_USER);
  TRegKey parent = Create(*store, HKEY_CURRENT_USER, "Software\\Del");
  TRegKey child = Create(*store, HKEY_CURRENT_USER, "Software\\Del\\Child\\Grandchild");
  ASSERT_EQ(store->SetValue(child, "v", TRegValue::String("x")), ERROR_SUCCESS);

  EXPECT_EQ(store->DeleteKey(root, "Software\\Del"), ERROR_ACCESS_DENIED);  // has subkeys
  // Child must still open, as a refused delete may not remove part of the tree.
  TRegKey still;
  EXPECT_EQ(Open(*store, HKEY_CURRENT_USER, "Software\\Del\\Child", KEY_READ, still),
            ERROR_SUCCESS);
  EXPECT_EQ(store->DeleteKey(root, "Software\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store->DeleteKey(parent, "Child\\Grandchild"), ERROR_SUCCESS);

  // A handle to a deleted key, from this or another connection.
  TRegValue v;
  // The handle outlives its key. Calls on it report ERROR_KEY_DELETED, which tells a dead handle
  // from a path or value that was not found.
  EXPECT_EQ(store->QueryValue(child, "v", v), ERROR_KEY_DELETED);
  EXPECT_EQ(store->SetValue(child, "v", TRegValue::String("y")), ERROR_KEY_DELETED);
  TRegKey sub;
  EXPECT_EQ(store->CreateKey(child, "Sub", KEY_ALL_ACCESS, sub), ERROR_KEY_DELETED);
  // This connection is opened after the delete and gives the same answer, so the state comes from
  // the file and not from the memory of the store that did the deleting.
  auto other = OtherConnection();
  std::vector<std::string> none;
  EXPECT_EQ(other->EnumKeys(child, none), ERROR_KEY_DELETED);

  Create(*store, HKEY_CURRENT_USER, "Software\\Del\\Child\\A\\B");
  ASSERT_EQ(store->SetValue(parent, "kept?", TRegValue::DWord(1)), ERROR_SUCCESS);
  // An empty path clears the subkeys and values but keeps the key, so the parent handle goes on
  // working in the lines that follow.
  EXPECT_EQ(store->DeleteTree(parent, ""), ERROR_SUCCESS);  // contents only
  std::vector<std::string> names;
  std::vector<TRegNamedValue> values;
  ASSERT_EQ(store->EnumKeys(parent, names), ERROR_SUCCESS);
  ASSERT_EQ(store->EnumValues(parent, values), ERROR_SUCCESS);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(values.empty());
  Create(*store, HKEY_CURRENT_USER, "Software\\Del\\X\\Y");
  // With a path, the named key goes along with everything below it, which DeleteKey refused to do
  // above.
  EXPECT_EQ(store->DeleteTree(root, "Software\\Del"), ERROR_SUCCESS);
  EXPECT_EQ(Open(*store, HKEY_CURRENT_USER, "Software\\Del", KEY_READ, still),
            ERROR_FILE_NOT_FOUND);

  // On a dead handle the deleted key is reported ahead of the missing value; the same call on the
  // recreated key gives ERROR_FILE_NOT_FOUND.
  ASSERT_EQ(store->DeleteValue(parent, "nothing"), ERROR_KEY_DELETED);
  // The path is the same but the key is new, so the old handle does not come to mean it.
  TRegKey fresh = Create(*store, HKEY_CURRENT_USER, "Software\\Del");
  EXPECT_EQ(store->DeleteValue(fresh, "nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(fresh.Id, parent.Id);  // ids are never reused
}

TEST_F(RegistryStoreTest, RootsHivesRightsAndRemoteMachines) {
  auto store = RegistryStore();
  TRegKey hklm = TRegKey::Predefined(HKEY_LOCAL_MACHINE), key;
  // The first level under HKEY_LOCAL_MACHINE is made of fixed hives: callers can neither add nor
  // delete one, nor put values on the root itself. HKEY_CURRENT_USER does take new keys at its
  // first level.
  EXPECT_EQ(store->CreateKey(hklm, "NewHive", KEY_ALL_ACCESS, key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(store->DeleteKey(hklm, "SYSTEM"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(store->DeleteTree(hklm, "SOFTWARE"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(store->SetValue(hklm, "x", TRegValue::DWord(1)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(store->CreateKey(TRegKey::Predefined(HKEY_CURRENT_USER), "Own", KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);

  EXPECT_EQ(store->OpenKey(TRegKey::Predefined(HKEY_PERFORMANCE_DATA), "", KEY_READ, key),
            ERROR_INVALID_HANDLE);
  // The literal stands for \\host. Another machine cannot be reached, while an empty name means
  // this one and yields the predefined root.
  EXPECT_EQ(store->ConnectRegistry("\\\\host", HKEY_LOCAL_MACHINE, key), ERROR_BAD_NETPATH);
  EXPECT_EQ(store->ConnectRegistry("", HKEY_LOCAL_MACHINE, key), ERROR_SUCCESS);
  EXPECT_TRUE(key.IsPredefined());

  Create(*store, HKEY_CURRENT_USER, "Software\\Rights");
  // Rights belong to the handle and are fixed when it is opened. Both handles name the same key,
  // yet each is refused what the other may do.
  TRegKey readOnly, writeOnly;
  ASSERT_EQ(Open(*store, HKEY_CURRENT_USER, "Software\\Rights", KEY_READ, readOnly), ERROR_SUCCESS);
  EXPECT_EQ(store->SetValue(readOnly, "x", TRegValue::DWord(1)), ERROR_ACCESS_DENIED);
  // Making a subkey needs the right on the parent handle, whatever access is asked for the new
  // key.
  EXPECT_EQ(store->CreateKey(readOnly, "Sub", KEY_ALL_ACCESS, key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(Open(*store, HKEY_CURRENT_USER, "Software\\Rights", KEY_WRITE, writeOnly),
            ERROR_SUCCESS);
  EXPECT_EQ(store->SetValue(writeOnly, "x", TRegValue::DWord(1)), ERROR_SUCCESS);
  TRegValue v;
  EXPECT_EQ(store->QueryValue(writeOnly, "x", v), ERROR_ACCESS_DENIED);
  // The value written through writeOnly is visible here, so the refusal just before came from the
  // handle and not from a missing value.
  EXPECT_EQ(store->QueryValue(readOnly, "x", v), ERROR_SUCCESS);

  // The first two have an empty part, in the middle and at the start. The third is one character
  // longer than the 255 Windows allows in a key name.
  for (const std::string& bad : std::vector<std::string>{"A\\\\B", "\\A", std::string(256, 'k')})
    EXPECT_EQ(store->CreateKey(TRegKey::Predefined(HKEY_CURRENT_USER), bad, KEY_ALL_ACCESS, key),
              ERROR_INVALID_PARAMETER)
        << bad;
  // One backslash at the end is dropped, not taken as an empty last part.
  EXPECT_EQ(
      store->CreateKey(TRegKey::Predefined(HKEY_CURRENT_USER), "Trailing\\", KEY_ALL_ACCESS, key),
      ERROR_SUCCESS);
  EXPECT_EQ(key.Path, "Trailing");
}

// "K\K\...\K", levels deep.
std::string DeepPath(size_t levels) {
  std::string path = "K";
  // Starts at 1 because path already holds one level: DeepPath(3) gives K\K\K. An argument of 0
  // also gives "K".
  for (size_t i = 1; i < levels; ++i) path += "\\K";
  return path;
}

TEST_F(RegistryStoreTest, KeysLieAtMost512LevelsBelowTheirRoot) {
  auto store = RegistryStore();
  TRegKey hkcu = TRegKey::Predefined(HKEY_CURRENT_USER), key, deepest, sub;
  EXPECT_EQ(store->CreateKey(hkcu, DeepPath(MaxKeyDepth + 1), KEY_ALL_ACCESS, key),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(store->OpenKey(hkcu, "K", KEY_READ, key), ERROR_FILE_NOT_FOUND);  // nothing made
  ASSERT_EQ(store->CreateKey(hkcu, DeepPath(MaxKeyDepth), KEY_ALL_ACCESS, deepest), ERROR_SUCCESS);
  // Below an open key the depth counts from the root too.
  TRegKey half;
  // With the limit of 512 from the test's name, half lies at level 256. Another 257 levels would
  // reach 513 and fail, while 256 more reach 512 exactly.
  ASSERT_EQ(store->OpenKey(hkcu, DeepPath(MaxKeyDepth / 2), KEY_ALL_ACCESS, half), ERROR_SUCCESS);
  EXPECT_EQ(store->CreateKey(deepest, "One", KEY_ALL_ACCESS, sub), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(store->CreateKey(half, DeepPath(MaxKeyDepth / 2 + 1), KEY_ALL_ACCESS, sub),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(store->CreateKey(half, DeepPath(MaxKeyDepth / 2), KEY_ALL_ACCESS, sub), ERROR_SUCCESS);
  // The path from half ends at the key made earlier from the root, so the call opens it instead of
  // making another.
  EXPECT_EQ(sub.Id, deepest.Id);
  // The 32-bit view's WOW6432Node is a level of its own.
  std::string soft = "SOFTWARE\\" + DeepPath(MaxKeyDepth - 1);
  // SOFTWARE plus MaxKeyDepth - 1 levels is exactly the limit. The 32-bit view adds one level and
  // is refused; the same path without the flag fits.
  EXPECT_EQ(store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), soft,
                             KEY_ALL_ACCESS | KEY_WOW64_32KEY, key),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), soft, KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);

  // A walk goes down the whole tree without recursion and names each key's path.
  size_t visited = 0;
  std::string last;
  ASSERT_EQ(
      WalkRegTree(*store, hkcu, "HKCU",
                  [&](const TRegKey&, const std::string& path, const std::vector<TRegNamedValue>&) {
                    ++visited;
                    last = path;
                    return ERROR_SUCCESS;
                  }),
      ERROR_SUCCESS);
  // The root and the chain of K keys make MaxKeyDepth + 1 visits. The check is a minimum, so other
  // keys under the root would not break it.
  EXPECT_GE(visited, MaxKeyDepth + 1);
  // A key is visited before its subkeys, so the walk ends at the bottom of the chain.
  EXPECT_EQ(last, "HKCU\\" + DeepPath(MaxKeyDepth));
}

TEST_F(RegistryStoreTest, NamesWithControlCharactersAreNeverCreated) {
  auto store = RegistryStore();
  TRegKey key = Create(*store, HKEY_CURRENT_USER, "Software\\Names"), sub;
  // The length 4 makes the NUL part of the name. The bytes C2 9B are the single character U+009B,
  // a control character above ASCII, so looking for bytes below 0x20 would miss it.
  const std::vector<std::string> badNames = {
      "line\nbreak", "tab\t",          "esc\x1b[2J", std::string("nul\0", 4),
      "del\x7f",     "c1\xc2\x9b[31m", "\r"};
  for (const auto& bad : badNames) {
    EXPECT_EQ(store->CreateKey(key, bad, KEY_ALL_ACCESS, sub), ERROR_INVALID_PARAMETER) << bad;
    // The bad part stands in the middle. The whole path must be refused, and "Ok" may not stay
    // behind; the empty list below depends on that.
    EXPECT_EQ(store->CreateKey(key, "Ok\\" + bad + "\\Below", KEY_ALL_ACCESS, sub),
              ERROR_INVALID_PARAMETER)
        << bad;
    EXPECT_EQ(store->SetValue(key, bad, TRegValue::DWord(1)), ERROR_INVALID_PARAMETER) << bad;
  }
  std::vector<std::string> names;
  std::vector<TRegNamedValue> values;
  ASSERT_EQ(store->EnumKeys(key, names), ERROR_SUCCESS);
  ASSERT_EQ(store->EnumValues(key, values), ERROR_SUCCESS);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(values.empty());
  // Printable text of any script is a name, and data may hold anything.
  EXPECT_EQ(store->CreateKey(key, "Ünïcode ğ [x] \xc2\xa0 € 😀", KEY_ALL_ACCESS, sub),
            ERROR_SUCCESS);
  // C2 A0 is U+00A0, the first character after the control range U+0080 to U+009F, and is accepted
  // in a name. The value's data may hold a newline and an escape character, which names may not.
  EXPECT_EQ(store->SetValue(key, "say \"hi\" = \xc2\xa0", TRegValue::String("a\nb\x1b")),
            ERROR_SUCCESS);
}

TEST_F(RegistryStoreTest, AtomicallyKeepsAllChangesOrNone) {
  auto store = RegistryStore();
  auto other = OtherConnection();
  TRegKey hkcu = TRegKey::Predefined(HKEY_CURRENT_USER), key;
  Create(*store, HKEY_CURRENT_USER, "Software\\Old\\Sub");
  // Runs twice, first to be undone and then to be kept. The second run finds Software\Old again
  // only because the first was rolled back completely.
  auto changes = [&]() -> uint32_t {
    TRegKey made, seen;
    if (uint32_t rc = store->CreateKey(hkcu, "Software\\New", KEY_ALL_ACCESS, made)) return rc;
    if (uint32_t rc = store->SetValue(made, "v", TRegValue::DWord(7))) return rc;
    if (uint32_t rc = store->DeleteTree(hkcu, "Software\\Old")) return rc;
    // A failing call inside undoes only its own part.
    EXPECT_EQ(
        store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "NewHive", KEY_ALL_ACCESS, seen),
        ERROR_ACCESS_DENIED);
    // Another connection sees nothing before the end.
    EXPECT_EQ(other->OpenKey(hkcu, "Software\\New", KEY_READ, seen), ERROR_FILE_NOT_FOUND);
    return ERROR_SUCCESS;
  };
  EXPECT_EQ(store->Atomically([&] {
    uint32_t rc = changes();
    // Any code other than success undoes the changes and is handed on by Atomically. A real error
    // from changes() takes precedence, so it would show up in the comparison instead of being
    // hidden by ERROR_CANCELLED.
    return rc ? rc : ERROR_CANCELLED;
  }),
            ERROR_CANCELLED);
  EXPECT_EQ(Open(*other, HKEY_CURRENT_USER, "Software\\New", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(*other, HKEY_CURRENT_USER, "Software\\Old\\Sub", KEY_READ, key), ERROR_SUCCESS);

  EXPECT_EQ(store->Atomically(changes), ERROR_SUCCESS);
  ASSERT_EQ(Open(*other, HKEY_CURRENT_USER, "Software\\New", KEY_READ, key), ERROR_SUCCESS);
  TRegValue v;
  EXPECT_EQ(other->QueryValue(key, "v", v), ERROR_SUCCESS);
  EXPECT_EQ(Open(*other, HKEY_CURRENT_USER, "Software\\Old", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  // The refused call inside did not stop the commit, and it left nothing of its own behind.
  EXPECT_EQ(Open(*other, HKEY_LOCAL_MACHINE, "NewHive", KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, TwoProcessesWritingOneKeyLoseNothing) {
  constexpr int PerProcess = 150;
  {
    // The key has to exist before the children start, since they only open it. The parent uses its
    // store in a block of its own before the fork, because an SQLite connection must not be
    // carried over into a child process.
    auto store = RegistryStore();
    Create(*store, HKEY_LOCAL_MACHINE, "SOFTWARE\\Race");
  }
  // Each child's return value becomes its exit code, which is how a failure reaches the parent: 2
  // for opening the key, 3 for a write.
  auto codes = test::RunForkedAtOnce(2, [](int index) {
    auto store = RegistryStore();  // the child's own connection
    TRegKey key;
    if (store->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "SOFTWARE\\Race", KEY_ALL_ACCESS,
                       key))
      return 2;
    for (int i = 0; i < PerProcess; ++i) {
      // The child's index is part of the name, so the two never write the same value and every
      // write must add one.
      std::string name = "p" + std::to_string(index) + "_" + std::to_string(i);
      if (store->SetValue(key, name, TRegValue::DWord(static_cast<uint32_t>(i)))) return 3;
    }
    return 0;
  });
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));

  auto other = OtherConnection();
  TRegKey key;
  ASSERT_EQ(Open(*other, HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", KEY_READ, key), ERROR_SUCCESS);
  std::vector<TRegNamedValue> values;
  ASSERT_EQ(other->EnumValues(key, values), ERROR_SUCCESS);
  // 2 × 150 = 300 values; a write lost between the processes would lower the count.
  ASSERT_EQ(values.size(), 2u * PerProcess);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < PerProcess; ++i) {
      TRegValue v;
      ASSERT_EQ(other->QueryValue(key, "p" + std::to_string(p) + "_" + std::to_string(i), v),
                ERROR_SUCCESS);
      EXPECT_EQ(v.AsDWord(), static_cast<uint32_t>(i));
    }
}

TEST_F(RegistryStoreTest, ThreadsShareAStoreAndRaceAnotherConnection) {
  auto store = RegistryStore();
  auto other = OtherConnection();
  TRegKey key = Create(*store, HKEY_CURRENT_USER, "Software\\Threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Odd threads use the second connection and even ones share the first, so two threads race
      // inside each object while both objects race on the file.
      IRegistryStore& s = t % 2 ? static_cast<IRegistryStore&>(*other) : *store;
      for (int i = 0; i < 50; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(s.SetValue(key, name, TRegValue::String(name)), ERROR_SUCCESS);
        TRegValue v;
        EXPECT_EQ(s.QueryValue(key, name, v), ERROR_SUCCESS);
      }
    });
  // The threads refer to the stores and the key by reference, so they have to end before those
  // locals do.
  for (auto& t : threads) t.join();
  TRegKeyInfo info;
  ASSERT_EQ(store->QueryInfoKey(key, info), ERROR_SUCCESS);
  // Four threads with 50 different names each give 200 values.
  EXPECT_EQ(info.Values, 200u);
}

TEST_F(RegistryStoreTest, TheProcessStoreFollowsTheStateDirectory) {
  TRegKey key = Create(*RegistryStore(), HKEY_CURRENT_USER, "Software\\Here");
  std::string first = StateDir();
  std::string second = first + "/second";
  ::setenv("ZENTA_STATE_DIR", second.c_str(), 1);
  TRegKey probe;
  // The variable is looked at again on each call, so this one opens another database, where the
  // key does not exist.
  EXPECT_EQ(Open(*RegistryStore(), HKEY_CURRENT_USER, "Software\\Here", KEY_READ, probe),
            ERROR_FILE_NOT_FOUND);
  // Nothing here made the second directory; opening the store created both it and the file.
  EXPECT_TRUE(std::filesystem::exists(second + "/registry.db"));
  ::setenv("ZENTA_STATE_DIR", first.c_str(), 1);
  EXPECT_EQ(Open(*RegistryStore(), HKEY_CURRENT_USER, "Software\\Here", KEY_READ, probe),
            ERROR_SUCCESS);

  auto injected = std::make_shared<TSqliteRegistryStore>(second + "/other.db");
  SetRegistryStore(injected);
  EXPECT_EQ(RegistryStore(), injected);
  // Passing null brings back the store chosen by the state directory. Without it, later tests in
  // this process would keep using the injected one.
  SetRegistryStore(nullptr);
  // The local pointer still holds the injected store, so a new store cannot have the same address
  // by chance.
  EXPECT_NE(RegistryStore(), injected);
}

}  // namespace
