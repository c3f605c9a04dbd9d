/*
 * Tests the reading and writing of the two settings files, cameras.dat and korvan.cfg, against
 * byte layouts written out here rather than taken from the code under test. CameraLayout lists the
 * 200 values of a camera record in file order. SetDistinct fills a camera from that table, the
 * private Decoder reads saved bytes back by it, and the layout tests compare the two field by
 * field. Most cameras tests pair a saving TestProgram a with a loading TestProgram b in one
 * temporary folder, so files such as masks saved by one are found by the other. The korvan.cfg
 * tests build the expected 248 bytes with Le, and the later tests cover the field-name tables,
 * truncated or hostile input, failing saves and files that exist but cannot be read.
 */
#include "core/settings_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/application.h"
#include "core/record_fields.h"
#include "tests/support/fakes.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::FakeWindowHost;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestProgram;
using testing::WriteFileBytes;

// Screen size passed to ReadCameras by most tests, large enough that the windows these tests store
// stay where they are; the clamping test passes 1024 by 768 instead.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// ---------------------------------------------------------------------------------------------
// The cameras.dat record as documented, written down independently of the code under test.

enum class Kind { kStr, kI32, kI16, kFlag, kReserved32, kReserved16, kWindow, kCaption };

using Member =
    std::variant<std::monostate, std::string CameraSettings::*, int32_t CameraSettings::*,
                 uint32_t CameraSettings::*, int16_t CameraSettings::*, bool CameraSettings::*,
                 PictureFormat CameraSettings::*, CaptureFormat CameraSettings::*,
                 ReferenceMode CameraSettings::*, NameMode CameraSettings::*,
                 ExecuteMode CameraSettings::*, ProtocolMode CameraSettings::*,
                 RecordMode CameraSettings::*>;

// One value of the cameras.dat record: its 1-based number in the file, how it is encoded, and the
// CameraSettings member it loads into. Window parts and the caption have no member (monostate)
// because they belong to the window host. Reserved values have none because they are only skipped
// over.
struct Field {
  int number;
  Kind kind;
  Member member;
  int window_index = 0;  // kWindow: 0 x, 1 y, 2 width, 3 height
};

// The F overloads pick the encoding from the member's type, so the table below names only numbers
// and members: strings are length-prefixed text, 16-bit members take two bytes, bools are
// four-byte flags and all other integers take four bytes.
Field F(int n, std::string CameraSettings::*m) { return {n, Kind::kStr, m}; }
Field F(int n, int32_t CameraSettings::*m) { return {n, Kind::kI32, m}; }
// Unsigned 32-bit members share the four-byte encoding of signed ones; the Decoder reads them back
// as signed, so a value at or above 0x80000000 would come back negative.
Field F(int n, uint32_t CameraSettings::*m) { return {n, Kind::kI32, m}; }
// Enum mode members are stored as four-byte integers; the constraint limits this template to enum
// members.
template <class Mode>
requires std::is_enum_v<Mode> Field F(int n, Mode CameraSettings::*m) { return {n, Kind::kI32, m}; }
Field F(int n, int16_t CameraSettings::*m) { return {n, Kind::kI16, m}; }
Field F(int n, bool CameraSettings::*m) { return {n, Kind::kFlag, m}; }
// Reserved values carry no member; the 32-bit and 16-bit kinds differ only in how many bytes are
// skipped.
Field Reserved32(int n) { return {n, Kind::kReserved32, {}}; }
Field Reserved16(int n) { return {n, Kind::kReserved16, {}}; }
// index selects x, y, width or height as in Field::window_index; the value lives in the camera's
// window host, not in CameraSettings.
Field Window(int n, int index) { return {n, Kind::kWindow, {}, index}; }
// The caption is counted with the flags by FlagCount and by the bit-pattern tests, though it lives
// in the window host.
Field Caption(int n) { return {n, Kind::kCaption, {}}; }

// Builds the table on the first call and returns the same static vector afterwards. Every test
// walks it in order, so position i must hold field number i + 1, which the first test asserts.
const std::vector<Field>& CameraLayout() {
  using C = CameraSettings;
  static const std::vector<Field> layout = [] {
    // Fields 1 to 176 in file order; field 7 is the only reserved value among them.
    std::vector<Field> f = {F(1, &C::camera_url),
                            F(2, &C::picture_name),
                            F(3, &C::camera_name),
                            F(4, &C::use_camera_name),
                            F(5, &C::display_format),
                            F(6, &C::test_format),
                            Reserved32(7),
                            F(8, &C::pixel_threshold_24),
                            F(9, &C::pixel_threshold_8),
                            F(10, &C::pixel_threshold_4),
                            F(11, &C::difference_threshold),
                            F(12, &C::overlay_text_position),
                            F(13, &C::overlay_time_position),
                            F(14, &C::overlay_time_format),
                            F(15, &C::overlay_date_position),
                            F(16, &C::overlay_date_format),
                            F(17, &C::overlay_text_colour),
                            F(18, &C::overlay_back_colour),
                            F(19, &C::overlay_transparent),
                            F(20, &C::overlay_show_text),
                            F(21, &C::overlay_show_time),
                            F(22, &C::overlay_show_date),
                            F(23, &C::overlay_in_window),
                            F(24, &C::overlay_in_capture),
                            F(25, &C::overlay_user_text),
                            F(26, &C::preview_interval_s),
                            F(27, &C::fetch_at_start),
                            F(28, &C::stop_preview_on_failures),
                            F(29, &C::max_failed_fetches),
                            F(30, &C::detection_interval_s),
                            F(31, &C::detection_fast),
                            F(32, &C::own_window_size),
                            F(33, &C::window_width),
                            F(34, &C::window_height),
                            F(35, &C::consecutive_required),
                            F(36, &C::detection_active),
                            F(37, &C::preview_active),
                            F(38, &C::never_show_window),
                            Window(39, 0),
                            Window(40, 1),
                            Window(41, 2),
                            Window(42, 3),
                            Caption(43),
                            F(44, &C::reference_mode),
                            F(45, &C::mask_file),
                            F(46, &C::difference_colour),
                            F(47, &C::difference_no_flicker),
                            F(48, &C::show_difference),
                            F(49, &C::capture_format),
                            F(50, &C::capture_quality),
                            F(51, &C::capture_folder),
                            F(52, &C::capture_name_mode),
                            F(53, &C::capture_add_time),
                            F(54, &C::capture_add_date),
                            F(55, &C::capture_user_text),
                            F(56, &C::video_folder),
                            F(57, &C::video_name_mode),
                            F(58, &C::video_add_time),
                            F(59, &C::video_add_date),
                            F(60, &C::video_user_text),
                            F(61, &C::video_fps),
                            F(62, &C::video_frame_repeat),
                            F(63, &C::ftp_host),
                            F(64, &C::ftp_user),
                            F(65, &C::ftp_password),
                            F(66, &C::ftp_port),
                            F(67, &C::ftp_passive),
                            F(68, &C::ftp_directory),
                            F(69, &C::ftp_send_files),
                            F(70, &C::ftp_send_list_file),
                            F(71, &C::ftp_send_detection_picture),
                            F(72, &C::ftp_send_capture),
                            F(73, &C::ftp_delete_after_sending),
                            F(74, &C::ftp_temp_name_upload),
                            F(75, &C::action_email),
                            F(76, &C::action_ftp),
                            F(77, &C::action_execute),
                            F(78, &C::action_protocol),
                            F(79, &C::action_sound),
                            F(80, &C::action_picture),
                            F(81, &C::action_record),
                            F(82, &C::action_other),
                            F(83, &C::email_address_file),
                            F(84, &C::smtp_host),
                            F(85, &C::email_sender),
                            F(86, &C::email_subject),
                            F(87, &C::email_body),
                            F(88, &C::email_attach_files),
                            F(89, &C::email_attach_list_file),
                            F(90, &C::email_attach_detection_picture),
                            F(91, &C::email_attach_capture),
                            F(92, &C::email_delete_after_sending),
                            F(93, &C::execute_program),
                            F(94, &C::execute_parameters),
                            F(95, &C::execute_mode),
                            F(96, &C::other_foreground),
                            F(97, &C::other_fullscreen),
                            F(98, &C::picture_folder),
                            F(99, &C::picture_name_mode),
                            F(100, &C::picture_add_time),
                            F(101, &C::picture_add_date),
                            F(102, &C::picture_add_number),
                            F(103, &C::picture_user_text),
                            F(104, &C::picture_reset_number),
                            F(105, &C::picture_limit_number),
                            F(106, &C::picture_max_number),
                            F(107, &C::picture_number),
                            F(108, &C::picture_space_guard),
                            F(109, &C::picture_min_free_kb),
                            F(110, &C::picture_capture_always),
                            F(111, &C::picture_after_count),
                            F(112, &C::picture_zero_pad),
                            F(113, &C::picture_zero_width),
                            F(114, &C::record_folder),
                            F(115, &C::record_name_mode),
                            F(116, &C::record_add_time),
                            F(117, &C::record_add_date),
                            F(118, &C::record_add_number),
                            F(119, &C::record_user_text),
                            F(120, &C::record_reset_number),
                            F(121, &C::record_limit_number),
                            F(122, &C::record_max_number),
                            F(123, &C::record_number),
                            F(124, &C::record_space_guard),
                            F(125, &C::record_min_free_kb),
                            F(126, &C::record_zero_pad),
                            F(127, &C::record_zero_width),
                            F(128, &C::record_mode),
                            F(129, &C::record_seconds),
                            F(130, &C::protocol_file),
                            F(131, &C::protocol_mode),
                            F(132, &C::protocol_camera_name),
                            F(133, &C::protocol_each_test),
                            F(134, &C::protocol_each_detection),
                            F(135, &C::sound_file),
                            F(136, &C::sound_loop),
                            F(137, &C::time_always),
                            F(138, &C::time_12h),
                            F(139, &C::time_window2_on),
                            F(140, &C::time_window3_on),
                            F(141, &C::weekday_mo),
                            F(142, &C::weekday_tu),
                            F(143, &C::weekday_we),
                            F(144, &C::weekday_th),
                            F(145, &C::weekday_fr),
                            F(146, &C::weekday_sa),
                            F(147, &C::weekday_su),
                            F(148, &C::window1_from_hour),
                            F(149, &C::window1_from_minute),
                            F(150, &C::window1_to_hour),
                            F(151, &C::window1_to_minute),
                            F(152, &C::window1_from_am),
                            F(153, &C::window1_to_am),
                            F(154, &C::window2_from_hour),
                            F(155, &C::window2_from_minute),
                            F(156, &C::window2_to_hour),
                            F(157, &C::window2_to_minute),
                            F(158, &C::window2_from_am),
                            F(159, &C::window2_to_am),
                            F(160, &C::window3_from_hour),
                            F(161, &C::window3_from_minute),
                            F(162, &C::window3_to_hour),
                            F(163, &C::window3_to_minute),
                            F(164, &C::window3_from_am),
                            F(165, &C::window3_to_am),
                            F(166, &C::camera_kind),
                            F(167, &C::reserved_a),
                            F(168, &C::reserved_b),
                            F(169, &C::reserved_c),
                            F(170, &C::reserved_d),
                            F(171, &C::record_append),
                            F(172, &C::video_append),
                            F(173, &C::pause_after_detection),
                            F(174, &C::pause_after_detection_s),
                            F(175, &C::start_delay),
                            F(176, &C::start_delay_s)};
    // Fields 177 to 200 are reserved: 4 values of four bytes, 10 of two bytes and 10 of four
    // bytes, 76 bytes in all. This is why a record cut 78 bytes short also loses at least part of
    // field 176.
    for (int n = 177; n <= 180; ++n) f.push_back(Reserved32(n));
    for (int n = 181; n <= 190; ++n) f.push_back(Reserved16(n));
    for (int n = 191; n <= 200; ++n) f.push_back(Reserved32(n));
    return f;
  }();
  return layout;
}

