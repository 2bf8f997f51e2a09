/*
 * Tests for how connection profiles are kept in the per-user registry store. The tests cover
 * reading a profile key into a TClientConfig, writing one back as text values, listing profiles,
 * deleting them and keeping the last-used profile name. The fixture points XDG_CONFIG_HOME at a
 * fresh temporary directory, so every test starts with an empty store. WriteValues and
 * StoredValues go straight through RegistryStore to plant or inspect raw values without using the
 * functions under test. The fixture-free tests pin down the defaults, the strict integer parsing
 * and the ASCII-only upper-casing that reading relies on.
 */
#include "client/connection/profile_store.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <functional>

#include "platform/registry_store.h"

namespace {

using namespace tovra::client;
using tovra::platform::RegistryError;
using tovra::platform::RegistryStore;

// The record every expected value in these tests is built from. Tests copy it and change only the
// fields a case is about.
TClientConfig Defaults() {
  TClientConfig config;
  SetDefaultConfig(config);
  return config;
}

// Every test starts as a new user on a fresh machine.
class ProfileStoreTest : public testing::Test {
 protected:
  // Runs before each test body, so any RegistryStore a test creates resolves its location inside
  // the temporary directory.
  void SetUp() override {
    ASSERT_TRUE(config_dir_.isValid());
    // The blocking-file test relies on this, since it places a file named TOVRA directly in this
    // directory to stand in the store's way.
    qputenv("XDG_CONFIG_HOME", config_dir_.path().toUtf8());
  }

  // A failed ASSERT inside this void helper returns only from the helper. The calling test then
  // goes on and the read that follows shows the missing values.
  static void WriteValues(const QString& key, const std::map<QString, QString>& values) {
    RegistryStore store;
    // The second argument creates the key when it is missing, so callers can plant values under
    // keys no profile function has made yet.
    ASSERT_TRUE(store.OpenKey(key, true));
    for (const auto& [name, text] : values) {
      store.WriteString(name, text);
    }
  }

  // Opens without creating, so a missing key yields an empty map rather than a new key. Map
  // equality then also catches any extra stored value.
  static std::map<QString, QString> StoredValues(const QString& key) {
    RegistryStore store;
    std::map<QString, QString> values;
    if (store.OpenKey(key, false)) {
      for (const QString& name : store.GetValueNames()) {
        values[name] = store.ReadString(name);
      }
    }
    return values;
  }

  // Destroyed with the fixture, which removes every store file the test wrote.
  QTemporaryDir config_dir_;
};

// Blanks alone would not prove the reset. The proxy fields are filled before the call to show that
// SetDefaultConfig overwrites set fields as well.
TEST(ProfileRecordTest, DefaultsAreTheFreshProfile) {
  TClientConfig config;
  config.ProxyUser = "left over";
  config.ProxyPassword = "secret";
  SetDefaultConfig(config);
  EXPECT_EQ(config.ProfileName, "DefaultProfile");
  EXPECT_EQ(config.ServerName, "127.0.0.1");
  EXPECT_EQ(config.ServerProtocol, "HTTP");
  EXPECT_EQ(config.MessageProtocol, "BIN");
  EXPECT_EQ(config.EncryptionMethod, "None");
  EXPECT_EQ(config.UseCompression, 1);
  EXPECT_EQ(config.Port, 6000);
  EXPECT_EQ(config.UseProxy, 0);
  EXPECT_EQ(config.ProxyServer, "unknown");
  EXPECT_EQ(config.ProxyPort, 80);
  EXPECT_EQ(config.ProxyUser, "");
  EXPECT_EQ(config.ProxyPassword, "");
  EXPECT_EQ(config.AllowSavingProxyPassword, 1);
  EXPECT_EQ(config.UseTLS, 0);
  EXPECT_EQ(config.TLSCAFile, "");
  EXPECT_EQ(config.TLSPinnedKey, "");
}

TEST(ProfileRecordTest, StrToIntTakesWholeNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Only an optional sign followed by ASCII digits within the int32 range is accepted. For
  // example, "2147483648" is one past the largest int32 and fails. Spaces, decimal points, hex
  // prefixes and non-ASCII digits fail too.
  const Case cases[] = {
      {"6000", 6000},
      {"-1", -1},
      {"+7", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"99999999999999999999", {}},
      {"", {}},
      {"-", {}},
      {"abc", {}},
      {"12a", {}},
      {" 12", {}},
      {"12 ", {}},
      {"1.5", {}},
      {"0x10", {}},
      {"\u0661", {}},  // Arabic-Indic one: a digit, but not 0-9
  };
  // Accepted texts must give exactly the listed value. Any other text must raise ConversionError,
  // and reaching ADD_FAILURE means it was taken as a number.
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    if (c.value) {
      EXPECT_EQ(StrToInt(text), *c.value) << c.text;
    } else {
      try {
        StrToInt(text);
        ADD_FAILURE() << "accepted " << c.text;
      } catch (const ConversionError& error) {
        // The message must quote the rejected text in single quotes. An empty input therefore
        // still has to show up as ''.
        EXPECT_NE(std::string(error.what()).find("'" + text.toStdString() + "'"), std::string::npos)
            << error.what();
      }
    }
  }
}

