#pragma once
// A network camera: all its settings, its run-time state, its pictures, mask, lock, window and
// recorder. QZ_camera0 is the abstract base, QZ_IPcamera the one concrete camera.
//
// Thread-safety: the main thread owns every state change. The fetch and test worker threads
// only read and write the fields marked "under lock" while holding `lock`, and the main thread
// takes `lock` whenever it touches them too.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/camera_health.h"
#include "core/camera_settings.h"
#include "core/decode_buffers.h"
#include "core/event_log.h"
#include "core/false_alarm_guard.h"
#include "core/lendable.h"
#include "core/mask.h"
#include "core/picture_ring.h"
#include "core/video_window_host.h"
#include "media/picture.h"
#include "platform/byte_buffer.h"
#include "platform/clock.h"
#include "platform/mutex.h"

namespace korvane {

class ProgramState;
class CAVIFile;

// Camera states and their texts in the camera list.
enum CameraState : int32_t {
  kStateOffline = 1,
  kStatePreview = 2,
  kStateDetectingPreview = 3,
  kStateDetecting = 4,
  kStateWaitingOffline = 5,
  kStateWaitingPreview = 6,
};
const char* StateText(int32_t state);

// What a fetch needs of the settings, read on the main thread when the fetch starts: the fetch
// thread never reads settings the main thread may change meanwhile.
struct FetchOrder {
  uint32_t generation = 0;  // tells a fetch the watchdog gave up from the current one
  std::string url;
  bool is_jpeg = true;
  PictureFormat display_format = PictureFormat::kColour24;
  PictureFormat test_format = PictureFormat::kColour24;
  // Keep a copy of the bytes for the ring of pictures before a detection, made while the ring
  // was in this epoch.
  bool keep_bytes = false;
  uint32_t ring_epoch = 0;
  bool hash_wanted = false;  // the frozen check wants a hash of the downloaded bytes
};

// What a motion test needs of the settings, read on the main thread when the test is scheduled:
// the test thread never reads settings a page may change meanwhile.
struct TestOrder {
  int pixel_threshold = 10;
  GuardSettings guards;
  int32_t difference_threshold = 50;
  int32_t consecutive_required = 1;
  ReferenceMode reference_mode = ReferenceMode::kStartPicture;
  bool show_difference = false;
  uint32_t difference_colour = 0xFFFFFF;
  bool keep_detected = false;  // the picture action or the mail picture reads the detection
  bool mail_picture = false;   // the e-mail or FTP action sends the detection picture
};
TestOrder TestOrderOf(const CameraSettings& settings);

class QZ_camera0 {
 public:
  explicit QZ_camera0(ProgramState& program);
  virtual ~QZ_camera0();
  QZ_camera0(const QZ_camera0&) = delete;
  QZ_camera0& operator=(const QZ_camera0&) = delete;

  // The camera's settings, read on the main thread (the only one that changes them) or under
  // the lock. A worker reads none of them: its order copied what it needs when it started.
  const CameraSettings& settings() const NO_THREAD_SAFETY_ANALYSIS { return settings_; }
  // The one way to change the settings (main thread): `edit` changes them with the lock held,
  // so a worker that reads one under the lock never sees it half written.
  template <typename Edit>
  void EditSettings(Edit&& edit) {
    MutexLock guard(lock_);
    edit(settings_);
  }

  // Window operations the base implements on the host.
  VideoWindowHost* CreateVideoWindow();
  WindowRect GetWindowPosition() const;
  void MoveVideoWindow(int x, int y);
  void SetTopmost();
  void ClearTopmost();
  void SetWindowFormat(bool own_size, int width, int height);
  bool IsPreviewActive() const { return settings().preview_active; }
  bool IsDetectionActive() const { return settings().detection_active; }
  bool GetDefaultFlag() const { return default_flag; }

  virtual bool OpenPreview() = 0;
  virtual void StartPreview() = 0;
  virtual void StopPreview() = 0;
  virtual bool StartDetection() = 0;
  virtual void StopDetection() = 0;
  virtual void Tick() = 0;

  ProgramState& program;

  // Identity.
  int16_t camera_id = 0;
  bool default_flag = true;
  bool camera_open = false;
  int32_t state = kStateOffline;
  int32_t list_index = -1;
  int64_t created_at = 0;  // epoch seconds, names the default list and protocol files