using Value = std::variant<int64_t, std::string>;

// A small reader of its own, so the code under test is not checked against itself.
class Decoder {
 public:
  // Keeps a reference to the bytes, so the string must outlive the decoder; every test here builds
  // it from a named local.
  explicit Decoder(const std::string& bytes) : bytes_(bytes) {}
  // True only when every byte has been consumed; File uses it to require that nothing follows the
  // end marker.
  bool AtEnd() const { return pos_ == bytes_.size(); }
  // Reads size bytes little-endian, lowest first: bytes 0x34 0x12 with size 2 give 0x1234. Reading
  // past the end records a test failure and returns 0 without moving, so it never indexes past the
  // string.
  uint32_t Le(int size) {
    EXPECT_LE(pos_ + size, bytes_.size());
    if (pos_ + size > bytes_.size()) return 0;
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t(uint8_t(bytes_[pos_ + i])) << (8 * i);
    pos_ += size;
    return v;
  }
  // The length is one byte, escaped to two bytes by 0xFF and then to four bytes by 0xFFFF. A
  // 17-character URL is the byte 0x11 followed by its 17 characters. A length running past the end
  // is reported as a failure.
  std::string Str() {
    uint32_t length = Le(1);
    if (length == 0xFF) length = Le(2);
    if (length == 0xFFFF) length = Le(4);
    EXPECT_LE(pos_ + length, bytes_.size());
    std::string s = bytes_.substr(pos_, length);
    pos_ += length;
    return s;
  }
  // Decodes one record after its marker by walking CameraLayout, one Value per field, so result
  // index i is field i + 1 (field 26 is at index 25).
  std::vector<Value> Record() {
    std::vector<Value> values;
    for (const Field& f : CameraLayout()) {
      switch (f.kind) {
        case Kind::kStr:
          values.emplace_back(Str());
          break;
        case Kind::kI16:
          // Two-byte values are sign-extended through int16_t so that negative values compare
          // equal with the int16_t members; reserved two-byte values below stay unsigned.
          values.emplace_back(int64_t(int16_t(Le(2))));
          break;
        case Kind::kReserved16:
          values.emplace_back(int64_t(Le(2)));
          break;
        default:
          // Every four-byte kind lands here, read as signed 32-bit: flags, window parts, the
          // caption and reserved values included.
          values.emplace_back(int64_t(int32_t(Le(4))));
          break;
      }
    }
    return values;
  }
  // The records of a whole cameras.dat, which must end in "ende" and nothing after it.
  std::vector<std::vector<Value>> File() {
    std::vector<std::vector<Value>> records;
    for (std::string marker = Str(); marker == "Camera"; marker = Str()) {
      records.push_back(Record());
      // Stops at the first failure, so one misaligned read does not cascade into a failure for
      // every remaining field.
      if (::testing::Test::HasFailure()) return records;
    }
    EXPECT_TRUE(AtEnd());
    return records;
  }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

// A distinct value for every non-flag field of the layout.
std::string StrValue(int n) { return "value of field " + std::to_string(n); }
// 0x01000000 keeps the high byte non-zero, so a value cut to its low two bytes cannot match; the
// step 7 * n keeps neighbouring fields apart. For example, field 8 gives 0x01000038.
int32_t I32Value(int n) { return 0x01000000 + 7 * n; }
// Field n gets 1000 + n, for example 1026 for the preview interval at field 26; all of these fit
// in int16_t.
int16_t I16Value(int n) { return static_cast<int16_t>(1000 + n); }

// Sets every non-flag field to its distinct value, and the flags by the bits given.
void SetDistinct(QZ_IPcamera& camera, FakeWindowHost& host,
                 const std::function<bool(int flag_index)>& flag_bit) {
  // Works on a copy and assigns it in one EditSettings call below, instead of changing the camera
  // field by field.
  CameraSettings set = camera.settings();
  // Flags and the caption share one index in layout order; flag_bit receives it, and it matches
  // the flag_index the tests keep while reading.
  int flag_index = 0;
  for (const Field& f : CameraLayout()) {
    switch (f.kind) {
      case Kind::kStr:
        set.*std::get<std::string CameraSettings::*>(f.member) = StrValue(f.number);
        break;
      case Kind::kI32:
        std::visit(
            [&](auto m) {
              if constexpr (!std::is_same_v<decltype(m), std::monostate>) {
                using T = std::remove_reference_t<decltype(set.*m)>;
                // Only four-byte members take I32Value, so the cast never narrows. The saving test
                // compares every kI32 value with I32Value, so every kI32 member is expected to be
                // four bytes wide.
                if constexpr (sizeof(T) == 4) set.*m = static_cast<T>(I32Value(f.number));
              }
            },
            f.member);
        break;
      case Kind::kI16:
        set.*std::get<int16_t CameraSettings::*>(f.member) = I16Value(f.number);
        break;
      case Kind::kFlag:
        set.*std::get<bool CameraSettings::*>(f.member) = flag_bit(flag_index++);
        break;
      case Kind::kCaption:
        host.caption = flag_bit(flag_index++);
        break;
      case Kind::kWindow: {
        // Window parts go to the host's rectangle, from x to height: field 39 gives x = 1039 and
        // field 42 gives height = 1042.
        int32_t* parts[] = {&host.rect.x, &host.rect.y, &host.rect.width, &host.rect.height};
        *parts[f.window_index] = 1000 + f.number;
        break;
      }
      default:
        break;
    }
  }
  camera.EditSettings([&](CameraSettings& s) {
    s = set;
    s.reserved_e = 77;  // reserved: must be written as 0
    // Consistent run state, so the stored preview flag and interval are the ones set above.
    s.preview_was_active = s.preview_active;
  });
  // Keeps the camera's saved interval equal to the interval just set, in line with
  // preview_was_active above.
  camera.preview_interval_saved = camera.settings().preview_interval_s;
}

// Number of one-bit values in a record: every flag plus the window caption.
int FlagCount() {
  int count = 0;
  for (const Field& f : CameraLayout())
    count += (f.kind == Kind::kFlag || f.kind == Kind::kCaption);
  return count;
}

// Expects a loaded camera to hold what the source camera held in every stored field.
void ExpectSameStoredFields(const QZ_IPcamera& expected, const QZ_IPcamera& actual) {
  // Compares members only. Window parts, the caption and reserved values carry no member and are
  // skipped, so window placement must be checked separately.
  for (const Field& f : CameraLayout()) {
    std::visit(
        [&](auto member) {
          if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
            EXPECT_EQ(expected.settings().*member, actual.settings().*member)
                << "field " << f.number;
          }
        },
        f.member);
  }
}