// Only a-z are mapped. Digits, '-' and '_' pass through, and so do non-ASCII letters, which stay
// exactly as given.
TEST(ProfileRecordTest, UpperCasingTouchesAsciiLettersOnly) {
  EXPECT_EQ(UpperCaseAscii("http"), "HTTP");
  EXPECT_EQ(UpperCaseAscii("Blowfish-2_x"), "BLOWFISH-2_X");
  EXPECT_EQ(UpperCaseAscii(QString::fromUtf8("tcp\u00e4\u00df")),
            QString::fromUtf8("TCP\u00e4\u00df"));
}

// Each case writes one value under its own key (P1, P2, …), so no case sees another's values.
// Empty stored text for ServerName, Port or ProxyServer leaves the default in place. In
// particular, an empty Port is not handed to StrToInt, which would reject it.
TEST_F(ProfileStoreTest, ReadingFollowsTheStoredText) {
  // What a single stored value reads as; everything else stays at its default.
  struct Case {
    const char* value_name;
    const char* stored;
    // Edits a copy of the defaults into the record the read should produce. A no-op lambda means
    // the stored value must change nothing.
    std::function<void(TClientConfig&)> expect;  // applied to the defaults
  };
  const Case cases[] = {
      {"ServerProtocol", "http", [](auto& c) { c.ServerProtocol = "HTTP"; }},
      {"ServerProtocol", "udp", [](auto& c) { c.ServerProtocol = "UDP"; }},
      {"MessageProtocol", "post", [](auto& c) { c.MessageProtocol = "POST"; }},
      {"EncryptionMethod", "Blowfish", [](auto& c) { c.EncryptionMethod = "BLOWFISH"; }},
      {"ServerName", "Db-Host.local", [](auto& c) { c.ServerName = "Db-Host.local"; }},
      {"ServerName", "", [](auto&) {}},
      {"Port", "", [](auto&) {}},
      {"ProxyServer", "", [](auto&) {}},
      {"Port", "7001", [](auto& c) { c.Port = 7001; }},
      {"UseCompression", "2", [](auto& c) { c.UseCompression = 2; }},
      {"UseProxy", "1", [](auto& c) { c.UseProxy = 1; }},
      {"ProxyPort", "-3128", [](auto& c) { c.ProxyPort = -3128; }},
      {"ProxyUser", "Jo Smith", [](auto& c) { c.ProxyUser = "Jo Smith"; }},
      {"ProxyPassword", "pw", [](auto& c) { c.ProxyPassword = "pw"; }},
      {"AllowSavingProxyPassword", "0", [](auto& c) { c.AllowSavingProxyPassword = 0; }},
      {"UseTLS", "1", [](auto& c) { c.UseTLS = 1; }},
      {"TLSCAFile", "/srv/Tovra CA.pem", [](auto& c) { c.TLSCAFile = "/srv/Tovra CA.pem"; }},
      // base64 is case-sensitive: the pin is never upper-cased.
      {"TLSPinnedKey", "sha256//aB+/", [](auto& c) { c.TLSPinnedKey = "sha256//aB+/"; }},
      // Value names are matched without regard to case, as in the registry.
      {"serverprotocol", "tcp", [](auto& c) { c.ServerProtocol = "TCP"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The profile's name is the last component, so this key reads back with the name "P" plus the
    // case number.
    const QString key = ProfilesKey + QStringLiteral("P%1").arg(++n);
    WriteValues(key, {{c.value_name, QString::fromUtf8(c.stored)}});
    TClientConfig expected = Defaults();
    // ProfileName comes from the key path, not from a stored value, so it is set here and not by
    // the case.
    expected.ProfileName = QStringLiteral("P%1").arg(n);
    c.expect(expected);
    TClientConfig read;
    // Starts from a default-constructed record, so equality proves the read itself fills every
    // field.
    ReadClientConfig(key, read);
    EXPECT_EQ(read, expected) << c.value_name << "=" << c.stored;
  }
}

// The name is the text after the last ':' (for example, "host:6000" gives "6000"), and the bare
// profiles key gives an empty name. None of these keys hold values, so the server stays at its
// default. Reading a missing profile creates its key, which is why "Prod" is listed afterwards.
TEST_F(ProfileStoreTest, ProfileNameIsTheLastComponentOfTheKeyPath) {
  const struct {
    QString key;
    QString name;
  } cases[] = {
      {ProfilesKey + "Prod", "Prod"},
      {ProfilesKey + "host:6000", "6000"},
      {ProfilesKey + "a:b:c", "c"},
      {ProfilesKey, ""},
  };
  for (const auto& c : cases) {
    TClientConfig read;
    ReadClientConfig(c.key, read);
    EXPECT_EQ(read.ProfileName, c.name) << c.key.toStdString();
    EXPECT_EQ(read.ServerName, "127.0.0.1");
  }
  // Reading a missing profile leaves its empty key behind.
  EXPECT_TRUE(ReadProfileNames(ProfilesKey).contains("Prod"));
}

// The limit is 260 Unicode code points. It is counted neither in UTF-8 bytes nor in UTF-16 units,
// and a character that starts before the limit is kept whole.
TEST_F(ProfileStoreTest, LongProfileNamesAreCutAt260CharactersNeverInsideOne) {
  const auto repeat = [](const QString& text, int times) { return text.repeated(times); };
  const QString a = "a", e_acute = QString(QChar(0x00E9)), euro = QString(QChar(0x20AC));
  // Takes two UTF-16 units. A cut counted in UTF-16 units at 260 would split it, as the
  // surrogate-pair cases check.
  const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600: a surrogate pair
  const struct {
    const char* what;
    QString component;
    QString name;
  } cases[] = {
      {"exactly 260", repeat(a, 260), repeat(a, 260)},
      {"one too many", repeat(a, 261), repeat(a, 260)},
      // Two UTF-8 bytes each: a cut counted in bytes would keep 130 of them.
      {"two-byte characters", repeat(e_acute, 300), repeat(e_acute, 260)},
      // A byte count would cut the euro sign's three bytes after the first.
      {"three-byte character at the cut", repeat(a, 259) + euro + "b", repeat(a, 259) + euro},
      {"surrogate pair at the cut", repeat(a, 259) + smiley + "b", repeat(a, 259) + smiley},
      {"surrogate pair just beyond the cut", repeat(a, 260) + smiley, repeat(a, 260)},
      {"surrogate pairs only", repeat(smiley, 261), repeat(smiley, 260)},
      {"after the last colon", "host:" + repeat(e_acute, 261), repeat(e_acute, 260)},
  };
  for (const auto& c : cases) {
    TClientConfig read;
    ReadClientConfig(ProfilesKey + c.component, read);
    // The UTF-32 length counts code points, so one surrogate pair counts once. The UTF-8
    // comparison then checks the kept text, including that no half pair remains.
    EXPECT_EQ(read.ProfileName.toStdU32String().size(), c.name.toStdU32String().size()) << c.what;
    EXPECT_EQ(read.ProfileName.toUtf8().toStdString(), c.name.toUtf8().toStdString()) << c.what;
  }
}

// The values on the profiles key itself read as a record with an empty name. Its LastProfileName
// value does not send the read on to the Prod profile, so ServerName stays "fallback".
TEST_F(ProfileStoreTest, TheProfilesKeyItselfReadsAsTheStartingRecord) {
  WriteValues(ProfilesKey, {{"ServerName", "fallback"}, {"LastProfileName", "Prod"}});
  WriteValues(ProfilesKey + "Prod", {{"ServerName", "prod-host"}});
  TClientConfig read;
  ReadClientConfig(ProfilesKey, read);
  TClientConfig expected = Defaults();
  // The name is empty here because the key path ends in the profiles key's own separator.
  expected.ProfileName = "";
  expected.ServerName = "fallback";
  EXPECT_EQ(read, expected);
}

// The read stops at the first value it cannot convert and lets ConversionError propagate. Fields
// read before that keep their stored values, and later ones stay at their defaults. This shows
// that ServerName and EncryptionMethod are read before UseCompression and Port, and UseProxy and
// ProxyServer after them.
TEST_F(ProfileStoreTest, AFailedValueEndsTheReadingWithEarlierFieldsKept) {
  struct Case {
    const char* value_name;
    const char* stored;
    const char* message;
  };
  const Case cases[] = {
      {"UseCompression", "abc", "'abc' is not a valid integer value"},
      {"Port", "6000x", "'6000x' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    // Naming the key after the failing value gives each case a key of its own.
    const QString key = ProfilesKey + c.value_name;
    WriteValues(key, {{"ServerName", "db"},
                      {"EncryptionMethod", "des"},
                      {c.value_name, c.stored},
                      {"UseProxy", "1"},
                      {"ProxyServer", "proxy"}});
    // Fresh for each case, so the default UseProxy and ProxyServer checked below cannot come from
    // the previous case.
    TClientConfig read;
    try {
      ReadClientConfig(key, read);
      ADD_FAILURE() << "no error for " << c.value_name;
    } catch (const ConversionError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // Read before the failure...
    EXPECT_EQ(read.ServerName, "db");
    // Already upper-cased, which shows that EncryptionMethod is converted at the moment it is
    // read, before the failure.
    EXPECT_EQ(read.EncryptionMethod, "DES");
    // ...and after it, still the defaults.
    EXPECT_EQ(read.UseProxy, 0);
    EXPECT_EQ(read.ProxyServer, "unknown");
  }
}

// A value stored as a list instead of text makes the read raise RegistryError naming that value.
// As with conversion errors, fields read earlier are kept.
TEST_F(ProfileStoreTest, AValueThatIsNotTextIsARegistryErrorNamingIt) {
  WriteValues(ProfilesKey + "Odd", {{"ServerName", "db"}});
  {
    // Leaving this block destroys the QSettings object, which writes the list out before
    // ReadClientConfig opens the store.
    QSettings raw(RegistryStore::UserStoreLocation(), QSettings::IniFormat);
    // Bypasses RegistryStore, which writes only strings, to store a list under the Odd profile's
    // Port.
    raw.setValue("Software/TOVRA/2.0/UserManagerClient/Odd/Port", QStringList{"1", "2"});
  }
  TClientConfig read;
  try {
    ReadClientConfig(ProfilesKey + "Odd", read);
    ADD_FAILURE() << "no error";
  } catch (const RegistryError& error) {
    EXPECT_STREQ(error.what(), "Invalid data type for 'Port'");
  }
  // ServerName comes before Port in reading order, so it was read before the failure, while Port
  // keeps its default.
  EXPECT_EQ(read.ServerName, "db");
  EXPECT_EQ(read.Port, 6000);
}

// Writing stores each field as text exactly as given, integers in decimal. The case changes happen
// only when reading, so the round trip differs from the written record only in the two upper-cased
// fields.
TEST_F(ProfileStoreTest, WritingStoresEveryValueAsTextAndRoundTrips) {
  TClientConfig config;
  config.ProfileName = "Prod";
  config.ServerName = "db.example";
  config.ServerProtocol = "tcp";  // written as given, upper-cased only on reading
  config.MessageProtocol = "BIN";
  config.UseCompression = 0;
  config.EncryptionMethod = "Rijndael";
  config.Port = 7010;
  config.UseProxy = 1;
  config.ProxyServer = "proxy";
  config.ProxyPort = 3128;
  config.ProxyUser = "jo";
  config.ProxyPassword = "pw";
  config.AllowSavingProxyPassword = 1;
  config.UseTLS = 1;
  config.TLSCAFile = "/etc/tovra/ca é.pem";
  config.TLSPinnedKey = "sha256//4YPrN9UWetT4uSAYv0PfBSNQmM/9NiqplDC6d4WvjGY=";
  WriteClientConfig(ProfilesKey + "Prod", config);

  // The map names exactly 15 values. ProfileName is absent because it lives in the key path, and
  // map equality rules out any extra value.
  const std::map<QString, QString> expected = {
      {"ServerProtocol", "tcp"},
      {"MessageProtocol", "BIN"},
      {"EncryptionMethod", "Rijndael"},
      {"ServerName", "db.example"},
      {"UseCompression", "0"},
      {"Port", "7010"},
      {"UseProxy", "1"},
      {"ProxyServer", "proxy"},
      {"ProxyPort", "3128"},
      {"ProxyUser", "jo"},
      {"ProxyPassword", "pw"},
      {"AllowSavingProxyPassword", "1"},
      {"UseTLS", "1"},
      {"TLSCAFile", "/etc/tovra/ca é.pem"},
      {"TLSPinnedKey", "sha256//4YPrN9UWetT4uSAYv0PfBSNQmM/9NiqplDC6d4WvjGY="},
  };
  // A comparison on the raw text the store holds, independent of ReadClientConfig.
  EXPECT_EQ(StoredValues(ProfilesKey + "Prod"), expected);

  TClientConfig read;
  ReadClientConfig(ProfilesKey + "Prod", read);
  // Reading upper-cases these two fields, so the expected record is adjusted before comparing.
  config.ServerProtocol = "TCP";
  config.EncryptionMethod = "RIJNDAEL";
  EXPECT_EQ(read, config);
}

// Only AllowSavingProxyPassword equal to 1 lets the password be stored. Here 0, 2 and -1 each
// write empty text over the planted "old secret", while ProxyUser and the flag itself are still
// stored.
TEST_F(ProfileStoreTest, TheProxyPasswordIsStoredOnlyWhenAllowed) {
  WriteValues(ProfilesKey + "P", {{"ProxyPassword", "old secret"}});
  // 2 and -1 check that the test is equality with 1, not "non-zero".
  for (std::int32_t allow : {0, 2, -1}) {
    TClientConfig config = Defaults();
    config.ProfileName = "P";
    config.ProxyUser = "jo";
    config.ProxyPassword = "secret";
    config.AllowSavingProxyPassword = allow;
    WriteClientConfig(ProfilesKey + "P", config);
    // at() throws if the value is missing, so this also checks that an empty ProxyPassword is
    // written rather than the value being left out.
    EXPECT_EQ(StoredValues(ProfilesKey + "P").at("ProxyPassword"), "") << allow;
    TClientConfig read;
    ReadClientConfig(ProfilesKey + "P", read);
    EXPECT_EQ(read.ProxyPassword, "") << allow;
    EXPECT_EQ(read.ProxyUser, "jo") << allow;
    EXPECT_EQ(read.AllowSavingProxyPassword, allow);
  }
}

// Listing an empty store creates the profiles key and returns nothing. Names come only from
// subkeys, so LastProfileName and ServerName stored on the profiles key itself never show up as
// profiles.
TEST_F(ProfileStoreTest, ListingCreatesTheProfilesKeyAndShowsOnlyProfiles) {
  EXPECT_TRUE(ReadProfileNames(ProfilesKey).isEmpty());
  // Read straight from the store, so it checks that the key exists, not just that the returned
  // list is empty.
  EXPECT_TRUE(RegistryStore().KeyExists(ProfilesKey));
  EXPECT_EQ(ReadLastProfileName(ProfilesKey), "");

  WriteClientConfig(ProfilesKey + "Test", Defaults());
  WriteClientConfig(ProfilesKey + "Prod", Defaults());
  WriteLastProfileName(ProfilesKey, "Prod");
  WriteValues(ProfilesKey, {{"ServerName", "starting"}});
  // The order of the listing is not relied on, hence the sort.
  QStringList names = ReadProfileNames(ProfilesKey);
  names.sort();
  EXPECT_EQ(names, (QStringList{"Prod", "Test"}));
  EXPECT_EQ(ReadLastProfileName(ProfilesKey), "Prod");
}

// Deleting finds the key without regard to case, removes it together with its subkeys and leaves
// sibling profiles intact.
TEST_F(ProfileStoreTest, DeletingRemovesOneProfileWithItsSubKeys) {
  WriteClientConfig(ProfilesKey + "Prod", Defaults());
  WriteValues(ProfilesKey + "Prod\\Nested", {{"x", "1"}});
  WriteClientConfig(ProfilesKey + "Test", Defaults());
  WriteLastProfileName(ProfilesKey, "Prod");

  // "prod" removes the key written as "Prod", including its "Nested" subkey.
  DeleteClientConfig(ProfilesKey + "prod");  // keys are found without regard to case
  EXPECT_EQ(ReadProfileNames(ProfilesKey), QStringList{"Test"});
  EXPECT_FALSE(RegistryStore().KeyExists(ProfilesKey + "Prod\\Nested"));
  // The last-profile value is not cleared even though it names the deleted profile.
  EXPECT_EQ(ReadLastProfileName(ProfilesKey), "Prod");
  EXPECT_EQ(StoredValues(ProfilesKey + "Test").at("Port"), "6000");

  // Deleting a key that does not exist raises nothing and changes nothing.
  DeleteClientConfig(ProfilesKey + "Missing");  // nothing to delete, nothing raised
  EXPECT_EQ(ReadProfileNames(ProfilesKey), QStringList{"Test"});
}

// When the store cannot be created, reads quietly give empty results or defaults. Writes raise
// RegistryError and deleting raises nothing.
TEST_F(ProfileStoreTest, AStoreThatCannotBeSavedFailsWritesButNotReads) {
  // A file where the store's folder should be: nothing can be created or saved, whatever
  // the rights of the user running the test.
  QFile blocker(config_dir_.path() + "/TOVRA");
  // An empty file is enough; only its name in the config directory matters.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Nothing to list, yet no exception, unlike the writes below.
  EXPECT_TRUE(ReadProfileNames(ProfilesKey).isEmpty());
  EXPECT_EQ(ReadLastProfileName(ProfilesKey), "");
  TClientConfig read;
  ReadClientConfig(ProfilesKey + "Prod", read);
  EXPECT_EQ(read, Defaults());
  // The default record fails here while the same record read back above without error, so the
  // difference lies in writing versus reading.
  EXPECT_THROW(WriteClientConfig(ProfilesKey + "Prod", Defaults()), RegistryError);
  EXPECT_THROW(WriteLastProfileName(ProfilesKey, "Prod"), RegistryError);
  EXPECT_NO_THROW(DeleteClientConfig(ProfilesKey + "Prod"));
}

}  // namespace
