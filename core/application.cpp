#include "core/application.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/archive.h"
#include "core/avi_file.h"
#include "core/camera_notify.h"
#include "core/detection_actions.h"
#include "core/event_log.h"
#include "core/notifications.h"
#include "core/own_settings_file.h"
#include "core/prompter.h"
#include "core/retention.h"

namespace korvane {

Application::Application(const Services& services, const std::string& program_folder)
    : program_(services), cameras_(program_) {
  program_.program_folder = program_folder;
  if (program_.program_folder.empty() || program_.program_folder.back() != '/') {
    program_.program_folder += '/';
  }
  program_.video_files_open.fill("");
}

Application::~Application() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool Application::AcquireInstanceLock(std::string* failure, bool* held_elsewhere) {
  if (held_elsewhere) *held_elsewhere = false;
  if (lock_fd_ >= 0) return true;
  const std::string path = program_.program_folder + "korvane.lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const int create_error = errno;
  // A lock file left in a folder that became read-only still locks.
  if (fd < 0 && create_error != ENOENT) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Two programs in one folder would overwrite each other's settings: better not run.
    if (failure) *failure = "can't create " + path + ": " + ErrorText(create_error);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    if (held_elsewhere) *held_elsewhere = true;
    if (failure) {
      *failure = "Korvane (or korvane config) is already running in " + program_.program_folder;
    }
    return false;
  }
  lock_fd_ = fd;
  return true;
}

void Application::LoadSettings(int screen_width, int screen_height) {
  LoadProgramSettings(program_, SettingsPath(kProgramSettingsFile));
  ApplyLoadedCodecOptions(program_);
  program_.taskbar_button_in_effect = program_.settings.taskbar_button;
  program_.systray_icon_in_effect = program_.settings.systray_icon;
  if (before_cameras) {
    // The program's own settings first (quietly; the full load below reports), so what starts
    // with the cameras, the event log, sees them.
    std::string bytes;
    std::vector<StoredCamera> none;
    std::vector<std::string> problems;
    OwnSettingsExtra ignored;
    if (ReadWholeFile(SettingsPath(kOwnSettingsFile), bytes).ok()) {
      ReadOwnSettings(bytes, program_.settings, none, ignored, problems);
    }
    before_cameras(program_);
  }
  // The cameras start once korvane.json is applied: a camera that logged or tested before
  // would do so under a made-up id and without its own settings.
  CameraStarts starts;
  LoadCameras(program_, cameras_, SettingsPath(kCamerasFile), screen_width, screen_height, &starts);
  LoadOwnSettings(program_, cameras_, SettingsPath(kOwnSettingsFile));
  for (const auto& start : starts) start();
}

std::vector<Application::SaveFailure> Application::SaveSettings(MainWindowShown shown) {
  std::vector<SaveFailure> failures;
  const auto note = [&failures](const std::string& path, const Status& saved) {
    if (!saved.ok()) failures.push_back({path, saved.message()});
  };
  note(SettingsPath(kProgramSettingsFile),
       SaveProgramSettings(program_, SettingsPath(kProgramSettingsFile), shown));
  note(SettingsPath(kCamerasFile), SaveCameras(cameras_, SettingsPath(kCamerasFile)));
  note(SettingsPath(kOwnSettingsFile),
       SaveOwnSettings(program_, cameras_, SettingsPath(kOwnSettingsFile)));
  return failures;
}

void Application::TickAll() {
  PictureBudget& budget = program_.picture_budget;
  const std::shared_ptr<const QZ_IPcamera> first = budget.FirstWaiting();
  budget.StartHeartbeat();
  cameras_.ForEach([](QZ_IPcamera& camera) { camera.Tick(); }, first.get());
  if (program_.services.events) {
    for (const std::string& message : program_.services.events->TakeMessages()) {
      if (program_.services.prompter) {
        program_.services.prompter->Ask("Event log", message, PromptIcon::kExclamation,
                                        PromptButtons::kOk);
      }
    }
  }
  if (Retention* retention = program_.services.retention) {
    // The worker never reads camera settings: it gets a copy, fresh each second.
    if (ticks_++ % (1000 / kHeartbeatMs) == 0) {
      retention->SetLimits(RetentionLimitsOf(program_, cameras_));
    }
    for (const RetentionMessage& message : retention->TakeMessages()) {
      if (!message.alert) {
        if (on_retention_summary) on_retention_summary(message.text);
        continue;
      }
      AlertDiskLow(message);
      if (!message.repeat && program_.services.prompter) {
        program_.services.prompter->Ask("Disk space", message.text, PromptIcon::kExclamation,
                                        PromptButtons::kOk);
      }
    }
  }
  cameras_.ForEach([this](QZ_IPcamera& camera) {
    if (!camera.unreachable.exchange(false)) return;
    camera.StopDetection();
    camera.StopPreview();
    camera.OnStoppedByFailureLimit();
    if (on_switched_off) on_switched_off(camera);
  });
  NotificationsStep(program_, cameras_, on_remote_detection);
}

void Application::AlertDiskLow(const RetentionMessage& message) {
  // One mail and one notification per volume, through the first camera there that wants health
  // alerts: every camera on the volume would say the same.
  QZ_IPcamera* first = nullptr;
  cameras_.ForEach([&](QZ_IPcamera& camera) {
    if (first != nullptr || !camera.settings().health_alerts) return;
    const uint32_t id = OwnIdOf(program_, camera);
    if (std::find(message.camera_ids.begin(), message.camera_ids.end(), id) !=
        message.camera_ids.end()) {
      first = &camera;
    }
  });
  if (first == nullptr) return;
  NotifyCamera(*first, "disk-low");
  if (program_.services.actions) program_.services.actions->DiskLow(*first, message.text);
}

std::vector<Application::SaveFailure> Application::Quit(MainWindowShown shown) {
  std::vector<SaveFailure> failures = SaveSettings(shown);
  cameras_.ForEach([](QZ_IPcamera& camera) {
    if (camera.settings().detection_active) camera.StopDetection();
  });
  cameras_.ForEach([this](QZ_IPcamera& camera) {
    if (camera.recording_active && program_.services.actions) {
      program_.services.actions->StopRecording(camera);
    }
  });
  cameras_.ForEach([](QZ_IPcamera& camera) {
    if (camera.settings().preview_active && !camera.settings().detection_active)
      camera.StopPreview();
  });
  // A server that does not answer holds the end for a moment only: what is not sent by then
  // is kept in the outbox or logged as dropped.
  program_.servers.Stop(kJobsAtQuitMs);
  return failures;
}

}  // namespace korvane
