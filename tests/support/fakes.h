#pragma once
// Fakes for every seam, and TestProgram: a ProgramState with a camera table wired to them.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/camera_table.h"
#include "core/detection_actions.h"
#include "core/event_log.h"
#include "core/overlay_painter.h"
#include "core/program_state.h"
#include "core/prompter.h"
#include "core/video_window_host.h"
#include "media/codec_chooser.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/disk_space.h"
#include "platform/http_getter.h"
#include "platform/sound_player.h"
#include "platform/workers.h"

namespace korvane::testing {

// Records what the camera asked of its window; keeps position and flags like a real one.
class FakeWindowHost : public VideoWindowHost {
 public:
  void Show() override {
    hidden = false;
    ++shows;
  }
  void Hide() override {
    hidden = true;
    ++hides;
  }
  bool IsHidden() const override { return hidden; }
  void SetTitle(const std::string& t) override {
    title = t;
    titles.push_back(t);
  }
  std::string Title() const override { return title; }
  void SetCaption(bool on) override { caption = on; }
  bool HasCaption() const override { return caption; }
  int CaptionHeight() const override { return caption ? 16 : 0; }
  void ApplySize(int width, int height) override {
    rect.width = width;
    rect.height = height + CaptionHeight();
  }
  void MoveTo(int x, int y) override {
    rect.x = x;
    rect.y = y;
  }
  void MoveResize(const WindowRect& r) override { rect = r; }
  WindowRect GetRect() const override { return rect; }
  bool IsFullScreen() const override { return full_screen; }
  void EnterFullScreen(bool centred) override {
    full_screen = true;
    centred_full_screen = centred;
    ++full_screen_entries;
  }
  void LeaveFullScreen(bool forced, int width, int height) override {
    if (!forced && !full_screen) return;
    full_screen = centred_full_screen = false;
    ApplySize(width, height);
  }
  void SetTopmost(bool on) override { topmost = on; }
  void Raise() override {
    hidden = false;
    ++raises;
  }
  void NewPicture(const Picture& picture) override {
    has_picture = picture.HasData();
    ++new_pictures;
    last_picture_bits = picture.bits;
    last_picture.CopyFrom(picture);
  }
  void SetNoPicture() override {
    has_picture = false;
    ++no_pictures;
  }
  void ShowConnectionLost(const Picture& last_good, const std::string& text) override {
    has_picture = false;
    lost_text = text;
    lost_picture.CopyFrom(last_good);
  }
  bool HasPicture() const override { return has_picture; }
  bool ShowsPictures() const override { return shows_pictures; }
  void Repaint() override { ++repaints; }

  bool hidden = true, caption = true, full_screen = false, centred_full_screen = false;
  bool topmost = false, has_picture = false, shows_pictures = true;
  std::string title;
  std::vector<std::string> titles;
  WindowRect rect;
  int shows = 0, hides = 0, raises = 0, new_pictures = 0, no_pictures = 0, repaints = 0;
  int full_screen_entries = 0, last_picture_bits = 0;
  Picture last_picture;   // what the window was last given to show
  std::string lost_text;  // what ShowConnectionLost said last
  Picture lost_picture;
};

class FakeWindowFactory : public VideoWindowFactory {
 public:
  std::unique_ptr<VideoWindowHost> Create(QZ_IPcamera& camera) override;
  // The host of a camera made by this factory.
  FakeWindowHost* HostOf(const QZ_IPcamera& camera) const;

 private:
  std::vector<std::pair<const QZ_IPcamera*, FakeWindowHost*>> made_;
};

// Answers GETs from a queue of scripted replies; an empty queue repeats the default.
class FakeHttpGetter : public HttpGetter {
 public:
  bool Get(const std::string& url, ByteBuffer& body) override;
  void Push(bool ok, std::vector<uint8_t> body);
  void SetDefault(bool ok, std::vector<uint8_t> body);
  int calls();
  std::vector<std::string> urls();

