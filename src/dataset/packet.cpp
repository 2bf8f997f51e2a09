/*
 * Converts dataset values to and from the protobuf wire format of dataset.proto. Deltas, reconcile
 * answers and parameter lists are encoded by filling generated wire messages. They are decoded by
 * parsing onto a local arena and copying the results out after checks of size, counts, shape and
 * names. The packet builder writes the DataPacket bytes by hand. The constructor writes the field
 * definitions first. Each row is then built in a scratch string, either by AddRow or by
 * PutNull/PutInteger/PutText calls closed by EndRow, and appended as one length-delimited entry.
 * Encode or TakeBytes then yields the whole packet.
 */
#include "dataset/packet.h"

#include <google/protobuf/arena.h>

#include <cstring>
#include <unordered_set>

#include "dataset.pb.h"
#include "dataset/packet_checks.h"

// The encoders, the packet builder, and the decoders of deltas, reconcile answers and
// parameter lists, which read through the generated protobuf classes. The data packet's
// own reader is in packet_reader.cpp.

namespace tovra::dataset {

using namespace packet_detail;

namespace {

// Sets the oneof member matching the variant's alternative; a value holding none of these four
// alternatives leaves the oneof unset, which ValueFromWire reads back as KIND_NOT_SET.
void ValueToWire(const Value& value, wire::Value* out) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    out->set_int_value(*i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    out->set_float_value(*d);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    out->set_bool_value(*b);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    out->set_bytes_value(*s);
  }
}

// One wire value per field, in field order; Reserve spares the repeated field from regrowing.
void RowToWire(std::span<const Value> values, wire::Row* out) {
  out->mutable_values()->Reserve(static_cast<int>(values.size()));
  for (const Value& v : values)
    ValueToWire(v, out->add_values());
}

// Appends to `out` without clearing it, one entry per definition in order.
void FieldsToWire(const std::vector<FieldDef>& fields,
                  google::protobuf::RepeatedPtrField<wire::FieldDef>* out) {
  for (const FieldDef& def : fields) {
    wire::FieldDef* w = out->Add();
    w->set_name(def.name);
    w->set_type(ToWire(def.type));
    w->set_size(def.size);
    w->set_flags(FlagsToWire(def));
  }
}

// The count is checked before any type, so a short row is reported as a count mismatch; the first
// value that does not fit its positional field's type throws.
void CheckRowFits(std::span<const Value> values, const std::vector<FieldDef>& fields) {
  if (values.size() != fields.size()) {
    throw DataSetError("A row has " + std::to_string(values.size()) + " values for " +
                       std::to_string(fields.size()) + " fields");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!ValueFitsType(values[i], fields[i].type)) {
      throw DataSetError("The value for field '" + fields[i].name + "' is not a valid " +
                         std::string(FieldTypeName(fields[i].type)) + " value");
    }
  }
}

// Encoders refuse the names their decoders would refuse, so that a provider (or a client
// sending a delta) learns of a bad name where it makes it.
void CheckNames(const std::vector<FieldDef>& fields) {
  // Each name is compared with every earlier one, so the second occurrence is the one reported;
  // the cost grows with the square of the field count.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string problem = NameProblem(fields[i].name, DecodeLimits{}.max_name_bytes);
    if (!problem.empty())
      throw DataSetError("Field " + std::to_string(i + 1) + " has " + problem);
    for (std::size_t j = 0; j < i; ++j) {
      if (SameFieldName(fields[j].name, fields[i].name))
        throw DataSetError("The field name '" + fields[i].name + "' occurs twice");
    }
  }
}

// Parses `bytes` into a message on `arena`, after the size check.
template <typename Message>
Message* Parse(std::string_view bytes, const DecodeLimits& limits, google::protobuf::Arena* arena,
               std::string_view what) {
  // The size limit is checked before parsing, so an oversized input is refused without being read.
  if (bytes.size() > limits.max_bytes) {
    throw PacketError("The " + std::string(what) + " is " + std::to_string(bytes.size()) +
                      " bytes long, more than the limit of " + std::to_string(limits.max_bytes));
  }
  // The message belongs to `arena` and dies with it; the decoders here keep their arena local and
  // copy every value out before returning.
  auto* message = google::protobuf::Arena::CreateMessage<Message>(arena);
  // ParseFromArray takes an int length, so anything above INT32_MAX bytes cannot be handed to it
  // and is reported as malformed.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
      !message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    throw PacketError("The " + std::string(what) + " is malformed");
  }
  return message;
}