// ---------------------------------------------------------------------------------------------

class CamerasFileTest : public ::testing::Test {
 protected:
  // Both programs use one temporary folder, so a mask file saved by a is found when b loads.
  void SetUp() override {
    a.program.program_folder = dir.path() + "/";
    b.program.program_folder = dir.path() + "/";
  }
  // Loads bytes into program b.
  int Load(const std::string& bytes, int width = kScreenWidth, int height = kScreenHeight) {
    // Reads from the bytes in memory and returns ReadCameras' count of cameras made in b. width
    // and height are the screen size used to move windows that lie beyond it.
    ArchiveReader archive(bytes);
    return ReadCameras(b.program, b.cameras, archive, width, height);
  }

  TempDir dir;
  TestProgram a;  // saves
  TestProgram b;  // loads
};

TEST_F(CamerasFileTest, RecordBuiltFromTheDocumentedLayoutLoadsIntoItsFields) {
  // The table itself: 200 values numbered in order.
  ASSERT_EQ(CameraLayout().size(), 200u);
  // Field numbers must run from 1 to 200 without a gap, because every test maps position i to
  // field i + 1.
  for (size_t i = 0; i < CameraLayout().size(); ++i) {
    ASSERT_EQ(CameraLayout()[i].number, int(i + 1));
  }
  // Loading starts preview and detection by these two; they stay off here. The caption and
  // the window rectangle belong to the window and are tested with it.
  const auto run_flag = [](const Member& member) {
    // Only detection_active and preview_active match. The caption has a monostate member, so
    // get_if returns null for it.
    const auto* flag = std::get_if<bool CameraSettings::*>(&member);
    return flag != nullptr &&
           (*flag == &CameraSettings::detection_active || *flag == &CameraSettings::preview_active);
  };
  // Over several records each flag gets its own bit pattern, as in the saving test.
  const int flags = FlagCount();
  // rounds is the smallest count with 2^rounds > flags, so every flag number k + 1 fits in rounds
  // bits. With 100 flags the loop stops at 7, since 64 ≤ 100 < 128.
  int rounds = 0;
  while ((1 << rounds) <= flags) ++rounds;
  // seen collects, bit by bit over the rounds, what each flag loaded as. checked marks the flags
  // compared at the end, which leaves out the two run flags and the caption.
  std::vector<int> seen(flags, 0);
  std::vector<bool> checked(flags, false);
  for (int round = 0; round < rounds; ++round) {
    // Builds the record byte by byte from the layout alone: marker length 6 and the word Camera,
    // then each field in its documented encoding.
    std::string record =
        "\x06"
        "Camera";
    // Appends value little-endian in size bytes.
    const auto put = [&](uint32_t value, int size) {
      for (int i = 0; i < size; ++i) record += static_cast<char>(value >> (8 * i));
    };
    int flag_index = 0;
    for (const Field& f : CameraLayout()) {
      switch (f.kind) {
        case Kind::kStr:
          // A single length byte is enough, because every StrValue is far shorter than 255
          // characters, the first escape value.
          record += static_cast<char>(StrValue(f.number).size());
          record += StrValue(f.number);
          break;
        case Kind::kI32:
          put(static_cast<uint32_t>(I32Value(f.number)), 4);
          break;
        case Kind::kI16:
          put(static_cast<uint16_t>(I16Value(f.number)), 2);
          break;
        case Kind::kFlag:
        case Kind::kCaption:
          // Run flags are stored as 0 so that loading starts neither preview nor detection. Any
          // other flag k carries bit round of k + 1; for example, flag 4 in round 2 gets (5 >> 2)
          // & 1 = 1.
          put(run_flag(f.member) ? 0 : ((flag_index + 1) >> round) & 1, 4);
          ++flag_index;
          break;
        case Kind::kWindow:
          // Window parts are stored as 10 to 13 but are not checked here.
          put(10 + f.window_index, 4);
          break;
        case Kind::kReserved16:
          put(0xA5A5, 2);  // reserved values are read past
          break;
        default:
          // Four-byte reserved values are also filled with 0xA5 bytes; a reader that took them for
          // fields would shift every field after them.
          put(0xA5A5A5A5, 4);
          break;
      }
    }
    // Closes the list with the end marker ende and its length byte 4.
    record +=
        "\x04"
        "ende";
    TestProgram loader;
    ArchiveReader reader(record);
    // Exactly one camera must be made from the one record.
    ASSERT_EQ(ReadCameras(loader.program, loader.cameras, reader, kScreenWidth, kScreenHeight), 1);
    const QZ_IPcamera& camera = *loader.cameras.Slot(0);
    flag_index = 0;
    for (const Field& f : CameraLayout()) {
      SCOPED_TRACE("field " + std::to_string(f.number));
      if (f.kind == Kind::kFlag || f.kind == Kind::kCaption) {
        const auto* flag = std::get_if<bool CameraSettings::*>(&f.member);
        if (flag != nullptr && !run_flag(f.member)) {
          // Puts this round's loaded bit at position round; after all rounds, flag k must read
          // back as k + 1.
          seen[flag_index] |= int{camera.settings().**flag} << round;
          checked[flag_index] = true;
        }
        ++flag_index;
      } else if (const auto* text = std::get_if<std::string CameraSettings::*>(&f.member)) {
        EXPECT_EQ(camera.settings().**text, StrValue(f.number));
      } else if (f.kind == Kind::kI32) {
        std::visit(
            [&](auto m) {
              if constexpr (!std::is_same_v<decltype(m), std::monostate>) {
                using T = std::remove_cvref_t<decltype(camera.settings().*m)>;
                if constexpr (sizeof(T) == 4) {
                  EXPECT_EQ(camera.settings().*m, static_cast<T>(I32Value(f.number)));
                }
              }
            },
            f.member);
      } else if (const auto* i16 = std::get_if<int16_t CameraSettings::*>(&f.member)) {
        EXPECT_EQ(camera.settings().**i16, I16Value(f.number));
      }
    }
  }
  // A flag loaded from another flag's place would show a number other than k + 1.
  for (int k = 0; k < flags; ++k) {
    if (checked[k]) {
      EXPECT_EQ(seen[k], k + 1) << "flag number " << k;
    }
  }
}

TEST_F(CamerasFileTest, EveryFieldIsSavedAtItsPlace) {
  // This is the opposite direction to the previous test: settings are set on a camera, saved with
  // CamerasBytes and read back with the test's own Decoder.
  auto camera = a.AddCamera();
  FakeWindowHost& host = *a.HostOf(*camera);
  // Flags can only be 0 or 1; over several saves each flag gets its own bit pattern, so a flag
  // written in another flag's place shows.
  const int flags = FlagCount();
  int rounds = 0;
  while ((1 << rounds) <= flags) ++rounds;
  std::vector<int> seen(flags, 0);
  for (int round = 0; round < rounds; ++round) {
    // Flag k gets bit round of k + 1, so over the rounds seen[k] must build up to k + 1.
    SetDistinct(*camera, host, [&](int k) { return ((k + 1) >> round) & 1; });
    const std::string bytes = CamerasBytes(a.cameras);
    Decoder decoder(bytes);
    // File also requires the saved bytes to end with the end marker and nothing after it.
    const auto records = decoder.File();
    ASSERT_EQ(records.size(), 1u);
    int flag_index = 0;
    for (size_t i = 0; i < records[0].size(); ++i) {
      const Field& f = CameraLayout()[i];
      const Value& v = records[0][i];
      switch (f.kind) {
        case Kind::kStr:
          EXPECT_EQ(std::get<std::string>(v), StrValue(f.number));
          break;
        case Kind::kI32:
          EXPECT_EQ(std::get<int64_t>(v), I32Value(f.number)) << f.number;
          break;
        case Kind::kI16:
          EXPECT_EQ(std::get<int64_t>(v), I16Value(f.number)) << f.number;
          break;
        case Kind::kWindow:
          EXPECT_EQ(std::get<int64_t>(v), 1000 + f.number);
          break;
        case Kind::kFlag:
        case Kind::kCaption: {
          const int64_t bit = std::get<int64_t>(v);
          // A flag must be written as exactly 0 or 1 in its four bytes.
          ASSERT_TRUE(bit == 0 || bit == 1) << f.number;
          seen[flag_index++] |= int(bit) << round;
          break;
        }
        default:
          // Reserved slots of both widths must hold 0, although SetDistinct sets reserved_e to 77.
          EXPECT_EQ(std::get<int64_t>(v), 0) << "reserved field " << f.number;
          break;
      }
    }
  }
  for (int k = 0; k < flags; ++k) EXPECT_EQ(seen[k], k + 1) << "flag number " << k;
}

