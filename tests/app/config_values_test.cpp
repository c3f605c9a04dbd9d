// korvane config's values: typed text and JSON read with the settings pages' rules, shown back,
// and the messages for what a field does not take. Tables of cases on the real field tables.

#include "app/korvane/config_values.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

const CameraField& Camera(const char* name) {
  const CameraField* field = FindField(CameraFields(), name);
  EXPECT_NE(field, nullptr) << name;
  return *field;
}

const ProgramField& Program(const char* name) {
  const ProgramField* field = FindField(ProgramFields(), name);
  EXPECT_NE(field, nullptr) << name;
  return *field;
}

// What set and show do with one typed value: the value shown afterwards (or the error), and the
// note on a value the page changes.
struct TextCase {
  const char* field;
  std::string text;
  std::string shown;  // empty: refused, and the field keeps what it had
  std::string said;   // the note, or a part of the error
};

template <class Record>
void ExpectTextCase(const RecordField<Record>& field, const TextCase& c) {
  SCOPED_TRACE(std::string(c.field) + "=" + c.text.substr(0, 40));
  Record record{};
  const std::string before = FieldText(field, record);
  std::string note;
  const Status status = SetFieldFromText(field, record, c.text, note);
  if (c.shown.empty()) {
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(c.said), std::string::npos) << status.message();
    EXPECT_EQ(FieldText(field, record), before);
    return;
  }
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(FieldText(field, record), c.shown);
  EXPECT_EQ(note, c.said);
}

TEST(ConfigValues, CameraTextGetsThePagesRules) {
  const TextCase cases[] = {
      // Flags in every spelling the pages' check boxes are written in.
      {"detection_fast", "on", "1", ""},
      {"detection_fast", "YES", "1", ""},
      {"detection_fast", "True", "1", ""},
      {"detection_fast", "off", "0", ""},
      {"detection_fast", "2", "", "bad value for detection_fast: \"2\"; it takes 0 or 1"},
      {"detection_fast", "", "", "bad value for detection_fast: \"\""},
      // Numbers: decimal with a sign, or hexadecimal; then the page's rule, which is told.
      {"capture_quality", "500", "500", ""},
      {"capture_quality", "+7", "7", ""},
      {"capture_quality", "0x10", "16", ""},
      {"capture_quality", "1.5", "",
       "bad value for capture_quality: \"1.5\"; it takes a whole number"},
      {"capture_quality", "12h", "", "it takes a whole number"},
      {"capture_quality", "0x", "", "it takes a whole number"},
      {"capture_quality", "99999999999999999999", "", "it takes a whole number"},
      {"preview_interval_s", "-15", "15",
       "preview_interval_s: -15 stored as 15 (a negative number is stored as its absolute value)"},
      {"preview_interval_s", "40000", "",
       "it takes a whole number from -32767 to 32767; a negative number is stored as its absolute "
       "value; the closest valid value is 32767"},
      {"difference_threshold", "250", "100",
       "difference_threshold: 250 stored as 100 (stored as its absolute value, at most 100)"},
      {"difference_threshold", "-30", "30",
       "difference_threshold: -30 stored as 30 (stored as its absolute value, at most 100)"},
      {"max_failed_fetches", "0", "1",
       "max_failed_fetches: 0 stored as 1 (values below 1 are stored as 1)"},
      {"consecutive_required", "-1", "", "the closest valid value is 0"},
      {"lost_after_s", "-5", "", "it takes a whole number from 0 to 31536000"},
      // Choices: only the listed values.
      {"test_format", "4", "4", ""},
      {"test_format", "9", "", "bad value for test_format: \"9\"; it takes one of "},
      // Colours: 0xBBGGRR, shown in capitals.
      {"overlay_text_colour", "0x0000ff", "0x0000FF", ""},
      {"overlay_text_colour", "255", "0x0000FF", ""},
      {"overlay_text_colour", "0x1000000", "", "it takes a colour from 0x000000 to 0xFFFFFF"},
      {"overlay_text_colour", "-1", "", "it takes a colour"},
      // Texts: anything up to the limit, shown quoted as JSON.
      {"camera_name", "Front door", "\"Front door\"", ""},
      {"camera_name", "say \"hi\"\n", "\"say \\\"hi\\\"\\n\"", ""},
      {"camera_name", std::string(kMaxTextLength, 'x'),
       "\"" + std::string(kMaxTextLength, 'x') + "\"", ""},
      {"camera_name", std::string(kMaxTextLength + 1, 'x'), "",
       "bad value for camera_name: 4097 bytes; texts are at most 4096 bytes"},
      // Fractions, with a point; a comma gets its dotted twin as the closest value.
      {"keep_days", "0.5", "0.5", ""},
      {"keep_days", "1e1", "10", ""},
      {"keep_days", "0,5", "", "the closest valid value is 0.5"},
      {"keep_days", "nan", "", "bad value for keep_days: \"nan\"; it takes a number from 0"},
      {"keep_days", "inf", "", "it takes a number from 0 to 36500"},
      {"keep_days", "40000", "", "the closest valid value is 36500"},
  };
  for (const TextCase& c : cases) ExpectTextCase(Camera(c.field), c);
}

