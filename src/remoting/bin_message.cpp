// The BIN message: protobuf (proto/remoting.proto).

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstring>

#include "remoting.pb.h"
#include "remoting/codec_util.h"
#include "remoting/errors.h"
#include "remoting/message.h"

namespace tovra::remoting {

namespace {

namespace pb = ::google::protobuf;

// Sets the name and the oneof member that matches the variant's held type; any alternative not
// listed goes out as binary_value.
void ToWire(const NamedValue& from, wire::Value& to) {
  to.set_name(from.name);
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
      from.value);
}

// Maps the set oneof member back to the matching variant alternative. A value with no member set
// is refused.
NamedValue FromWire(const wire::Value& from) {
  NamedValue to{from.name(), {}};
  switch (from.value_case()) {
    case wire::Value::kStringValue:
      to.value = from.string_value();
      break;
    case wire::Value::kInt32Value:
      to.value = from.int32_value();
      break;
    case wire::Value::kInt64Value:
      to.value = from.int64_value();
      break;
    case wire::Value::kBooleanValue:
      to.value = from.boolean_value();
      break;
    case wire::Value::kFloatValue:
      to.value = from.float_value();
      break;
    case wire::Value::kBinaryValue:
      to.value = Bytes(from.binary_value().begin(), from.binary_value().end());
      break;
    case wire::Value::VALUE_NOT_SET:
      throw ProtocolError("the value \"" + to.name + "\" has no type");
  }
  return to;
}

// Counts the occurrences of one top-level field without building anything, so that a small
// message cannot make the parser allocate an object for each of millions of empty values.
void CheckValueCount(std::span<const std::uint8_t> bytes, int field, const Limits& limits) {
  pb::io::CodedInputStream input(bytes.data(), static_cast<int>(bytes.size()));
  std::size_t count = 0;
  // ReadTag yields 0 both at the end of the bytes and on a bad tag; the check after the loop tells
  // the two apart.
  while (const std::uint32_t tag = input.ReadTag()) {
    if (pb::internal::WireFormatLite::GetTagFieldNumber(tag) == field &&
        ++count > limits.max_values) {
      throw ProtocolError("the message has more than " + std::to_string(limits.max_values) +
                          " values");
    }
    if (!pb::internal::WireFormatLite::SkipField(&input, tag)) {
      throw ProtocolError("the BIN message is malformed or truncated");
    }
  }
  // A stop before the last byte, or on an end-group tag, is refused here, before the full parse.
  if (!input.ConsumedEntireMessage() || input.CurrentPosition() != static_cast<int>(bytes.size())) {
    throw ProtocolError("the BIN message is malformed or truncated");
  }
}

template <typename Proto>
void Parse(Proto& proto, std::span<const std::uint8_t> bytes, int values_field,
           const Limits& limits) {
  // The second bound is needed because the protobuf calls below take the size as an int.
  if (bytes.size() > limits.max_message_size || bytes.size() > 0x7FFFFFFFu) {
    throw ProtocolError("the BIN message is larger than the limit of " +
                        std::to_string(limits.max_message_size) + " bytes");
  }
  // The cheap count runs first, so an oversized value list is refused before ParseFromArray builds
  // any object.
  CheckValueCount(bytes, values_field, limits);
  if (!proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    throw ProtocolError("the BIN message is malformed or truncated");
  }
}

// ByteSizeLong also caches each message's size, and SerializeWithCachedSizesToArray relies on that
// cache. The two must stay in this order, with no change to the message between them.
Bytes ToBytes(const pb::MessageLite& proto) {
  const std::size_t size = proto.ByteSizeLong();
  if (size > 0x7FFFFFFFu) {
    throw ProtocolError("the message is larger than a BIN message can carry");
  }
  Bytes out(size);
  proto.SerializeWithCachedSizesToArray(out.data());
  return out;
}

}  // namespace

Bytes BinMessage::EncodeCall(const Call& call) const {
  wire::Call proto;
  proto.set_client_id(call.client_id);
  proto.set_request_number(call.request_number);
  proto.set_library(call.library);
  proto.set_interface_name(call.interface_name);
  proto.set_operation(call.operation);
  proto.mutable_values()->Reserve(static_cast<int>(call.values.size()));
  for (const NamedValue& value : call.values) {
    ToWire(value, *proto.add_values());
  }
  return ToBytes(proto);
}