TEST_F(CamerasFileTest, LoadThenSaveGivesTheSameBytes) {
  // One previewing camera with every field distinct, one idle camera with its defaults.
  auto first = a.AddCamera();
  // Flags 0, 3, 6 and so on are set; the edits below then give a previewing, non-detecting camera
  // with a shown window.
  SetDistinct(*first, *a.HostOf(*first), [](int k) { return k % 3 == 0; });
  first->EditSettings([&](CameraSettings& s) {
    s.detection_active = false;
    s.preview_active = s.preview_was_active = true;
    s.never_show_window = false;
  });
  // Replaces the window values SetDistinct set, so the loaded rectangle can be checked against
  // known numbers.
  a.HostOf(*first)->rect = {100, 200, 352, 304};
  // The second camera keeps its defaults apart from its URL, a window with negative x and no
  // caption.
  auto second = a.AddCamera("http://10.1.1.9/image.bmp");
  a.HostOf(*second)->rect = {-30, 5, 640, 480};
  a.HostOf(*second)->caption = false;
  const std::string saved = CamerasBytes(a.cameras);

  ASSERT_EQ(Load(saved), 2);
  // Saving what was loaded must give back the same bytes. This also covers reserved values, window
  // parts and the caption, which ExpectSameStoredFields skips.
  EXPECT_EQ(CamerasBytes(b.cameras), saved);

  auto loaded = b.cameras.Slot(0);
  ExpectSameStoredFields(*first, *loaded);
  EXPECT_TRUE(loaded->settings().preview_active);
  // Loading restarted the preview the first camera had and showed its window at the stored place.
  EXPECT_EQ(loaded->state, kStatePreview);
  FakeWindowHost& host = *b.HostOf(*loaded);
  EXPECT_FALSE(host.hidden);
  EXPECT_EQ(host.rect.x, 100);
  EXPECT_EQ(host.rect.y, 200);
  EXPECT_EQ(host.rect.width, 352);
  EXPECT_EQ(host.rect.height, 304);
  auto idle = b.cameras.Slot(1);
  ExpectSameStoredFields(*second, *idle);
  // The idle camera's window is made but stays hidden, and it keeps the stored caption setting.
  EXPECT_FALSE(idle->picture_is_jpeg);
  EXPECT_TRUE(b.HostOf(*idle)->hidden);
  EXPECT_FALSE(b.HostOf(*idle)->caption);
}

// A camera whose mask file is saved, detecting with preview on or off before detection.
std::shared_ptr<QZ_IPcamera> DetectingCamera(TestProgram& p, bool preview_before) {
  auto camera = p.AddCamera();
  // An 8 by 6 mask with one pixel set is saved to the program folder; whether that file still
  // exists at load time decides whether detection restarts.
  camera->ClearMask(8, 6);
  camera->SetMaskPixel(3, 1);
  EXPECT_TRUE(camera->SaveMask());
  camera->EditSettings([&](CameraSettings& s) {
    // Distinct intervals tell them apart in the file: the test expects detection to run preview at
    // the detection interval of 10, while field 26 keeps 30.
    s.preview_interval_s = 30;
    s.detection_interval_s = 10;
  });
  // Whether preview ran before detection decides what field 37 stores, the preview state detection
  // returns to.
  if (preview_before) camera->StartPreview();
  camera->StartDetection();
  return camera;
}

TEST_F(CamerasFileTest, DetectionRestartsOnlyWithItsMask) {
  // Each case gives whether preview was on before detection, whether the mask file survives, and
  // the state the loaded camera must be in.
  const struct {
    bool preview_before;
    bool mask_kept;
    int32_t state_after_load;
  } cases[] = {
      {false, true, kStateDetecting},
      {false, false, kStateOffline},
      {true, true, kStateDetectingPreview},
      {true, false, kStatePreview},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "preview " << c.preview_before << " mask " << c.mask_kept);
    TestProgram saver, loader;
    // Each case uses fresh programs but the one folder, so the mask file is written again and then
    // possibly removed in each case.
    saver.program.program_folder = loader.program.program_folder = dir.path() + "/";
    auto camera = DetectingCamera(saver, c.preview_before);
    // While detecting, preview is on and runs at the detection interval of 10, not the 30 set
    // before.
    ASSERT_TRUE(camera->settings().detection_active);
    ASSERT_TRUE(camera->settings().preview_active);
    ASSERT_EQ(camera->settings().preview_interval_s, 10);
    const std::string saved = CamerasBytes(saver.cameras);

    // Field 36 is the detection flag, field 37 the preview state detection returns to, and
    // field 26 the interval it returns to.
    Decoder decoder(saved);
    const auto record = decoder.File().at(0);
    // Decoder indices are field numbers less one: record[35] is field 36, record[36] is field 37
    // and record[25] is field 26.
    EXPECT_EQ(std::get<int64_t>(record[35]), 1);
    EXPECT_EQ(std::get<int64_t>(record[36]), c.preview_before ? 1 : 0);
    EXPECT_EQ(std::get<int64_t>(record[25]), 30);

    // Deleting the mask file leaves the loaded camera without its mask, so detection must not
    // restart; preview still restarts when it was on before detection.
    if (!c.mask_kept) std::remove((dir.path() + "/" + camera->settings().mask_file).c_str());
    ArchiveReader archive(saved);
    ASSERT_EQ(ReadCameras(loader.program, loader.cameras, archive, kScreenWidth, kScreenHeight), 1);
    auto loaded = loader.cameras.Slot(0);
    EXPECT_EQ(loaded->state, c.state_after_load);
    // Without the mask the detection flag is cleared. Preview is on if it was on before detection
    // or if detection restarted with it.
    EXPECT_EQ(loaded->settings().detection_active, c.mask_kept);
    EXPECT_EQ(loaded->settings().preview_active, c.preview_before || c.mask_kept);
    EXPECT_EQ(loaded->HasMask(), c.mask_kept);
    if (c.mask_kept) {
      // Only with the mask does the loaded camera save the same bytes, since otherwise its
      // detection flag has changed.
      EXPECT_EQ(CamerasBytes(loader.cameras), saved);
      // Stopping detection brings back the interval of 30 and the preview state from before
      // detection, as stored in fields 26 and 37.
      loaded->StopDetection();
      EXPECT_EQ(loaded->settings().preview_interval_s, 30);
      EXPECT_EQ(loaded->settings().preview_active, c.preview_before);
    }
  }
}

TEST_F(CamerasFileTest, NegativePreviewIntervalIsSavedAsZero) {
  const struct {
    int16_t interval;
    int64_t stored;
  } cases[] = {{-5, 0}, {-32768, 0}, {0, 0}, {1, 1}, {32767, 32767}};
  auto camera = a.AddCamera();
  for (const auto& c : cases) {
    camera->EditSettings([&](CameraSettings& s) { s.preview_interval_s = c.interval; });
    const std::string saved = CamerasBytes(a.cameras);
    Decoder decoder(saved);
    // Index 25 is field 26, the preview interval.
    EXPECT_EQ(std::get<int64_t>(decoder.File().at(0)[25]), c.stored) << c.interval;
  }
}

TEST_F(CamerasFileTest, WindowBeyondTheScreenMovesToZero) {
  // Each case stores a window rectangle and gives the x and y expected after loading on a 1024 by
  // 768 screen.
  const struct {
    WindowRect stored;
    int32_t x, y;
  } cases[] = {
      {{1025, 10, 320, 240}, 0, 10},
      {{1024, 768, 320, 240}, 1024, 768},
      {{10, 769, 320, 240}, 10, 0},
      {{-40, -20, 320, 240}, -40, -20},
  };
  for (const auto& c : cases) {
    TestProgram saver, loader;
    auto camera = saver.AddCamera();
    camera->EditSettings([&](CameraSettings& s) { s.preview_active = true; });
    saver.HostOf(*camera)->rect = c.stored;
    const std::string saved = CamerasBytes(saver.cameras);
    ArchiveReader archive(saved);
    // Each axis is checked on its own. A coordinate above the screen size (1025 or 769) becomes 0,
    // one equal to it or negative is kept, and the width is kept.
    ASSERT_EQ(ReadCameras(loader.program, loader.cameras, archive, 1024, 768), 1);
    const WindowRect rect = loader.HostOf(*loader.cameras.Slot(0))->rect;
    EXPECT_EQ(rect.x, c.x) << c.stored.x << "," << c.stored.y;
    EXPECT_EQ(rect.y, c.y) << c.stored.x << "," << c.stored.y;
    EXPECT_EQ(rect.width, 320);
  }
}