Value ValueFromWire(const wire::Value& w, const FieldDef& def, const DecodeLimits& limits,
                    const Place& place) {
  RawValue raw;
  // An unset oneof leaves `raw` default-constructed; MakeValue then decides, from the field
  // definition, what that becomes or whether it is refused.
  switch (w.kind_case()) {
    case wire::Value::KIND_NOT_SET:
      break;
    case wire::Value::kIntValue:
      raw.kind = RawValue::Kind::Int;
      raw.int_value = w.int_value();
      break;
    case wire::Value::kFloatValue:
      raw.kind = RawValue::Kind::Float;
      raw.float_value = w.float_value();
      break;
    case wire::Value::kBoolValue:
      raw.kind = RawValue::Kind::Bool;
      raw.bool_value = w.bool_value();
      break;
    case wire::Value::kBytesValue:
      raw.kind = RawValue::Kind::Bytes;
      raw.bytes = w.bytes_value();
      break;
  }
  return MakeValue(raw, def, limits, place);
}

std::vector<Value> RowFromWire(const wire::Row& row, const std::vector<FieldDef>& fields,
                               const DecodeLimits& limits, const Place& place) {
  // A row must carry exactly one value per field; `place` names the row in the error.
  if (static_cast<std::size_t>(row.values_size()) != fields.size()) {
    throw PacketError(place.Text() + " has " + std::to_string(row.values_size()) + " values for " +
                      std::to_string(fields.size()) + " fields");
  }
  std::vector<Value> values;
  values.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    values.push_back(ValueFromWire(row.values(static_cast<int>(i)), fields[i], limits, place));
  }
  return values;
}

void CheckRowCount(int count, const DecodeLimits& limits) {
  // `count` comes from a repeated field's size, so it is never negative and the cast cannot wrap.
  if (static_cast<std::size_t>(count) > limits.max_rows) {
    throw PacketError("The packet has " + std::to_string(count) + " rows, more than the limit of " +
                      std::to_string(limits.max_rows));
  }
}

}  // namespace

const Value& DeltaRow::NewValue(std::size_t field) const {
  // A Modify row takes the original value for every field not flagged as changed, whatever
  // new_values holds there; `at` throws for a field index out of range.
  if (kind == UpdateKind::Modify && !IsChanged(field))
    return original.at(field);
  return new_values.at(field);
}

// Wire-format writing for the packet builder: rows are encoded as they are added, so a
// provider holds only the encoded bytes, never a message object per value.
namespace {

// `Out` is std::string for the scratch buffers and the builder's byte vector for the packet.
template <typename Out>
void PutVarint(Out& out, std::uint64_t v) {
  using Byte = typename Out::value_type;
  // Base-128, low 7 bits first, high bit marking that more bytes follow; 300 becomes 0xAC 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<Byte>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<Byte>(v));
}

template <typename Out>
void PutBytes(Out& out, char tag, std::string_view bytes) {
  // One length-delimited field: the tag, the byte count as a varint, then the bytes.
  out.push_back(static_cast<typename Out::value_type>(tag));
  PutVarint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Tags of the messages in dataset.proto: (field number << 3) | wire type.
constexpr char kFieldsTag = 0x0A;  // DataPacket.fields, length-delimited
constexpr char kRowsTag = 0x12;    // DataPacket.rows, length-delimited
constexpr char kValuesTag = 0x0A;  // Row.values, length-delimited
constexpr char kIntTag = 0x08;     // Value.int_value, varint (zigzag)
constexpr char kFloatTag = 0x11;   // Value.float_value, 64-bit
constexpr char kBoolTag = 0x18;    // Value.bool_value, varint
constexpr char kBytesTag = 0x22;   // Value.bytes_value, length-delimited

std::uint64_t ZigZag(std::int64_t value) {
  // Maps signed to unsigned so small magnitudes stay short: 0→0, -1→1, 1→2, -2→3. `value >> 63` is
  // all ones for a negative value and zero otherwise.
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::size_t VarintSize(std::uint64_t v) {
  // Counts the bytes PutVarint would write; 127 takes 1 and 300 takes 2.
  std::size_t size = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++size;
  }
  return size;
}

// A Value message holding an integer, or text, written straight into the row.
void PutIntegerValue(std::string& row, std::int64_t value) {
  // Writes the Value message inline, with its length computed ahead as one tag byte plus the
  // varint. For example, 5 has zigzag 10 and yields 0x0A 0x02 0x08 0x0A.
  const std::uint64_t zigzag = ZigZag(value);
  row.push_back(kValuesTag);
  PutVarint(row, 1 + VarintSize(zigzag));
  row.push_back(kIntTag);
  PutVarint(row, zigzag);
}

void PutTextValue(std::string& row, std::string_view text) {
  row.push_back(kValuesTag);
  // The inner length covers the bytes tag, the length varint and the text, so the text is copied
  // once, straight into the row.
  PutVarint(row, 1 + VarintSize(text.size()) + text.size());
  PutBytes(row, kBytesTag, text);
}

// Integers and text go directly into `out`. Floats and booleans are first built in `scratch` and
// then wrapped, since their inner length is only known afterwards. A value of none of the four
// alternatives leaves `scratch` empty and so writes an empty Value message, as PutNull does.
void PutValue(std::string& out, std::string& scratch, const Value& v) {
  scratch.clear();
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    PutIntegerValue(out, *i);
    return;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    PutTextValue(out, *s);
    return;
  } else if (const auto* d = std::get_if<double>(&v)) {
    scratch.push_back(kFloatTag);
    char buf[8];
    std::memcpy(buf, d, 8);
    scratch.append(buf, 8);
  } else if (const auto* b = std::get_if<bool>(&v)) {
    scratch.push_back(kBoolTag);
    // A boolean is a one-byte varint, 1 or 0.
    scratch.push_back(*b ? 1 : 0);
  }
  PutBytes(out, kValuesTag, scratch);
}

}  // namespace