  // Fetching. Under lock: fetch_busy, fetch_failed, new_picture, fetch_threads_running,
  // failed_fetches, fetch_buffer, fetch_length, fetch_capacity, picture_decoded.
  bool picture_is_jpeg = true;
  uint32_t failed_fetches GUARDED_BY(lock_) = 0;
  std::atomic<bool> unreachable{false};
  // The download buffer, reused from fetch to fetch: the fetch thread takes it while it runs
  // (an abandoned fetch keeps it) and puts it back; the bytes stay with the fetch thread, which
  // decodes them itself. fetch_length is the last picture's size in bytes.
  ByteBuffer fetch_buffer GUARDED_BY(lock_);
  int32_t fetch_length GUARDED_BY(lock_) = 0;
  int32_t fetch_capacity GUARDED_BY(lock_) = 0;
  // The fetch thread's decoded picture while new_picture is set; otherwise empty, its buffers
  // back in the program's decode buffers.
  // Under lock, with picture_decoded: the download itself when the fetch was to keep its bytes
  // (the main thread copies them into the ring and hands the buffer back as fetch_buffer), and
  // the ring's epoch when the fetch started.
  uint32_t t_fetch_started = 0;
  uint32_t t_last_fetch = 0;
  // Under lock, for the health watch: why the last fetch failed, and the hash of the waiting
  // picture's bytes when the order wanted one.
  int16_t preview_interval_saved = 30;

  // Pictures, all under lock. picture_fetched holds what the window shows in a grey display
  // format or as the difference picture; in full colour the window shows picture_current.
  Picture picture_fetched GUARDED_BY(lock_);
  // The current, test and reference pictures and the mask can be lent to the event log.
  Lendable<Picture> picture_current GUARDED_BY(lock_);
  Picture picture_detected GUARDED_BY(lock_);
  Lendable<Picture> picture_test GUARDED_BY(lock_);  // empty while test_is_current
  // Set when the test format is full colour: the test picture is then picture_current itself.
  bool test_is_current GUARDED_BY(lock_) = false;
  Lendable<Picture> picture_reference GUARDED_BY(lock_);
  Picture picture_previous_reference GUARDED_BY(lock_);
  Picture picture_difference GUARDED_BY(lock_);
  int32_t picture_width = 320;
  int32_t picture_height = 240;
  bool picture_ready = false;
  bool picture_shown = false;
  Lendable<Mask> mask GUARDED_BY(lock_);
  // Pictures taken over so far (main thread), the number of picture_current and the number of
  // the picture the last detection found (both under lock): they find the pictures before.
  uint64_t picture_sequence = 0;
  uint64_t current_sequence GUARDED_BY(lock_) = 0;
  uint64_t detected_sequence GUARDED_BY(lock_) = 0;
  // The pictures downloaded last, for the pictures before a detection (main thread).
  PictureRing pre_ring;

  // Detection. Under lock: test_busy, detected_now, test_done, difference_ready, motion_seen,
  // difference_seen, the counters and last_difference.
  // Whether the window can show the difference picture, taken at each test start; when not,
  // the test paints none.
  bool difference_seen GUARDED_BY(lock_) = true;
  bool motion_seen GUARDED_BY(lock_) = false;
  uint32_t tested_count GUARDED_BY(lock_) = 0;
  uint32_t detected_count GUARDED_BY(lock_) = 0;
  uint32_t consecutive_hits GUARDED_BY(lock_) = 0;
  float last_difference GUARDED_BY(lock_) = 0.0f;
  int64_t detection_start_time = 0;  // epoch seconds, 0 = not detecting
  uint32_t t_last_test = 0;
  uint32_t t_detection_start = 0;
  uint32_t t_last_detection = 0;
  bool sound_playing = false;
  // Under lock: taken at each test start; the test thread finds the changed area of a
  // detection only when the event log or the motion box wants it.
  bool area_wanted GUARDED_BY(lock_) = false;
  bool thumbnail_wanted GUARDED_BY(lock_) = false;
  bool motion_box_wanted GUARDED_BY(lock_) = false;
  // Under lock: what the last detection's test found, for the log and the motion box.
  MotionBox detection_box GUARDED_BY(lock_);
  std::shared_ptr<ThumbnailSource> detection_source GUARDED_BY(lock_);
  // Under lock: the false-alarm guards' comparison and state, what the last test found (the
  // live figure of the settings page) and why it was held back. While figures_wanted is set
  // (taken at each test start: a page asked for the figures in the last few seconds) every
  // test maps its pixels, even with each guard off. figures_asked_ms is a viewer's request,
  // not a setting, so a page holding a const camera may make it.
  GuardedComparison guarded_comparison GUARDED_BY(lock_);
  LightChangeGuard light_guard GUARDED_BY(lock_);
  TestFigures last_figures GUARDED_BY(lock_){0, 0, -1};
  bool figures_wanted GUARDED_BY(lock_) = false;
  mutable bool figures_asked GUARDED_BY(lock_) = false;
  mutable uint32_t figures_asked_ms GUARDED_BY(lock_) = 0;
  // While not detecting (the sheet is only opened then) the figures come from the preview:
  // each new picture against the one before, with the settings the page shows (figures_trial).
  mutable GuardSettings figures_trial GUARDED_BY(lock_);
  Picture figures_reference GUARDED_BY(lock_);
  bool figures_picture_new GUARDED_BY(lock_) = false;
  // The event log's id of the detection whose actions run now (main thread).
  int64_t detection_event_id = 0;
  // The log keeps a burst of detections (each closer to the last than the gap) as one event
  // (main thread): its id, its last detection's time and its peak difference so far, and the
  // event the running test's detection would continue (0: a new one), decided at its start.
  int64_t burst_event_id = 0;
  uint32_t burst_last_ms = 0;
  float burst_peak = 0.0f;
  int64_t burst_continued = 0;
  // Under lock, taken at each test start: a detection lends its pictures for the event's
  // thumbnail only above this difference, the burst's peak (-1: a new event, always).
  float thumbnail_above GUARDED_BY(lock_) = -1.0f;
  // The mail picture the last detection wrote (test thread, lock held), for its event row.
  std::string mail_picture_file GUARDED_BY(lock_);
  // Notifications. Under lock: notify_picture_wanted, taken at each test start, and the copy
  // of a detected picture the test thread makes for them. Main thread: whether the cooldown let
  // this detection's notifications (and, with cooldown_mail, its e-mail) go, and the file the
  // picture action saved for it.
  bool notify_picture_wanted GUARDED_BY(lock_) = false;
  std::shared_ptr<const Picture> notify_picture GUARDED_BY(lock_);
  bool notify_admitted = true;
  int32_t notify_more = 0;
  int64_t notify_more_since_ms = 0;
  std::string detection_picture_file;
  // The camera's MQTT topic level, unique among the cameras; set at each heartbeat.
  std::string notify_topic;

