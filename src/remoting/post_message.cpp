// The POST message: URL-encoded UTF-8 text, binary values in base64. docs/protocol.md gives
// the grammar. Every field is a key=value pair joined by '&'; header keys are plain words,
// value keys are a one-letter type, a dot and the value's name.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "remoting/codec_util.h"
#include "remoting/errors.h"
#include "remoting/message.h"

namespace tovra::remoting {

namespace {

// Uppercase hex digits for escapes; Decoded accepts hex digits in either case.
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These are the unreserved characters of percent-encoding: letters, digits and -._~ go out as they
// are, and every other byte is escaped.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Escapes byte by byte, so a multi-byte UTF-8 character becomes one %XX per byte. A space becomes
// %20, never '+', and '+' becomes %2B, so "a b+" turns into a%20b%2B.
void AppendEncoded(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

// Gives the value of one hex digit in either case, or -1 for anything else so that the caller can
// refuse the escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Reverses form encoding: '+' becomes a space and %XX becomes the byte it names, so "%2B" gives
// 2*16+11 = 43, a '+'. A '%' needs two hex digits after it inside the text. A short tail such as
// "%4" or a non-hex digit throws instead of passing the '%' through.
std::string Decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        throw ProtocolError("the POST message has a bad %-escape");
      }
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Standard base64 with '=' padding, four characters for every three bytes. A one-byte tail 0x4D
// gives n = 0x4D0000 and the digits 19 and 16, so "TQ=="; a two-byte tail keeps a third digit and
// one '='.
void AppendBase64(std::string& out, const Bytes& bytes) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kBase64[n >> 18]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(kBase64[(n >> 6) & 63]);
    out.push_back(kBase64[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2)
      n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kBase64[n >> 18]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
}

// Gives the index in the standard alphabet, or -1; '=' also gets -1, because the caller handles
// padding.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// The length must be a multiple of four, and '=' may appear only in the last group at its third or
// fourth place, with only '=' after the first one. "TWE=" gives the bytes 'M','a', while "TW=E"
// and "TQ==TQ==" throw. Empty text gives no bytes.
Bytes Base64Decoded(std::string_view text, std::string_view name) {
  auto bad = [&] {
    return ProtocolError("the binary value \"" + std::string(name) + "\" is not valid base64");
  };
  if (text.size() % 4 != 0)
    throw bad();
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int d[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=' && last && k >= 2) {
        d[k] = 0;
        ++padding;
      } else {
        d[k] = Base64Digit(c);
        if (d[k] < 0 || padding > 0)
          throw bad();
      }
    }
    // Padding digits count as zero, so the 24-bit group is built the same way; one '=' then drops
    // the low byte, and two drop the low two.
    const std::uint32_t n =
        (static_cast<std::uint32_t>(d[0]) << 18) | (static_cast<std::uint32_t>(d[1]) << 12) |
        (static_cast<std::uint32_t>(d[2]) << 6) | static_cast<std::uint32_t>(d[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2)
      out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1)
      out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// Parses the whole text as a decimal T the way std::from_chars does: no leading '+', no spaces, no
// trailing characters, and a value that fits T. "12ab" and "" throw. The error text quotes at most
// 40 characters.
template <typename T>
T Number(std::string_view text, std::string_view what) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw ProtocolError("the POST message has a bad number for " + std::string(what) + ": \"" +
                        std::string(text.substr(0, 40)) + "\"");
  }
  return value;
}

double FloatNumber(std::string_view text, std::string_view what) {
  // from_chars does not take the sign of an infinity or NaN in every library; spell them out.
  if (text == "inf")
    return std::numeric_limits<double>::infinity();
  if (text == "-inf")
    return -std::numeric_limits<double>::infinity();
  if (text == "nan")
    return std::numeric_limits<double>::quiet_NaN();
  return Number<double>(text, what);
}

// A header field: both key and value are escaped, and '&' goes before every field but the first.
void AppendField(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty())
    out.push_back('&');
  AppendEncoded(out, key);
  out.push_back('=');
  AppendEncoded(out, value);
}

// Writes the type letter, '.', the escaped name, '=' and the value as text. The letter is chosen
// by the variant's index, so the order of kTypes must follow NamedValue's alternatives for
// ParseValue to read the value back as the same type.
void AppendValue(std::string& out, const NamedValue& named) {
  if (!out.empty())
    out.push_back('&');
  static constexpr char kTypes[] = {'s', 'i', 'l', 'b', 'f', 'x'};
  out.push_back(kTypes[named.value.index()]);
  out.push_back('.');
  AppendEncoded(out, named.name);
  out.push_back('=');
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendEncoded(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN is the only value unequal to itself. Any NaN goes out as plain "nan", whatever its
          // sign, which is the spelling FloatNumber reads back.
          if (v != v) {
            out += "nan";
          } else {
            // The exponent's '+' would read back as a space: it travels as %2B.
            char buffer[64];
            // With no precision given, to_chars writes the shortest text that reads back as the
            // same double; infinities come out as "inf" and "-inf".
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
            AppendEncoded(out, std::string_view(buffer, result.ptr));
          }
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // The base64 alphabet's '+' and '/' need escaping; '=' is unambiguous after the key.
          std::string base64;
          AppendBase64(base64, v);
          AppendEncoded(out, base64);
        } else {
          // The two integer types, as plain decimal that Number reads back.
          out += std::to_string(v);
        }
      },
      named.value);
}

