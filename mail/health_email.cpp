#include "mail/health_email.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/camera.h"
#include "core/camera_events.h"
#include "core/program_state.h"
#include "mail/email_action.h"
#include "mail/status_protocol.h"
#include "media/jpeg_writer.h"

namespace korvane {

namespace {

constexpr int kPictureQuality = 85;

}  // namespace

std::string HealthMailSubject(const std::string& shown_name, const HealthChange& change) {
  std::string what = HealthEventName(change.event);
  if (change.event == HealthEvent::kStillLost) what = "still lost";
  return "Camera " + shown_name + " " + what;
}

namespace {

// One alert mail through the camera's own mail settings; last_good, when it has a picture, is
// attached (encoded on the worker). Kept and tried again like a detection's mail when hold is
// given.
bool StartAlertEmailJob(QZ_IPcamera& camera, std::string subject, std::string body,
                        std::shared_ptr<Picture> last_good, int64_t event_id, HoldEmail hold) {
  if (!camera.settings().action_email) return false;
  EventCamera who = EventCameraOf(camera);
  who.detection_id = event_id;
  return StartMailJob(
      camera,
      [&camera, &subject, &body] {
        EmailJob job;
        job.smtp_host = camera.settings().smtp_host;
        job.sender = camera.settings().email_sender;
        job.subject = std::move(subject);
        job.body = std::move(body);
        job.address_file =
            ResolveInProgramFolder(camera.program, camera.settings().email_address_file);
        return job;
      },
      who, SleepForMs, std::move(hold),
      [last_good](EmailJob& job) {
        std::vector<uint8_t> jpeg;
        if (last_good && last_good->HasData() &&
            EncodeJpeg(*last_good, kPictureQuality, false, jpeg)) {
          job.attach_detection_picture = true;
          // Only the name inside the job's own folder is used; nothing is read from here.
          job.detection_picture = "last_good_picture.jpg";
          job.detection_picture_shown = "last good picture";
          job.detection_picture_bytes = std::string(jpeg.begin(), jpeg.end());
        }
      });
}

}  // namespace

bool StartHealthEmailJob(QZ_IPcamera& camera, const HealthChange& change, HoldEmail hold) {
  if (!camera.settings().action_email) return false;
  // The picture is encoded on the worker; here only its copy is taken.
  std::shared_ptr<Picture> last_good;
  if (change.event == HealthEvent::kLost) {
    last_good = std::make_shared<Picture>();
    MutexLock guard(camera.picture_lock());
    last_good->CopyFrom(camera.picture_current);
  }
  return StartAlertEmailJob(
      camera, HealthMailSubject(camera.GetShownName(), change),
      "Camera " + camera.GetShownName() + ": " + HealthProtocolText(change) + "\r\n",
      std::move(last_good), change.event_id, std::move(hold));
}

bool StartDiskLowEmailJob(QZ_IPcamera& camera, const std::string& text, HoldEmail hold) {
  return StartAlertEmailJob(camera, "Disk low for camera " + camera.GetShownName(), text + "\r\n",
                            nullptr, 0, std::move(hold));
}

}  // namespace korvane