  // Health (main thread): the watch, the address it watches, whether the failure limit
  // stopped preview, and whether the next test takes a new reference (a camera returning).
  CameraHealth health;
  std::string health_url;
  bool stopped_by_failure_limit = false;
  bool fresh_reference_wanted = false;

  // Actions.
  int32_t picture_after_taken = 0;
  // The newest picture the picture action saved (by its number): a picture before a detection
  // or after one is never saved twice. And how many pictures after the last detection are
  // still to be saved (post_pictures).
  uint64_t picture_saved_through = 0;
  int32_t post_pictures_left = 0;
  std::unique_ptr<CAVIFile> recorder;
  bool recording_active = false;
  std::string current_avi_name;
  int64_t recording_event_id = 0;  // the detection that started the recording (0: by hand)
  uint32_t t_record_start = 0;
  bool caption_toggle = false;

  // What the last test left for the heartbeat, taken once: the flags are cleared (lock taken).
  struct TestResult {
    bool tested = false;      // a test without detection ended
    bool detected = false;    // a test found motion
    bool difference = false;  // a difference picture waits to be shown
    Suppression suppressed = Suppression::kNone;
  };
  TestResult TakeTestResult();
  // The state of the hand-over, for a clean stop and tests (lock taken).
  bool FetchBusy() const;
  int FetchesRunning() const;  // abandoned fetches included
  bool TestBusy() const;
  bool PictureWaiting() const;  // a fetched picture waits for the heartbeat
  // The fetch thread's picture while PictureWaiting (lock held).
  const DecodedPicture& WaitingPicture() const REQUIRES(lock_) { return picture_decoded; }
  // The frozen check's hash of its bytes, when the fetch was to make one (lock held).
  const std::optional<uint64_t>& WaitingHash() const REQUIRES(lock_) { return fetch_hash; }

  // For the windows and pages: `read` sees the current picture, `change` may change the mask,
  // with the lock held for the call and no longer.
  template <typename Read>
  void WithCurrentPicture(Read&& read) const {
    MutexLock guard(lock_);
    read(static_cast<const Picture&>(picture_current));
  }
  template <typename Change>
  void WithMask(Change&& change) {
    MutexLock guard(lock_);
    change(mask.Edit());
  }
  // Whether a mask of width x height is loaded (lock taken).
  bool MaskFits(int width, int height) const;
  // A new address or settings page starts counting failures afresh (lock taken).
  void ForgetFailedFetches();
  // The false-alarm guards' settings, which a running test reads (lock taken).
  void SetGuardSettings(const GuardSettings& guards);
  // The size in bytes of the last picture the camera sent, 0 before the first (lock taken).
  int32_t LastPictureBytes() const;