TEST_F(CamerasFileTest, NeverShownWindowStaysHiddenWhilePreviewIsRestored) {
  auto camera = a.AddCamera();
  camera->StartPreview();
  camera->EditSettings([&](CameraSettings& s) { s.never_show_window = true; });
  // never_show_window is set after StartPreview, so the saved camera is previewing with its window
  // marked as never shown.
  ASSERT_EQ(Load(CamerasBytes(a.cameras)), 1);
  auto loaded = b.cameras.Slot(0);
  EXPECT_TRUE(loaded->settings().preview_active);
  // Preview restarts, but the host window stays hidden.
  EXPECT_TRUE(b.HostOf(*loaded)->hidden);
}

TEST_F(CamerasFileTest, LastCameraDecidesTheProgramDateAndTimeFormats) {
  auto first = a.AddCamera();
  first->EditSettings([&](CameraSettings& s) {
    s.overlay_date_format = 1;
    s.overlay_time_format = 0;
  });
  auto second = a.AddCamera();
  second->EditSettings([&](CameraSettings& s) {
    s.overlay_date_format = 0;
    s.overlay_time_format = 1;
  });
  // Pre-set to a value neither camera holds, so the check shows that loading overwrote it.
  b.program.date_format = 5;
  ASSERT_EQ(Load(CamerasBytes(a.cameras)), 2);
  // The formats come from the second, last loaded camera (date 0, time 1), not from the first
  // camera's 1 and 0.
  EXPECT_EQ(b.program.date_format, 0);
  EXPECT_EQ(b.program.time_format, 1);
}

TEST_F(CamerasFileTest, FetchAtStartMakesTheFirstFetchDueAtOnce) {
  for (bool fetch_at_start : {false, true}) {
    TestProgram saver, loader;
    // Jobs are queued rather than run at once, so RunAll below counts the fetches that loading and
    // one tick scheduled.
    loader.QueueJobs();
    auto camera = saver.AddCamera();
    camera->EditSettings([&](CameraSettings& s) { s.fetch_at_start = fetch_at_start; });
    camera->StartPreview();
    const std::string saved = CamerasBytes(saver.cameras);
    ArchiveReader reader(saved);
    ASSERT_EQ(ReadCameras(loader.program, loader.cameras, reader, kScreenWidth, kScreenHeight), 1);
    auto loaded = loader.cameras.Slot(0);
    loader.TickAll();
    // With fetch_at_start one fetch is due at the first tick and makes one HTTP call; without it
    // none is due yet.
    EXPECT_EQ(loader.jobs.RunAll(), fetch_at_start ? 1 : 0);
    EXPECT_EQ(loader.http.calls(), fetch_at_start ? 1 : 0);
  }
}

TEST_F(CamerasFileTest, OnlyEndeLoadsNoCamera) {
  // No cameras save as the end marker alone: length byte 4 and ende, five bytes in all.
  EXPECT_EQ(CamerasBytes(a.cameras), std::string("\x04"
                                                 "ende"));
  EXPECT_EQ(Load(std::string("\x04"
                             "ende")),
            0);
  // Empty input also loads no camera.
  EXPECT_EQ(Load(std::string()), 0);
  EXPECT_EQ(b.cameras.Count(), 0);
}

// The bytes of one camera record, marker included.
std::string OneRecord(TestProgram& p, const std::string& name) {
  // Adds, saves and then deletes one camera, so p ends as it began and can make record after
  // record.
  auto camera = p.AddCamera();
  camera->EditSettings([&](CameraSettings& s) { s.camera_name = name; });
  const std::string file = CamerasBytes(p.cameras);
  p.cameras.DeleteCamera(camera);
  // Drops the five-byte end marker, leaving only the marker and the record, ready to be joined
  // with others.
  return file.substr(0, file.size() - 5);
}

TEST_F(CamerasFileTest, FiftyOneRecordsLoadFifty) {
  std::string file;
  // 51 records are joined and closed by one end marker; loading must stop at 50 cameras.
  for (int i = 0; i < 51; ++i) file += OneRecord(a, "camera " + std::to_string(i));
  file +=
      "\x04"
      "ende";
  EXPECT_EQ(Load(file), 50);
  EXPECT_EQ(b.cameras.Count(), 50);
  // Slot 49 holds the fiftieth record, so the first 50 are kept in order and the 51st is dropped.
  EXPECT_EQ(b.cameras.Slot(49)->settings().camera_name, "camera 49");
}

TEST_F(CamerasFileTest, AnotherMarkerEndsTheList) {
  const std::string record = OneRecord(a, "one");
  // Lowercase camera is not the record marker, so the list ends there and the record after it is
  // not read.
  EXPECT_EQ(Load(record +
                 "\x06"
                 "camera" +
                 record +
                 "\x04"
                 "ende"),
            1);
  EXPECT_EQ(b.cameras.Count(), 1);
}

TEST_F(CamerasFileTest, EveryTruncationKeepsWhatWasRead) {
  auto first = a.AddCamera("http://cam1/a.jpg");
  first->EditSettings([&](CameraSettings& s) {
    s.camera_name = "first";
    s.start_delay_s = 12;  // the last stored field
  });
  // The first camera is previewing, so a complete first record can be told from defaults by
  // preview_active.
  first->StartPreview();
  // End of the first record: the size of the one-camera file less its end marker, taken before the
  // second camera is added.
  const size_t first_end = CamerasBytes(a.cameras).size() - 5;  // without "ende"
  auto second = a.AddCamera("http://cam2/b.jpg");
  second->EditSettings([&](CameraSettings& s) { s.camera_name = "second"; });
  const std::string saved = CamerasBytes(a.cameras);

  // Tries every prefix of the file, from 0 bytes up to one byte short of its end.
  for (size_t cut = 0; cut < saved.size(); ++cut) {
    TestProgram loader;
    const std::string part = saved.substr(0, cut);
    ArchiveReader archive(part);
    const int count =
        ReadCameras(loader.program, loader.cameras, archive, kScreenWidth, kScreenHeight);
    // A cut file never gives more cameras than it holds, and the count returned matches the
    // cameras made.
    ASSERT_LE(count, 2) << cut;
    EXPECT_EQ(count, loader.cameras.Count()) << cut;
    loader.cameras.ForEach([&](QZ_IPcamera& camera) {
      // Even a camera from a record cut short gets its video window.
      EXPECT_NE(camera.video_window, nullptr) << "every camera gets its window, cut " << cut;
    });
    // From the end of the first record onwards, the first camera is complete and equal to the
    // saved one, whatever is left of the second.
    if (cut >= first_end) {
      auto loaded = loader.cameras.Slot(0);
      ASSERT_NE(loaded, nullptr) << cut;
      ExpectSameStoredFields(*first, *loaded);
      EXPECT_TRUE(loaded->settings().preview_active) << cut;
    }
  }

  // A record cut after its third value keeps those three and the defaults after them.
  const size_t after_name = 7 + 1 + 17 + 1 + 5 + 1 + 5;
  ASSERT_EQ(saved.substr(after_name - 5, 5), "first");
  ASSERT_EQ(Load(saved.substr(0, after_name)), 1);
  auto partial = b.cameras.Slot(0);
  EXPECT_EQ(partial->settings().camera_url, "http://cam1/a.jpg");
  EXPECT_EQ(partial->settings().picture_name, "a.jpg");
  EXPECT_EQ(partial->settings().camera_name, "first");
  // Values after the cut keep their defaults: a difference threshold of 50 and preview off.
  EXPECT_EQ(partial->settings().difference_threshold, 50);
  EXPECT_FALSE(partial->settings().preview_active);
}