Call BinMessage::DecodeCall(std::span<const std::uint8_t> bytes, const Limits& limits) const {
  wire::Call proto;
  Parse(proto, bytes, wire::Call::kValuesFieldNumber, limits);
  Call call;
  call.client_id = proto.client_id();
  call.request_number = proto.request_number();
  call.library = proto.library();
  call.interface_name = proto.interface_name();
  call.operation = proto.operation();
  // Reserving from the parsed count is bounded, since CheckValueCount has already capped it at
  // max_values.
  call.values.reserve(static_cast<std::size_t>(proto.values_size()));
  for (const wire::Value& value : proto.values()) {
    call.values.push_back(FromWire(value));
  }
  detail::CheckValues(call.values, limits);
  return call;
}

// The answer is written by hand, field by field in the order protobuf writes them, so that
// a large value (a data packet) is copied once, straight behind the envelope's room,
// instead of into a message object and again into its serialised form.
namespace {

using Wire = pb::internal::WireFormatLite;

std::size_t VarintSize(std::uint64_t value) {
  return pb::io::CodedOutputStream::VarintSize64(value);
}

// Counts the tag, length and data, taking the tag as one byte, as Writer::Tag writes it. For 300
// bytes that is 1 + 2 + 300 = 303.
std::size_t LengthDelimitedSize(std::size_t bytes) {
  return 1 + VarintSize(bytes) + bytes;
}

struct Writer {
  std::uint8_t* at;

