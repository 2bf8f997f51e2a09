/*
 * Tests the two call encodings, a binary one checked against protobuf and a URL-form text one,
 * together with the client side of a call. Round trips send awkward values of every type through
 * an in-process channel to a dispatcher whose echo operation returns the call's values as results,
 * over every kind, cipher and compression. Other tests decode a message's own Serialize output to
 * check client id and request numbers, and feed EncodeAnswer output to ReadResponse to check fault
 * and mismatch handling. Malformed text or bytes given to DecodeCall must raise ProtocolError.
 */
#include "remoting/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "in_process_channel.h"
#include "remoting.pb.h"
#include "remoting/dispatcher.h"
#include "remoting/errors.h"
#include "remoting/session.h"

namespace tovra::remoting {
namespace {

using ::testing::HasSubstr;
using testing::InProcessChannel;

// The fixed seed 7 makes every call return the same bytes, so a test can rebuild an expected
// value.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t x = 7;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

Bytes AsBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Any kind other than kPost gets a BinMessage.
std::unique_ptr<Message> NewMessage(MessageKind kind) {
  if (kind == MessageKind::kPost)
    return std::make_unique<PostMessage>();
  return std::make_unique<BinMessage>();
}

// Values of every type, with the awkward ones: empty, non-ASCII, the separators of the POST
// form, extremes and a 5 MB binary.
std::vector<NamedValue> AwkwardValues() {
  return {
      {"Empty", std::string()},
      {"Text", std::string("Grüße, 日本語 & a=b % + ? \r\n\t end")},
      {"Nul", std::string("a\0b", 3)},
      {"Int32Min", std::numeric_limits<std::int32_t>::min()},
      {"Int32Max", std::numeric_limits<std::int32_t>::max()},
      {"Int64Min", std::numeric_limits<std::int64_t>::min()},
      {"Int64Max", std::numeric_limits<std::int64_t>::max()},
      {"True", true},
      {"False", false},
      {"Tenth", 0.1},
      {"Tiny", 5e-324},
      {"Huge", -1.7976931348623157e308},
      {"Infinite", std::numeric_limits<double>::infinity()},
      {"EmptyBinary", Bytes()},
      {"OneByte", Bytes{0xFF}},
      {"Large", Pattern(5u << 20)},
      {"name with spaces & = %", std::string("v")},
      {"Ünïcödé", std::int32_t{1}},
  };
}

// Picks the Write call that matches the type the variant holds. Each if constexpr tests one exact
// type, so only one call is compiled for each alternative.
void Write(Message& message, const NamedValue& named) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>)
          message.WriteString(named.name, v);
        if constexpr (std::is_same_v<T, std::int32_t>)
          message.WriteInt32(named.name, v);
        if constexpr (std::is_same_v<T, std::int64_t>)
          message.WriteInt64(named.name, v);
        if constexpr (std::is_same_v<T, bool>)
          message.WriteBoolean(named.name, v);
        if constexpr (std::is_same_v<T, double>)
          message.WriteFloat(named.name, v);
        if constexpr (std::is_same_v<T, Bytes>)
          message.WriteBinary(named.name, v);
      },
      named.value);
}

// The server echoes every value of the call back as a result of the same name.
void RegisterEcho(Dispatcher& dispatcher) {
  // The handler copies the call's values into the results in order, which lets the round trip
  // compare Results() with the sent vector using ==.
  dispatcher.Register(
      "TestLibrary", "EchoService", "Echo",
      [](CallContext& context) { context.Results() = context.GetCall().values; },
      SessionPolicy::kNone);
}

struct Combination {
  MessageKind kind;
  Cipher cipher;
  bool compressed;
};

class MessageRoundTrip : public ::testing::TestWithParam<Combination> {};