// The packet's bytes grow in chunks, so that a large packet is never copied to make room
// (a growing vector would hold the old and the new copy at once): each chunk is filled
// before the next, larger one is begun, up to kLargestChunk.
constexpr std::size_t kFirstChunk = 64 * 1024;
constexpr std::size_t kLargestChunk = 4 * 1024 * 1024;
// Room left behind the bytes taken whole, for the answer they travel in to be written
// around them without a copy.
constexpr std::size_t kSpareWhenTaken = 4 * 1024;

struct PacketBuilder::Impl {
  std::vector<std::vector<std::uint8_t>> chunks;

  // The chunk to append `bytes` more to.
  std::vector<std::uint8_t>& Room(std::size_t bytes) {
    // A new chunk begins when the last cannot take `bytes` more. Sizes run 64 KiB, 128 KiB and so
    // on, doubling up to 4 MiB, but a chunk is never smaller than `bytes`, so one huge row still
    // fits whole.
    if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < bytes) {
      const std::size_t next =
          chunks.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * chunks.back().capacity());
      chunks.emplace_back().reserve(std::max(next, bytes));
    }
    return chunks.back();
  }
  void Append(char tag, std::string_view bytes) {
    // The room asked for is the tag byte, up to 10 bytes of length varint and the payload, so a
    // field never straddles two chunks.
    PutBytes(Room(1 + 10 + bytes.size()), tag, bytes);
  }
  std::size_t Size() const {
    std::size_t size = 0;
    for (const auto& chunk : chunks) {
      size += chunk.size();
    }
    return size;
  }

  // `row` holds the encoding of the row being built and `value` is PutValue's scratch; both are
  // reused across rows so their capacity is kept.
  std::string row;
  std::string value;
  std::size_t rows = 0;
  std::size_t row_values = 0;  // values put into `row` so far (PutNull/PutInteger/PutText)
};

PacketBuilder::PacketBuilder(std::vector<FieldDef> fields)
    : fields_(std::move(fields)), impl_(std::make_unique<Impl>()) {
  // Names are checked before any byte is written. Each definition is then serialized and appended
  // as a repeated `fields` entry, so all definitions precede every row.
  CheckNames(fields_);
  wire::DataPacket header;
  FieldsToWire(fields_, header.mutable_fields());
  for (const wire::FieldDef& def : header.fields()) {
    impl_->Append(kFieldsTag, def.SerializeAsString());
  }
}
PacketBuilder::~PacketBuilder() = default;
PacketBuilder::PacketBuilder(PacketBuilder&&) noexcept = default;
PacketBuilder& PacketBuilder::operator=(PacketBuilder&&) noexcept = default;

std::size_t PacketBuilder::row_count() const {
  return impl_->rows;
}

void PacketBuilder::DropUnfinishedRow() {
  // `clear` keeps the buffer's capacity for the next row.
  impl_->row.clear();
  impl_->row_values = 0;
}

