/*
 * Reads and writes connection profiles as text values through RegistryStore, with a profile's name
 * taken from its key path. ReadClientConfig starts from SetDefaultConfig and overwrites only the
 * values that are present, parsing numbers with StrToInt and upper-casing the protocol and
 * encryption names. WriteClientConfig stores every field as text, numbers included. Listing
 * profile names and reading the last name swallow store errors and return empty, the two writers
 * throw RegistryError, and DeleteClientConfig ignores failure.
 */
#include "client/connection/profile_store.h"

#include <limits>

#include "platform/registry_store.h"
#include "support/text.h"

namespace tovra::client {

using platform::RegistryError;
using platform::RegistryStore;

namespace {

const QString kLastProfileName = QStringLiteral("LastProfileName");

// The profile's name: the part of its key path after the last backslash, colon or NUL,
// cut to at most kMaxPathComponent characters. A character is a Unicode code point, so the
// cut never splits a surrogate pair (nor, therefore, a UTF-8 sequence of the same text).
QString ProfileNameOf(const QString& key_path) {
  // Walks back from the end to just after the last separator. Example: "A\\B\\Home" gives the name
  // "Home", and a path ending in a separator gives an empty name.
  qsizetype start = key_path.size();
  while (start > 0) {
    const QChar c = key_path[start - 1];
    if (c == u'\\' || c == u':' || c == QChar(u'\0')) {
      break;
    }
    --start;
  }
  qsizetype end = start;
  // characters counts code points while end counts UTF-16 units, so a pair such as an emoji moves
  // end by 2 for one character.
  for (std::size_t characters = 0; end < key_path.size() && characters < support::kMaxPathComponent;
       ++characters) {
    const bool pair = key_path[end].isHighSurrogate() && end + 1 < key_path.size() &&
                      key_path[end + 1].isLowSurrogate();
    // A lone high surrogate at the end counts as one character of one unit.
    end += pair ? 2 : 1;
  }
  return key_path.mid(start, end - start);
}

// Reads one value; a missing or empty value leaves the field at its default.
void ReadText(RegistryStore& store, const QString& name, QString& field, bool upper = false) {
  const QString text = store.ReadString(name);
  if (!text.isEmpty()) {
    // Upper-casing only ASCII lets the dialog match a stored "http" as "HTTP" and leaves non-ASCII
    // letters untouched.
    field = upper ? UpperCaseAscii(text) : text;
  }
}

void ReadInt(RegistryStore& store, const QString& name, std::int32_t& field) {
  const QString text = store.ReadString(name);
  if (!text.isEmpty()) {
    // A stored value that is not a whole number throws ConversionError out of ReadClientConfig;
    // the fields read before it keep their stored values and the rest keep their defaults.
    field = StrToInt(text);
  }
}

}  // namespace

std::int32_t StrToInt(const QString& text) {
  // Declared to return std::int32_t only so that "return fail()" type-checks; it always throws.
  const auto fail = [&text]() -> std::int32_t {
    throw ConversionError(
        QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
  };
  qsizetype pos = 0;
  bool negative = false;
  // At most one leading sign is taken, and any other non-digit fails. Examples: "", "+", "-" and "
  // 5" all throw.
  if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
    negative = text[pos] == u'-';
    ++pos;
  }
  if (pos == text.size()) {
    return fail();
  }
  // Accumulate as a negative number so that the lowest value fits.
  std::int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char16_t c = text[pos].unicode();
    if (c < u'0' || c > u'9') {
      return fail();
    }
    // Each step stays at or above the int32 minimum before the next multiply, so value * 10 - 9
    // never leaves the int64 range.
    value = value * 10 - (c - u'0');
    if (value < std::numeric_limits<std::int32_t>::min()) {
      return fail();
    }
  }
  // Example: "2147483648" reaches -2147483648, which passes the loop, then fails here after
  // negation; "-2147483648" returns the int32 minimum.
  if (!negative) {
    value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) {
      return fail();
    }
  }
  return static_cast<std::int32_t>(value);
}

QString UpperCaseAscii(const QString& text) {
  QString result = text;
  for (QChar& c : result) {
    if (c >= u'a' && c <= u'z') {
      // Only a to z change, so "ä" or "ß" stay as they are, unlike with a locale-aware
      // upper-casing.
      c = QChar(c.unicode() - (u'a' - u'A'));
    }
  }
  return result;
}

void SetDefaultConfig(TClientConfig& config) {
  config.ProfileName = QStringLiteral("DefaultProfile");
  config.ServerName = QStringLiteral("127.0.0.1");
  config.ServerProtocol = QStringLiteral("HTTP");
  config.MessageProtocol = QStringLiteral("BIN");
  config.EncryptionMethod = QStringLiteral("None");
  config.UseCompression = 1;
  config.Port = 6000;
  config.UseProxy = 0;
  config.ProxyServer = QStringLiteral("unknown");
  config.ProxyPort = 80;
  config.ProxyUser.clear();
  config.ProxyPassword.clear();
  // 1 lets WriteClientConfig store the proxy password; any other value makes it store an empty
  // one.
  config.AllowSavingProxyPassword = 1;
  config.UseTLS = 0;
  config.TLSCAFile.clear();
  config.TLSPinnedKey.clear();
}