TEST_P(MessageRoundTrip, EveryValueTypeComesBackUnchanged) {
  SessionStore sessions;
  Dispatcher dispatcher(sessions);
  RegisterEcho(dispatcher);
  // The channel carries each message to the dispatcher's handler within the process, with the
  // cipher and compression set below.
  InProcessChannel channel(dispatcher.Handler());
  channel.SetCipher(GetParam().cipher);
  channel.SetCompression(GetParam().compressed);
  auto message = NewMessage(GetParam().kind);

  const std::vector<NamedValue> values = AwkwardValues();
  message->Initialize("TestLibrary", "EchoService", "Echo");
  for (const NamedValue& value : values)
    Write(*message, value);
  channel.Dispatch(*message);

  // Results keep the order and names the values were written with. The typed reads also check
  // lookup by name.
  EXPECT_EQ(message->Results(), values);
  EXPECT_EQ(message->ReadString("Text"), std::get<std::string>(values[1].value));
  EXPECT_EQ(message->ReadInt64("Int64Min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(message->ReadBinary("Large").size(), 5u << 20);

  // NaN compares unequal to itself, so it gets a check of its own; and a second call on the
  // same message object works as the first did.
  message->Initialize("TestLibrary", "EchoService", "Echo");
  message->WriteFloat("NaN", std::numeric_limits<double>::quiet_NaN());
  channel.Dispatch(*message);
  EXPECT_TRUE(std::isnan(message->ReadFloat("NaN")));
}

// Two kinds times every cipher in kAllCiphers times compression off and on.
std::vector<Combination> AllCombinations() {
  std::vector<Combination> all;
  for (MessageKind kind : {MessageKind::kBin, MessageKind::kPost}) {
    for (Cipher cipher : kAllCiphers) {
      all.push_back({kind, cipher, false});
      all.push_back({kind, cipher, true});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(AllKindsAndCiphers, MessageRoundTrip,
                         ::testing::ValuesIn(AllCombinations()),
                         [](const ::testing::TestParamInfo<Combination>& param_info) {
                           return std::string(param_info.param.kind == MessageKind::kBin ? "Bin"
                                                                                         : "Post") +
                                  std::string(CipherName(param_info.param.cipher)) +
                                  (param_info.param.compressed ? "Zlib" : "Plain");
                         });

TEST(Message, RequestsCarryTheObjectsClientIdAndAGrowingNumber) {
  BinMessage first;
  PostMessage second;
  // Lower-case hex in 8-4-4-4-12 groups, with 4 as the version digit and 8, 9, a or b as the
  // variant digit: the form of a random UUID.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first.ClientId(), uuid)) << first.ClientId();
  EXPECT_NE(first.ClientId(), second.ClientId());

  // Each Initialize takes the next request number, starting at 1 for a new object. Decoding the
  // message's own Serialize output with default Limits shows what goes on the wire.
  for (std::uint64_t expected : {1u, 2u, 3u}) {
    first.Initialize("L", "I", "Op");
    const Call call = first.DecodeCall(first.Serialize(), {});
    EXPECT_EQ(call.client_id, first.ClientId());
    EXPECT_EQ(call.request_number, expected);
  }
}

TEST(Message, AnswerChecks) {
  for (MessageKind kind : {MessageKind::kBin, MessageKind::kPost}) {
    auto message = NewMessage(kind);
    message->Initialize("L", "I", "Op");
    const Call call = message->DecodeCall(message->Serialize(), {});

    // A fault answer must raise ServerFault carrying the fault text unchanged, even with no
    // values.
    Answer fault{call.client_id, call.request_number, {}, "Row refused: ID 7 already exists"};
    try {
      message->ReadResponse(message->EncodeAnswer(fault));
      ADD_FAILURE() << "a fault was read as an answer";
    } catch (const ServerFault& error) {
      EXPECT_STREQ(error.what(), "Row refused: ID 7 already exists");
    }

    // An answer naming another request number or another client is refused as ProtocolError rather
    // than read as the result.
    Answer stale{call.client_id, call.request_number + 1, {{"Result", std::string()}}, {}};
    EXPECT_THROW(message->ReadResponse(message->EncodeAnswer(stale)), ProtocolError);
    Answer foreign{"someone else", call.request_number, {{"Result", std::string()}}, {}};
    EXPECT_THROW(message->ReadResponse(message->EncodeAnswer(foreign)), ProtocolError);

    Answer good{call.client_id, call.request_number, {{"Result", std::int32_t{4}}}, {}};
    message->ReadResponse(message->EncodeAnswer(good));
    EXPECT_EQ(message->ReadInt32("Result"), 4);
    try {
      message->ReadString("Result");
      ADD_FAILURE() << "read an integer as a string";
    } catch (const ProtocolError& error) {
      // A type mismatch names the value in quotes and the type it really holds.
      EXPECT_THAT(error.what(), HasSubstr("\"Result\""));
      EXPECT_THAT(error.what(), HasSubstr("32-bit integer"));
    }
    EXPECT_THROW(message->ReadInt32("result"), ProtocolError) << "names are case-sensitive";
  }
}

// The client logs in again on a lost session and shows every other fault: only the exact
// text may count as the lost session, after the trip through either encoding.
TEST(Message, OnlyTheExactNoSessionTextRaisesNoSessionFault) {
  const std::string no_session(kNoSessionText);
  const struct {
    std::string text;
    bool request_named;  // false: a fault of an unreadable request (number 0)
    bool lost_session;
  } cases[] = {
      {no_session, true, true},
      {no_session, false, true},
      {no_session + " ", true, false},
      {"Commit failed: " + no_session, true, false},
      {no_session.substr(0, no_session.size() - 1), true, false},
      {"this client has no session on the server (never logged in, or the session expired). "
       "log in again.",
       true, false},
      {"Row refused: ID 7 already exists", true, false},
  };
  // Server and client must use the same constant, or the exact match could never succeed.
  EXPECT_EQ(Dispatcher::kNoSession, kNoSessionText);
  for (MessageKind kind : {MessageKind::kBin, MessageKind::kPost}) {
    for (const auto& c : cases) {
      SCOPED_TRACE((kind == MessageKind::kBin ? "BIN: " : "POST: ") + c.text);
      auto message = NewMessage(kind);
      message->Initialize("L", "I", "Op");
      const Call call = message->DecodeCall(message->Serialize(), {});
      // ReadResponse must still recognise the lost session when the fault carries no client id and
      // number 0, although it refuses other mismatched answers.
      const Answer fault{c.request_named ? call.client_id : std::string(),
                         c.request_named ? call.request_number : 0,
                         {},
                         c.text};
      // NoSessionFault is caught first, so that if it derives from ServerFault the second handler
      // cannot take it. Each branch checks that the case expected that outcome and that the text
      // arrived unchanged.
      try {
        message->ReadResponse(message->EncodeAnswer(fault));
        ADD_FAILURE() << "a fault was read as an answer";
      } catch (const NoSessionFault& error) {
        EXPECT_TRUE(c.lost_session) << "an ordinary fault was taken for the lost session";
        EXPECT_EQ(error.what(), no_session);
      } catch (const ServerFault& error) {
        EXPECT_FALSE(c.lost_session) << "the lost session came as a plain fault";
        EXPECT_EQ(error.what(), c.text);
      }
    }
  }
}

TEST(PostMessage, RefusesMalformedText) {
  const PostMessage post;
  Limits few;
  few.max_values = 2;
  // The five header fields a call needs. Cases append to it or leave parts out.
  const std::string head = "client=c&number=1&library=L&interface=I&operation=O";
  // Cases cover missing and repeated fields and bad escapes. They include numbers that don't parse
  // or overflow (4294967296 is 2^32, beyond int32), a boolean that is neither literal, and base64
  // with '=' (%3D) in the middle or too much padding. An unknown type prefix, a negative request
  // number and a value count over the limit are also refused.
  const struct {
    std::string text;
    Limits limits;
    const char* error;
  } cases[] = {
      {"", {}, "no field \"client\""},
      {"client=c&number=1&library=L&interface=I", {}, "no field \"operation\""},
      {head + "&client=d", {}, "twice"},
      {head + "&s.A=1&s.A=2", {}, "\"A\" twice"},
      {head + "&bogus=1", {}, "unknown field"},
      {head + "&novalue", {}, "without '='"},
      {head + "&&s.A=1", {}, "empty field"},
      {head + "&s.A=%4", {}, "%-escape"},
      {head + "&s.A=%zz", {}, "%-escape"},
      {head + "&i.A=12x", {}, "bad number"},
      {head + "&i.A=4294967296", {}, "bad number"},
      {head + "&i.A=", {}, "bad number"},
      {head + "&l.A=-", {}, "bad number"},
      {head + "&f.A=1e", {}, "bad number"},
      {head + "&b.A=yes", {}, "neither true nor false"},
      {head + "&x.A=abc", {}, "base64"},
      {head + "&x.A=ab%3D%3Dcd", {}, "base64"},
      {head + "&x.A=a%3D%3D%3D", {}, "base64"},
      {head + "&q.A=1", {}, "unknown type"},
      {"client=c&number=-1&library=L&interface=I&operation=O", {}, "bad number"},
      {head + "&s.A=1&s.B=2&s.C=3", few, "more than 2 values"},
  };
  // Each text must throw ProtocolError with its phrase; decoding without error counts as a
  // failure.
  for (const auto& c : cases) {
    try {
      post.DecodeCall(AsBytes(c.text), c.limits);
      ADD_FAILURE() << c.text << ": decoded";
    } catch (const ProtocolError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.error)) << c.text;
    }
  }
  // An answer is not a call, nor the other way round.
  EXPECT_THROW(post.DecodeAnswer(AsBytes(head), {}), ProtocolError);
  EXPECT_THROW(post.DecodeCall(AsBytes("client=c&number=1&fault=x"), {}), ProtocolError);
}

TEST(PostMessage, ReadsWhatOtherEncodersWrite) {
  // '+' for a space and lower-case escapes are common in URL-encoded forms.
  const Call call = PostMessage().DecodeCall(
      AsBytes("operation=Op&interface=I&library=L&number=9&client=c"
              "&s.Who=J%c3%bcrgen+M&x.Data=AAEC%2f%2b8%3d&b.On=true&f.Pi=3.25&l.Big=-9000000000"),
      {});
  // Field order in the text doesn't matter. The prefixes s, x, b, f and l pick string, base64
  // binary, boolean, float and 64-bit integer. Lower-case %2f, %2b and %3d give '/', '+' and '='
  // inside the base64.
  EXPECT_EQ(call.request_number, 9u);
  EXPECT_EQ(call.String("Who"), "Jürgen M");
  EXPECT_EQ(call.Binary("Data"), (Bytes{0x00, 0x01, 0x02, 0xFF, 0xEF}));
  EXPECT_TRUE(call.Boolean("On"));
  EXPECT_EQ(call.Float("Pi"), 3.25);
  EXPECT_EQ(call.Int64("Big"), -9000000000);
}

TEST(PostMessage, EveryKeyAndValueIsPercentDecodedWhateverItsType) {
  const PostMessage post;
  const std::string head = "client=c&number=1&library=L&interface=I&operation=O";
  const struct {
    std::string field;
    Value expected;
  } read[] = {
      {"i.Count=%2D1", std::int32_t{-1}},
      {"i.Count=%31%32", std::int32_t{12}},
      {"l.Big=%2D9000000000", std::int64_t{-9000000000}},
      {"b.Flag=%74rue", true},
      {"b.Flag=fals%65", false},
      {"f.X=1e%2B300", 1e300},
      {"f.X=%2Dinf", -std::numeric_limits<double>::infinity()},
      {"%73.Name=x", std::string("x")},
      {"s%2EName=x", std::string("x")},
  };
  // Each field is appended to a valid head and must yield exactly one value. %2D, %2B, %2E,
  // %31%32, %73, %74 and %65 decode to '-', '+', '.', "12", 's', 't' and 'e' before any parsing,
  // the type letter and its dot included.
  for (const auto& c : read) {
    const Call call = post.DecodeCall(AsBytes(head + "&" + c.field), {});
    ASSERT_EQ(call.values.size(), 1u) << c.field;
    EXPECT_EQ(call.values[0].value, c.expected) << c.field;
  }
  // Header keys too.
  const Call escaped =
      post.DecodeCall(AsBytes("%63lient=c&%6Eumber=%37&library=L&interface=I&operation=O"), {});
  // The escaped header keys decode to client and number, and %37 to 7, so header fields go through
  // the same decoding.
  EXPECT_EQ(escaped.client_id, "c");
  EXPECT_EQ(escaped.request_number, 7u);

  // '+' is a space in every value, so a raw exponent sign is no number; nor is a space.
  for (const char* field : {"f.X=1e+300", "i.Count=+1", "b.Flag=true+", "l.Big=1+2"}) {
    EXPECT_THROW(post.DecodeCall(AsBytes(head + "&" + field), {}), ProtocolError) << field;
  }

  // What the encoder writes reads back: a float's exponent sign travels escaped.
  Call call{"c", 1, "L", "I", "O", {{"X", 1e300}, {"Y", -2.5e-300}, {"N", std::int32_t{-7}}}};
  const Bytes encoded = post.EncodeCall(call);
  const std::string text(encoded.begin(), encoded.end());
  EXPECT_THAT(text, HasSubstr("f.X=1e%2B300"));
  EXPECT_EQ(post.DecodeCall(encoded, {}).values, call.values);
}

TEST(BinMessage, RefusesMalformedBytes) {
  const BinMessage bin;
  // Two values, so default limits accept the good encoding while a max_values of 1 does not.
  Call call{"c", 1, "L", "I", "O", {{"A", std::string("x")}, {"B", std::int32_t{2}}}};
  const Bytes good = bin.EncodeCall(call);
  Limits few;
  few.max_values = 1;

  // A Value of field 6 with only a name: the parser would accept it, the type check not.
  Bytes untyped = good;
  untyped.insert(untyped.end(), {0x32, 0x03, 0x0A, 0x01, 'C'});
  // Ten thousand empty values in 20 kB: refused before any of them is built.
  Bytes many_values = good;
  // Two bytes per value are appended after the good encoding. With default limits the refusal
  // names a missing type.
  for (int i = 0; i < 10000; ++i)
    many_values.insert(many_values.end(), {0x32, 0x00});
  // A second value named A, so the duplicate shows only once both are decoded.
  Call twice = call;
  twice.values.push_back({"A", true});

  const struct {
    const char* what;
    Bytes bytes;
    Limits limits;
    const char* error;
  } cases[] = {
      {"garbage", AsBytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), {}, "malformed"},
      {"cut short", Bytes(good.begin(), good.end() - 3), {}, "malformed"},
      {"a value without type", untyped, {}, "\"C\" has no type"},
      {"more values than allowed", good, few, "more than 1 values"},
      {"many empty values", many_values, {}, "no type"},
      {"a name given twice", bin.EncodeCall(twice), {}, "\"A\" twice"},
      {"an end-group tag", Bytes{0x0C}, {}, "malformed"},
  };
  for (const auto& c : cases) {
    try {
      bin.DecodeCall(c.bytes, c.limits);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const ProtocolError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.error)) << c.what;
    }
  }
  Limits thousand;
  thousand.max_values = 1000;
  // With max_values 1000, the ten thousand values must still be refused.
  EXPECT_THROW(bin.DecodeCall(many_values, thousand), ProtocolError);
}