void PacketBuilder::AddRow(std::span<const Value> values) {
  // The whole row is checked before anything is written, so a refused row leaves no trace. Any row
  // half-built with the Put calls is discarded.
  CheckRowFits(values, fields_);
  DropUnfinishedRow();
  for (const Value& v : values)
    PutValue(impl_->row, impl_->value, v);
  impl_->Append(kRowsTag, impl_->row);
  ++impl_->rows;
}

// `fits_integer` and `fits_text` say which wire form the caller will write; PutNull passes
// neither, so any field accepts it. Integers fit Int32, Int64 and DateTime; text fits String and
// Blob. Every refusal drops the unfinished row, so the builder stays usable for the next one.
const FieldDef& PacketBuilder::NextField(bool fits_integer, bool fits_text) {
  if (impl_->row_values >= fields_.size()) {
    DropUnfinishedRow();
    throw DataSetError("A row has more than " + std::to_string(fields_.size()) + " values for " +
                       std::to_string(fields_.size()) + " fields");
  }
  const FieldDef& field = fields_[impl_->row_values];
  const bool integer = field.type == FieldType::Int32 || field.type == FieldType::Int64 ||
                       field.type == FieldType::DateTime;
  const bool text = field.type == FieldType::String || field.type == FieldType::Blob;
  if ((fits_integer && !integer) || (fits_text && !text)) {
    RefuseValue(field);
  }
  return field;
}

// Always throws, after discarding the unfinished row.
void PacketBuilder::RefuseValue(const FieldDef& field) {
  DropUnfinishedRow();
  throw DataSetError("The value for field '" + field.name + "' is not a valid " +
                     std::string(FieldTypeName(field.type)) + " value");
}

void PacketBuilder::PutNull() {
  NextField(false, false);
  // An empty Value message: the tag, then length 0.
  impl_->row.push_back(kValuesTag);
  impl_->row.push_back(0);
  ++impl_->row_values;
}

void PacketBuilder::PutInteger(std::int64_t value) {
  const FieldDef& field = NextField(true, false);
  // The wire carries 64 bits, so an Int32 field is range-checked here; 2147483648 is refused.
  if (field.type == FieldType::Int32 && (value < INT32_MIN || value > INT32_MAX)) {
    RefuseValue(field);
  }
  PutIntegerValue(impl_->row, value);
  ++impl_->row_values;
}

void PacketBuilder::PutText(std::string_view text) {
  const FieldDef& field = NextField(false, true);
  // Blob takes any bytes; only String requires valid UTF-8.
  if (field.type == FieldType::String && !IsValidUtf8(text)) {
    RefuseValue(field);
  }
  PutTextValue(impl_->row, text);
  ++impl_->row_values;
}

void PacketBuilder::EndRow() {
  const std::size_t values = impl_->row_values;
  // A row with too few values is discarded, not padded; in either outcome the row buffer ends
  // empty.
  if (values != fields_.size()) {
    DropUnfinishedRow();
    throw DataSetError("A row has " + std::to_string(values) + " values for " +
                       std::to_string(fields_.size()) + " fields");
  }
  impl_->Append(kRowsTag, impl_->row);
  DropUnfinishedRow();
  ++impl_->rows;
}

// Copies all chunks into one string and leaves the builder intact, so more rows may still be
// added.
std::string PacketBuilder::Encode() const {
  std::string bytes;
  bytes.reserve(impl_->Size());
  for (const auto& chunk : impl_->chunks) {
    bytes.append(chunk.begin(), chunk.end());
  }
  return bytes;
}

// Callable only on an rvalue builder. A single chunk is moved out without copying. Otherwise each
// chunk is freed right after it is copied, so the peak is the total plus one chunk, and
// kSpareWhenTaken extra capacity is left at the end.
std::vector<std::uint8_t> PacketBuilder::TakeBytes() && {
  auto& chunks = impl_->chunks;
  if (chunks.size() == 1) {
    return std::move(chunks.front());
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(impl_->Size() + kSpareWhenTaken);
  for (auto& chunk : chunks) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    std::vector<std::uint8_t>().swap(chunk);  // each chunk goes as soon as it is copied
  }
  chunks.clear();
  return bytes;
}

// Gives the same bytes as a builder fed these rows one by one; a bad name or row throws
// DataSetError.
std::string EncodePacket(const DataPacket& packet) {
  PacketBuilder builder(packet.fields);
  for (const auto& row : packet.rows)
    builder.AddRow(row);
  return builder.Encode();
}