TEST_F(CamerasFileTest, HostileLengthsStopLoadingWithoutAllocating) {
  const std::string marker =
      "\x06"
      "Camera";
  // Each case is a marker followed by a first field that cannot be read. The length is escaped
  // through 0xFF and 0xFFFF to a four-byte value larger than the data, or the text is marked as
  // 16-bit.
  const std::string cases[] = {
      marker +
          "\xFF\xFF\xFF\xFF\xFF\xFF\x7F"
          "abc",  // a 2 GiB address
      marker + std::string("\xFF\xFE\xFF\x02"
                           "a\0b\0",
                           8),                                  // 16-bit text
      marker + std::string("\xFF\xFF\xFF\x00\x00\x00\x01", 7),  // 16 MiB, nothing there
  };
  for (const std::string& file : cases) {
    TestProgram loader;
    ArchiveReader archive(file);
    // The camera is still made from the marker, with an empty URL, and the archive reports
    // failure.
    EXPECT_EQ(ReadCameras(loader.program, loader.cameras, archive, kScreenWidth, kScreenHeight), 1);
    EXPECT_EQ(loader.cameras.Slot(0)->settings().camera_url, "");
    EXPECT_FALSE(archive.ok());
  }
  // A hostile marker length ends the list at once.
  EXPECT_EQ(Load("\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), 0);
}

TEST_F(CamerasFileTest, FilesOnDiskAndSavesThatFail) {
  const std::string path = dir.File(kCamerasFile);
  // A missing file loads no camera.
  EXPECT_EQ(LoadCameras(b.program, b.cameras, path, kScreenWidth, kScreenHeight), 0);

  a.AddCamera()->EditSettings([&](CameraSettings& s) { s.camera_name = "kept"; });
  ASSERT_TRUE(SaveCameras(a.cameras, path).ok());
  const std::string old_file = ReadFileBytes(path);
  // The file written matches the in-memory bytes exactly.
  EXPECT_EQ(old_file, CamerasBytes(a.cameras));

  a.AddCamera()->EditSettings([&](CameraSettings& s) { s.camera_name = "never written"; });
  const size_t new_size = CamerasBytes(a.cameras).size();
  // FileSizeLimit caps how many bytes a write may put in a file. Every cap below the new size, in
  // steps of 97, must fail the save and leave the earlier file as it was.
  for (size_t limit = 0; limit < new_size; limit += 97) {
    bool saved = true;
    {
      // The limit is scoped to this block so that the cap ends before the file is read back.
      testing::FileSizeLimit cut(limit);
      saved = SaveCameras(a.cameras, path).ok();
    }
    EXPECT_FALSE(saved) << limit;
    ASSERT_EQ(ReadFileBytes(path), old_file) << limit;
  }
  // The reason alone: the caller names the file.
  EXPECT_EQ(SaveCameras(a.cameras, dir.File("no/such/folder/cameras.dat")).message(),
            "No such file or directory");
  // Saving reports failure through its result and asks the user nothing.
  EXPECT_TRUE(a.prompter.asked.empty());

  // After all the failed saves, the old file still loads with its one camera.
  EXPECT_EQ(LoadCameras(b.program, b.cameras, path, kScreenWidth, kScreenHeight), 1);
  EXPECT_EQ(b.cameras.Slot(0)->settings().camera_name, "kept");
}

// ---------------------------------------------------------------------------------------------
// korvan.cfg

std::string Le(uint32_t value, int size = 4) {
  // Encodes value little-endian in size bytes: Le(0x123456) gives 56 34 12 00, and with size 1
  // only the low byte is kept.
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// Most settings differ from the documented defaults checked in
// MissingFileKeepsTheDocumentedDefaults, so a value read from the wrong place shows.
ProgramSettings DistinctProgramSettings() {
  ProgramSettings s;
  s.main_left = 11;
  s.main_top = 12;
  s.main_right = 813;
  s.main_bottom = 614;
  s.column_widths = {201, 202, 203, 204, 205, 206, 207, 208};
  s.new_window_caption = false;
  s.windows_topmost = true;
  s.transfer_protocols = true;
  s.list_sort_column = 6;
  s.list_sort_ascending = false;
  s.mask_colour = 0x123456;
  s.combine_per_row = 4;
  s.combine_height = 144;
  s.combine_width = 176;
  s.combine_mode = 1;
  s.combine_caption = false;
  s.taskbar_button = false;
  s.systray_icon = true;
  s.codec_chosen = true;
  // The 44 codec bytes run from 0xA0 to 0xCB, each one distinct.
  for (int i = 0; i < 44; ++i) s.codec_options[i] = static_cast<uint8_t>(0xA0 + i);
  s.mask_brush = 16;
  s.mask_transparency = 37;
  s.start_minimised = true;
  s.windows_combined = true;
  return s;
}

// The documented byte layout of DistinctProgramSettings().
std::string DistinctProgramSettingsBytes() {
  // Offsets 0 to 15 hold the main window's left, top, right and bottom; offsets 16 to 47 hold
  // eight column widths.
  std::string b = Le(11) + Le(12) + Le(813) + Le(614);
  for (uint32_t w = 201; w <= 208; ++w) b += Le(w);
  // Offsets 48 to 103, four bytes each: new window caption, topmost, protocols, sort column, sort
  // ascending, mask colour, combine per row, height, width, mode, combine caption, taskbar button,
  // systray icon and codec chosen. Bools are written as 0 or 1.
  b += Le(0) + Le(1) + Le(1) + Le(6) + Le(0) + Le(0x123456) + Le(4) + Le(144) + Le(176) + Le(1) +
       Le(0) + Le(0) + Le(1) + Le(1);
  // Offsets 104 to 147 hold the codec options as raw bytes.
  for (int i = 0; i < 44; ++i) b += Le(0xA0 + i, 1);
  // Offsets 148 to 163 hold brush, transparency, start minimised and windows combined.
  b += Le(16) + Le(37) + Le(1) + Le(1);
  // Offsets 164 to 247 are 84 zero bytes of reserved space (six four-byte, ten two-byte and ten
  // four-byte values), giving 248 bytes in all.
  b += std::string(6 * 4 + 10 * 2 + 10 * 4, '\0');
  return b;
}

// Offsets of mask_brush and mask_transparency in korvan.cfg, used to patch stored values.
constexpr size_t kBrushOffset = 148;
constexpr size_t kTransparencyOffset = 152;

TEST(ProgramSettingsFile, EveryEntryAtItsPlaceIn248Bytes) {
  TestProgram p;
  p.program.settings = DistinctProgramSettings();
  // kNormal saves the main window rectangle as it stands.
  const std::string saved = ProgramSettingsBytes(p.program, MainWindowShown::kNormal);
  ASSERT_EQ(saved.size(), 248u);
  EXPECT_EQ(saved, DistinctProgramSettingsBytes());
}

TEST(ProgramSettingsFile, LoadRestoresEverySettingAndTheStartUpCopies) {
  TestProgram p;
  const std::string bytes = DistinctProgramSettingsBytes();
  ArchiveReader archive(bytes);
  // The full 248 bytes read without error, and saving them again gives the same bytes.
  EXPECT_TRUE(ReadProgramSettings(p.program, archive));
  EXPECT_EQ(ProgramSettingsBytes(p.program, MainWindowShown::kNormal), bytes);
  // The in-effect copies of the taskbar and systray settings follow the loaded values.
  EXPECT_FALSE(p.program.taskbar_button_in_effect);
  EXPECT_TRUE(p.program.systray_icon_in_effect);
  EXPECT_EQ(p.program.settings.codec_options, DistinctProgramSettings().codec_options);
}

TEST(ProgramSettingsFile, MinimisedMainWindowIsSavedAsFixedRectangle) {
  TestProgram p;
  p.program.settings = DistinctProgramSettings();
  const std::string saved = ProgramSettingsBytes(p.program, MainWindowShown::kMinimised);
  // A minimised main window is stored as 0, 0, 500, 250 instead of its own rectangle; every byte
  // after the first 16 is unchanged.
  EXPECT_EQ(saved.substr(0, 16), Le(0) + Le(0) + Le(500) + Le(250));
  EXPECT_EQ(saved.substr(16), DistinctProgramSettingsBytes().substr(16));
}

TEST(ProgramSettingsFile, BrushAndTransparencyAreClampedOnLoading) {
  // Each case patches a stored brush and transparency and gives the values loading must produce.
  const struct {
    uint32_t brush_stored, brush_loaded;
    uint32_t transparency_stored;
    int32_t transparency_loaded;
  } cases[] = {
      {32, 16, 150, 90},        {16, 16, 100, 100},        {4, 4, 0, 0},
      {17, 16, 0xFFFFFFFB, 90}, {0xFFFFFFFF, 16, 101, 90}, {8, 8, 0x00010032, 50},
      {8, 8, 0xFFFF0020, 32},   {8, 8, 0x8000, 90},
  };
  // The cases show the rules. A brush above 16 loads as 16, with the four bytes taken as unsigned.
  // For transparency only the low 16 bits count, read as signed, and anything outside 0 to 100
  // loads as 90: 0x00010032 gives 50, 0xFFFF0020 gives 32, and 0x8000 and 0xFFFFFFFB give 90.
  for (const auto& c : cases) {
    std::string bytes = DistinctProgramSettingsBytes();
    bytes.replace(kBrushOffset, 4, Le(c.brush_stored));
    bytes.replace(kTransparencyOffset, 4, Le(c.transparency_stored));
    TestProgram p;
    ArchiveReader archive(bytes);
    // The result is ignored here; only the clamped values matter.
    ReadProgramSettings(p.program, archive);
    EXPECT_EQ(p.program.settings.mask_brush, c.brush_loaded) << c.brush_stored;
    EXPECT_EQ(p.program.settings.mask_transparency, c.transparency_loaded)
        << std::hex << c.transparency_stored;
  }
}

TEST(ProgramSettingsFile, NegativeTransparencyIsStoredSignExtended) {
  TestProgram p;
  // A negative transparency is written sign-extended, so -5 becomes 0xFFFFFFFB.
  p.program.settings.mask_transparency = -5;
  EXPECT_EQ(
      ProgramSettingsBytes(p.program, MainWindowShown::kNormal).substr(kTransparencyOffset, 4),
      Le(0xFFFFFFFB));
}

TEST(ProgramSettingsFile, MissingFileKeepsTheDocumentedDefaults) {
  TempDir dir;
  TestProgram p;
  // A missing file reports false and leaves the defaults untouched.
  EXPECT_FALSE(LoadProgramSettings(p.program, dir.File(kProgramSettingsFile)));
  const ProgramSettings& s = p.program.settings;
  EXPECT_EQ(s.main_left, 50);
  EXPECT_EQ(s.main_top, 50);
  // The default main window is 500 wide and 300 high.
  EXPECT_EQ(s.main_right - s.main_left, 500);
  EXPECT_EQ(s.main_bottom - s.main_top, 300);
  EXPECT_EQ(s.column_widths, (std::array<int32_t, 8>{250, 100, 100, 100, 100, 100, 100, 150}));
  EXPECT_TRUE(s.new_window_caption);
  EXPECT_FALSE(s.windows_topmost);
  EXPECT_FALSE(s.transfer_protocols);
  EXPECT_TRUE(s.taskbar_button);
  EXPECT_TRUE(s.systray_icon);
  EXPECT_FALSE(s.start_minimised);
  EXPECT_EQ(s.combine_mode, 2);
  EXPECT_EQ(s.combine_per_row, 2);
  EXPECT_EQ(s.combine_width, 320);
  EXPECT_EQ(s.combine_height, 240);
  EXPECT_TRUE(s.combine_caption);
  EXPECT_EQ(s.mask_brush, 4u);
  EXPECT_EQ(s.mask_colour, 0x010101u);
  EXPECT_EQ(s.mask_transparency, 25);
}

TEST(ProgramSettingsFile, TruncatedFileKeepsWhatWasRead) {
  const std::string full = DistinctProgramSettingsBytes();
  // Default-constructed settings give the values that must remain for anything past the cut.
  const ProgramSettings defaults;
  for (size_t cut = 0; cut < full.size(); ++cut) {
    TestProgram p;
    const std::string part = full.substr(0, cut);
    ArchiveReader archive(part);
    // Any file shorter than 248 bytes fails, yet each value read before the cut is kept.
    EXPECT_FALSE(ReadProgramSettings(p.program, archive)) << cut;
    const ProgramSettings& s = p.program.settings;
    // Each value needs all four of its bytes: main_left at 0 to 3 needs a cut of at least 4.
    // main_bottom ends at 16, taskbar_button (at 92) ends at 96, the codec bytes end at 148 and
    // windows_combined ends at 164.
    EXPECT_EQ(s.main_left, cut >= 4 ? 11 : defaults.main_left) << cut;
    EXPECT_EQ(s.main_bottom, cut >= 16 ? 614 : defaults.main_bottom) << cut;
    EXPECT_EQ(s.taskbar_button, cut >= 96 ? false : defaults.taskbar_button) << cut;
    // The start-up copy of the taskbar setting follows whatever was read.
    EXPECT_EQ(p.program.taskbar_button_in_effect, s.taskbar_button) << cut;
    EXPECT_EQ(s.codec_options,
              cut >= 148 ? DistinctProgramSettings().codec_options : defaults.codec_options)
        << cut;
    EXPECT_EQ(s.windows_combined, cut >= 164) << cut;
  }
}

TEST(ProgramSettingsFile, FileRoundTripAndSavesThatFail) {
  TempDir dir;
  const std::string path = dir.File(kProgramSettingsFile);
  TestProgram saver;
  saver.program.settings = DistinctProgramSettings();
  ASSERT_TRUE(SaveProgramSettings(saver.program, path).ok());
  EXPECT_EQ(ReadFileBytes(path), DistinctProgramSettingsBytes());

  TestProgram loader;
  EXPECT_TRUE(LoadProgramSettings(loader.program, path));
  EXPECT_EQ(loader.program.settings.list_sort_column, 6);

  // Changed so that a save cut short would leave bytes that differ from the file already there.
  saver.program.settings.combine_mode = 0;
  // Caps of 0, 100 and 247 bytes each stop the 248-byte file short; each failed save must leave
  // the earlier file whole.
  for (size_t limit : {size_t{0}, size_t{100}, size_t{247}}) {
    bool saved = true;
    {
      testing::FileSizeLimit cut(limit);
      saved = SaveProgramSettings(saver.program, path).ok();
    }
    EXPECT_FALSE(saved) << limit;
    EXPECT_EQ(ReadFileBytes(path), DistinctProgramSettingsBytes()) << limit;
  }
  // The failure reason is the system's text alone, without the file name.
  EXPECT_EQ(SaveProgramSettings(saver.program, dir.File("missing/korvan.cfg")).message(),
            "No such file or directory");
}

// ---------------------------------------------------------------------------------------------
// Camera records read and written without cameras, and the table that names their fields.

TEST_F(CamerasFileTest, RecordsReadWithoutCamerasAreSavedBackByteForByte) {
  auto first = a.AddCamera();
  // Flags 1, 4, 7 and so on are set, and detection is kept off.
  SetDistinct(*first, *a.HostOf(*first), [](int k) { return k % 3 == 1; });
  first->EditSettings([&](CameraSettings& s) { s.detection_active = false; });
  auto second = a.AddCamera("http://10.1.1.9/image.bmp");
  a.HostOf(*second)->rect = {-30, 5, 640, 480};
  const std::string saved = CamerasBytes(a.cameras);

  ArchiveReader archive(saved);
  // Reads the stored records without making cameras; window parts are read into each record's
  // window.
  const std::vector<StoredCamera> records = ReadCameraRecords(archive);
  EXPECT_TRUE(archive.ok());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].window.x, -30);
  // Writing the records back gives the file exactly, so nothing in a record is lost between
  // reading and writing.
  EXPECT_EQ(CameraRecordsBytes(records), saved);
  EXPECT_EQ(b.cameras.Count(), 0);  // no camera was made on the way
}

TEST_F(CamerasFileTest, RecordReadingEndsLikeLoading) {
  std::string fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one += OneRecord(a, "camera " + std::to_string(i));
  const std::string one = OneRecord(a, "one");
  const std::string ende = std::string("\x04") + "ende";
  // The blank gives the values a record cut short keeps for the fields it lacks; -9 is a value the
  // saved records do not hold.
  StoredCamera blank;
  blank.settings.start_delay_s = -9;
  // Each case gives the input bytes, the number of records expected, and whether the reader must
  // end without error.
  const struct {
    const char* what;
    std::string bytes;
    size_t records;
    bool ok;
  } cases[] = {
      {"only ende", ende, 0, true},
      {"empty", "", 0, false},
      {"51 records", fifty_one + ende, 50, true},
      {"another marker",
       one +
           "\x06"
           "camera" +
           one + ende,
       1, true},
      // The last 76 bytes are reserved values; 78 less also cut start_delay_s.
      {"record cut short", one.substr(0, one.size() - 78), 1, false},
  };
  for (const auto& c : cases) {
    ArchiveReader archive(c.bytes);
    // Counts and end conditions match ReadCameras: at most 50 records, another marker ends the
    // list, and empty input fails.
    const std::vector<StoredCamera> records = ReadCameraRecords(archive, blank);
    EXPECT_EQ(records.size(), c.records) << c.what;
    EXPECT_EQ(archive.ok(), c.ok) << c.what;
    if (records.empty()) continue;
    // The first record is camera 0 in the 51-record case and one in all the others.
    EXPECT_EQ(records[0].settings.camera_name, c.records == 50 ? "camera 0" : "one") << c.what;
    // A record cut short keeps the blank's values for what it lacks.
    EXPECT_EQ(records.back().settings.start_delay_s, c.ok ? 0 : -9) << c.what;
  }
}

TEST(CameraFieldTable, NamesEveryStoredValueInFileOrder) {
  // Table entries give references into a StoredCamera, so comparing addresses shows which member
  // each entry names.
  StoredCamera record;
  const std::span<const CameraField> fields = CameraFields();
  size_t next = 0;
  for (const Field& f : CameraLayout()) {
    // Reserved values have no entry, so next advances only for named fields.
    if (f.kind == Kind::kReserved32 || f.kind == Kind::kReserved16) continue;
    ASSERT_LT(next, fields.size()) << "no table entry for field " << f.number;
    const CameraField& field = fields[next++];
    FieldRef expected;
    // Window parts and the caption live outside settings, in the record's window and
    // window_caption.
    if (f.kind == Kind::kWindow) {
      int32_t* parts[] = {&record.window.x, &record.window.y, &record.window.width,
                          &record.window.height};
      expected = parts[f.window_index];
    } else if (f.kind == Kind::kCaption) {
      expected = &record.window_caption;
    } else {
      std::visit(
          [&](auto member) {
            if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
              expected = &(record.settings.*member);
            }
          },
          f.member);
    }
    // The entry must point at the same member as the layout field, in the same order.
    EXPECT_EQ(field.ref(record), expected) << "field " << f.number << " " << field.name;
    EXPECT_EQ(field.kind == FieldKind::kText, f.kind == Kind::kStr) << field.name;
    // Entries for fields stored in cameras.dat are not own; own marks fields kept outside that
    // file.
    EXPECT_FALSE(field.own) << field.name;
  }
  // Korvane's own fields follow; they live in korvane.json.
  for (size_t i = next; i < fields.size(); ++i) EXPECT_TRUE(fields[i].own) << fields[i].name;
  // FindField finds an entry by name and gives null for a name the table lacks, such as
  // reserved_e.
  EXPECT_STREQ(FindField(fields, "window_h")->name, "window_h");
  EXPECT_EQ(FindField(fields, "reserved_e"), nullptr);
}