  // Writer checks no bounds. Each caller first sizes the buffer from the size functions and
  // afterwards compares the end position with the buffer's end.
  void Byte(std::uint8_t byte) { *at++ = byte; }
  void Varint(std::uint64_t value) {
    at = pb::io::CodedOutputStream::WriteVarint64ToArray(value, at);
  }
  void Raw(const void* data, std::size_t bytes) {
    if (bytes != 0) {
      std::memcpy(at, data, bytes);
      at += bytes;
    }
  }
  void Tag(int field, Wire::WireType type) {
    // One byte holds the tag only for field numbers up to 15; the size functions count on this as
    // well.
    Byte(static_cast<std::uint8_t>(Wire::MakeTag(field, type)));
  }
  void Delimited(int field, const void* data, std::size_t bytes) {
    Tag(field, Wire::WIRETYPE_LENGTH_DELIMITED);
    Varint(bytes);
    Raw(data, bytes);
  }
};

// The bytes of a wire::Value: its name (left out when empty, as protobuf does) and the one
// member of its oneof that is set.
std::size_t ValueSize(const NamedValue& value) {
  const std::size_t name = value.name.empty() ? 0 : LengthDelimitedSize(value.name.size());
  return name + std::visit(
                    [](const auto& v) -> std::size_t {
                      using T = std::decay_t<decltype(v)>;
                      if constexpr (std::is_same_v<T, std::int32_t>) {
                        // Signed integers are zigzag encoded, so small negatives stay short: -1
                        // becomes 1, one varint byte, for 2 bytes with the tag.
                        return 1 + VarintSize(Wire::ZigZagEncode32(v));
                      } else if constexpr (std::is_same_v<T, std::int64_t>) {
                        return 1 + VarintSize(Wire::ZigZagEncode64(v));
                      } else if constexpr (std::is_same_v<T, bool>) {
                        // A bool is its tag and one byte.
                        return 2;
                      } else if constexpr (std::is_same_v<T, double>) {
                        // A double is its tag and 8 fixed bytes.
                        return 9;
                      } else {
                        return LengthDelimitedSize(v.size());
                      }
                    },
                    value.value);
}

void WriteValue(Writer& out, const NamedValue& value) {
  if (!value.name.empty()) {
    out.Delimited(wire::Value::kNameFieldNumber, value.name.data(), value.name.size());
  }
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out.Delimited(wire::Value::kStringValueFieldNumber, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          out.Tag(wire::Value::kInt32ValueFieldNumber, Wire::WIRETYPE_VARINT);
          out.Varint(Wire::ZigZagEncode32(v));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.Tag(wire::Value::kInt64ValueFieldNumber, Wire::WIRETYPE_VARINT);
          out.Varint(Wire::ZigZagEncode64(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          out.Tag(wire::Value::kBooleanValueFieldNumber, Wire::WIRETYPE_VARINT);
          out.Byte(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, double>) {
          out.Tag(wire::Value::kFloatValueFieldNumber, Wire::WIRETYPE_FIXED64);
          const std::uint64_t bits = Wire::EncodeDouble(v);
          // The fixed64 payload goes out least significant byte first, as protobuf requires.
          for (int shift = 0; shift < 64; shift += 8) {
            out.Byte(static_cast<std::uint8_t>(bits >> shift));
          }
        } else {
          out.Delimited(wire::Value::kBinaryValueFieldNumber, v.data(), v.size());
        }
      },
      value.value);
}

// The bytes of the answer's own fields before its values (client id, request number).
std::size_t HeadSize(const Answer& answer) {
  std::size_t size = 0;
  // Fields at their default are left out, as protobuf itself writes them.
  if (!answer.client_id.empty()) {
    size += LengthDelimitedSize(answer.client_id.size());
  }
  if (answer.request_number != 0) {
    size += 1 + VarintSize(answer.request_number);
  }
  return size;
}

// This must write exactly the fields HeadSize counted, in the same order; the miscount checks in
// the encoders catch any drift.
void WriteHead(Writer& writer, const Answer& answer) {
  if (!answer.client_id.empty()) {
    writer.Delimited(wire::Answer::kClientIdFieldNumber, answer.client_id.data(),
                     answer.client_id.size());
  }
  if (answer.request_number != 0) {
    writer.Tag(wire::Answer::kRequestNumberFieldNumber, Wire::WIRETYPE_VARINT);
    writer.Varint(answer.request_number);
  }
}

void WriteValueField(Writer& writer, const NamedValue& value) {
  writer.Tag(wire::Answer::kValuesFieldNumber, Wire::WIRETYPE_LENGTH_DELIMITED);
  // The value's length is computed again here by ValueSize, and it has to match what WriteValue
  // then writes.
  writer.Varint(ValueSize(value));
  WriteValue(writer, value);
}

void CheckBinSize(std::size_t size) {
  if (size > 0x7FFFFFFFu) {
    throw ProtocolError("the message is larger than a BIN message can carry");
  }
}

// A binary value from this size on is worth writing the answer around.
constexpr std::size_t kTakenValueSize = 64 * 1024;

}  // namespace

// Works in two passes: first the sizes, then one buffer of room + size, filled in order, with its
// first room bytes left zero for the caller's envelope. Example: room 8 and an answer with only
// request number 5 give 8 + 2 bytes.
Bytes BinMessage::EncodeAnswerAfter(const Answer& answer, std::size_t room) const {
  std::size_t size = HeadSize(answer);
  // A fault answer carries only the head and the fault; its values are not written.
  if (answer.fault) {
    size += LengthDelimitedSize(answer.fault->size());
  } else {
    for (const NamedValue& value : answer.values) {
      size += LengthDelimitedSize(ValueSize(value));
    }
  }
  CheckBinSize(size);

  Bytes out(room + size);
  Writer writer{out.data() + room};
  WriteHead(writer, answer);
  if (answer.fault) {
    writer.Delimited(wire::Answer::kFaultFieldNumber, answer.fault->data(), answer.fault->size());
  } else {
    for (const NamedValue& value : answer.values) {
      WriteValueField(writer, value);
    }
  }
  // The end position must land exactly on the buffer's end. Any gap means a size function and its
  // writer disagree.
  if (writer.at != out.data() + out.size()) {
    throw ProtocolError("the answer's encoded size was miscounted");
  }
  return out;
}

// Picks the largest binary value of at least kTakenValueSize bytes, takes over its buffer and
// writes the rest of the answer before and after its bytes there. When no value qualifies, or the
// answer is a fault, it falls back to EncodeAnswerAfter. The answer is left with that value moved
// out.
Bytes BinMessage::EncodeAnswerTaking(Answer&& answer, std::size_t room) const {
  // The largest binary value: the answer is written around it, in its buffer.
  std::size_t taken = answer.values.size();
  std::size_t taken_size = 0;
  if (!answer.fault) {
    for (std::size_t i = 0; i < answer.values.size(); ++i) {
      if (const auto* bytes = std::get_if<Bytes>(&answer.values[i].value);
          bytes != nullptr && bytes->size() >= kTakenValueSize && bytes->size() > taken_size) {
        taken = i;
        taken_size = bytes->size();
      }
    }
  }
  if (taken == answer.values.size()) {
    return EncodeAnswerAfter(answer, room);
  }

  const NamedValue& big = answer.values[taken];
  const std::size_t big_name = big.name.empty() ? 0 : LengthDelimitedSize(big.name.size());
  // The inner wire::Value's length: its name field plus the binary field's tag, length and data.
  const std::size_t big_value = big_name + LengthDelimitedSize(taken_size);
  // Before the value's bytes: the room, the answer's head, the values before it and the
  // field and value headers of its own; after them, the values that follow it.
  std::size_t before = HeadSize(answer);
  for (std::size_t i = 0; i < taken; ++i) {
    before += LengthDelimitedSize(ValueSize(answer.values[i]));
  }
  // Adds the outer values tag, the inner length, the name, then the binary field's tag and length.
  // Example: with no name and 100000 bytes, big_value is 1 + 3 + 100000 = 100004, and these
  // headers take 1 + 3 + 0 + 1 + 3 = 8 bytes.
  before += 1 + VarintSize(big_value) + big_name + 1 + VarintSize(taken_size);
  std::size_t after = 0;
  for (std::size_t i = taken + 1; i < answer.values.size(); ++i) {
    after += LengthDelimitedSize(ValueSize(answer.values[i]));
  }
  CheckBinSize(before + taken_size + after);

  // big still refers to this entry, and its name stays usable below; only its bytes are moved out.
  Bytes out = std::move(std::get<Bytes>(answer.values[taken].value));
  // With capacity for the whole answer, the insert below shifts the bytes within this buffer, and
  // the resize for the later values does not reallocate.
  if (out.capacity() < room + before + taken_size + after) {
    out.reserve(room + before + taken_size + after);  // a copy after all, but only one
  }
  // The inserted zeros become the room and the bytes before the value; the value's data now starts
  // at room + before.
  out.insert(out.begin(), room + before, 0);  // moves the bytes up within the buffer
  Writer writer{out.data() + room};
  WriteHead(writer, answer);
  for (std::size_t i = 0; i < taken; ++i) {
    WriteValueField(writer, answer.values[i]);
  }
  writer.Tag(wire::Answer::kValuesFieldNumber, Wire::WIRETYPE_LENGTH_DELIMITED);
  writer.Varint(big_value);
  if (!big.name.empty()) {
    writer.Delimited(wire::Value::kNameFieldNumber, big.name.data(), big.name.size());
  }
  writer.Tag(wire::Value::kBinaryValueFieldNumber, Wire::WIRETYPE_LENGTH_DELIMITED);
  writer.Varint(taken_size);
  // The headers must end exactly where the moved data begins. Otherwise they would overwrite or
  // misframe it.
  if (writer.at != out.data() + room + before) {
    throw ProtocolError("the answer's encoded size was miscounted");
  }
  out.resize(room + before + taken_size + after);
  // Writing resumes behind the value's data, into the bytes the resize just added.
  writer.at = out.data() + room + before + taken_size;
  for (std::size_t i = taken + 1; i < answer.values.size(); ++i) {
    WriteValueField(writer, answer.values[i]);
  }
  if (writer.at != out.data() + out.size()) {
    throw ProtocolError("the answer's encoded size was miscounted");
  }
  return out;
}

Answer BinMessage::DecodeAnswer(std::span<const std::uint8_t> bytes, const Limits& limits) const {
  wire::Answer proto;
  Parse(proto, bytes, wire::Answer::kValuesFieldNumber, limits);
  Answer answer;
  answer.client_id = proto.client_id();
  answer.request_number = proto.request_number();
  // has_fault tells an empty fault from none, so an answer with an empty fault message still
  // decodes as a fault.
  if (proto.has_fault()) {
    answer.fault = proto.fault();
  }
  // This reserve is bounded by max_values, which Parse has already checked.
  answer.values.reserve(static_cast<std::size_t>(proto.values_size()));
  for (const wire::Value& value : proto.values()) {
    answer.values.push_back(FromWire(value));
  }
  detail::CheckValues(answer.values, limits);
  return answer;
}

}  // namespace tovra::remoting