  // The lock of the pictures and the hand-over (engine code: actions, the headless counters).
  RecursiveMutex& picture_lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  std::unique_ptr<VideoWindowHost> video_window;
  int32_t zoom_state = 1;
  int32_t zoom_rect[4] = {0, 0, 0, 0};

 protected:
  // The hand-over: what the fetch job leaves for the heartbeat (a picture or a failure, and
  // whether a fetch runs) and what the test job leaves (whether it ran, found motion, painted a
  // difference or was held back). Only the camera's own methods touch them.
  bool fetch_busy GUARDED_BY(lock_) = false;
  bool fetch_failed GUARDED_BY(lock_) = false;
  bool new_picture GUARDED_BY(lock_) = false;
  int16_t fetch_threads_running GUARDED_BY(lock_) = 0;
  uint32_t fetch_generation GUARDED_BY(lock_) = 0;  // under lock; counts fetch starts
  DecodedPicture picture_decoded GUARDED_BY(lock_);
  ByteBuffer fetched_body GUARDED_BY(lock_);
  uint32_t fetched_bytes_epoch GUARDED_BY(lock_) = 0;
  std::string fetch_error GUARDED_BY(lock_);
  std::optional<uint64_t> fetch_hash GUARDED_BY(lock_);
  bool test_busy GUARDED_BY(lock_) = false;
  bool detected_now GUARDED_BY(lock_) = false;
  bool test_done GUARDED_BY(lock_) = false;
  bool difference_ready GUARDED_BY(lock_) = false;
  Suppression suppressed_now GUARDED_BY(lock_) = Suppression::kNone;

  // Guards the settings, the pictures, the hand-over flags and the fetched bytes. Recursive: an
  // action the test thread runs under it (the mail picture) takes it again.
  mutable RecursiveMutex lock_;

 private:
  CameraSettings settings_ GUARDED_BY(lock_);
};

class QZ_IPcamera : public QZ_camera0, public std::enable_shared_from_this<QZ_IPcamera> {
 public:
  explicit QZ_IPcamera(ProgramState& program);
  ~QZ_IPcamera() override;

  // Scheduling.
  bool OpenPreview() override;
  void StartPreview() override;
  void StopPreview() override;
  // False, and nothing started, for a camera without a usable mask (see HasMask).
  bool StartDetection() override;
  void StopDetection() override;
  void Shutdown();
  void Tick() override;
  // The next tick starts a fetch, however young the millisecond counter is.
  void MakeFetchDueNow();
  int64_t GetRunningTime();

  // Address and window.
  void SetAddress(const std::string& url, const std::string& name, bool own_size, int width,
                  int height, int16_t interval_s, bool never_show);
  std::string GetDisplayName() const;
  std::string GetTitleText() const { return GetDisplayName(); }
  // The display name as people see it (windows, the list, logs, protocol files): an address's
  // user and password hidden.
  std::string GetShownName() const;
  std::string GetUrl() const { return settings().camera_url; }
  // The window's picture area: the combined cell while the video windows are combined, else
  // the own window size when set, else the picture's size.
  void GetPictureSize(int& width, int& height) const;
  void UpdateWindowTitle();
  void SetWindowTitle(const std::string& title);
  void ResetWindowTitle();
  void WindowFullScreen();
  void WindowFit();
  bool WindowRestore();
  // Shows the display picture at its size, or repaints in full-screen mode.
  void RefreshWindow();
  // Hands the display picture to the window, with the text overlay when it is on for it.
  void ShowDisplayPicture(const Picture& display);

  // A page shows the false-alarm figures: the tests of the next few seconds keep them all,
  // even with every guard off, and a camera that only previews compares its pictures with trial
  // (the page's settings) to give them. Returns the last figures (main thread).
  TestFigures AskForFigures(const GuardSettings& trial) const;

  // The picture the next motion test compares (lock held).
  const Picture& TestedPicture() const REQUIRES(lock_) {
    return test_is_current ? *picture_current : *picture_test;
  }

  // Acquisition.
  // Fetch thread body: downloads, decodes and converts, then hands the picture over.
  void FetchPicture(const FetchOrder& order);
  // Decodes bytes into `out` and converts it for the formats `out` names (any thread; touches
  // nothing of a camera).
  static void DecodePicture(const uint8_t* bytes, size_t size, bool is_jpeg, DecodedPicture& out);
  // Takes over the picture the fetch thread left in picture_decoded (main thread, lock held).
  void ProcessPicture();
  // The fetch thread's part and the heartbeat's for a download in hand: decodes it for the
  // camera's formats and takes the picture over (tests and benchmarks; lock taken).
  void TakeOverDownload(const uint8_t* bytes, size_t size);
  // Forgets a picture that arrived but is not to be shown (lock held or taken).
  void DropNewPicture();