TEST(ConfigValues, ProgramTextGetsThePagesRulesAndTheFieldsOwnChecks) {
  const TextCase cases[] = {
      {"combine_per_row", "0", "1",
       "combine_per_row: 0 stored as 1 (values below 1 are stored as 1)"},
      {"mask_transparency", "150", "100",
       "mask_transparency: 150 stored as 100 (stored within 0 to 100)"},
      {"mask_transparency", "-5", "0",
       "mask_transparency: -5 stored as 0 (stored within 0 to 100)"},
      {"mask_colour", "0xFF0000", "0xFF0000", ""},
      {"codec_options", std::string(88, 'A'), std::string(88, 'a'), ""},
      {"codec_options", std::string(86, 'a'), "", "it takes 88 hexadecimal digits (44 bytes)"},
      {"codec_options", std::string(87, 'a') + "g", "", "it takes 88 hexadecimal digits"},
      {"webhook_url", "https://hook.test/in", "\"https://hook.test/in\"", ""},
      {"webhook_url", "ftp://hook.test/in", "", "webhook_url: "},
      {"events_keep_days", "0", "", "it takes a whole number from 1 to 36500"},
  };
  for (const TextCase& c : cases) ExpectTextCase(Program(c.field), c);
}

// JSON takes each kind in its own JSON type; text that is not UTF-8 comes as {"hex": ...}.
TEST(ConfigValues, JsonValuesOfTheirOwnTypeOnly) {
  const struct {
    const char* field;
    const char* json;
    std::string shown;  // empty: refused
    std::string said;
  } cases[] = {
      {"detection_fast", "true", "1", ""},
      {"detection_fast", "0", "0", ""},
      {"detection_fast", "\"1\"", "", "bad value for detection_fast"},
      {"detection_fast", "null", "", "it takes 0 or 1"},
      {"capture_quality", "75", "75", ""},
      {"capture_quality", "7.5", "", "it takes a whole number"},
      {"capture_quality", "\"75\"", "", "it takes a whole number"},
      {"difference_threshold", "-30", "30", "difference_threshold: -30 stored as 30"},
      {"test_format", "9", "", "it takes one of "},
      {"overlay_text_colour", "255", "0x0000FF", ""},
      {"camera_name", "\"Hof\"", "\"Hof\"", ""},
      {"camera_name", "{\"hex\": \"486f66\"}", "\"Hof\"", ""},
      {"camera_name", "{\"hex\": \"48g\"}", "", "bad value for camera_name"},
      {"camera_name", "{\"hex\": \"48\", \"more\": 1}", "", "it takes any text"},
      {"camera_name", "5", "", "it takes any text"},
      {"keep_days", "0.25", "0.25", ""},
      {"keep_days", "3", "3", ""},
      {"keep_days", "\"3\"", "", "it takes a number from 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.json);
    StoredCamera record{};
    const CameraField& field = Camera(c.field);
    const std::string before = FieldText(field, record);
    std::string note;
    const Status status = SetFieldFromJson(field, record, nlohmann::json::parse(c.json), note);
    if (c.shown.empty()) {
      ASSERT_FALSE(status.ok());
      EXPECT_NE(status.message().find(c.said), std::string::npos) << status.message();
      EXPECT_EQ(FieldText(field, record), before);
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(FieldText(field, record), c.shown);
    EXPECT_EQ(note.rfind(c.said, 0), 0u) << note;
  }
  // A JSON text over the limit is refused by its length, before it is shown anywhere.
  StoredCamera record{};
  std::string note;
  const Status long_text =
      SetFieldFromJson(Camera("camera_name"), record, nlohmann::json(std::string(5000, 'x')), note);
  EXPECT_EQ(long_text.message(),
            "bad value for camera_name: 5000 bytes; texts are at most 4096 bytes");
}

// What export writes, import reads back unchanged: every field of both records, with values
// that are not the defaults, 8-bit text among them.
TEST(ConfigValues, EveryFieldsJsonReadsBackAsTheSameValue) {
  const auto round_trip = [](const auto& fields, auto& record, auto& again) {
    for (const auto& field : fields) {
      SCOPED_TRACE(field.name);
      std::string note;
      const std::string text = FieldText(field, record);
      ASSERT_TRUE(SetFieldFromJson(field, again, FieldJson(field, record), note).ok());
      EXPECT_EQ(FieldText(field, again), text);
    }
  };
  StoredCamera camera{}, camera_again{};
  camera.settings.camera_name = "Gar\xE7on";  // Latin-1, not UTF-8
  camera.settings.preview_interval_s = 7;
  camera.settings.overlay_text_colour = 0x123456;
  camera.settings.keep_days = 0.75;
  round_trip(CameraFields(), camera, camera_again);
  ProgramSettings program{}, program_again{};
  program.codec_options.fill(0xA5);
  program.mask_transparency = 33;
  round_trip(ProgramFields(), program, program_again);
}

TEST(ConfigValues, MistypedNamesGetTheClosestAndTheOtherRecordsHint) {
  EXPECT_EQ(ClosestNames("difference_treshold",
                         {"detection_fast", "difference_threshold", "difference_colour"}, 1),
            std::vector<std::string>{"difference_threshold"});
  // A part of a name counts before the distance.
  EXPECT_EQ(ClosestNames("colour", {"color", "overlay_text_colour"}, 1),
            std::vector<std::string>{"overlay_text_colour"});
  EXPECT_TRUE(ClosestNames(std::string(kMaxFieldNameLength + 1, 'a'), {"a"}).empty());

  EXPECT_NE(
      UnknownCameraField("webhook_url").find("webhook_url is a program setting (set --program)"),
      std::string::npos);
  EXPECT_NE(UnknownProgramField("camera_name").find("camera_name is a camera field (set N)"),
            std::string::npos);
  EXPECT_NE(UnknownCameraField("detection_intervall").find("closest: detection_interval_s"),
            std::string::npos)
      << UnknownCameraField("detection_intervall");
  EXPECT_NE(UnknownCameraField(std::string(100, 'x')).find("field names are at most 64 characters"),
            std::string::npos);
  // Long values are cut in messages, with their length.
  EXPECT_EQ(Shortened(std::string(70, 'y')), std::string(64, 'y') + "... (70 bytes)");
}

}  // namespace
}  // namespace korvane
