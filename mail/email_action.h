#pragma once
// The e-mail action of a camera: one mail with the camera's subject and body to the receivers
// of its list file, with the listed files, the picture saved at the detection and a freshly
// captured picture attached, in that order. Every step goes as a status line into
// "email_protocol.txt".
// Thread-safety: StartEmailJob and MakeEmailJob run on the main thread (SendEmail(camera) too:
// the "Send Email Now" button); a job runs on a worker thread. Each sending has its server
// (host and port) to itself from start to end (program.servers), so one mail at a time is
// prepared and sent to each server, while other servers' mail goes on. The pending job count is
// only touched under program.email_jobs_mutex.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/camera_events.h"
#include "core/picture_ring.h"
#include "mail/job_files.h"
#include "mail/job_outcome.h"
#include "mail/mail_picture.h"
#include "platform/job_attempts.h"

namespace korvane {

class ProgramState;
class QZ_IPcamera;

// What one sending needs of the camera, taken on the main thread so the worker never races
// the settings pages (or the name builders, which may write back into the settings).
struct EmailJob : JobPictures {
  std::string smtp_host;  // may end in ":port"; port 25 otherwise
  std::string sender;
  std::string subject;
  std::string body;
  std::string address_file;  // resolved in the program folder
  bool attach_files = false;
  std::string attach_list_file;  // resolved in the program folder
  bool attach_detection_picture = false;
  // A detection's job with pre_pictures_mail: the pictures the camera kept from before the
  // detection, oldest first, and the names they are attached under.
  std::vector<RingPicture> pictures_before;
  std::vector<std::string> pictures_before_names;
  bool attach_capture = false;
  bool delete_after_sending = false;
};

// Main thread: the job of the camera's current e-mail settings.
EmailJob MakeEmailJob(QZ_IPcamera& camera);
// The same for the detection just found: with pre_pictures_mail, the pictures from before it
// ("motion_cam<id>_before_<n>", oldest first) go between the listed files and the detection
// picture, each written like the detection picture and stamped with its own time.
EmailJob MakeDetectionEmailJob(QZ_IPcamera& camera);

// A mail that failed for now, as it was to go out: server, envelope, text and its own copies
// of the attached files, in order. May hold a password in smtp_host.
struct HeldEmail {
  std::string smtp_host;
  std::string sender;
  std::string receivers;  // the address list's entries joined as the message takes them
  std::string subject;
  std::string body;
  std::string message_id;  // the first try's, kept for every later one
  std::vector<HeldFile> attachments;
};
// Takes a mail that failed for now (on the job's worker, or on the main thread at the end of
// the program).
using HoldEmail = std::function<void(HeldEmail)>;

// The name of the server in smtp_host in program.servers: "smtp <host>:<port>".
std::string MailServerKey(const std::string& smtp_host);

// The whole sending, waiting for the server's turn first. True when the server took the mail.
// Every part the protocol names as attached is in the mail whole, or the mail is not sent; an
// exception (memory running out) ends the sending with its error line.
bool SendEmail(QZ_IPcamera& camera, const EmailJob& job, const RetryWait& wait = SleepForMs);
// The sending of the camera's current settings; for callers on the main thread.
bool SendEmail(QZ_IPcamera& camera);
// The sending with its result in the event log as `who` (taken on the main thread) says:
// "sent", or the problems the sending's protocol lines name.
bool SendEmailLogged(QZ_IPcamera& camera, const EmailJob& job, const EventCamera& who,
                     const RetryWait& wait = SleepForMs);
// Any thread: sends a held mail once more, one connection attempt, its steps (after the
// heading line) in the e-mail protocol, with the server's turn and the mail's first Message-ID.
// Delete after sending does not apply: the files sent are the mail's own copies.
JobOutcome ResendEmail(ProgramState& program, const HeldEmail& mail, const std::string& heading);

// A job of camera's mail: when action_email is on and fewer than ProgramState::kMaxJobs jobs of
// its server (kMaxJobsInAll in all) are pending, make_job (main thread) gives the job and a
// worker runs it: complete (when given) finishes it there, then it waits for its server's
// turn and sends, and its row goes to the event log as who. The worker holds the camera, so a
// camera deleted meanwhile lives until the job ends. With hold (the camera's outbox), a mail
// that fails for now is tried once and handed to hold, and one whose server is away or busy,
// or past the server's limit, goes there without a try. At the end of the program, a job not
// yet done is handed to hold, or logged as dropped. False when no job was started.
bool StartMailJob(QZ_IPcamera& camera, const std::function<EmailJob()>& make_job,
                  const EventCamera& who, const RetryWait& wait, HoldEmail hold,
                  std::function<void(EmailJob&)> complete = {});
// A detection's job (MakeDetectionEmailJob).
bool StartEmailJob(QZ_IPcamera& camera, const RetryWait& wait = SleepForMs, HoldEmail hold = {});

}  // namespace korvane