  // Motion detection.
  // Test thread body.
  void TestPicture(const TestOrder& order);
  // A test with the settings as they are now (tests and benchmarks; main thread).
  void TestPicture() { TestPicture(TestOrderOf(settings())); }
  void OnDetectionStart();
  void OnMotionTested();
  void OnMotionDetected();
  bool LoadMask();
  // On failure, reason (when given) says why: the page tells the user.
  bool SaveMask(std::string* reason = nullptr);
  bool HasMask() const;
  void ClearMask(int width, int height);
  void SetMaskPixel(int index, uint8_t value);
  void FlipMask();
  // Runs `execute_program` with its parameters through the shell and waits; its exit status,
  // -1 when it did not start.
  int RunProgram();

  // Health (camera_health_watch.cpp). Preview was stopped by the failure limit.
  void OnStoppedByFailureLimit();
  // The one place a health change is announced: the event log, the camera's actions, the
  // program's observer, the window.
  void AnnounceHealth(HealthChange change);
  HealthLimits HealthLimitsOf() const;
  // Lost, as the health watch decides, while it watches (health alerts on, preview running or
  // stopped by the failure limit): what the list and MQTT show.
  bool HealthLost() const;

 private:
  // Tick steps: results of the worker threads, preview work, time window, test scheduling.
  void HandleMotionResults();
  void DoPreviewWork(uint32_t now);
  void DoTimeWindowStep(uint32_t now);
  void ScheduleTest(uint32_t now);
  // Preview without detection: the figures of the newest picture, while a page asks for them.
  void TuneFigures(uint32_t now);
  void StartFetch(uint32_t now);
  // ProcessPicture's swaps; `arrived` is left holding the pictures replaced.
  void TakeOverPicture(DecodedPicture& arrived) REQUIRES(lock_);
  // Numbers the picture just taken over and keeps its bytes in the ring (lock held).
  void KeepForLater(const ByteBuffer& body, uint32_t epoch) REQUIRES(lock_);
  // Lock held: the download handed over with a picture goes back for the next fetch, or is freed.
  void ReturnFetchedBody();
  // Lets go of the pictures of another size than the current one that nothing reads any more
  // (after the picture size changed; lock held or taken).
  void ForgetPicturesOfOtherSizes();
  // Test thread, lock held, at a detection: the changed area (and the thumbnail's source when
  // the event log wants one) against the reference the test used.
  void NoteChangedArea(const TestOrder& order, bool mapped) REQUIRES(lock_);
  // Whether a picture was taken over since the last detection's test (lock taken).
  bool NewerThanDetected() const;
  // Resets the counters and reloads the mask for a new detection run.
  void ResetDetectionRun(uint32_t now);
  // The "other" action: full screen or to the front.
  void RaiseForMotion();
  // Health steps of the heartbeat: time passing, a fetch's outcome.
  void HealthStep(uint32_t now);
  // Watches the camera's address afresh; at the first watch of a run from what the event log
  // last said of it.
  void WatchHealthOfAddress();
  void HealthFetchFailed(uint32_t now, const std::string& reason);
  // damaged: not decoded because it does not decode whole.
  void HealthPicture(uint32_t now, bool decoded, std::optional<uint64_t> hash,
                     bool damaged = false);
  void AnnounceHealth(const std::vector<HealthChange>& changes);
};

// The default list and protocol file names of a camera numbered id created at `created`.
std::string DefaultListFileName(const char* prefix, int id, const CalendarTime& created);
std::string DefaultProtocolFileName(int id, const CalendarTime& created);
// The frozen check's hash of a picture's downloaded bytes.
uint64_t HashOfBytes(const uint8_t* bytes, size_t size);
// The pixel threshold of the camera's test format.
int PixelThresholdFor(const CameraSettings& settings);
// The picture file name inside an address ("snap.jpg"), empty when none of the extensions.
std::string PictureNameFromAddress(const std::string& url);
bool IsJpegPictureName(const std::string& picture_name);
// Text for anything a person or another program sees (standard output and error, message
// boxes, notifications, the event log, `korvane config`): every address in it
// ("http://user:password@host/...", or an address without scheme) shows its user part as
// "***@", and the values of secret query parameters ("pwd", "password", "token", ...) as
// "***". The settings keep the address as typed.
std::string HideCredentials(const std::string& text);

}  // namespace korvane
