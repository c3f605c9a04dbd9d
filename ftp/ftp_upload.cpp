#include "ftp/ftp_upload.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "actions/file_naming.h"
#include "actions/picture_saving.h"
#include "core/camera.h"
#include "core/program_state.h"
#include "ftp/ftp_link.h"
#include "mail/list_file.h"
#include "mail/mail_picture.h"
#include "mail/status_protocol.h"
#include "platform/tcp_stream.h"
#include "platform/worker_thread.h"

namespace korvane {
namespace {

constexpr int kLogonAttempts = 3;
constexpr uint32_t kRetryWaitMs = 2000;

bool IsJpegExtension(const std::string& remote_name) {
  const size_t dot = remote_name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = remote_name.substr(dot + 1);
  return extension == "jpg" || extension == "JPG";
}

bool FileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

// One file of the job; failures are logged and the job goes on with the next file.
// shown: the name as configured, for the protocol line.
bool UploadOne(ProgramState& program, CFtpLink& link, const FtpJob& job,
               const std::string& local_path, const std::string& shown,
               const std::string* bytes = nullptr) {
  WriteFtpProtocol(program, "upload: " + shown);
  const std::string path = ResolveInProgramFolder(program, local_path);
  if (!FtpUploadFile(program, link, FtpRemoteName(local_path), path, job.temp_name_upload,
                     job.passive, bytes)) {
    WriteFtpProtocol(program, link.reply_text());
    return false;
  }
  if (job.delete_after_sending && FileExists(path)) std::remove(path.c_str());
  return true;
}

// Starts the camera's job holding a place in the FTP job count; the worker holds the camera,
// so a camera deleted meanwhile lives until the job ends.
bool StartCountedFtpJob(QZ_IPcamera& camera, int limit) {
  std::shared_ptr<QZ_IPcamera> self = camera.weak_from_this().lock();
  if (!self) return false;
  ProgramState& program = camera.program;
  return StartCountedJob(program.ftp_jobs_mutex, program.ftp_jobs, limit,
                         [&camera, &self]() -> std::function<void()> {
                           return [self, job = MakeFtpJob(camera)]() { SendFtp(*self, job); };
                         });
}

}  // namespace

FtpJob MakeFtpJob(QZ_IPcamera& camera) {
  FtpJob job;
  job.host = camera.ftp_host;
  job.port = camera.ftp_port;
  job.user = camera.ftp_user;
  job.password = camera.ftp_password;
  job.passive = camera.ftp_passive;
  job.directory = camera.ftp_directory;
  job.send_files = camera.ftp_send_files;
  job.list_file = ResolveInProgramFolder(camera.program, camera.ftp_send_list_file);
  job.send_detection_picture = camera.ftp_send_detection_picture;
  if (job.send_detection_picture) {
    job.detection_picture = MailPictureName(camera);
    job.detection_picture_shown = MailPictureShownName(camera);
    job.detection_picture_bytes = CopyMailPicture(camera, job.detection_picture);
  }
  job.send_capture = camera.ftp_send_capture;
  if (job.send_capture) job.capture_name = ManualPictureName(camera);
  job.delete_after_sending = camera.ftp_delete_after_sending;
  job.temp_name_upload = camera.ftp_temp_name_upload;
  return job;
}

void FtpSleep(uint32_t wait_ms) {
  // A real pause even under a test's fake clock, which nobody moves while a job waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
}

void WriteFtpProtocol(ProgramState& program, const std::string& message) {
  WriteStatusProtocol(program, "ftp_protocol.txt", program.ftp_protocol_first_line, message);
}

bool FtpLogon(CFtpLink& link, const std::string& host, int port, const std::string& user,
              const std::string& password) {
  return link.Logon(host, port, user, password, "", host, user, password, port, 0);
}

std::string FtpRemoteName(const std::string& local_path) {
  size_t slash = local_path.rfind('\\');
  if (slash == std::string::npos) slash = local_path.rfind('/');
  return slash == std::string::npos ? local_path : local_path.substr(slash + 1);
}

bool FtpUploadFile(ProgramState& program, CFtpLink& link, const std::string& remote_name,
                   const std::string& local_path, bool temporary, bool passive,
                   const std::string* bytes) {
  const auto upload = [&](const std::string& name) {
    return bytes ? link.UploadBytes(name, *bytes, passive)
                 : link.Transfer(name, local_path, passive, false);
  };
  if (!temporary || !IsJpegExtension(remote_name)) return upload(remote_name);
  // Checked first: a name the rename could not carry must not leave "dummy.dat" behind.
  if (!link.CheckText(remote_name)) return false;
  if (!upload(kFtpTemporaryName)) return false;
  // Clears an older file of that name so the rename can take its place; a missing one is fine.
  link.Command("DELE " + remote_name);
  // RNFR is answered with 350 when the server waits for the RNTO.
  const bool renaming = link.SendLine(std::string("RNFR ") + kFtpTemporaryName) &&
                        link.ReadReply() && (link.reply_class() == 3 || link.reply_class() == 2);
  if (!renaming || !link.Command("RNTO " + remote_name)) {
    WriteFtpProtocol(
        program, std::string("rename ") + kFtpTemporaryName + " to " + remote_name + " failed !");
    return false;
  }
  return true;
}

bool SendFtp(QZ_IPcamera& camera, const FtpJob& job, const FtpRetryWait& wait) {
  ProgramState& program = camera.program;
  std::lock_guard<std::mutex> sending(program.ftp_upload_mutex);
  WriteFtpProtocol(program, "");
  WriteFtpProtocol(program, "login to FTP server !");
  if (!program.services.tcp) {
    WriteFtpProtocol(program, "Unable to create socket");
    WriteFtpProtocol(program, "quit without connection !");
    return false;
  }
  CFtpLink link(*program.services.tcp);
  for (int attempt = 1;; ++attempt) {
    if (FtpLogon(link, job.host, job.port, job.user, job.password)) break;
    WriteFtpProtocol(program, link.reply_text());
    if (attempt == kLogonAttempts) {
      WriteFtpProtocol(program, "quit without connection !");
      return false;
    }
    WriteFtpProtocol(program, "try once more ...");
    if (wait) wait(kRetryWaitMs);
  }
  WriteFtpProtocol(program, "login OK !");

  bool all_sent = true;
  bool in_folder = true;
  if (!job.directory.empty()) {
    WriteFtpProtocol(program, "change directory !");
    in_folder = link.Command("CWD " + job.directory);
    WriteFtpProtocol(program, in_folder ? "change directory OK !" : link.reply_text());
  }
  if (in_folder) {
    WriteFtpProtocol(program, "uploading file(s) !");
    if (job.send_files) {
      const int count = ListCount(job.list_file);
      if (count == 0) WriteFtpProtocol(program, "no files to transfer !");
      for (int i = 0; i < count; ++i) {
        const std::string entry = ListEntry(i, job.list_file);
        all_sent &= UploadOne(program, link, job, entry, entry);
      }
    }
    // Not checked first: a missing picture fails with its own reply text.
    if (job.send_detection_picture) {
      all_sent &= UploadOne(program, link, job, job.detection_picture, job.detection_picture_shown,
                            job.detection_picture_bytes ? &*job.detection_picture_bytes : nullptr);
    }
    if (job.send_capture && SavePicture(camera, job.capture_name, true)) {
      all_sent &= UploadOne(program, link, job, job.capture_name, job.capture_name);
    }
    WriteFtpProtocol(program, "uploading file(s) finished !");
  }
  link.Logoff();
  WriteFtpProtocol(program, "logout from FTP server !");
  return in_folder && all_sent;
}

bool SendFtp(QZ_IPcamera& camera) { return SendFtp(camera, MakeFtpJob(camera)); }

bool StartFtpThread(QZ_IPcamera& camera) { return StartCountedFtpJob(camera, 1); }

bool StartFtpJob(QZ_IPcamera& camera) { return StartCountedFtpJob(camera, ProgramState::kMaxJobs); }

}  // namespace korvane