// Every value text is percent-decoded first, whatever its type: a sender may escape any
// byte, and '+' is a space everywhere.
NamedValue ParseValue(char type, std::string name, std::string_view raw) {
  const std::string what = "\"" + name + "\"";
  const std::string text = Decoded(raw);
  switch (type) {
    case 's':
      return {std::move(name), text};
    case 'i':
      return {std::move(name), Number<std::int32_t>(text, what)};
    case 'l':
      return {std::move(name), Number<std::int64_t>(text, what)};
    case 'b':
      if (text == "true")
        return {std::move(name), true};
      if (text == "false")
        return {std::move(name), false};
      throw ProtocolError("the boolean value " + what + " is neither true nor false");
    case 'f':
      return {std::move(name), FloatNumber(text, what)};
    case 'x': {
      // The name is used for the error text before it is moved into the result.
      Bytes bytes = Base64Decoded(text, name);
      return {std::move(name), std::move(bytes)};
    }
    default:
      throw ProtocolError("the POST message has a value of unknown type '" + std::string(1, type) +
                          "'");
  }
}

// One expected header during a parse: its key, the string its decoded value goes to, and whether
// it was met. The flag serves to refuse a repeat and, afterwards, to find a missing header.
struct Header {
  std::string_view key;
  std::string* target;
  bool seen = false;
};

// Splits the text into fields; header keys go to their targets (each at most once), value
// fields into `values`. Unknown header keys are refused.
void Parse(std::span<const std::uint8_t> bytes, std::span<Header> headers,
           std::vector<NamedValue>& values, const Limits& limits) {
  // The size is checked before any splitting or decoding.
  if (bytes.size() > limits.max_message_size) {
    throw ProtocolError("the POST message is larger than the limit of " +
                        std::to_string(limits.max_message_size) + " bytes");
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view field = text.substr(start, end - start);
    start = end + 1;
    if (field.empty()) {
      throw ProtocolError("the POST message has an empty field");
    }
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      throw ProtocolError("the POST message has a field without '='");
    }
    // Keys are percent-decoded like values before they are told apart.
    const std::string key = Decoded(field.substr(0, equals));
    const std::string_view raw_value = field.substr(equals + 1);
    // A key whose second character is '.' is a value, so "i.count" has type 'i' and the name
    // "count"; every other key must be one of the headers.
    if (key.size() >= 2 && key[1] == '.') {
      // The limit is checked before adding, so the number of values never exceeds
      // limits.max_values.
      if (values.size() >= limits.max_values) {
        throw ProtocolError("the message has more than " + std::to_string(limits.max_values) +
                            " values");
      }
      values.push_back(ParseValue(key[0], key.substr(2), raw_value));
      continue;
    }
    auto header =
        std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return h.key == key; });
    if (header == headers.end()) {
      throw ProtocolError("the POST message has an unknown field \"" +
                          std::string(std::string_view(key).substr(0, 40)) + "\"");
    }
    // Each header key is accepted once; this loop does not check value names for repeats.
    if (header->seen) {
      throw ProtocolError("the POST message has the field \"" + key + "\" twice");
    }
    header->seen = true;
    *header->target = Decoded(raw_value);
  }
  detail::CheckValues(values, limits);
}

// Parsed as unsigned 64-bit, so a sign, a fraction or anything above 2^64-1 is refused.
std::uint64_t RequestNumber(const std::string& text) {
  return Number<std::uint64_t>(text, "the request number");
}

}  // namespace

Bytes PostMessage::EncodeCall(const Call& call) const {
  std::string out;
  AppendField(out, "client", call.client_id);
  AppendField(out, "number", std::to_string(call.request_number));
  AppendField(out, "library", call.library);
  AppendField(out, "interface", call.interface_name);
  AppendField(out, "operation", call.operation);
  for (const NamedValue& value : call.values) {
    AppendValue(out, value);
  }
  return Bytes(out.begin(), out.end());
}

// Fills the Call's own strings through the header table and requires all five headers. The number
// is converted only after the whole text has been parsed.
Call PostMessage::DecodeCall(std::span<const std::uint8_t> bytes, const Limits& limits) const {
  Call call;
  std::string number;
  Header headers[] = {{"client", &call.client_id},
                      {"number", &number},
                      {"library", &call.library},
                      {"interface", &call.interface_name},
                      {"operation", &call.operation}};
  Parse(bytes, headers, call.values, limits);
  for (const Header& header : headers) {
    if (!header.seen) {
      throw ProtocolError("the POST call has no field \"" + std::string(header.key) + "\"");
    }
  }
  call.request_number = RequestNumber(number);
  return call;
}

// The message text comes after `room` leading bytes made by Bytes(room). When there is a fault, it
// is written and the values are not.
Bytes PostMessage::EncodeAnswerAfter(const Answer& answer, std::size_t room) const {
  std::string out;
  AppendField(out, "client", answer.client_id);
  AppendField(out, "number", std::to_string(answer.request_number));
  if (answer.fault) {
    AppendField(out, "fault", *answer.fault);
  } else {
    for (const NamedValue& value : answer.values) {
      AppendValue(out, value);
    }
  }
  Bytes bytes(room);
  bytes.insert(bytes.end(), out.begin(), out.end());
  return bytes;
}

// The client id and the number are required, a fault is not. A fault field counts even when its
// text is empty, because only `seen` decides.
Answer PostMessage::DecodeAnswer(std::span<const std::uint8_t> bytes, const Limits& limits) const {
  Answer answer;
  std::string number;
  std::string fault;
  Header headers[] = {{"client", &answer.client_id}, {"number", &number}, {"fault", &fault}};
  Parse(bytes, headers, answer.values, limits);
  if (!headers[0].seen || !headers[1].seen) {
    throw ProtocolError("the POST answer has no client id or request number");
  }
  answer.request_number = RequestNumber(number);
  if (headers[2].seen) {
    answer.fault = std::move(fault);
  }
  return answer;
}

}  // namespace tovra::remoting
