/*
 * Reads and writes the two binary settings files: korvan.cfg holds the program settings, and
 * cameras.dat holds one marked record per camera followed by an end marker. One Serialize template
 * per record lists every value in file order and runs for both ArchiveReader and ArchiveWriter, so
 * a single order governs both directions. Saving first turns live state into a stored form
 * (StoredFromCamera, the minimised-window rectangle). Loading goes the other way and, through
 * RestoreCamera, starts preview and detection again, either at once or later through a
 * CameraStarts list. Both files pass through SaveSettingsFile and LoadSettingsFile, which refuse
 * to overwrite a file that failed to read.
 */
#include "core/settings_files.h"

#include "core/camera_table.h"
#include "core/program_state.h"

namespace korvane {

namespace {

// A settings file as the program's own: never over one that failed to read, private when new.
Status SaveSettingsFile(const ProgramState& program, const std::string& path,
                        const std::string& bytes) {
  // A file that exists but could not be read is left untouched, so a save cannot replace settings
  // the program never saw.
  if (IsUnreadableFile(program, path)) return Status::Error(kUnreadableReason);
  const Status written = ReplaceFile(path, bytes, NewFileMode::kPrivate);
  if (written.ok()) return written;
  // The caller names the file.
  return Status::FromErrno("", written.error_number());
}

// The file's bytes; a file that exists but cannot be read is reported and marked.
bool LoadSettingsFile(ProgramState& program, const std::string& path, std::string& bytes) {
  const Status read = ReadWholeFile(path, bytes);
  // Only a failed read of an existing file is reported and marked; a missing file just yields
  // false.
  if (ExistsButUnreadable(read)) ReportUnreadableFile(program, path, read.error_number());
  return read.ok();
}

// korvan.cfg: 57 entries, 248 bytes. The layout has no version; readers rely on this order.
template <class Archive>
void SerializeProgramSettings(Archive& ar, ProgramSettings& s) {
  // The same call sequence reads in ReadProgramSettings and writes in ProgramSettingsBytes, so
  // adding, removing or reordering a line moves every later value in the file.
  ar.Int32(s.main_left);
  ar.Int32(s.main_top);
  ar.Int32(s.main_right);
  ar.Int32(s.main_bottom);
  // Every element of column_widths is written, so the array's size fixes how many entries follow.
  for (int32_t& width : s.column_widths) ar.Int32(width);
  ar.Flag(s.new_window_caption);
  ar.Flag(s.windows_topmost);
  ar.Flag(s.transfer_protocols);
  ar.Int32(s.list_sort_column);
  ar.Flag(s.list_sort_ascending);
  ar.Int32(s.mask_colour);
  ar.Int32(s.combine_per_row);
  ar.Int32(s.combine_height);
  ar.Int32(s.combine_width);
  ar.Int32(s.combine_mode);
  ar.Flag(s.combine_caption);
  ar.Flag(s.taskbar_button);
  ar.Flag(s.systray_icon);
  ar.Flag(s.codec_chosen);
  ar.Raw(s.codec_options.data(), s.codec_options.size());
  ar.Int32(s.mask_brush);
  ar.Int32(s.mask_transparency);  // a 16-bit value, sign-extended
  ar.Flag(s.start_minimised);
  ar.Flag(s.windows_combined);
  // The reserved tail is six 32-bit, ten 16-bit and ten 32-bit slots, with no field behind them.
  ar.Skip32(6);
  ar.Skip16(10);
  ar.Skip32(10);
}

// Each camera record starts with this string, and the file ends with kEndMarker; readers stop at
// any string other than kCameraMarker.
constexpr char kCameraMarker[] = "Camera";
constexpr char kEndMarker[] = "ende";

// The 200 values of a camera after its marker, in file order.
template <class Archive>
void SerializeCamera(Archive& ar, StoredCamera& camera) {
  // Most values come from settings, but the window rectangle and caption come from StoredCamera
  // itself, which StoredFromCamera fills from the live window.
  CameraSettings& s = camera.settings;
  // The trailing numbers count values from 1, so a gap between them shows a value lost from the
  // order.
  ar.Str(s.camera_url);  // 1
  ar.Str(s.picture_name);
  ar.Str(s.camera_name);
  ar.Flag(s.use_camera_name);
  ar.Int32(s.display_format);  // 5
  ar.Int32(s.test_format);
  // Skip keeps the slot in the count and in the file without a field behind it.
  ar.Skip32(1);  // reserved_e
  ar.Int32(s.pixel_threshold_24);
  ar.Int32(s.pixel_threshold_8);
  ar.Int32(s.pixel_threshold_4);  // 10
  ar.Int32(s.difference_threshold);
  ar.Int32(s.overlay_text_position);
  ar.Int32(s.overlay_time_position);
  ar.Int32(s.overlay_time_format);
  ar.Int32(s.overlay_date_position);  // 15
  ar.Int32(s.overlay_date_format);
  ar.Int32(s.overlay_text_colour);
  ar.Int32(s.overlay_back_colour);
  ar.Flag(s.overlay_transparent);
  ar.Flag(s.overlay_show_text);  // 20
  ar.Flag(s.overlay_show_time);
  ar.Flag(s.overlay_show_date);
  ar.Flag(s.overlay_in_window);
  ar.Flag(s.overlay_in_capture);
  ar.Str(s.overlay_user_text);  // 25
  // The two interval values take 16 bits on disk, unlike the 32-bit numbers around them.
  ar.Int16(s.preview_interval_s);
  ar.Flag(s.fetch_at_start);
  ar.Flag(s.stop_preview_on_failures);
  ar.Int32(s.max_failed_fetches);
  ar.Int16(s.detection_interval_s);  // 30
  ar.Flag(s.detection_fast);
  ar.Flag(s.own_window_size);
  ar.Int32(s.window_width);
  ar.Int32(s.window_height);
  ar.Int32(s.consecutive_required);  // 35
  ar.Flag(s.detection_active);
  ar.Flag(s.preview_active);  // the preview state to return to, see SaveCamera
  ar.Flag(s.never_show_window);
  ar.Int32(camera.window.x);
  ar.Int32(camera.window.y);  // 40
  ar.Int32(camera.window.width);
  ar.Int32(camera.window.height);
  ar.Flag(camera.window_caption);
  ar.Int32(s.reference_mode);
  ar.Str(s.mask_file);  // 45
  ar.Int32(s.difference_colour);
  ar.Flag(s.difference_no_flicker);
  ar.Flag(s.show_difference);
  ar.Int32(s.capture_format);
  ar.Int32(s.capture_quality);  // 50
  ar.Str(s.capture_folder);
  ar.Int32(s.capture_name_mode);
  ar.Flag(s.capture_add_time);
  ar.Flag(s.capture_add_date);
  ar.Str(s.capture_user_text);  // 55
  ar.Str(s.video_folder);
  ar.Int32(s.video_name_mode);
  ar.Flag(s.video_add_time);
  ar.Flag(s.video_add_date);
  ar.Str(s.video_user_text);  // 60
  ar.Int32(s.video_fps);
  ar.Int32(s.video_frame_repeat);
  ar.Str(s.ftp_host);
  ar.Str(s.ftp_user);
  ar.Str(s.ftp_password);  // 65
  ar.Int32(s.ftp_port);
  ar.Flag(s.ftp_passive);
  ar.Str(s.ftp_directory);
  ar.Flag(s.ftp_send_files);
  ar.Str(s.ftp_send_list_file);  // 70
  ar.Flag(s.ftp_send_detection_picture);
  ar.Flag(s.ftp_send_capture);
  ar.Flag(s.ftp_delete_after_sending);
  ar.Flag(s.ftp_temp_name_upload);
  ar.Flag(s.action_email);  // 75
  ar.Flag(s.action_ftp);
  ar.Flag(s.action_execute);
  ar.Flag(s.action_protocol);
  ar.Flag(s.action_sound);
  ar.Flag(s.action_picture);  // 80
  ar.Flag(s.action_record);
  ar.Flag(s.action_other);
  ar.Str(s.email_address_file);
  ar.Str(s.smtp_host);
  ar.Str(s.email_sender);  // 85
  ar.Str(s.email_subject);
  ar.Str(s.email_body);
  ar.Flag(s.email_attach_files);
  ar.Str(s.email_attach_list_file);
  ar.Flag(s.email_attach_detection_picture);  // 90
  ar.Flag(s.email_attach_capture);
  ar.Flag(s.email_delete_after_sending);
  ar.Str(s.execute_program);
  ar.Str(s.execute_parameters);
  ar.Int32(s.execute_mode);  // 95
  ar.Flag(s.other_foreground);
  ar.Flag(s.other_fullscreen);
  ar.Str(s.picture_folder);
  ar.Int32(s.picture_name_mode);
  ar.Flag(s.picture_add_time);  // 100
  ar.Flag(s.picture_add_date);
  ar.Flag(s.picture_add_number);
  ar.Str(s.picture_user_text);
  ar.Flag(s.picture_reset_number);
  ar.Flag(s.picture_limit_number);  // 105
  ar.Int32(s.picture_max_number);
  ar.Int32(s.picture_number);
  ar.Flag(s.picture_space_guard);
  ar.Int32(s.picture_min_free_kb);
  ar.Flag(s.picture_capture_always);  // 110
  ar.Int32(s.picture_after_count);
  ar.Flag(s.picture_zero_pad);
  ar.Int32(s.picture_zero_width);
  ar.Str(s.record_folder);
  ar.Int32(s.record_name_mode);  // 115
  ar.Flag(s.record_add_time);
  ar.Flag(s.record_add_date);
  ar.Flag(s.record_add_number);
  ar.Str(s.record_user_text);
  ar.Flag(s.record_reset_number);  // 120
  ar.Flag(s.record_limit_number);
  ar.Int32(s.record_max_number);
  ar.Int32(s.record_number);
  ar.Flag(s.record_space_guard);
  ar.Int32(s.record_min_free_kb);  // 125
  ar.Flag(s.record_zero_pad);
  ar.Int32(s.record_zero_width);
  ar.Int32(s.record_mode);
  ar.Int32(s.record_seconds);
  ar.Str(s.protocol_file);  // 130
  ar.Int32(s.protocol_mode);
  ar.Flag(s.protocol_camera_name);
  ar.Flag(s.protocol_each_test);
  ar.Flag(s.protocol_each_detection);
  ar.Str(s.sound_file);  // 135
  ar.Flag(s.sound_loop);
  ar.Flag(s.time_always);
  ar.Flag(s.time_12h);
  ar.Flag(s.time_window2_on);
  ar.Flag(s.time_window3_on);  // 140
  ar.Flag(s.weekday_mo);
  ar.Flag(s.weekday_tu);
  ar.Flag(s.weekday_we);
  ar.Flag(s.weekday_th);
  ar.Flag(s.weekday_fr);  // 145
  ar.Flag(s.weekday_sa);
  ar.Flag(s.weekday_su);
  ar.Int32(s.window1_from_hour);
  ar.Int32(s.window1_from_minute);
  ar.Int32(s.window1_to_hour);  // 150
  ar.Int32(s.window1_to_minute);
  ar.Flag(s.window1_from_am);
  ar.Flag(s.window1_to_am);
  ar.Int32(s.window2_from_hour);
  ar.Int32(s.window2_from_minute);  // 155
  ar.Int32(s.window2_to_hour);
  ar.Int32(s.window2_to_minute);
  ar.Flag(s.window2_from_am);
  ar.Flag(s.window2_to_am);
  ar.Int32(s.window3_from_hour);  // 160
  ar.Int32(s.window3_from_minute);
  ar.Int32(s.window3_to_hour);
  ar.Int32(s.window3_to_minute);
  ar.Flag(s.window3_from_am);
  ar.Flag(s.window3_to_am);  // 165
  ar.Int32(s.camera_kind);
  ar.Int32(s.reserved_a);
  ar.Int32(s.reserved_b);
  ar.Int32(s.reserved_c);
  ar.Int32(s.reserved_d);  // 170
  ar.Flag(s.record_append);
  ar.Flag(s.video_append);
  ar.Flag(s.pause_after_detection);
  ar.Int32(s.pause_after_detection_s);
  ar.Flag(s.start_delay);  // 175
  ar.Int32(s.start_delay_s);
  ar.Skip32(4);   // 177-180
  ar.Skip16(10);  // 181-190
  ar.Skip32(10);  // 191-200
}

// The next record into stored; false at the end marker, another marker or the end of the file.
bool ReadCameraRecord(ArchiveReader& archive, StoredCamera& stored) {
  // The marker is read before anything goes into stored, so an end marker, another string or the
  // end of the file returns false with stored untouched.
  std::string marker;
  archive.Str(marker);
  if (!archive.ok() || marker != kCameraMarker) return false;
  SerializeCamera(archive, stored);
  return true;
}

void WriteCameraRecord(ArchiveWriter& archive, StoredCamera& stored) {
  archive.Str(kCameraMarker);
  SerializeCamera(archive, stored);
}

StoredCamera StoredFromCamera(const QZ_IPcamera& camera) {
  StoredCamera stored;
  stored.settings = camera.settings();
  CameraSettings& s = stored.settings;
  // While detecting, the camera runs on the detection interval and its preview flag is forced
  // on; store what it returns to when detection stops, so a restart restores the same camera.
  if (camera.settings().detection_active) {
    // preview_interval_saved and preview_was_active hold the state from before detection started.
    s.preview_interval_s = camera.preview_interval_saved;
    s.preview_active = camera.settings().preview_was_active;
  }
  // A negative interval is stored as 0.
  if (s.preview_interval_s < 0) s.preview_interval_s = 0;
  // Without a video window, the caption takes the program's default for new windows and the stored
  // rectangle is left as StoredCamera holds it.
  if (camera.video_window) {
    stored.window = camera.video_window->GetRect();
    stored.window_caption = camera.video_window->HasCaption();
  } else {
    stored.window_caption = camera.program.settings.new_window_caption;
  }
  return stored;
}

// Brings one loaded camera to life: address and window, mask, window place, preview and
// detection as they were saved.
void RestoreCamera(ProgramState& program, QZ_IPcamera& camera, const StoredCamera& stored,
                   int screen_width, int screen_height, CameraStarts* starts) {
  // Taken from stored rather than from the camera, because the camera's copies of these flags are
  // cleared just below.
  const bool restore_preview = stored.settings.preview_active;
  const bool restore_detection = stored.settings.detection_active;
  camera.EditSettings([&](CameraSettings& s) {
    s = stored.settings;
    // The run flags are set again below by the operations that start preview and detection.
    s.preview_active = false;
    s.detection_active = false;
    s.preview_was_active = false;
  });

  // These program-wide formats are overwritten by each camera loaded, so the last camera read
  // decides them.
  program.time_format = camera.settings().overlay_time_format;
  program.date_format = camera.settings().overlay_date_format;

  WindowRect window = stored.window;
  // A window placed beyond the screen, e.g. x 2000 on a 1920-wide screen, is moved to 0; a
  // negative coordinate is left as it is.
  if (window.x > screen_width) window.x = 0;
  if (window.y > screen_height) window.y = 0;

  // SetAddress reads the settings just copied in, so it must follow EditSettings.
  camera.SetAddress(camera.settings().camera_url, camera.settings().picture_name,
                    camera.settings().own_window_size, camera.settings().window_width,
                    camera.settings().window_height, camera.settings().preview_interval_s,
                    camera.settings().never_show_window);
  // The file holds the mask top row first; in memory it runs bottom row first.
  if (camera.LoadMask()) camera.FlipMask();
  if (camera.video_window) {
    camera.video_window->MoveResize(window);
    camera.video_window->SetCaption(stored.window_caption);
  }
  // The lambda copies window and the two flags but holds camera by reference, so when it is
  // deferred through starts, the camera must outlive the call.
  const auto start = [&camera, restore_preview, restore_detection, window] {
    if (restore_preview) {
      camera.StartPreview();
      // fetch_at_start makes the first fetch due now rather than after a full preview interval.
      if (camera.settings().fetch_at_start) camera.MakeFetchDueNow();
      camera.MoveVideoWindow(window.x, window.y);
    }
    if (restore_detection) camera.StartDetection();
  };
  // With a starts list, the caller decides when cameras start, for example after all records are
  // read; without one, each camera starts as it is read.
  if (starts) {
    starts->push_back(start);
  } else {
    start();
  }
}

}  // namespace

std::string ProgramSettingsBytes(const ProgramState& program, MainWindowShown shown) {
  ProgramSettings settings = program.settings;
  // A minimised window's coordinates are replaced by a fixed 500 by 250 rectangle at the origin,
  // so the minimised rectangle is never stored.
  if (shown == MainWindowShown::kMinimised) {
    settings.main_left = 0;
    settings.main_top = 0;
    settings.main_right = 500;
    settings.main_bottom = 250;
  }
  // Cuts the value to 16 bits and sign-extends it, e.g. 65535 becomes -1, which is the 16-bit
  // value the 32-bit slot is meant to hold.
  settings.mask_transparency = static_cast<int16_t>(settings.mask_transparency);
  ArchiveWriter archive;
  SerializeProgramSettings(archive, settings);
  return archive.bytes();
}

bool ReadProgramSettings(ProgramState& program, ArchiveReader& archive) {
  // Reads into a copy, so program.settings changes only once the values below have been brought
  // into range.
  ProgramSettings settings = program.settings;
  SerializeProgramSettings(archive, settings);
  // mask_brush above 16 becomes 16; lower values are kept as read.
  if (settings.mask_brush > 16) settings.mask_brush = 16;
  // Only the low 16 bits count. For example, 0x0001FFFF reads as -1, which is outside 0..100 and
  // becomes 90, while 50 stays 50.
  const int16_t transparency = static_cast<int16_t>(settings.mask_transparency & 0xFFFF);
  settings.mask_transparency = (transparency < 0 || transparency > 100) ? 90 : transparency;
  program.settings = settings;
  program.taskbar_button_in_effect = settings.taskbar_button;
  program.systray_icon_in_effect = settings.systray_icon;
  // The values are applied even when the archive failed; the result only reports that failure.
  return archive.ok();
}

Status SaveProgramSettings(const ProgramState& program, const std::string& path,
                           MainWindowShown shown) {
  return SaveSettingsFile(program, path, ProgramSettingsBytes(program, shown));
}

bool LoadProgramSettings(ProgramState& program, const std::string& path) {
  std::string bytes;
  if (!LoadSettingsFile(program, path, bytes)) return false;
  ArchiveReader archive(bytes);
  return ReadProgramSettings(program, archive);
}

std::string CamerasBytes(CameraTable& cameras) {
  ArchiveWriter archive;
  // Every camera in the table is written in ForEach order, each through StoredFromCamera, and then
  // the end marker.
  cameras.ForEach([&archive](QZ_IPcamera& camera) {
    StoredCamera stored = StoredFromCamera(camera);
    WriteCameraRecord(archive, stored);
  });
  // The end marker is written even when there are no cameras.
  archive.Str(kEndMarker);
  return archive.bytes();
}

std::vector<StoredCamera> ReadCameraRecords(ArchiveReader& archive, const StoredCamera& blank) {
  std::vector<StoredCamera> records;
  // At most CameraTable::kSlots records are read, and anything after them is left unread.
  while (records.size() < static_cast<size_t>(CameraTable::kSlots)) {
    // Each record starts as a copy of blank before its values are read into it.
    StoredCamera stored = blank;
    if (!ReadCameraRecord(archive, stored)) break;
    records.push_back(std::move(stored));
    // A record read while the archive failed is still kept, but reading stops after it.
    if (!archive.ok()) break;
  }
  return records;
}

std::string CameraRecordsBytes(const std::vector<StoredCamera>& records) {
  ArchiveWriter archive;
  // Taken by copy because WriteCameraRecord takes a non-const reference.
  for (StoredCamera stored : records) WriteCameraRecord(archive, stored);
  archive.Str(kEndMarker);
  return archive.bytes();
}

int ReadCameras(ProgramState& program, CameraTable& cameras, ArchiveReader& archive,
                int screen_width, int screen_height, CameraStarts* starts) {
  int loaded = 0;
  for (;;) {
    std::string marker;
    archive.Str(marker);
    if (!archive.ok() || marker != kCameraMarker) break;
    // Once all slots are used the rest of the file is ignored.
    std::shared_ptr<QZ_IPcamera> camera = cameras.CreateCamera();
    if (!camera) break;
    ++loaded;
    StoredCamera stored;
    // The record is read over the new camera's own settings and the program's default caption.
    stored.settings = camera->settings();
    stored.window_caption = program.settings.new_window_caption;
    SerializeCamera(archive, stored);
    // A record cut short still becomes a working camera with the values it holds.
    RestoreCamera(program, *camera, stored, screen_width, screen_height, starts);
    // The camera just read is kept and restored; only the records after it are skipped.
    if (!archive.ok()) break;
  }
  return loaded;
}

Status SaveCameras(CameraTable& cameras, const std::string& path) {
  return SaveSettingsFile(cameras.program(), path, CamerasBytes(cameras));
}

int LoadCameras(ProgramState& program, CameraTable& cameras, const std::string& path,
                int screen_width, int screen_height, CameraStarts* starts) {
  std::string bytes;
  // A missing or unreadable file loads no cameras.
  if (!LoadSettingsFile(program, path, bytes)) return 0;
  ArchiveReader archive(bytes);
  return ReadCameras(program, cameras, archive, screen_width, screen_height, starts);
}

}  // namespace korvane
