#pragma once
// Every stored setting of a camera with its default. The order of cameras.dat lives in
// settings_files.cpp; the meanings belong to the modules that use them.
// Flags are bool, counts int32_t, colours uint32_t (red in the low byte), selections enums
// stored as 32 bits; a loaded value outside an enum's names is kept and treated as documented
// at the enum.

#include <cstdint>
#include <string>

#include "media/picture.h"

namespace korvane {

// What the motion test compares the tested picture against.
enum class ReferenceMode : int32_t {
  kStartPicture = 0,
  kPreviousPicture = 1,
  kLastQuietPicture = 2,  // the last picture without a detection
};

// The format of manually taken and detection pictures; unknown codes write nothing.
enum class CaptureFormat : int32_t {
  kJpegColour = 0,
  kJpegGrey = 1,
  kBmp24 = 2,
  kBmp8 = 3,
  kBmp4 = 4,
  kBmp1 = 5,
};

// What a built file name starts with.
enum class NameMode : int32_t {
  kCameraName = 0,
  kUserText = 1,
  kPictureName = 2,  // the picture file name inside the camera's address
};

// When the program action runs; unknown codes never run it.
enum class ExecuteMode : int32_t { kOncePerRun = 0, kEachDetection = 1 };

// Whether a detection run starts a new protocol file; any code but 0 continues.
enum class ProtocolMode : int32_t { kNewPerRun = 0, kContinue = 1 };

// How long a detection's recording lasts.
enum class RecordMode : int32_t { kForSeconds = 0, kUntilNoMotion = 1 };

struct CameraSettings {
  // Address and identity.
  std::string camera_url;
  std::string picture_name;
  std::string camera_name;
  bool use_camera_name = false;
  int32_t camera_kind = 1;
  int32_t reserved_a = 0, reserved_b = 0, reserved_c = 0, reserved_d = 0, reserved_e = 0;

  // Preview and failures.
  int16_t preview_interval_s = 30;
  bool fetch_at_start = false;
  bool stop_preview_on_failures = false;
  int32_t max_failed_fetches = 3;

  // Video window.
  bool own_window_size = false;
  int32_t window_width = 320;
  int32_t window_height = 240;
  bool never_show_window = false;
  PictureFormat display_format = PictureFormat::kColour24;

  // Motion detection.
  PictureFormat test_format = PictureFormat::kColour24;
  int32_t pixel_threshold_24 = 10;
  int32_t pixel_threshold_8 = 10;
  int32_t pixel_threshold_4 = 2;
  int32_t difference_threshold = 50;
  int32_t consecutive_required = 1;
  ReferenceMode reference_mode = ReferenceMode::kStartPicture;
  int16_t detection_interval_s = 10;
  bool detection_fast = false;
  bool show_difference = false;
  bool difference_no_flicker = false;
  uint32_t difference_colour = 0xFFFFFF;
  bool start_delay = false;
  int32_t start_delay_s = 0;
  bool pause_after_detection = false;
  int32_t pause_after_detection_s = 0;
  std::string mask_file;

  // Text overlay.
  int32_t overlay_text_position = 0;
  int32_t overlay_time_position = 0;
  int32_t overlay_time_format = 0;
  int32_t overlay_date_position = 0;
  int32_t overlay_date_format = 0;
  uint32_t overlay_text_colour = 0x000000;
  uint32_t overlay_back_colour = 0xFFFFFF;
  bool overlay_transparent = false;
  bool overlay_show_text = false;
  bool overlay_show_time = false;
  bool overlay_show_date = false;
  bool overlay_in_window = false;
  bool overlay_in_capture = false;
  std::string overlay_user_text;

  // Manual picture capture.
  CaptureFormat capture_format = CaptureFormat::kJpegColour;
  int32_t capture_quality = 75;
  std::string capture_folder;
  NameMode capture_name_mode = NameMode::kPictureName;
  bool capture_add_time = false;
  bool capture_add_date = false;
  std::string capture_user_text = "camerapic";

  // Manual video recording.
  std::string video_folder;
  NameMode video_name_mode = NameMode::kPictureName;
  bool video_add_time = false;
  bool video_add_date = false;
  std::string video_user_text = "camera_video";
  int32_t video_fps = 15;
  int32_t video_frame_repeat = 10;
  bool video_append = false;

  // Which detection actions run.
  bool action_email = false;
  bool action_ftp = false;
  bool action_execute = false;
  bool action_protocol = false;
  bool action_sound = false;
  bool action_picture = false;
  bool action_record = false;
  bool action_other = false;

  // FTP action.
  std::string ftp_host = "ftp.example.net";
  std::string ftp_user = "lucky_user";
  std::string ftp_password = "plomkis";
  int32_t ftp_port = 21;
  bool ftp_passive = true;
  std::string ftp_directory;
  bool ftp_send_files = false;
  std::string ftp_send_list_file;  // "send_id%d_%s.dat", set at creation
  bool ftp_send_detection_picture = false;
  bool ftp_send_capture = false;
  bool ftp_delete_after_sending = false;
  bool ftp_temp_name_upload = false;

