/*
 * Describes every stored camera and program setting as a table entry: its stored name, its kind,
 * an accessor that finds the member in a record, and how numbers read for it are normalised,
 * bounded or limited to a list of choices. Macros build most entries so each setting stays one
 * line. Each table's macros are undefined after it, so the program table can reuse the same names
 * with a program accessor. CameraFields and ProgramFields hand the tables out as spans, and
 * ApplyNumberRule carries out an entry's NumberRule on a value.
 */
#include "core/record_fields.h"

#include "core/notify_address.h"
#include "core/picture_ring.h"

namespace korvane {

namespace {

// Turns an enum value into the int32 code a FieldChoice stores; being constexpr, it keeps the
// choice tables below compile-time constants.
template <class Enum>
constexpr int32_t Code(Enum value) {
  return static_cast<int32_t>(value);
}

// Shared by display_format and test_format, so both offer the same four codes.
constexpr FieldChoice kPictureFormats[] = {{Code(PictureFormat::kColour24), "24-bit colour"},
                                           {Code(PictureFormat::kGrey8), "8-bit grey"},
                                           {Code(PictureFormat::kGrey4), "4-bit grey"},
                                           {Code(PictureFormat::kGrey1), "1-bit grey"}};
// The position and format lists of the text output page; -1 = nothing selected.
constexpr FieldChoice kPositions[] = {{-1, "none"},       {0, "top/left"},    {1, "top/center"},
                                      {2, "top/right"},   {3, "bottom/left"}, {4, "bottom/center"},
                                      {5, "bottom/right"}};
// Same -1 "none" convention as kPositions; used by overlay_time_format.
constexpr FieldChoice kTimeFormats[] = {{-1, "none"}, {0, "12H"}, {1, "24H"}};
// Used by overlay_date_format, again with -1 for none.
constexpr FieldChoice kDateFormats[] = {{-1, "none"}, {0, "DD/MM/YYYY"}, {1, "YYYY/MM/DD"}};
// The codes come from ReferenceMode through Code, so they follow that enum's values, not a fixed
// numbering.
constexpr FieldChoice kReferenceModes[] = {
    {Code(ReferenceMode::kStartPicture), "against start picture"},
    {Code(ReferenceMode::kPreviousPicture), "against previous picture"},
    {Code(ReferenceMode::kLastQuietPicture), "against last picture with no detection"}};
// Six capture formats, two JPEG and four BMP; capture_format is checked against these codes.
constexpr FieldChoice kCaptureFormats[] = {{Code(CaptureFormat::kJpegColour), "JPG 24-bit colour"},
                                           {Code(CaptureFormat::kJpegGrey), "JPG 8-bit grey"},
                                           {Code(CaptureFormat::kBmp24), "BMP 24-bit colour"},
                                           {Code(CaptureFormat::kBmp8), "BMP 8-bit grey"},
                                           {Code(CaptureFormat::kBmp4), "BMP 4-bit grey"},
                                           {Code(CaptureFormat::kBmp1), "BMP 1-bit grey"}};
// Shared by the capture, video, picture and record name modes.
constexpr FieldChoice kNameModes[] = {{Code(NameMode::kCameraName), "camera name"},
                                      {Code(NameMode::kUserText), "user text"},
                                      {Code(NameMode::kPictureName), "name of the camera picture"}};
// Codes for execute_mode, taken from ExecuteMode.
constexpr FieldChoice kExecuteModes[] = {
    {Code(ExecuteMode::kOncePerRun), "only once per detection run"},
    {Code(ExecuteMode::kEachDetection), "at each detection"}};
// Codes for protocol_mode, taken from ProtocolMode.
constexpr FieldChoice kProtocolModes[] = {
    {Code(ProtocolMode::kNewPerRun), "new protocol at every detection start"},
    {Code(ProtocolMode::kContinue), "continue the existing protocol"}};
// Codes for record_mode, taken from RecordMode.
constexpr FieldChoice kRecordModes[] = {
    {Code(RecordMode::kForSeconds), "for record_seconds"},
    {Code(RecordMode::kUntilNoMotion), "until no more motion is detected"}};
// Codes 0 to 7, one per column and as many as column_widths has entries; -1, list_sort_column's
// default, leaves the list unsorted.
constexpr FieldChoice kSortColumns[] = {
    {-1, "unsorted"},     {0, "camera"}, {1, "state"},    {2, "preview interval"},
    {3, "test interval"}, {4, "tested"}, {5, "detected"}, {6, "picture difference"},
    {7, "running time"}};
// combine_mode defaults to 2, the last of these.
constexpr FieldChoice kCombineModes[] = {
    {0, "size of the first window"}, {1, "user size"}, {2, "fill the screen"}};
// The codes are the brush sizes themselves; mask_brush's default of 4 is the first.
constexpr FieldChoice kBrushSizes[] = {{4, "4 pixels"}, {8, "8 pixels"}, {16, "16 pixels"}};

// Each accessor is a captureless lambda that, given a stored camera, returns a FieldRef to one
// member of its settings, so one table serves every camera record.
#define CAM(member) [](StoredCamera& r) -> FieldRef { return &r.settings.member; }
// TEXT, FLAG and COLOUR fill only name, kind and accessor. The stored key is the member name
// spelled by the # operator, so renaming a member renames its stored key too.
#define TEXT(member) \
  { #member, FieldKind::kText, CAM(member) }
#define FLAG(member) \
  { #member, FieldKind::kFlag, CAM(member) }
#define COLOUR(member) \
  { #member, FieldKind::kColour, CAM(member) }
// The rule is a NumberRule enumerator, later carried out by ApplyNumberRule.
#define NUMBER(member, rule) \
  { #member, FieldKind::kNumber, CAM(member), NumberRule::rule }
// Interval seconds: made absolute, with bounds -32767 and 32767, the limits of a signed 16-bit
// value.
#define SECONDS16(member) \
  { #member, FieldKind::kNumber, CAM(member), NumberRule::kAbsolute, -32767, 32767 }
// The bounds span all of int32; the list gives the allowed codes.
#define CHOICE(member, list) \
  { #member, FieldKind::kChoice, CAM(member), NumberRule::kPlain, INT32_MIN, INT32_MAX, list }
// Like NUMBER with kPlain and full int32 bounds, but with the eighth member set false, as
// picture_name's entry also sets it.
#define FIXED(member) \
  { #member, FieldKind::kNumber, CAM(member), NumberRule::kPlain, INT32_MIN, INT32_MAX, {}, false }
// Korvane's own fields set both trailing members true; a flag is bounded to 0 and 1.
#define OWN_FLAG(member) \
  { #member, FieldKind::kFlag, CAM(member), NumberRule::kPlain, 0, 1, {}, true, true }
// Own numbers carry explicit low and high bounds, such as 0 to 100 for the percentages.
#define OWN_NUMBER(member, low, high) \
  { #member, FieldKind::kNumber, CAM(member), NumberRule::kPlain, low, high, {}, true, true }
// The kDecimal kind; keep_days uses it.
#define OWN_DECIMAL(member, low, high) \
  { #member, FieldKind::kDecimal, CAM(member), NumberRule::kPlain, low, high, {}, true, true }
// Text with full int32 bounds and both trailing members true; health_program uses it.
#define OWN_TEXT(member)                                                              \
  {                                                                                   \
#member, FieldKind::kText, CAM(member), NumberRule::kPlain, INT32_MIN, INT32_MAX, \
        {}, true, true                                                                \
  }

// Keys are member names, except window_x, window_y, window_w, window_h and window_caption, whose
// hand-written accessors reach r.window and r.window_caption instead of r.settings. pre_pictures
// is bounded by kMaxPrePictures, the cap HeldPrePictures clamps to, so a stored value never
// exceeds what a ring keeps. Entries written out in full, picture_name, consecutive_required and
// ftp_port, set bounds or an eighth member that no macro offers.
const CameraField kCameraFields[] = {
    TEXT(camera_url),
    {"picture_name",
     FieldKind::kText,
     CAM(picture_name),
     NumberRule::kPlain,
     INT32_MIN,
     INT32_MAX,
     {},
     false},
    TEXT(camera_name),
    FLAG(use_camera_name),
    CHOICE(display_format, kPictureFormats),
    CHOICE(test_format, kPictureFormats),
    NUMBER(pixel_threshold_24, kAbsolute),
    NUMBER(pixel_threshold_8, kAbsolute),
    NUMBER(pixel_threshold_4, kAbsolute),
    NUMBER(difference_threshold, kAbsoluteAtMost100),
    CHOICE(overlay_text_position, kPositions),
    CHOICE(overlay_time_position, kPositions),
    CHOICE(overlay_time_format, kTimeFormats),
    CHOICE(overlay_date_position, kPositions),
    CHOICE(overlay_date_format, kDateFormats),
    COLOUR(overlay_text_colour),
    COLOUR(overlay_back_colour),
    FLAG(overlay_transparent),
    FLAG(overlay_show_text),
    FLAG(overlay_show_time),
    FLAG(overlay_show_date),
    FLAG(overlay_in_window),
    FLAG(overlay_in_capture),
    TEXT(overlay_user_text),
    SECONDS16(preview_interval_s),
    FLAG(fetch_at_start),
    FLAG(stop_preview_on_failures),
    NUMBER(max_failed_fetches, kAtLeast1),
    SECONDS16(detection_interval_s),
    FLAG(detection_fast),
    FLAG(own_window_size),
    NUMBER(window_width, kAbsolute),
    NUMBER(window_height, kAbsolute),
    // Below 0 the test's unsigned comparison would make it unreachable.
    {"consecutive_required", FieldKind::kNumber, CAM(consecutive_required), NumberRule::kPlain, 0},
    FLAG(detection_active),
    FLAG(preview_active),
    FLAG(never_show_window),
    {"window_x", FieldKind::kNumber, [](StoredCamera& r) -> FieldRef { return &r.window.x; }},
    {"window_y", FieldKind::kNumber, [](StoredCamera& r) -> FieldRef { return &r.window.y; }},
    {"window_w", FieldKind::kNumber, [](StoredCamera& r) -> FieldRef { return &r.window.width; }},
    {"window_h", FieldKind::kNumber, [](StoredCamera& r) -> FieldRef { return &r.window.height; }},
    {"window_caption", FieldKind::kFlag,
     [](StoredCamera& r) -> FieldRef { return &r.window_caption; }},
    CHOICE(reference_mode, kReferenceModes),
    TEXT(mask_file),
    COLOUR(difference_colour),
    FLAG(difference_no_flicker),
    FLAG(show_difference),
    CHOICE(capture_format, kCaptureFormats),
    NUMBER(capture_quality, kPlain),
    TEXT(capture_folder),
    CHOICE(capture_name_mode, kNameModes),
    FLAG(capture_add_time),
    FLAG(capture_add_date),
    TEXT(capture_user_text),
    TEXT(video_folder),
    CHOICE(video_name_mode, kNameModes),
    FLAG(video_add_time),
    FLAG(video_add_date),
    TEXT(video_user_text),
    NUMBER(video_fps, kPlain),
    NUMBER(video_frame_repeat, kPlain),
    TEXT(ftp_host),
    TEXT(ftp_user),
    TEXT(ftp_password),
    {"ftp_port", FieldKind::kNumber, CAM(ftp_port), NumberRule::kPlain, 0, 65535},
    FLAG(ftp_passive),
    TEXT(ftp_directory),
    FLAG(ftp_send_files),
    TEXT(ftp_send_list_file),
    FLAG(ftp_send_detection_picture),
    FLAG(ftp_send_capture),
    FLAG(ftp_delete_after_sending),
    FLAG(ftp_temp_name_upload),
    FLAG(action_email),
    FLAG(action_ftp),
    FLAG(action_execute),
    FLAG(action_protocol),
    FLAG(action_sound),
    FLAG(action_picture),
    FLAG(action_record),
    FLAG(action_other),
    TEXT(email_address_file),
    TEXT(smtp_host),
    TEXT(email_sender),
    TEXT(email_subject),
    TEXT(email_body),
    FLAG(email_attach_files),
    TEXT(email_attach_list_file),
    FLAG(email_attach_detection_picture),
    FLAG(email_attach_capture),
    FLAG(email_delete_after_sending),
    TEXT(execute_program),
    TEXT(execute_parameters),
    CHOICE(execute_mode, kExecuteModes),
    FLAG(other_foreground),
    FLAG(other_fullscreen),
    TEXT(picture_folder),
    CHOICE(picture_name_mode, kNameModes),
    FLAG(picture_add_time),
    FLAG(picture_add_date),
    FLAG(picture_add_number),
    TEXT(picture_user_text),
    FLAG(picture_reset_number),
    FLAG(picture_limit_number),
    NUMBER(picture_max_number, kPlain),
    NUMBER(picture_number, kPlain),
    FLAG(picture_space_guard),
    NUMBER(picture_min_free_kb, kPlain),
    FLAG(picture_capture_always),
    NUMBER(picture_after_count, kPlain),
    FLAG(picture_zero_pad),
    NUMBER(picture_zero_width, kPlain),
    TEXT(record_folder),
    CHOICE(record_name_mode, kNameModes),
    FLAG(record_add_time),
    FLAG(record_add_date),
    FLAG(record_add_number),
    TEXT(record_user_text),
    FLAG(record_reset_number),
    FLAG(record_limit_number),
    NUMBER(record_max_number, kPlain),
    NUMBER(record_number, kPlain),
    FLAG(record_space_guard),
    NUMBER(record_min_free_kb, kPlain),
    FLAG(record_zero_pad),
    NUMBER(record_zero_width, kPlain),
    CHOICE(record_mode, kRecordModes),
    NUMBER(record_seconds, kPlain),
    TEXT(protocol_file),
    CHOICE(protocol_mode, kProtocolModes),
    FLAG(protocol_camera_name),
    FLAG(protocol_each_test),
    FLAG(protocol_each_detection),
    TEXT(sound_file),
    FLAG(sound_loop),
    FLAG(time_always),
    FLAG(time_12h),
    FLAG(time_window2_on),
    FLAG(time_window3_on),
    FLAG(weekday_mo),
    FLAG(weekday_tu),
    FLAG(weekday_we),
    FLAG(weekday_th),
    FLAG(weekday_fr),
    FLAG(weekday_sa),
    FLAG(weekday_su),
    NUMBER(window1_from_hour, kPlain),
    NUMBER(window1_from_minute, kPlain),
    NUMBER(window1_to_hour, kPlain),
    NUMBER(window1_to_minute, kPlain),
    FLAG(window1_from_am),
    FLAG(window1_to_am),
    NUMBER(window2_from_hour, kPlain),
    NUMBER(window2_from_minute, kPlain),
    NUMBER(window2_to_hour, kPlain),
    NUMBER(window2_to_minute, kPlain),
    FLAG(window2_from_am),
    FLAG(window2_to_am),
    NUMBER(window3_from_hour, kPlain),
    NUMBER(window3_from_minute, kPlain),
    NUMBER(window3_to_hour, kPlain),
    NUMBER(window3_to_minute, kPlain),
    FLAG(window3_from_am),
    FLAG(window3_to_am),
    FIXED(camera_kind),
    FIXED(reserved_a),
    FIXED(reserved_b),
    FIXED(reserved_c),
    FIXED(reserved_d),
    FLAG(record_append),
    FLAG(video_append),
    FLAG(pause_after_detection),
    NUMBER(pause_after_detection_s, kPlain),
    FLAG(start_delay),
    NUMBER(start_delay_s, kPlain),
    // Korvane's own fields (korvane.json): one line each.
    OWN_FLAG(mark_motion),
    OWN_NUMBER(pre_pictures, 0, kMaxPrePictures),
    OWN_FLAG(pre_pictures_save),
    OWN_FLAG(pre_pictures_mail),
    OWN_NUMBER(post_pictures, 0, 100000),
    OWN_NUMBER(lightswitch_percent, 0, 100),
    OWN_NUMBER(lightswitch_skip, 0, 100),
    OWN_NUMBER(max_difference_percent, 0, 100),
    OWN_NUMBER(despeckle, 0, 3),
    OWN_FLAG(largest_blob_only),
    OWN_DECIMAL(keep_days, 0, 36500),
    OWN_NUMBER(keep_mb, 0, INT32_MAX),
    OWN_FLAG(notify_webhook),
    OWN_FLAG(notify_ntfy),
    OWN_FLAG(notify_mqtt),
    OWN_NUMBER(notify_cooldown_s, 0, 86400),
    OWN_FLAG(health_alerts),
    OWN_NUMBER(lost_after_failures, 1, 1000000),
    OWN_NUMBER(lost_after_s, 0, 31536000),
    OWN_NUMBER(back_after_s, 0, 31536000),
    OWN_NUMBER(frozen_after_pictures, 0, 1000000),
    OWN_NUMBER(lost_remind_h, 0, 87600),
    OWN_TEXT(health_program),
    OWN_FLAG(outbox),
};

#undef CAM
#undef TEXT
#undef FLAG
#undef COLOUR
#undef NUMBER
#undef SECONDS16
#undef CHOICE
#undef FIXED
#undef OWN_FLAG
#undef OWN_NUMBER
#undef OWN_DECIMAL
#undef OWN_TEXT

// Program accessors take ProgramSettings itself, with no settings member in between.
#define PROG(member) [](ProgramSettings& r) -> FieldRef { return &r.member; }
// "column_width_" #index joins the index onto the key: COLUMN(3) gives "column_width_3" and
// reaches column_widths[3]. Indices 0 to 7 stay inside the eight-entry array.
#define COLUMN(index)                                                          \
  {                                                                            \
    "column_width_" #index, FieldKind::kNumber,                                \
        [](ProgramSettings& r) -> FieldRef { return &r.column_widths[index]; } \
  }
// FLAG, NUMBER, CHOICE and the OWN_ macros are defined again here for program fields; the #undef
// block above is what lets the names be reused.
#define FLAG(member) \
  { #member, FieldKind::kFlag, PROG(member) }
#define NUMBER(member, rule) \
  { #member, FieldKind::kNumber, PROG(member), NumberRule::rule }
#define CHOICE(member, list) \
  { #member, FieldKind::kChoice, PROG(member), NumberRule::kPlain, INT32_MIN, INT32_MAX, list }
#define OWN_FLAG(member) \
  { #member, FieldKind::kFlag, PROG(member), NumberRule::kPlain, 0, 1, {}, true, true }
#define OWN_NUMBER(member, low, high) \
  { #member, FieldKind::kNumber, PROG(member), NumberRule::kPlain, low, high, {}, true, true }
// Address fields add a check function as the tenth member, with bounds 0 and 0. Each check comes
// from notify_address.h.
#define OWN_ADDRESS(member, check) \
  { #member, FieldKind::kText, PROG(member), NumberRule::kPlain, 0, 0, {}, true, true, check }
#define OWN_TEXT(member)                                                               \
  {                                                                                    \
#member, FieldKind::kText, PROG(member), NumberRule::kPlain, INT32_MIN, INT32_MAX, \
        {}, true, true                                                                 \
  }

// mask_colour is written out because this table has no COLOUR macro. codec_options uses the
// kBytes44 kind for the 44-byte array and sets the eighth member false. combine_per_row takes
// kAtLeast1, so a zero read becomes 1, and mask_transparency is clamped to 0..100.
const ProgramField kProgramFields[] = {
    NUMBER(main_left, kPlain),
    NUMBER(main_top, kPlain),
    NUMBER(main_right, kPlain),
    NUMBER(main_bottom, kPlain),
    COLUMN(0),
    COLUMN(1),
    COLUMN(2),
    COLUMN(3),
    COLUMN(4),
    COLUMN(5),
    COLUMN(6),
    COLUMN(7),
    FLAG(new_window_caption),
    FLAG(windows_topmost),
    FLAG(transfer_protocols),
    CHOICE(list_sort_column, kSortColumns),
    FLAG(list_sort_ascending),
    {"mask_colour", FieldKind::kColour, PROG(mask_colour)},
    NUMBER(combine_per_row, kAtLeast1),
    NUMBER(combine_height, kPlain),
    NUMBER(combine_width, kPlain),
    CHOICE(combine_mode, kCombineModes),
    FLAG(combine_caption),
    FLAG(taskbar_button),
    FLAG(systray_icon),
    FLAG(codec_chosen),
    {"codec_options",
     FieldKind::kBytes44,
     PROG(codec_options),
     NumberRule::kPlain,
     INT32_MIN,
     INT32_MAX,
     {},
     false},
    CHOICE(mask_brush, kBrushSizes),
    NUMBER(mask_transparency, kClamp0To100),
    FLAG(start_minimised),
    FLAG(windows_combined),
    // Korvane's own fields (korvane.json): one line each.
    OWN_FLAG(events_enabled),
    OWN_NUMBER(events_keep_days, 1, 36500),
    OWN_NUMBER(events_gap_s, 0, 86400),
    OWN_NUMBER(events_max_mb, 1, 1000000),
    OWN_NUMBER(min_free_mb, 0, INT32_MAX),
    OWN_ADDRESS(webhook_url, CheckWebAddress),
    OWN_TEXT(webhook_token),
    OWN_FLAG(webhook_picture),
    OWN_ADDRESS(ntfy_url, CheckWebAddress),
    OWN_TEXT(ntfy_token),
    OWN_FLAG(ntfy_picture),
    OWN_ADDRESS(mqtt_url, CheckMqttAddress),
    OWN_ADDRESS(mqtt_prefix, CheckTopicPrefix),
    OWN_FLAG(mqtt_discovery),
    OWN_NUMBER(motion_off_s, 1, 86400),
    OWN_NUMBER(notify_cooldown_all_s, 0, 86400),
    OWN_FLAG(cooldown_mail),
    OWN_NUMBER(outbox_keep_h, 1, 720),
    OWN_NUMBER(outbox_max_mb, 1, 100000),
    OWN_NUMBER(outbox_max_jobs, 1, 1000000),
    OWN_TEXT(health_program),
};

#undef PROG
#undef COLUMN
#undef FLAG
#undef NUMBER
#undef CHOICE
#undef OWN_FLAG
#undef OWN_NUMBER
#undef OWN_TEXT
#undef OWN_ADDRESS

}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const CameraField> CameraFields() { return kCameraFields; }

// Same as CameraFields, over the program table.
std::span<const ProgramField> ProgramFields() { return kProgramFields; }

// Takes int64, so negating the lowest int32 value, -2147483648, still fits.
int64_t ApplyNumberRule(NumberRule rule, int64_t value) {
  switch (rule) {
    // Values pass unchanged; bounds and choice lists are kept elsewhere.
    case NumberRule::kPlain:
      return value;
    case NumberRule::kAbsolute:
      // Example: -7 becomes 7.
      return value < 0 ? -value : value;
    // Absolute first, then capped: -150 gives 150, then 100.
    case NumberRule::kAbsoluteAtMost100: {
      const int64_t absolute = value < 0 ? -value : value;
      return absolute > 100 ? 100 : absolute;
    }
    case NumberRule::kAtLeast1:
      // Example: 0 or -3 becomes 1.
      return value < 1 ? 1 : value;
    case NumberRule::kClamp0To100:
      // Example: -5 becomes 0, 130 becomes 100 and 42 stays.
      return value < 0 ? 0 : (value > 100 ? 100 : value);
  }
  // Reached only for a value outside the enumerators, which then passes unchanged.
  return value;
}

}  // namespace korvane
