#pragma once
// Everything program-wide: settings of korvan.cfg, the program folder, the date and time
// formats, the shared locks and job counts, and the seams to the outside world. No globals:
// tests run several programs side by side, each with its own ProgramState.
// Thread-safety: the settings are main-thread data; the members under "shared with workers"
// are guarded by the mutex next to them.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/camera_health.h"
#include "core/decode_buffers.h"
#include "core/notify_cooldown.h"
#include "core/picture_budget.h"
#include "core/picture_ring.h"
#include "core/server_queues.h"
#include "media/codec_chooser.h"
#include "platform/clock.h"
#include "platform/network_deadlines.h"
#include "platform/workers.h"

namespace korvane {

class HttpGetter;
class TcpStreamFactory;
class SoundPlayer;
class CommandRunner;
class DiskSpace;
class Prompter;
class OverlayPainter;
class VideoWindowFactory;
class DetectionActions;
class EventLog;
class Retention;
class Notifications;
class QZ_IPcamera;
struct HealthChange;

// The program settings stored in korvan.cfg, with their defaults.
struct ProgramSettings {
  int32_t main_left = 50, main_top = 50, main_right = 550, main_bottom = 350;
  std::array<int32_t, 8> column_widths{250, 100, 100, 100, 100, 100, 100, 150};
  bool new_window_caption = true;
  bool windows_topmost = false;
  bool transfer_protocols = false;
  int32_t list_sort_column = -1;
  bool list_sort_ascending = true;
  uint32_t mask_colour = 0x010101;
  int32_t combine_per_row = 2;
  int32_t combine_height = 240;
  int32_t combine_width = 320;
  int32_t combine_mode = 2;
  bool combine_caption = true;
  bool taskbar_button = true;
  bool systray_icon = true;
  bool codec_chosen = false;
  std::array<uint8_t, 44> codec_options{};
  uint32_t mask_brush = 4;
  int32_t mask_transparency = 25;
  bool start_minimised = false;
  bool windows_combined = false;

  // Korvane's own settings (korvane.json; korvan.cfg stays as it was).
  bool events_enabled = true;
  int32_t events_keep_days = 90;
  // A camera's detections closer than this are one event (a burst).
  int32_t events_gap_s = 60;
  // events.db is kept below this size: the oldest events go first, kept ones stay.
  int32_t events_max_mb = 500;
  // Free space each volume holding a camera's folders keeps, in MB; 0 = off.
  int32_t min_free_mb = 0;
  // Notifications: the channels' addresses (empty = off), what they send, the quiet time
  // between two notifications of any camera, and how long and how much the outbox keeps of
  // deliveries that failed.
  std::string webhook_url;
  std::string webhook_token;
  bool webhook_picture = false;
  std::string ntfy_url;
  std::string ntfy_token;
  bool ntfy_picture = false;
  std::string mqtt_url;
  std::string mqtt_prefix = "korvane";
  bool mqtt_discovery = true;
  int32_t motion_off_s = 30;
  int32_t notify_cooldown_all_s = 0;
  bool cooldown_mail = false;
  int32_t outbox_keep_h = 24;
  int32_t outbox_max_mb = 200;
  int32_t outbox_max_jobs = 10000;
  // Run at a camera's health change when the camera names no program of its own.
  std::string health_program;
};

// What korvane.json holds besides the fields: the highest camera id given and the entries that
// fit no camera (as JSON text, written back as they are).
struct OwnSettingsExtra {
  uint32_t last_id = 0;
  std::vector<std::string> unmatched;
  // Every id read or given in this run: once last_id is spent, new ids are found among the
  // others.
  std::set<uint32_t> held;
};

// The seams; every pointer is owned elsewhere and outlives the program state.
struct Services {
  Clock* clock = nullptr;
  HttpGetter* http = nullptr;
  TcpStreamFactory* tcp = nullptr;
  SoundPlayer* sound = nullptr;
  CommandRunner* commands = nullptr;
  DiskSpace* disk = nullptr;
  Prompter* prompter = nullptr;
  OverlayPainter* overlay = nullptr;  // may be null: no overlay is drawn
  CodecChooser* codec_chooser = nullptr;
  VideoWindowFactory* windows = nullptr;
  DetectionActions* actions = nullptr;     // may be null: detections run no actions
  EventLog* events = nullptr;              // may be null: nothing is logged
  Retention* retention = nullptr;          // may be null: no file is ever deleted
  Notifications* notifications = nullptr;  // may be null: no notification channels
  Workers* workers = &WorkerThreads();     // where fetches, tests and mail and FTP jobs run
};

class ProgramState {
 public:
  explicit ProgramState(const Services& services) : services(services) {}
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  Services services;
  ProgramSettings settings;
  // Settings that take effect at start-up only.
  bool taskbar_button_in_effect = true;
  bool systray_icon_in_effect = true;