  // E-mail action.
  std::string email_address_file;  // "address_id%d_%s.dat", set at creation
  std::string smtp_host = "mail.example.net";
  std::string email_sender = "korvane@example.net";
  std::string email_subject = "Attention: A motion was detected !";
  std::string email_body = "Look at the picture ...";
  bool email_attach_files = false;
  std::string email_attach_list_file;  // "attach_id%d_%s.dat", set at creation
  bool email_attach_detection_picture = false;
  bool email_attach_capture = false;
  bool email_delete_after_sending = false;

  // Program and other actions.
  std::string execute_program;
  std::string execute_parameters;
  ExecuteMode execute_mode = ExecuteMode::kOncePerRun;
  bool other_foreground = false;
  bool other_fullscreen = false;
  std::string sound_file = "alarm.wav";
  bool sound_loop = false;

  // Picture action.
  std::string picture_folder;
  NameMode picture_name_mode = NameMode::kPictureName;
  bool picture_add_time = false;
  bool picture_add_date = false;
  bool picture_add_number = false;
  std::string picture_user_text = "camera";
  bool picture_reset_number = true;
  bool picture_limit_number = false;
  int32_t picture_max_number = 30;
  int32_t picture_number = 0;
  bool picture_space_guard = false;
  int32_t picture_min_free_kb = 4000;
  bool picture_capture_always = false;
  int32_t picture_after_count = 3;
  bool picture_zero_pad = false;
  int32_t picture_zero_width = 4;

  // Recording action.
  std::string record_folder;
  NameMode record_name_mode = NameMode::kPictureName;
  bool record_add_time = false;
  bool record_add_date = false;
  bool record_add_number = false;
  std::string record_user_text = "camera";
  bool record_reset_number = true;
  bool record_limit_number = false;
  int32_t record_max_number = 30;
  int32_t record_number = 0;
  bool record_space_guard = false;
  int32_t record_min_free_kb = 4000;
  bool record_zero_pad = false;
  int32_t record_zero_width = 4;
  RecordMode record_mode = RecordMode::kForSeconds;
  int32_t record_seconds = 20;
  bool record_append = false;

  // Protocol action.
  std::string protocol_file;  // "protocol_%d%d.txt", set at creation
  ProtocolMode protocol_mode = ProtocolMode::kNewPerRun;
  bool protocol_camera_name = true;
  bool protocol_each_test = false;
  bool protocol_each_detection = true;

  // Activation time windows.
  bool time_always = true;
  bool time_12h = true;
  bool time_window2_on = false;
  bool time_window3_on = false;
  bool weekday_mo = true, weekday_tu = true, weekday_we = true, weekday_th = true,
       weekday_fr = true, weekday_sa = true, weekday_su = true;
  int32_t window1_from_hour = 8, window1_from_minute = 30, window1_to_hour = 10,
          window1_to_minute = 45;
  bool window1_from_am = true, window1_to_am = true;
  int32_t window2_from_hour = 8, window2_from_minute = 30, window2_to_hour = 10,
          window2_to_minute = 45;
  bool window2_from_am = true, window2_to_am = true;
  int32_t window3_from_hour = 8, window3_from_minute = 30, window3_to_hour = 10,
          window3_to_minute = 45;
  bool window3_from_am = true, window3_to_am = true;

  // Run state that is stored.
  bool preview_active = false;
  bool detection_active = false;
  bool preview_was_active = false;

  // Korvane's own settings: kept in korvane.json, never in cameras.dat, so that file stays
  // byte for byte as it was.
  bool mark_motion = false;
  // Pictures before a detection: how many the camera keeps (held at 30), whether the picture
  // action saves them and the e-mail action attaches them; pictures the picture action keeps
  // saving after the last detection.
  int32_t pre_pictures = 0;
  bool pre_pictures_save = false;
  bool pre_pictures_mail = false;
  int32_t post_pictures = 0;
  // False-alarm guards (core/false_alarm_guard.h); 0 = off.
  int32_t lightswitch_percent = 0;
  int32_t lightswitch_skip = 3;
  int32_t max_difference_percent = 0;
  int32_t despeckle = 0;
  bool largest_blob_only = false;
  // Retention of this camera's pictures and videos: days to keep (fractions allowed) and the
  // megabytes they may take; 0 = no limit.
  double keep_days = 0;
  int32_t keep_mb = 0;
  // Which notification channels this camera's detections reach, and its own quiet time between
  // two notifications sent (0 = none).
  bool notify_webhook = true;
  bool notify_ntfy = true;
  bool notify_mqtt = true;
  int32_t notify_cooldown_s = 0;
  // Camera health (core/camera_health.h): off keeps the program as it was.
  bool health_alerts = false;
  int32_t lost_after_failures = 3;
  int32_t lost_after_s = 60;
  int32_t back_after_s = 10;
  int32_t frozen_after_pictures = 0;
  int32_t lost_remind_h = 0;
  std::string health_program;  // empty: the program-wide one
  // A detection's e-mail or upload that failed for now waits in the outbox for later tries.
  bool outbox = false;
  // Ties the camera to its korvane.json entry and its events; 0 until one is given.
  uint32_t own_id = 0;
};

}  // namespace korvane
