#include "mail/email_action.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "actions/file_naming.h"
#include "actions/picture_saving.h"
#include "core/camera.h"
#include "core/program_state.h"
#include "mail/list_file.h"
#include "mail/mail_picture.h"
#include "mail/mime_message.h"
#include "mail/smtp_client.h"
#include "mail/status_protocol.h"
#include "platform/worker_thread.h"

namespace korvane {
namespace {

constexpr int kConnectAttempts = 3;
constexpr uint32_t kRetryWaitMs = 2000;
constexpr uint16_t kSmtpPort = 25;

// Only a file we could read went out with the mail; one we could not must not be deleted.
bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// A folder of one sending for the detection picture's copy, removed with the object.
class JobFolder {
 public:
  ~JobFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // The path of a new file name in the folder holding bytes; "" when it could not be written.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::error_code error;
    if (path_.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path(error) / "korvane-mail-XXXXXX").string();
      if (error || mkdtemp(pattern.data()) == nullptr) return "";
      path_ = pattern;
    }
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return out ? file : "";
  }

 private:
  std::string path_;
};

}  // namespace

EmailJob MakeEmailJob(QZ_IPcamera& camera) {
  EmailJob job;
  job.smtp_host = camera.smtp_host;
  job.sender = camera.email_sender;
  job.subject = camera.email_subject;
  job.body = camera.email_body;
  job.address_file = ResolveInProgramFolder(camera.program, camera.email_address_file);
  job.attach_files = camera.email_attach_files;
  job.attach_list_file = ResolveInProgramFolder(camera.program, camera.email_attach_list_file);
  job.attach_detection_picture = camera.email_attach_detection_picture;
  if (job.attach_detection_picture) {
    job.detection_picture = MailPictureName(camera);
    job.detection_picture_shown = MailPictureShownName(camera);
    job.detection_picture_bytes = CopyMailPicture(camera, job.detection_picture);
  }
  job.attach_capture = camera.email_attach_capture;
  if (job.attach_capture) job.capture_name = ManualPictureName(camera);
  job.delete_after_sending = camera.email_delete_after_sending;
  return job;
}

void SleepForMs(uint32_t wait_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
}

bool SendEmail(QZ_IPcamera& camera, const EmailJob& job, const MailRetryWait& wait) {
  ProgramState& program = camera.program;
  std::lock_guard<std::mutex> sending(program.email_send_mutex);
  WriteMailProtocol(program, "");
  WriteMailProtocol(program, "prepare email sending !");

  const std::string receivers = ListJoined(job.address_file);
  if (receivers.empty()) {
    WriteMailProtocol(program, "no email receiver selected !");
    return false;
  }
  CMIMEMessage message(program.services.clock);
  message.sender = job.sender;
  message.AddReceiverList(receivers);  // a malformed entry only ends the list there
  message.subject = job.subject;
  message.body = job.body;

  std::vector<std::string> sent_files;  // deleted after sending when asked
  const auto attach = [&](const std::string& shown, const std::string& path,
                          const std::string& original) {
    message.AddPart(path, kAppOctetStream, "", 4, true);
    sent_files.push_back(original);
    WriteMailProtocol(program, "attach: " + shown);
  };
  if (job.attach_files) {
    ListModel files;
    LoadListBox(files, job.attach_list_file);
    for (const std::string& file : files) {
      const std::string path = ResolveInProgramFolder(program, file);
      attach(file, path, path);
    }
  }
  // Not checked here: a missing picture is left out of the mail but still logged.
  JobFolder folder;
  if (job.attach_detection_picture) {
    std::string path = job.detection_picture;
    if (job.detection_picture_bytes) {
      const std::string copy = folder.Write(std::filesystem::path(path).filename().string(),
                                            *job.detection_picture_bytes);
      if (!copy.empty()) path = copy;
    }
    attach(job.detection_picture_shown, path, job.detection_picture);
  }
  if (job.attach_capture && SavePicture(camera, job.capture_name, true)) {
    attach(job.capture_name, job.capture_name, job.capture_name);
  }

  WriteMailProtocol(program, "try to connect to smtp server !");
  if (program.services.tcp == nullptr) {
    WriteMailProtocol(program, "can't establish a connection !");
    return false;
  }
  CSMTP smtp(*program.services.tcp, "", kSmtpPort);
  smtp.SetServer(job.smtp_host.c_str(), kSmtpPort);
  for (int attempt = 1; !smtp.Connect(); ++attempt) {
    if (attempt == kConnectAttempts) {
      WriteMailProtocol(program, "can't establish a connection !");
      return false;
    }
    if (wait) wait(kRetryWaitMs);
  }
  WriteMailProtocol(program, "connection OK !");

  if (!smtp.SendMail(message)) {
    WriteMailProtocol(program, "sending error !");
    smtp.Disconnect();
    return false;
  }
  if (job.delete_after_sending) {
    for (const std::string& path : sent_files) {
      if (Readable(path)) std::remove(path.c_str());
    }
  }
  smtp.Disconnect();
  WriteMailProtocol(program, "email sending OK !");
  return true;
}

bool SendEmail(QZ_IPcamera& camera) { return SendEmail(camera, MakeEmailJob(camera)); }

bool StartEmailJob(QZ_IPcamera& camera, const MailRetryWait& wait) {
  if (!camera.action_email) return false;
  std::shared_ptr<QZ_IPcamera> self = camera.weak_from_this().lock();
  if (!self) return false;
  ProgramState& program = camera.program;
  return StartCountedJob(program.email_jobs_mutex, program.email_jobs, ProgramState::kMaxJobs,
                         [&camera, &self, &wait]() -> std::function<void()> {
                           return [self, job = MakeEmailJob(camera), wait]() {
                             SendEmail(*self, job, wait);
                           };
                         });
}

}  // namespace korvane