// Answers are written without protobuf's message objects; the bytes must be the ones
// protobuf writes, whatever the values, and stand after the room asked for.
TEST(BinMessage, AnswersAreTheBytesProtobufWrites) {
  // Builds the reference bytes with the generated wire::Answer. A fault drops all values, and each
  // value sets the oneof member of its variant type; Bytes falls to the else branch.
  const auto protobuf_bytes = [](const Answer& answer) {
    wire::Answer proto;
    proto.set_client_id(answer.client_id);
    proto.set_request_number(answer.request_number);
    if (answer.fault) {
      proto.set_fault(*answer.fault);
    }
    for (const NamedValue& value : answer.fault ? std::vector<NamedValue>{} : answer.values) {
      wire::Value& to = *proto.add_values();
      to.set_name(value.name);
      std::visit(
          [&to](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
              to.set_string_value(v);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
              to.set_int32_value(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              to.set_int64_value(v);
            } else if constexpr (std::is_same_v<T, bool>) {
              to.set_boolean_value(v);
            } else if constexpr (std::is_same_v<T, double>) {
              to.set_float_value(v);
            } else {
              to.set_binary_value(v.data(), v.size());
            }
          },
          value.value);
    }
    // The serialized string is copied into Bytes so it compares directly with EncodeAnswer's
    // output.
    const std::string text = proto.SerializeAsString();
    return Bytes(text.begin(), text.end());
  };
  // Edge values for each wire type: zero and extremes for the integer varints, both booleans,
  // negative zero and infinity for doubles, non-ASCII text, and a 300000-byte binary whose length
  // prefix takes three varint bytes.
  const std::vector<NamedValue> every_kind = {
      {"Text", std::string("h\xC3\xA9llo")},
      {"", std::string()},  // no name, empty text: the oneof is still written
      {"I32", std::int32_t{0}},
      {"I32min", std::numeric_limits<std::int32_t>::min()},
      {"I32max", std::numeric_limits<std::int32_t>::max()},
      {"I64", std::int64_t{-1}},
      {"I64min", std::numeric_limits<std::int64_t>::min()},
      {"False", false},
      {"True", true},
      {"Zero", 0.0},
      {"NegZero", -0.0},
      {"Pi", 3.14159},
      {"Inf", std::numeric_limits<double>::infinity()},
      {"Empty", Bytes{}},
      {"Large", Pattern(300000)},
  };
  // 1ull << 40 needs a varint longer than four bytes. The fault case with values set checks that
  // EncodeAnswer leaves them out, as protobuf_bytes does.
  const struct {
    const char* what;
    Answer answer;
  } cases[] = {
      {"every kind of value", {"0c8b3b5e-1111-2222-3333-444455556666", 42, every_kind, {}}},
      {"nothing at all", {"", 0, {}, {}}},
      {"a fault, values left out", {"c", 1ull << 40, every_kind, std::string("went wrong")}},
      {"an empty fault", {"c", 7, {}, std::string()}},
  };
  const BinMessage bin;
  for (const auto& c : cases) {
    const Bytes expected = protobuf_bytes(c.answer);
    EXPECT_EQ(bin.EncodeAnswer(c.answer), expected) << c.what;
    // EncodeAnswerAfter must put exactly 36 leading bytes before the encoding, then write the same
    // bytes as EncodeAnswer.
    const Bytes after_room = bin.EncodeAnswerAfter(c.answer, 36);
    ASSERT_EQ(after_room.size(), 36 + expected.size()) << c.what;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after_room.begin() + 36)) << c.what;
  }
}