TEST(ProgramFieldTable, NamesEveryEntryInFileOrder) {
  // Byte offset of each named entry of korvan.cfg; 44 raw bytes at 104.
  std::vector<size_t> offsets;
  // 26 four-byte entries at offsets 0 to 100, then the codec bytes, brush, transparency, start
  // minimised and windows combined: 31 entries in all.
  for (size_t i = 0; i < 26; ++i) offsets.push_back(4 * i);
  for (size_t offset : {104, 148, 152, 156, 160}) offsets.push_back(offset);
  // Korvane's own fields follow the file's; they live in korvane.json.
  const std::span<const ProgramField> fields = ProgramFields().first(offsets.size());
  for (const ProgramField& field : ProgramFields()) {
    // Comparing pointers places each entry inside or after the span of the file's entries.
    EXPECT_EQ(field.own, &field >= fields.data() + fields.size()) << field.name;
  }
  TestProgram p;
  p.program.settings = DistinctProgramSettings();
  const std::string original = ProgramSettingsBytes(p.program, MainWindowShown::kNormal);
  for (size_t i = 0; i < fields.size(); ++i) {
    ProgramSettings changed = DistinctProgramSettings();
    // Changes one value only: bools are negated, integers have bit 1 flipped, and the codec array
    // has bit 1 of its first byte flipped. Each change alters the lowest byte of that value's
    // slot.
    std::visit(
        [](auto* value) {
          using T = std::remove_pointer_t<decltype(value)>;
          if constexpr (std::is_same_v<T, bool>) {
            *value = !*value;
          } else if constexpr (std::is_integral_v<T>) {
            *value = static_cast<T>(*value ^ 2);
          } else if constexpr (std::is_same_v<T, std::array<uint8_t, 44>>) {
            (*value)[0] ^= 2;
          }
        },
        fields[i].ref(changed));
    p.program.settings = changed;
    const std::string bytes = ProgramSettingsBytes(p.program, MainWindowShown::kNormal);
    size_t first_difference = 0;
    while (first_difference < bytes.size() && bytes[first_difference] == original[first_difference])
      ++first_difference;
    // The first byte that differs must be the start of the entry's slot; for example, flipping
    // main_top from 12 to 14 changes byte 4.
    EXPECT_EQ(first_difference, offsets[i]) << fields[i].name;
  }
}