 private:
  std::mutex mutex_;
  std::deque<std::pair<bool, std::vector<uint8_t>>> queue_;
  std::pair<bool, std::vector<uint8_t>> default_{false, {}};
  std::vector<std::string> urls_;
};

// Detection actions that do nothing: a test overrides the hooks it watches.
class SilentDetectionActions : public DetectionActions {
 public:
  void ProtocolDetectionStart(QZ_IPcamera&) override {}
  void ProtocolTested(QZ_IPcamera&) override {}
  void PictureAfterTest(QZ_IPcamera&) override {}
  void StartEmailJob(QZ_IPcamera&) override {}
  void StartFtpJob(QZ_IPcamera&) override {}
  void ProtocolDetected(QZ_IPcamera&) override {}
  void PictureOnDetection(QZ_IPcamera&) override {}
  void VideoOnDetection(QZ_IPcamera&) override {}
  void RecordNextFrame(QZ_IPcamera&) override {}
  void CheckRecordingTime(QZ_IPcamera&) override {}
  void StopRecording(QZ_IPcamera&) override {}
  std::string SaveMailPicture(QZ_IPcamera&) override { return {}; }
};

class FakePrompter : public Prompter {
 public:
  PromptAnswer Ask(const std::string& title, const std::string& text, PromptIcon,
                   PromptButtons) override {
    asked.push_back(title + "|" + text);
    return next_answer;
  }
  PromptAnswer next_answer = PromptAnswer::kOk;
  std::vector<std::string> asked;
};

class FakeSoundPlayer : public SoundPlayer {
 public:
  bool PlayOnce(const std::string& path) override {
    log.push_back("once:" + path);
    return true;
  }
  bool PlayLoop(const std::string& path) override {
    log.push_back("loop:" + path);
    return true;
  }
  void StopAll() override { log.push_back("stop"); }
  std::vector<std::string> log;
};

class FakeCommandRunner : public CommandRunner {
 public:
  int Run(const std::string& command_line) override {
    std::lock_guard<std::mutex> guard(mutex);
    commands.push_back(command_line);
    return 0;
  }
  std::mutex mutex;
  std::vector<std::string> commands;
};

class FakeDiskSpace : public DiskSpace {
 public:
  bool FreeBytes(const std::string&, uint64_t& bytes) override {
    bytes = free_bytes;
    return query_ok;
  }
  uint64_t free_bytes = 1ull << 40;
  bool query_ok = true;
};

// Keeps what reaches the event log, ids from 1; actions arrive from workers too.
class RecordingEventLog : public EventLog {
 public:
  int64_t Log(EventRecord record) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // A detection continuing a burst has that burst's id, as in the real log.
    record.id =
        record.continues != 0 ? record.continues : static_cast<int64_t>(records_.size()) + 1;
    records_.push_back(record);
    return record.id;
  }
  void SetKeepDays(int) override {}
  std::vector<std::string> TakeMessages() override { return {}; }
  void LogFile(WrittenFile file) override {
    std::lock_guard<std::mutex> guard(mutex_);
    files_.push_back(std::move(file));
  }
  void SetKeep(int64_t, bool) override {}
  std::vector<EventRecord> records() {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }
  std::vector<WrittenFile> files() {
    std::lock_guard<std::mutex> guard(mutex_);
    return files_;
  }

 private:
  std::mutex mutex_;
  std::vector<EventRecord> records_;
  std::vector<WrittenFile> files_;
};

class FakeCodecChooser : public CodecChooser {
 public:
  bool Choose(CodecChoice& choice) override {
    ++asked;
    if (confirm) choice = answer;
    return confirm;
  }
  CodecChoice answer;
  bool confirm = true;
  int asked = 0;
};

// Workers that queue their jobs until the test runs them, on its own thread: what a worker
// thread would do happens exactly where the test says, with nothing to wait for.
class QueuedWorkers : public Workers {
 public:
  bool Start(std::function<void()> job) override;
  // Runs the queued jobs, and those they queue, in order; how many ran.
  int RunAll();
  size_t Pending();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

// A fake behind every seam a program is given; public so tests can script them.
struct FakeSeams {
  // Services pointing at the fakes below (no TCP, overlay or detection actions).
  Services Wired();

  FakeClock clock;
  FakeHttpGetter http;
  FakePrompter prompter;
  FakeSoundPlayer sound;
  FakeCommandRunner commands;
  FakeDiskSpace disk;
  FakeCodecChooser codec_chooser;
  FakeWindowFactory windows;
};

// A program with fakes behind every seam. Pass your own services (e.g. a real HttpGetter) by
// changing program.services before creating cameras.
struct TestProgram : FakeSeams {
  TestProgram();
  // Waits for the worker threads, which use the fakes, before the fakes go.
  ~TestProgram();
  ProgramState program;
  CameraTable cameras;
  QueuedWorkers jobs;  // in use after QueueJobs()

  // A camera with an address set (so it has a window), not previewing.
  std::shared_ptr<QZ_IPcamera> AddCamera(const std::string& url = "http://cam/snap.jpg");
  FakeWindowHost* HostOf(const QZ_IPcamera& camera) { return windows.HostOf(camera); }
  // Calls every camera's Tick once, after moving the clock by ms.
  void TickAll(uint32_t advance_ms = 50);
  // Fetches, tests and mail and FTP jobs wait in `jobs` until the test runs them.
  void QueueJobs() { program.services.workers = &jobs; }
};

// A mask in the camera's memory (no file) with every pixel tested, so that detection starts.
// The 1 x 1 one fits no picture: every comparison is then -1, as without a mask.
void GiveMask(QZ_IPcamera& camera, int width = 1, int height = 1);

// A GET whose body lands in a vector, for comparing in tests.
bool GetVector(HttpGetter& getter, const std::string& url, std::vector<uint8_t>& body);

// A small JPEG of width x height in a flat colour (or a gradient when gradient is set).
std::vector<uint8_t> MakeJpeg(int width, int height, uint8_t red, uint8_t green, uint8_t blue,
                              bool grey = false);
// A progressive JPEG of width x height in a flat colour: small on the wire, whole (it decodes
// without damage), and it costs a full picture of that size and the decoder's whole-picture
// scratch.
std::vector<uint8_t> MakeJpegDeclaring(int width, int height);

}  // namespace korvane::testing
