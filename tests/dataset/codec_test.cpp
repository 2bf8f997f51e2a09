/*
 * Checks the codecs that turn data packets, deltas, reconcile answers and parameter lists into
 * protobuf bytes and back. Round trips compare the decoded structures with the originals, and
 * parsing with the generated wire classes checks the layout that other readers see. PacketBuilder
 * is tested both row by row and value by value, including which rows it refuses. Malformed input
 * is made by encoding a valid message, parsing it into its wire class, changing one thing and
 * serializing it again; decoding must then throw PacketError whose text holds an expected
 * fragment. The encoders apply the same name rules, throwing DataSetError instead.
 */
#include <gtest/gtest.h>

#include <functional>

#include "dataset.pb.h"
#include "dataset/packet.h"
#include "dataset/value_text.h"
#include "test_tables.h"

namespace tovra::dataset {
namespace {

using testing::Def;
using testing::I;
using testing::S;

// One field per type. PICTURE passes 0 flags explicitly, while NAME takes Def's default flags,
// which the wire check below expects to be IN_UPDATE and IN_WHERE.
std::vector<FieldDef> AllTypes() {
  std::vector<FieldDef> fields = {Def("ID", FieldType::Int32, 0, kInKey | kInUpdate | kInWhere),
                                  Def("BIG", FieldType::Int64),
                                  Def("NAME", FieldType::String, 40),
                                  Def("ACTIVE", FieldType::Boolean),
                                  Def("RATE", FieldType::Float),
                                  Def("CREATED", FieldType::DateTime),
                                  Def("PICTURE", FieldType::Blob, 0, 0)};
  // Set after Def so the round trip also carries the required and read-only markers; NAME's
  // REQUIRED wire flag below comes from this line.
  fields[2].required = true;
  fields[1].read_only = true;
  return fields;
}

TEST(PacketCodec, RoundTripKeepsFieldsValuesAndNulls) {
  DataPacket packet;
  packet.fields = AllTypes();
  // Row 0 holds the extremes: INT32_MIN, INT64_MAX, non-ASCII text and a three-byte blob with an
  // embedded NUL, whose length is given explicitly so the NUL does not end the string. Row 1 is
  // null everywhere except ID and an empty NAME.
  packet.rows = {
      {I(INT32_MIN), I(INT64_MAX), S("Ärger ☃"), Value{true}, Value{-0.25},
       I(MakeDateTime(2026, 12, 11, 13, 30)), S(std::string("\0\xff\x01", 3))},
      {I(2), Value{}, S(""), Value{}, Value{}, Value{}, Value{}},
  };
  // Fields and rows must compare equal with ==, so every flag, size and value, nulls included, has
  // to survive.
  const DataPacket back = DecodePacket(EncodePacket(packet));
  EXPECT_EQ(back.fields, packet.fields);
  EXPECT_EQ(back.rows, packet.rows);
  // The empty string and null stay apart.
  EXPECT_FALSE(IsNull(back.rows[1][2]));
  EXPECT_TRUE(IsNull(back.rows[1][1]));

  // Other readers of the schema see the same packet.
  wire::DataPacket w;
  // Parsing with the generated class checks the bytes themselves; a mistake made the same way in
  // EncodePacket and DecodePacket would pass the round trip above but not this.
  ASSERT_TRUE(w.ParseFromString(EncodePacket(packet)));
  ASSERT_EQ(w.fields_size(), 7);
  EXPECT_EQ(w.fields(2).name(), "NAME");
  // The required marker and the update and where flags map one to one onto wire flag bits.
  EXPECT_EQ(w.fields(2).flags(), unsigned(wire::FIELD_FLAG_REQUIRED | wire::FIELD_FLAG_IN_UPDATE |
                                          wire::FIELD_FLAG_IN_WHERE));
  ASSERT_EQ(w.rows_size(), 2);
  EXPECT_EQ(w.rows(0).values(0).int_value(), INT32_MIN);
  // -0.25 is exact in binary floating point, so comparing it exactly is sound.
  EXPECT_EQ(w.rows(0).values(4).float_value(), -0.25);
  EXPECT_EQ(w.rows(0).values(6).bytes_value(), std::string("\0\xff\x01", 3));
  // A null leaves the oneof unset, while the empty string checked next is a set bytes_value of
  // length zero; text and blobs both travel as bytes_value.
  EXPECT_EQ(w.rows(1).values(1).kind_case(), wire::Value::KIND_NOT_SET);
  EXPECT_EQ(w.rows(1).values(2).kind_case(), wire::Value::kBytesValue);
}

// Each refused AddRow throws DataSetError and adds nothing, so after four refusals and one
// accepted row, row_count is 1.
TEST(PacketCodec, BuilderRefusesRowsThatDoNotFitTheFields) {
  PacketBuilder builder({Def("ID", FieldType::Int32), Def("NAME", FieldType::String)});
  EXPECT_THROW(builder.AddRow({I(1)}), DataSetError);
  EXPECT_THROW(builder.AddRow({S("1"), S("x")}), DataSetError);
  // 2^40 is a valid int64 but outside the Int32 range of ID.
  EXPECT_THROW(builder.AddRow({I(int64_t{1} << 40), S("x")}), DataSetError);
  EXPECT_THROW(builder.AddRow({I(1), S("\xc3")}), DataSetError);  // cut UTF-8
  builder.AddRow({I(1), Value{}});
  EXPECT_EQ(builder.row_count(), 1u);
}

// Rows put value by value are the same bytes as rows added whole; a row with a value that
// does not suit its field, or with too few or too many values, is dropped and leaves the
// rows before and after it intact.
TEST(PacketCodec, RowsPutValueByValueAreTheRowsAddedWhole) {
  const std::vector<FieldDef> fields = {Def("ID", FieldType::Int32), Def("BIG", FieldType::Int64),
                                        Def("NAME", FieldType::String, 40),
                                        Def("PICTURE", FieldType::Blob, 0, 0)};
  // The last row has texts of 300 and 70000 bytes, whose protobuf length prefixes take two and
  // three bytes, so multi-byte prefixes are compared as well.
  const std::vector<std::vector<Value>> rows = {
      {I(INT32_MIN), I(INT64_MIN), S("Ärger ☃"), S(std::string("\0\xff", 2))},
      {I(INT32_MAX), I(INT64_MAX), S(""), Value{}},
      {Value{}, Value{}, Value{}, Value{}},
      {I(0), I(-1), S(std::string(300, 'x')), S(std::string(70000, 'y'))},
  };
  // Both builders get the same rows, and the bytes they encode must match exactly.
  PacketBuilder whole(fields);
  PacketBuilder by_value(fields);
  // Dispatches on the variant alternative: int64 goes to PutInteger, string (text or blob) to
  // PutText, anything else to PutNull. The rows here hold only integers, strings and nulls.
  const auto put = [&by_value](const std::vector<Value>& row) {
    for (const Value& value : row) {
      if (const auto* number = std::get_if<std::int64_t>(&value)) {
        by_value.PutInteger(*number);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        by_value.PutText(*text);
      } else {
        by_value.PutNull();
      }
    }
    // The "too few values" case puts three values that each fit their field, so its error can only
    // come from EndRow.
    by_value.EndRow();
  };
  const struct {
    const char* what;
    std::vector<Value> row;
  } refused[] = {
      {"Int32 out of range", {I(int64_t{1} << 40), I(1), S("x"), S("x")}},
      {"text in an integer field", {S("1"), I(1), S("x"), S("x")}},
      {"an integer in a text field", {I(1), I(1), I(5), S("x")}},
      {"cut UTF-8 in the last field but one", {I(1), I(1), S("\xc3"), S("x")}},
      {"too few values", {I(1), I(1), S("x")}},
      {"too many values", {I(1), I(1), S("x"), S("x"), Value{}}},
  };
  // After each good row one refused row is tried (i % 6 picks the first four cases), then all six
  // after the loop. A refused row that left values behind would shift the next good row and change
  // the encoding.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    whole.AddRow(rows[i]);
    put(rows[i]);
    const auto& bad = refused[i % std::size(refused)];
    // In the UTF-8 case two good values are put before the bad one, so the builder has to discard
    // those too for the encodings to match.
    EXPECT_THROW(put(bad.row), DataSetError) << bad.what;
  }
  for (const auto& bad : refused) {
    EXPECT_THROW(put(bad.row), DataSetError) << bad.what;
  }
  // Only accepted rows count: 4 here, despite ten refused attempts.
  EXPECT_EQ(by_value.row_count(), rows.size());
  EXPECT_EQ(by_value.Encode(), whole.Encode());
  // TakeBytes is called on an rvalue and hands over the encoded bytes; decoding them must give
  // back the original rows.
  const std::vector<std::uint8_t> taken = std::move(by_value).TakeBytes();
  EXPECT_EQ(DecodePacket(std::string(taken.begin(), taken.end())).rows, rows);
}

// DeltaRow is aggregate-initialized as row id, kind, original values, new values and per-field
// changed flags. An insert has only new values, and a delete has only original ones.
TEST(DeltaCodec, RoundTripOfEveryKind) {
  Delta delta;
  delta.fields = {Def("ID", FieldType::Int32, 0, kInKey | kInWhere), Def("BEZ", FieldType::String)};
  DeltaRow insert{7, UpdateKind::Insert, {}, {I(5), S("new")}, {}};
  DeltaRow modify{8, UpdateKind::Modify, {I(1), S("old")}, {I(1), S("changed")}, {false, true}};
  DeltaRow remove{9, UpdateKind::Delete, {I(2), Value{}}, {}, {}};
  delta.rows = {insert, modify, remove};

  const Delta back = DecodeDelta(EncodeDelta(delta));
  EXPECT_EQ(back.fields, delta.fields);
  ASSERT_EQ(back.rows.size(), 3u);
  EXPECT_EQ(back.rows[0].kind, UpdateKind::Insert);
  EXPECT_EQ(back.rows[0].new_values, insert.new_values);
  EXPECT_EQ(back.rows[1].kind, UpdateKind::Modify);
  EXPECT_EQ(back.rows[1].original, modify.original);
  EXPECT_EQ(back.rows[1].changed, modify.changed);
  // Field 0 is not marked changed but holds 1 in both the original and the new values, so this
  // check holds whichever of them NewValue reads for an unchanged field.
  EXPECT_EQ(back.rows[1].NewValue(0), I(1));
  EXPECT_EQ(back.rows[1].NewValue(1), S("changed"));
  EXPECT_EQ(back.rows[2].kind, UpdateKind::Delete);
  EXPECT_EQ(back.rows[2].original, remove.original);
  EXPECT_EQ(back.rows[2].row_id, 9u);
}

TEST(ReconcileCodec, RoundTripOfAnswerAndParams) {
  // One refused entry pairs the number 4 with a reason text; 5 and 6 are listed as not applied.
  ReconcileAnswer answer{{{4, "duplicate key value violates unique constraint"}}, {5, 6}};
  const ReconcileAnswer back = DecodeReconcileAnswer(EncodeReconcileAnswer(answer));
  EXPECT_EQ(back.refused, answer.refused);
  EXPECT_EQ(back.not_applied, answer.not_applied);

  // A null parameter value must come back as null.
  std::vector<Param> params = {{"AROLE", FieldType::Int32, I(0)},
                               {"NAME", FieldType::String, Value{}}};
  EXPECT_EQ(DecodeParams(EncodeParams(params)), params);
}

// Bytes a hostile or broken peer could send, each made from a valid message by one change.
struct Malformed {
  const char* what;
  std::function<std::string()> bytes;
  const char* message_part;
};

// Encodes a valid packet with fields ID and NAME and one row {1, "a"}, parses it into
// wire::DataPacket for change to alter, and serializes it again. The generated class does not
// apply the codec's rules, so the result is valid protobuf that breaks only the rule the change
// touches.
std::string ValidPacketWith(const std::function<void(wire::DataPacket&)>& change) {
  DataPacket packet;
  packet.fields = {Def("ID", FieldType::Int32), Def("NAME", FieldType::String)};
  packet.rows = {{I(1), S("a")}};
  wire::DataPacket w;
  w.ParseFromString(EncodePacket(packet));
  change(w);
  return w.SerializeAsString();
}

// Does the same for a delta with one Int32 field and one Modify row from 1 to 2, its field marked
// changed.
std::string ValidDeltaWith(const std::function<void(wire::Delta&)>& change) {
  Delta delta;
  delta.fields = {Def("ID", FieldType::Int32)};
  delta.rows = {{1, UpdateKind::Modify, {I(1)}, {I(2)}, {true}}};
  wire::Delta w;
  w.ParseFromString(EncodeDelta(delta));
  change(w);
  return w.SerializeAsString();
}

TEST(PacketCodec, MalformedPacketsGiveAClearError) {
  // The fragments show how errors number fields: index 0 is "Field 1" and index 1 is "Field 2".
  // The names "ID" and "id" count as twins, so names are compared without regard to case. The
  // truncated case keeps only the first 9 bytes of a valid encoding.
  const std::vector<Malformed> cases = {
      {"garbage", [] { return std::string("\xff\xff\xff\xff\x0f", 5); }, "malformed"},
      {"truncated", [] { return ValidPacketWith([](auto&) {}).substr(0, 9); }, "malformed"},
      {"short row",
       [] {
         return ValidPacketWith([](auto& w) { w.mutable_rows(0)->mutable_values()->RemoveLast(); });
       },
       "1 values for 2 fields"},
      {"text in an integer field",
       [] {
         return ValidPacketWith(
             [](auto& w) { w.mutable_rows(0)->mutable_values(0)->set_bytes_value("1"); });
       },
       "field 'ID'"},
      {"integer beyond 32 bits",
       [] {
         return ValidPacketWith([](auto& w) {
           // 2^33 fits the wire's int_value but not the Int32 field ID.
           w.mutable_rows(0)->mutable_values(0)->set_int_value(int64_t{1} << 33);
         });
       },
       "field 'ID'"},
      {"broken UTF-8",
       [] {
         return ValidPacketWith([](auto& w) {
           w.mutable_rows(0)->mutable_values(1)->set_bytes_value("\xed\xa0\x80");
         });
       },
       "not UTF-8"},
      {"twin field names",
       [] { return ValidPacketWith([](auto& w) { w.mutable_fields(1)->set_name("id"); }); },
       "occurs twice"},
      {"unknown type",
       [] {
         return ValidPacketWith(
             [](auto& w) { w.mutable_fields(1)->set_type(wire::FieldType(99)); });
       },
       "unknown field type"},
      {"empty name",
       [] { return ValidPacketWith([](auto& w) { w.mutable_fields(0)->set_name(""); }); },
       "Field 1 has an empty name"},
      // Names the dataset could not address in a list of names or in a filter.
      {"name with ';'",
       [] { return ValidPacketWith([](auto& w) { w.mutable_fields(1)->set_name(";"); }); },
       "Field 2 has the name ';', which holds one of the characters"},
      {"name with ']'",
       [] { return ValidPacketWith([](auto& w) { w.mutable_fields(1)->set_name("A]B"); }); },
       "'A]B', which holds one of the characters"},
      {"blank name",
       [] { return ValidPacketWith([](auto& w) { w.mutable_fields(1)->set_name("   "); }); },
       "nothing but spaces"},
      {"name with a leading space",
       [] { return ValidPacketWith([](auto& w) { w.mutable_fields(1)->set_name(" NAME"); }); },
       "begins or ends with a space"},
      {"name with a line feed",
       [] { return ValidPacketWith([](auto& w) { w.mutable_fields(1)->set_name("NA\nME"); }); },
       "control character"},
  };
  // An exception other than PacketError escapes the try and fails the test; a normal return
  // records "accepted".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      DecodePacket(c.bytes());
      ADD_FAILURE() << "accepted";
    } catch (const PacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

// What the decoders let through, a dataset can address: alone, in a list, in a filter.
TEST(PacketCodec, EveryAcceptedNameAddressesItsField) {
  // The names hold an inner space, a non-ASCII letter and a '$'. All of them decode, and each must
  // then work through FieldByName, an index list and a filter.
  DataPacket packet;
  packet.fields = {Def("FIRST NAME", FieldType::String), Def("Straße", FieldType::String),
                   Def("A1$", FieldType::Int32)};
  packet.rows = {{S("b"), S("x"), I(1)}, {S("a"), S("y"), I(2)}};
  ClientDataSet ds;
  ds.LoadFromPacket(DecodePacket(EncodePacket(packet)));
  EXPECT_EQ(ds.FieldByName("first name").Index(), 0);
  // Spaces around a list entry are ignored, and case is folded at least for ASCII letters, so
  // "STRAßE" names "Straße". Sorting by FIRST NAME puts the row with "a" first.
  ds.SetIndexFieldNames(" first name ;STRAßE;a1$");
  ds.First();
  EXPECT_EQ(ds.Fields(0).AsString(), "a");
  // Brackets quote a name that has a space, while a1$ works unquoted. Only the first delivered row
  // holds "b", "x" and 1, so one record remains.
  ds.SetFilter("[First Name] = 'b' and [straße] = 'x' and a1$ = 1");
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(PacketCodec, EncodersRefuseNamesTheDecodersWouldRefuse) {
  // The PacketBuilder constructor checks the names and throws DataSetError for a ';' and for names
  // that differ only in case.
  EXPECT_THROW(PacketBuilder({Def("A;B", FieldType::Int32)}), DataSetError);
  EXPECT_THROW(PacketBuilder({Def("ID", FieldType::Int32), Def("id", FieldType::Int32)}),
               DataSetError);
  Delta delta;
  delta.fields = {Def(" ", FieldType::Int32)};
  EXPECT_THROW(EncodeDelta(delta), DataSetError);
  // Params follow the same rules: brackets and case-insensitive twins are refused.
  EXPECT_THROW(EncodeParams({{"[X]", FieldType::Int32, I(1)}}), DataSetError);
  EXPECT_THROW(EncodeParams({{"X", FieldType::Int32, I(1)}, {"x", FieldType::Int32, I(2)}}),
               DataSetError);
  EXPECT_NO_THROW(PacketBuilder({Def("FIRST NAME", FieldType::Int32)}));
}

TEST(PacketCodec, LimitsAreCheckedBeforeTheRowsAreBuilt) {
  DataPacket packet;
  packet.fields = {Def("ID", FieldType::Int32)};
  for (int i = 0; i < 100; ++i)
    packet.rows.push_back({I(i)});
  const std::string bytes = EncodePacket(packet);

  DecodeLimits small_bytes;
  // Each limit sits exactly one below what the packet needs: one byte fewer, 99 rows for 100, and
  // no field for one.
  small_bytes.max_bytes = bytes.size() - 1;
  EXPECT_THROW(DecodePacket(bytes, small_bytes), PacketError);
  DecodeLimits few_rows;
  few_rows.max_rows = 99;
  EXPECT_THROW(DecodePacket(bytes, few_rows), PacketError);
  DecodeLimits no_fields;
  no_fields.max_fields = 0;
  EXPECT_THROW(DecodePacket(bytes, no_fields), PacketError);
  EXPECT_EQ(DecodePacket(bytes).rows.size(), 100u);
}

TEST(DeltaCodec, MalformedDeltasGiveAClearError) {
  // The cases are a Modify row without its original values, a row turned into an insert while
  // still carrying original values, kind 7 outside wire::UpdateKind, a changed entry 5 in a delta
  // with a single field, and a second row copied from the first with the same row id.
  const std::vector<Malformed> cases = {
      {"change without original",
       [] { return ValidDeltaWith([](auto& w) { w.mutable_rows(0)->clear_original(); }); },
       "original and the new values"},
      {"insert with original",
       [] {
         return ValidDeltaWith(
             [](auto& w) { w.mutable_rows(0)->set_kind(wire::UPDATE_KIND_INSERT); });
       },
       "insert carries"},
      {"unknown kind",
       [] {
         return ValidDeltaWith([](auto& w) { w.mutable_rows(0)->set_kind(wire::UpdateKind(7)); });
       },
       "unknown kind"},
      {"changed field out of range",
       [] { return ValidDeltaWith([](auto& w) { w.mutable_rows(0)->add_changed(5); }); },
       "out of range"},
      {"repeated row reference",
       [] { return ValidDeltaWith([](auto& w) { *w.add_rows() = w.rows(0); }); },
       "repeats the row reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      DecodeDelta(c.bytes());
      ADD_FAILURE() << "accepted";
    } catch (const PacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  // A refused entry whose reason is the single byte 0xff, which cannot be UTF-8 text; reconcile
  // answers fail with PacketError too.
  wire::ReconcileAnswer answer;
  answer.add_refused()->set_reason("\xff");
  EXPECT_THROW(DecodeReconcileAnswer(answer.SerializeAsString()), PacketError);
}

}  // namespace
}  // namespace tovra::dataset