// ---------------------------------------------------------------------------------------------
// Files that exist but cannot be read

// Both settings files fail to read at start (here: folders in their place). Even once the
// names hold readable files again, this run never saves over them: what it holds is not theirs.
TEST(SettingsFilesUnreadable, AreReportedAndNeverSavedOverInThatRun) {
  TempDir dir;
  TestProgram fakes;
  Application app(fakes.program.services, dir.path());
  const std::string files[] = {dir.File(kProgramSettingsFile), dir.File(kCamerasFile)};
  // Folders named like the two settings files make each load fail with a read error rather than a
  // missing file.
  for (const std::string& file : files) std::filesystem::create_directory(file);
  app.LoadSettings(kScreenWidth, kScreenHeight);
  // Each file is reported once, in order: program settings first, then cameras.
  ASSERT_EQ(fakes.prompter.asked.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(fakes.prompter.asked[i].find(files[i] + " can't be read (Is a directory)"),
              std::string::npos)
        << fakes.prompter.asked[i];
    // The names are turned into readable files before exit; the run must still not save over them.
    std::filesystem::remove(files[i]);
    WriteFileBytes(files[i], "the user's file");
  }
  // A new camera gives the run something to save, yet the cameras file must not be written.
  app.cameras().CreateCamera();

  // Quit returns one failure for each file it would not save, with kUnreadableReason, and both
  // user files keep their bytes.
  const std::vector<Application::SaveFailure> failures = app.Quit();
  ASSERT_EQ(failures.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(failures[i].file, files[i]);
    EXPECT_EQ(failures[i].reason, kUnreadableReason);
    EXPECT_EQ(ReadFileBytes(files[i]), "the user's file");
  }
}

// The case met in the field: cameras.dat of another user, mode 0600, in a folder the program
// may write. Loading must not turn it into "no cameras" that the save at exit writes back.
TEST(SettingsFilesUnreadable, CamerasOfAnotherUserSurviveTheExit) {
  TempDir dir;
  // The folder is writable by anyone, so a save could replace the file even without reading it.
  chmod(dir.path().c_str(), 0777);
  const std::string cameras_file = dir.File(kCamerasFile);
  std::string saved;
  {
    TestProgram owner;
    owner.AddCamera("http://cam/snap.jpg")->EditSettings([](CameraSettings& s) {
      s.ftp_password = "secret";
    });
    // The owner's file holds a camera with a password and is saved before read permission is taken
    // away.
    ASSERT_TRUE(SaveCameras(owner.cameras, cameras_file).ok());
    saved = ReadFileBytes(cameras_file);
  }
  // The lambda runs without read permission on cameras.dat; a nonzero return value tells which
  // check failed, and 0 means all passed.
  const int result = testing::RunWithoutReadPermission(cameras_file, [&] {
    TestProgram fakes;
    Application app(fakes.program.services, dir.path());
    app.LoadSettings(kScreenWidth, kScreenHeight);
    if (fakes.prompter.asked.size() != 1) return 1;
    if (fakes.prompter.asked[0].find("Permission denied") == std::string::npos) return 2;
    const std::vector<Application::SaveFailure> failures = app.Quit();
    if (failures.size() != 1 || failures[0].file != cameras_file) return 3;
    return 0;
  });
  EXPECT_EQ(result, 0);
  // The unreadable file keeps the owner's bytes after exit.
  EXPECT_EQ(ReadFileBytes(cameras_file), saved);
  // korvan.cfg could be read (it was missing) and was written, private.
  struct stat info {};
  ASSERT_EQ(stat(dir.File(kProgramSettingsFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsFilesSaving, KeepTheModeAndTheSymlinkOfTheFilesTheyReplace) {
  TempDir dir;
  TestProgram p;
  p.AddCamera()->EditSettings([&](CameraSettings& s) { s.camera_name = "first"; });
  const std::string target = dir.File("elsewhere.dat");
  // The real file is written first and made owner-only, then cameras.dat is made a relative
  // symlink to it.
  ASSERT_TRUE(SaveCameras(p.cameras, target).ok());
  chmod(target.c_str(), 0600);
  ASSERT_EQ(symlink("elsewhere.dat", dir.File(kCamerasFile).c_str()), 0);
  p.AddCamera()->EditSettings([&](CameraSettings& s) { s.camera_name = "second"; });
  // Saving through the link writes the target's content, leaves the link a link, and keeps the
  // target's 0600 mode.
  ASSERT_TRUE(SaveCameras(p.cameras, dir.File(kCamerasFile)).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File(kCamerasFile)));
  EXPECT_EQ(ReadFileBytes(target), CamerasBytes(p.cameras));
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A new settings file holds passwords: only its owner may read it.
  ASSERT_TRUE(SaveProgramSettings(p.program, dir.File(kProgramSettingsFile)).ok());
  ASSERT_EQ(stat(dir.File(kProgramSettingsFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace korvane