void ReadClientConfig(const QString& key_path, TClientConfig& config) {
  // Defaults come first, so a missing key, a missing value or an empty value leaves the default.
  // The name is taken from the path only once the key has opened; otherwise the profile reads as
  // "DefaultProfile".
  SetDefaultConfig(config);
  RegistryStore store;
  try {
    if (!store.OpenKey(key_path, true)) {
      return;
    }
  } catch (const RegistryError&) {
    // A key that cannot be created reads as the defaults, name included.
    return;
  }
  config.ProfileName = ProfileNameOf(key_path);
  ReadText(store, QStringLiteral("ServerName"), config.ServerName);
  ReadText(store, QStringLiteral("ServerProtocol"), config.ServerProtocol, true);
  ReadText(store, QStringLiteral("MessageProtocol"), config.MessageProtocol, true);
  ReadText(store, QStringLiteral("EncryptionMethod"), config.EncryptionMethod, true);
  ReadInt(store, QStringLiteral("UseCompression"), config.UseCompression);
  ReadInt(store, QStringLiteral("Port"), config.Port);
  ReadInt(store, QStringLiteral("UseProxy"), config.UseProxy);
  ReadText(store, QStringLiteral("ProxyServer"), config.ProxyServer);
  ReadInt(store, QStringLiteral("ProxyPort"), config.ProxyPort);
  ReadText(store, QStringLiteral("ProxyUser"), config.ProxyUser);
  ReadText(store, QStringLiteral("ProxyPassword"), config.ProxyPassword);
  ReadInt(store, QStringLiteral("AllowSavingProxyPassword"), config.AllowSavingProxyPassword);
  ReadInt(store, QStringLiteral("UseTLS"), config.UseTLS);
  ReadText(store, QStringLiteral("TLSCAFile"), config.TLSCAFile);
  ReadText(store, QStringLiteral("TLSPinnedKey"), config.TLSPinnedKey);
}

QStringList ReadProfileNames(const QString& key_path) {
  try {
    RegistryStore store;
    // A missing key and any store error both give an empty list.
    if (!store.OpenKey(key_path, true)) {
      return {};
    }
    return store.GetKeyNames();
  } catch (const RegistryError&) {
    return {};
  }
}

QString ReadLastProfileName(const QString& key_path) {
  try {
    RegistryStore store;
    if (!store.OpenKey(key_path, true)) {
      return {};
    }
    return store.ReadString(kLastProfileName);
  } catch (const RegistryError&) {
    return {};
  }
}

void WriteLastProfileName(const QString& key_path, const QString& name) {
  RegistryStore store;
  // Unlike the readers, a failure to open is reported by throwing RegistryError.
  if (!store.OpenKey(key_path, true)) {
    throw RegistryError(QStringLiteral("Failed to create key %1").arg(key_path).toStdString());
  }
  store.WriteString(kLastProfileName, name);
  // Flushed right away, as in WriteClientConfig, so a failed save reaches the caller.
  store.Flush();
}

void WriteClientConfig(const QString& key_path, const TClientConfig& config) {
  RegistryStore store;
  if (!store.OpenKey(key_path, true)) {
    throw RegistryError(QStringLiteral("Failed to create key %1").arg(key_path).toStdString());
  }
  // Numbers are stored as decimal text, the form that ReadInt parses back with StrToInt.
  const auto number = [](std::int32_t value) { return QString::number(value); };
  // ProfileName is not written: the name is the key itself, which ReadClientConfig recovers with
  // ProfileNameOf.
  store.WriteString(QStringLiteral("ServerProtocol"), config.ServerProtocol);
  store.WriteString(QStringLiteral("MessageProtocol"), config.MessageProtocol);
  store.WriteString(QStringLiteral("EncryptionMethod"), config.EncryptionMethod);
  store.WriteString(QStringLiteral("ServerName"), config.ServerName);
  store.WriteString(QStringLiteral("UseCompression"), number(config.UseCompression));
  store.WriteString(QStringLiteral("Port"), number(config.Port));
  store.WriteString(QStringLiteral("UseProxy"), number(config.UseProxy));
  store.WriteString(QStringLiteral("ProxyServer"), config.ProxyServer);
  store.WriteString(QStringLiteral("ProxyPort"), number(config.ProxyPort));
  store.WriteString(QStringLiteral("ProxyUser"), config.ProxyUser);
  // When saving the password is not allowed, an empty value overwrites any password saved earlier.
  store.WriteString(QStringLiteral("ProxyPassword"),
                    config.AllowSavingProxyPassword == 1 ? config.ProxyPassword : QString());
  store.WriteString(QStringLiteral("AllowSavingProxyPassword"),
                    number(config.AllowSavingProxyPassword));
  store.WriteString(QStringLiteral("UseTLS"), number(config.UseTLS));
  store.WriteString(QStringLiteral("TLSCAFile"), config.TLSCAFile);
  store.WriteString(QStringLiteral("TLSPinnedKey"), config.TLSPinnedKey);
  // Report a failed save here; the store's destructor cannot.
  store.Flush();
}

void DeleteClientConfig(const QString& key_path) {
  try {
    RegistryStore store;
    store.DeleteKey(key_path);
    // The removal is flushed before the store is destroyed; a failure here is swallowed as well.
    store.Flush();
  } catch (const RegistryError&) {
    // A key that cannot be deleted stays as it was; the callers go on.
  }
}

}  // namespace tovra::client