std::string EncodeDelta(const Delta& delta) {
  CheckNames(delta.fields);
  wire::Delta w;
  FieldsToWire(delta.fields, w.mutable_fields());
  w.mutable_rows()->Reserve(static_cast<int>(delta.rows.size()));
  // Each row's value sets are checked against the fields, and only the sets its kind carries are
  // written.
  for (const DeltaRow& row : delta.rows) {
    wire::DeltaRow* out = w.add_rows();
    out->set_row_id(row.row_id);
    switch (row.kind) {
      case UpdateKind::Insert:
        out->set_kind(wire::UPDATE_KIND_INSERT);
        CheckRowFits(row.new_values, delta.fields);
        RowToWire(row.new_values, out->mutable_new_values());
        break;
      case UpdateKind::Modify:
        out->set_kind(wire::UPDATE_KIND_MODIFY);
        CheckRowFits(row.original, delta.fields);
        CheckRowFits(row.new_values, delta.fields);
        RowToWire(row.original, out->mutable_original());
        RowToWire(row.new_values, out->mutable_new_values());
        // Flags beyond the field count are ignored, and positions are written ascending, as
        // DecodeDelta requires.
        for (std::size_t i = 0; i < row.changed.size() && i < delta.fields.size(); ++i) {
          if (row.changed[i])
            out->add_changed(static_cast<std::uint32_t>(i));
        }
        break;
      case UpdateKind::Delete:
        out->set_kind(wire::UPDATE_KIND_DELETE);
        CheckRowFits(row.original, delta.fields);
        RowToWire(row.original, out->mutable_original());
        break;
    }
  }
  return w.SerializeAsString();
}

Delta DecodeDelta(std::string_view bytes, const DecodeLimits& limits) {
  google::protobuf::Arena arena;
  const auto* w = Parse<wire::Delta>(bytes, limits, &arena, "delta");
  Delta delta;
  delta.fields = FieldsFromWire(w->fields(), limits);
  CheckRowCount(w->rows_size(), limits);
  delta.rows.reserve(static_cast<std::size_t>(w->rows_size()));
  // Row ids must be unique within one delta; the first repeat throws.
  std::unordered_set<std::uint64_t> ids;
  for (int r = 0; r < w->rows_size(); ++r) {
    const wire::DeltaRow& in = w->rows(r);
    const Place place{"Delta row", static_cast<std::size_t>(r) + 1};
    DeltaRow row;
    row.row_id = in.row_id();
    if (!ids.insert(row.row_id).second) {
      throw PacketError(place.Text() + " repeats the row reference " + std::to_string(row.row_id));
    }
    const bool has_original = in.has_original();
    const bool has_new = in.has_new_values();
    switch (in.kind()) {
      case wire::UPDATE_KIND_INSERT:
        row.kind = UpdateKind::Insert;
        // The wire presence bits must match the kind exactly: an insert has only new values, a
        // deletion only the original, and only a change may list changed positions.
        if (has_original || !has_new || in.changed_size() != 0) {
          throw PacketError(place.Text() + ": an insert carries exactly the new values");
        }
        break;
      case wire::UPDATE_KIND_MODIFY:
        row.kind = UpdateKind::Modify;
        if (!has_original || !has_new) {
          throw PacketError(place.Text() + ": a change carries the original and the new values");
        }
        break;
      case wire::UPDATE_KIND_DELETE:
        row.kind = UpdateKind::Delete;
        if (!has_original || has_new || in.changed_size() != 0) {
          throw PacketError(place.Text() + ": a deletion carries exactly the original values");
        }
        break;
      default:
        throw PacketError(place.Text() + " has an unknown kind " + std::to_string(in.kind()));
    }
    if (has_original)
      row.original = RowFromWire(in.original(), delta.fields, limits, place);
    if (has_new)
      row.new_values = RowFromWire(in.new_values(), delta.fields, limits, place);
    if (row.kind == UpdateKind::Modify) {
      row.changed.assign(delta.fields.size(), false);
      // Starting at -1 lets position 0 through, and the strict comparison refuses repeats: [0,2]
      // passes, while [2,2] and [2,0] throw. A change listing no positions leaves every flag
      // false, so NewValue gives the original for every field.
      std::int64_t previous = -1;
      for (std::uint32_t position : in.changed()) {
        if (position >= delta.fields.size() || static_cast<std::int64_t>(position) <= previous) {
          throw PacketError(place.Text() +
                            " names the changed fields out of order or out of range");
        }
        previous = position;
        row.changed[position] = true;
      }
    }
    delta.rows.push_back(std::move(row));
  }
  return delta;
}