  // The working folder at start-up, ending in "/"; relative names resolve there.
  std::string program_folder;
  // Program-wide date and time formats (the last camera loaded decides them).
  int32_t date_format = 0;
  int32_t time_format = 0;

  // Told of every detection after its actions ran (main thread); the headless runner logs.
  std::function<void(QZ_IPcamera&)> detection_observer;
  // Told of a test the false-alarm guards held back, with the reason, when the camera protocols
  // each test or the event log is on (main thread); the headless runner logs.
  std::function<void(QZ_IPcamera&, const char* reason)> suppression_observer;
  // Told of every health change after it was announced (main thread); the headless runner
  // prints it, the desktop refreshes its list.
  std::function<void(QZ_IPcamera&, const HealthChange&)> health_observer;
  // Told when a detecting camera's picture changed size and its comparison started over from
  // the new size (main thread, camera lock not held).
  std::function<void(QZ_IPcamera&)> picture_size_observer;

  // The cell size of combined video windows (picture area, without the title band), published
  // by combining; while settings.windows_combined is set every window takes this size.
  int32_t combined_width = 0;
  int32_t combined_height = 0;

  // Files that exist but could not be read (settings, masks, lists): what the program holds
  // did not come from them, so they are not written over until the program ends. Main thread.
  std::set<std::string> unreadable_files;
  // Refusals to write through a link or into a FIFO already said, by their text. Main thread.
  std::set<std::string> refused_files;

  // The quiet time between notifications. Main thread.
  NotifyCooldown notify_cooldown;

  // korvane.json's ids and entries that fit no camera. Main thread.
  OwnSettingsExtra own_extra;

  // What the event log last said of each camera's health (by camera id), read at start; each
  // camera takes its entry at its first watch. Main thread.
  std::map<uint32_t, RememberedHealth> remembered_health;

  // The share of a heartbeat arrived pictures may take; the desktop limits it. Main thread.
  PictureBudget picture_budget;

  // The pictures kept before a detection, of every camera together. Main thread.
  PictureRingBudget ring_budget;

  // What fetch threads decode into. Eight pictures in flight keep 160 pictures a second moving
  // through 50 ms heartbeats, far above fifty cameras at one a second.
  std::shared_ptr<DecodeBufferPool> decode_buffers =
      std::make_shared<DecodeBufferPool>(kDecodePlaces, std::chrono::milliseconds(1000));

  // Camera numbers: counts up from 0, never reused during a run.
  int32_t camera_counter = 0;

  // Shared with workers.
  std::mutex email_jobs_mutex;
  int email_jobs = 0;  // GUARDED_BY(email_jobs_mutex)
  std::mutex ftp_jobs_mutex;
  int ftp_jobs = 0;                    // GUARDED_BY(ftp_jobs_mutex)
  ServerQueues servers;                // mail servers' turns and pending jobs
  std::mutex ftp_upload_mutex;         // held for one whole FTP upload
  NetworkDeadlines network_deadlines;  // for mail and FTP jobs; set before any job starts
  std::mutex protocol_mutex;
  bool email_protocol_first_line = true;  // GUARDED_BY(protocol_mutex)
  bool ftp_protocol_first_line = true;    // GUARDED_BY(protocol_mutex)

  // Video: the AVI lock is taken before any camera lock.
  std::recursive_mutex avi_mutex;
  std::mutex video_files_mutex;
  std::array<std::string, 20> video_files_open;  // GUARDED_BY(video_files_mutex)
  CodecChoice codec_choice;                      // Korvane's meaning of the 44-byte options record

  static constexpr int kMaxJobs = 10;       // pending per mail server; FTP jobs in all
  static constexpr int kMaxJobsInAll = 50;  // e-mail jobs of every server together
  static constexpr int kDecodePlaces = 8;
};

// A file name as the program opens it: absolute names as they are, relative ones (and the
// empty folder) in the program folder.
std::string ResolveInProgramFolder(const ProgramState& program, const std::string& name);

// A file that exists but could not be read (read_error from ReadWholeFile): remembered in
// unreadable_files and reported to the user once. Main thread.
void ReportUnreadableFile(ProgramState& program, const std::string& path, int read_error);
// True when path failed to read earlier in this run; saving must leave it alone.
bool IsUnreadableFile(const ProgramState& program, const std::string& path);
// A picture, video or protocol name that was not written because something other than a
// regular file stands there (OpenOwnFile's refusal): said once on standard error. Main thread.
void ReportRefusedFile(ProgramState& program, const std::string& why);

// The text a save that was refused for that reason reports.
inline constexpr char kUnreadableReason[] = "it could not be read at start, so it is kept as it is";

}  // namespace korvane