// Taking the answer over writes it around its largest binary value, in that value's buffer;
// the bytes are the same wherever that value stands and whatever room its buffer has.
TEST(BinMessage, AnAnswerTakenOverIsTheSameBytes) {
  // Copies bytes into a vector with the given spare capacity, so each case controls how much room
  // the binary's buffer has beyond its contents.
  const auto with_capacity = [](Bytes bytes, std::size_t spare) {
    Bytes out;
    out.reserve(bytes.size() + spare);
    out.assign(bytes.begin(), bytes.end());
    return out;
  };
  const Bytes large = Pattern(200000);
  // The large binary stands first, in the middle, last with no spare capacity, and beside a
  // smaller binary; the last case has only small ones. Every case must give the same bytes as
  // EncodeAnswerAfter.
  const struct {
    const char* what;
    std::vector<NamedValue> values;
  } cases[] = {
      {"first, as a data packet is",
       {{"Result", with_capacity(large, 4096)},
        {"RecsOut", std::int32_t{570352}},
        {"OwnerData", Bytes{}}}},
      {"between others",
       {{"A", std::string("x")}, {"", with_capacity(large, 4096)}, {"B", 2.5}, {"C", true}}},
      {"last, its buffer exactly full",
       {{"A", std::int64_t{-7}}, {"Big", with_capacity(large, 0)}}},
      {"the larger of two",
       {{"Small", Pattern(70000)}, {"Big", with_capacity(large, 10)}, {"Tail", Bytes(5, 1)}}},
      {"none large enough", {{"Small", Pattern(1000)}, {"I", std::int32_t{1}}}},
  };
  const BinMessage bin;
  for (const auto& c : cases) {
    Answer answer{"0c8b3b5e-1111-2222-3333-444455556666", 9, c.values, {}};
    // The expected bytes are taken before the move, because EncodeAnswerTaking consumes answer.
    // For the same reason the decoded part after the 36-byte room is compared with c.values.
    const Bytes expected = bin.EncodeAnswerAfter(answer, 36);
    EXPECT_EQ(bin.EncodeAnswerTaking(std::move(answer), 36), expected) << c.what;
    Answer decoded = bin.DecodeAnswer(std::span(expected).subspan(36), Limits{});
    EXPECT_EQ(decoded.values, c.values) << c.what;
  }
}

}  // namespace
}  // namespace tovra::remoting