std::string EncodeReconcileAnswer(const ReconcileAnswer& answer) {
  // No checks are made here; DecodeReconcileAnswer enforces the limits on reading.
  wire::ReconcileAnswer w;
  for (const RefusedRow& r : answer.refused) {
    wire::RefusedRow* out = w.add_refused();
    out->set_row_id(r.row_id);
    out->set_reason(r.reason);
  }
  for (std::uint64_t id : answer.not_applied)
    w.add_not_applied(id);
  return w.SerializeAsString();
}

ReconcileAnswer DecodeReconcileAnswer(std::string_view bytes, const DecodeLimits& limits) {
  google::protobuf::Arena arena;
  const auto* w = Parse<wire::ReconcileAnswer>(bytes, limits, &arena, "reconcile answer");
  // Both lists are bounded by the row limit before anything is copied.
  CheckRowCount(w->refused_size(), limits);
  CheckRowCount(w->not_applied_size(), limits);
  ReconcileAnswer answer;
  answer.refused.reserve(static_cast<std::size_t>(w->refused_size()));
  for (const wire::RefusedRow& r : w->refused()) {
    // Reasons get the same length bound as a value and must be valid UTF-8.
    if (r.reason().size() > limits.max_value_bytes || !IsValidUtf8(r.reason())) {
      throw PacketError("The reconcile answer holds a reason that is too long or not UTF-8");
    }
    answer.refused.push_back({r.row_id(), r.reason()});
  }
  // Ids are copied as they come, with no check for repeats or for ids absent from the delta.
  answer.not_applied.assign(w->not_applied().begin(), w->not_applied().end());
  return answer;
}

// Parameters get the same name rules as fields, plus a check that each value fits its declared
// type. The first failure throws DataSetError and nothing is returned.
std::string EncodeParams(const std::vector<Param>& params) {
  wire::ParamList w;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    const std::string problem = NameProblem(p.name, DecodeLimits{}.max_name_bytes);
    if (!problem.empty())
      throw DataSetError("Parameter " + std::to_string(i + 1) + " has " + problem);
    for (std::size_t j = 0; j < i; ++j) {
      if (SameFieldName(params[j].name, p.name))
        throw DataSetError("The parameter name '" + p.name + "' occurs twice");
    }
    if (!ValueFitsType(p.value, p.type)) {
      throw DataSetError("The value of parameter '" + p.name + "' is not a valid " +
                         std::string(FieldTypeName(p.type)) + " value");
    }
    wire::Param* out = w.add_params();
    out->set_name(p.name);
    out->set_type(ToWire(p.type));
    ValueToWire(p.value, out->mutable_value());
  }
  return w.SerializeAsString();
}

std::vector<Param> DecodeParams(std::string_view bytes, const DecodeLimits& limits) {
  google::protobuf::Arena arena;
  const auto* w = Parse<wire::ParamList>(bytes, limits, &arena, "parameter list");
  // The count is bounded before any parameter is decoded.
  if (static_cast<std::size_t>(w->params_size()) > limits.max_params) {
    throw PacketError("The parameter list has more than " + std::to_string(limits.max_params) +
                      " parameters");
  }
  std::vector<Param> params;
  for (int i = 0; i < w->params_size(); ++i) {
    const wire::Param& in = w->params(i);
    Param p;
    p.name = CheckedName(in.name(), limits, "Parameter " + std::to_string(i + 1));
    p.type = FromWire(in.type(), "Parameter '" + p.name + "'");
    // A temporary field definition routes the value through the same conversion and checks as a
    // field value of that type.
    FieldDef def{p.name, p.type};
    p.value =
        ValueFromWire(in.value(), def, limits, Place{"Parameter", static_cast<std::size_t>(i) + 1});
    // Each name is compared with all earlier ones, so the cost grows with the square of the count,
    // bounded by max_params.
    for (const Param& earlier : params) {
      if (SameFieldName(earlier.name, p.name)) {
        throw PacketError("The parameter name '" + p.name + "' occurs twice");
      }
    }
    params.push_back(std::move(p));
  }
  return params;
}

}  // namespace tovra::dataset
