#include "ftp/ftp_upload.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>

#include "actions/file_naming.h"
#include "actions/picture_saving.h"
#include "core/camera.h"
#include "core/camera_events.h"
#include "core/program_state.h"
#include "core/server_queues.h"
#include "ftp/ftp_link.h"
#include "mail/list_file.h"
#include "mail/mail_picture.h"
#include "mail/status_protocol.h"
#include "platform/tcp_stream.h"
#include "platform/worker_thread.h"

namespace korvane {
namespace {

constexpr int kLogonAttempts = 3;

bool IsJpegExtension(const std::string& remote_name) {
  const size_t dot = remote_name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = remote_name.substr(dot + 1);
  return extension == "jpg" || extension == "JPG";
}

// The reason a step failed: the server's or the link's words, and the time limit that ended it.
void WriteFtpFailure(ProgramState& program, const CFtpLink& link) {
  WriteFtpProtocol(program, link.reply_text());
  if (!link.timed_out().empty()) WriteFtpProtocol(program, link.timed_out());
}

// The connection of one job, logged on again after a failure closed it.
class Session {
 public:
  Session(QZ_IPcamera& camera, CFtpLink& link, const FtpJob& job)
      : camera_(camera), program_(camera.program), link_(link), job_(job) {}

  // True when logged on and in the job's folder; otherwise the reply text says why.
  bool EnsureLoggedOn() {
    if (link_.connected()) return true;
    WriteFtpProtocol(program_, "login to FTP server !");
    if (!FtpLogon(link_, job_.host, job_.port, job_.user, job_.password).ok()) return false;
    WriteFtpProtocol(program_, "login OK !");
    if (job_.directory.empty()) return true;
    WriteFtpProtocol(program_, "change directory !");
    if (!link_.Command("CWD " + job_.directory).ok()) {
      // Never upload into the wrong folder: the next file tries the whole way again.
      const std::string reason = link_.reply_text();
      link_.CloseControl();
      WriteFtpProtocol(program_, reason);
      return false;
    }
    WriteFtpProtocol(program_, "change directory OK !");
    return true;
  }

  // One file, opened already (or not: then it could not be read). Failures are logged and the
  // job goes on with the next file. sent: what may be deleted after a successful upload.
  bool Upload(const std::string& shown, std::FILE* file, const std::optional<SentFile>& sent) {
    WriteFtpProtocol(program_, "upload: " + shown);
    if (file == nullptr) {
      WriteFtpProtocol(program_, "Unable to open file on local machine");
      return false;
    }
    if (!EnsureLoggedOn()) {
      WriteFtpFailure(program_, link_);
      return false;
    }
    if (!FtpUploadFile(program_, link_, FtpRemoteName(shown), shown, job_.temp_name_upload,
                       job_.passive, file)
             .ok()) {
      WriteFtpFailure(program_, link_);
      return false;
    }
    if (job_.delete_after_sending && sent) RemoveIfUnchanged(camera_, *sent);
    return true;
  }

 private:
  QZ_IPcamera& camera_;
  ProgramState& program_;
  CFtpLink& link_;
  const FtpJob& job_;
};

// What the job's files hold, for its deadline: the listed files and the detection picture.
int64_t JobBytes(ProgramState& program, const FtpJob& job) {
  int64_t bytes =
      job.detection_picture_bytes ? static_cast<int64_t>(job.detection_picture_bytes->size()) : 0;
  if (job.send_files) {
    const int count = ListCount(job.list_file);
    for (int i = 0; i < count; ++i) {
      if (const auto identity =
              IdentityOf(ResolveInProgramFolder(program, ListEntry(i, job.list_file)))) {
        bytes += identity->size;
      }
    }
  }
  return bytes;
}

}  // namespace

FtpJob MakeFtpJob(QZ_IPcamera& camera) {
  FtpJob job;
  job.host = camera.settings().ftp_host;
  job.port = camera.settings().ftp_port;
  job.user = camera.settings().ftp_user;
  job.password = camera.settings().ftp_password;
  job.passive = camera.settings().ftp_passive;
  job.directory = camera.settings().ftp_directory;
  job.send_files = camera.settings().ftp_send_files;
  job.list_file = ResolveInProgramFolder(camera.program, camera.settings().ftp_send_list_file);
  job.send_detection_picture = camera.settings().ftp_send_detection_picture;
  job.send_capture = camera.settings().ftp_send_capture;
  TakeJobPictures(camera, job.send_detection_picture, job.send_capture, job);
  job.delete_after_sending = camera.settings().ftp_delete_after_sending;
  job.temp_name_upload = camera.settings().ftp_temp_name_upload;
  return job;
}

void WriteFtpProtocol(ProgramState& program, const std::string& message) {
  WriteStatusProtocol(program, "ftp_protocol.txt", program.ftp_protocol_first_line, message);
}

Status FtpLogon(CFtpLink& link, const std::string& host, int port, const std::string& user,
                const std::string& password) {
  // "ftps://host": the same logon over TLS.
  const bool tls = host.rfind("ftps://", 0) == 0;
  std::string name = tls ? host.substr(7) : host;
  if (tls && !name.empty() && name.back() == '/') name.pop_back();
  link.RequireTls(tls);
  return link.Logon(name, port, user, password, "", name, user, password, port, 0);
}

std::string FtpRemoteName(const std::string& local_path) {
  size_t slash = local_path.rfind('\\');
  if (slash == std::string::npos) slash = local_path.rfind('/');
  return slash == std::string::npos ? local_path : local_path.substr(slash + 1);
}

Status FtpUploadFile(ProgramState& program, CFtpLink& link, const std::string& remote_name,
                     const std::string& local_path, bool temporary, bool passive, std::FILE* file) {
  const auto upload = [&](const std::string& name) {
    return file ? link.UploadOpenFile(name, file, passive)
                : link.Transfer(name, local_path, passive, false);
  };
  if (!temporary || !IsJpegExtension(remote_name)) return upload(remote_name);
  // Checked first: a name the rename could not carry must not leave "dummy.dat" behind.
  if (Status checked = link.CheckText(remote_name); !checked.ok()) return checked;
  if (Status sent = upload(kFtpTemporaryName); !sent.ok()) return sent;
  // Clears an older file of that name so the rename can take its place; a missing one is fine.
  (void)link.Command("DELE " + remote_name);
  // RNFR is answered with 350 when the server waits for the RNTO.
  const bool renaming = link.SendLine(std::string("RNFR ") + kFtpTemporaryName).ok() &&
                        link.ReadReply().ok() &&
                        (link.reply_class() == 3 || link.reply_class() == 2);
  Status renamed =
      renaming ? link.Command("RNTO " + remote_name) : Status::Error(link.reply_text());
  if (!renamed.ok()) {
    WriteFtpProtocol(
        program, std::string("rename ") + kFtpTemporaryName + " to " + remote_name + " failed !");
  }
  return renamed;
}

namespace {

// The server and logon of job, as a held upload keeps them, without files.
HeldUpload HeldOf(const FtpJob& job) {
  HeldUpload held;
  held.host = job.host;
  held.port = job.port;
  held.user = job.user;
  held.password = job.password;
  held.passive = job.passive;
  held.directory = job.directory;
  held.temp_name_upload = job.temp_name_upload;
  return held;
}

// A file kept whole from its start for a later try.
void KeepFile(HeldUpload& held, const std::string& shown, std::FILE* file) {
  if (file == nullptr) return;
  HeldFile copy;
  copy.shown = shown;
  copy.name = FtpRemoteName(shown);
  if (std::fseek(file, 0, SEEK_SET) != 0) return;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) copy.bytes.append(buffer, n);
  if (std::ferror(file) == 0) held.files.push_back(std::move(copy));
}

// The listed files and the detection picture of job, kept for a later try.
void KeepListedFiles(ProgramState& program, const FtpJob& job, HeldUpload& held) {
  if (job.send_files) {
    const int count = ListCount(job.list_file);
    for (int i = 0; i < count; ++i) {
      const std::string entry = ListEntry(i, job.list_file);
      if (auto opened = OpenForSending(ResolveInProgramFolder(program, entry))) {
        KeepFile(held, entry, opened->file.get());
      }
    }
  }
  if (job.send_detection_picture) {
    if (job.detection_picture_bytes) {
      held.files.push_back({job.detection_picture_shown, FtpRemoteName(job.detection_picture_shown),
                            *job.detection_picture_bytes});
    } else if (auto opened =
                   OpenForSending(ResolveInProgramFolder(program, job.detection_picture))) {
      KeepFile(held, job.detection_picture_shown, opened->file.get());
    }
  }
}

JobOutcome SendFtpLocked(QZ_IPcamera& camera, const FtpJob& job, const RetryWait& wait,
                         HeldUpload* held) {
  ProgramState& program = camera.program;
  if (held != nullptr) *held = HeldOf(job);
  // A file that failed for now, kept whole from its start for a later try.
  const auto hold = [&](const std::string& shown, std::FILE* file) {
    if (held != nullptr) KeepFile(*held, shown, file);
  };
  WriteFtpProtocol(program, "");
  WriteFtpProtocol(program, "login to FTP server !");
  if (!program.services.tcp) {
    WriteFtpProtocol(program, "Unable to create socket");
    WriteFtpProtocol(program, "quit without connection !");
    return JobOutcome::kForGood;
  }
  CFtpLink link(*program.services.tcp);
  const int64_t job_ms = program.network_deadlines.JobMs(JobBytes(program, job));
  const int64_t deadline = SteadyNowMs() + job_ms;
  link.SetDeadlines(program.network_deadlines, deadline);
  link.SetNoticeHandler(
      [&program](const std::string& notice) { WriteFtpProtocol(program, notice); });
  const auto over_deadline = [&]() { return SteadyNowMs() >= deadline; };
  const auto say_deadline = [&]() {
    WriteFtpProtocol(program,
                     "FTP job over its deadline of " + std::to_string(job_ms / 1000) + " s !");
  };
  // Every file the job was to send, opened now, each kept when the job failed for now as a
  // whole (no logon, no folder).
  JobFolder folder;
  const auto hold_all = [&]() {
    if (held == nullptr) return;
    KeepListedFiles(program, job, *held);
    std::string capture;
    std::optional<SentFile> published;
    if (job.send_capture && CaptureForJob(camera, job.capture_name, folder, capture, published)) {
      if (auto opened = OpenForSending(capture)) hold(job.capture_name, opened->file.get());
    }
  };
  const bool logged_on = TryAttempts(
      kLogonAttempts, wait, program.network_deadlines.retry_wait_ms,
      [&] { return FtpLogon(link, job.host, job.port, job.user, job.password).ok(); },
      [&](bool last) {
        WriteFtpFailure(program, link);
        const bool over = over_deadline();
        if (over) say_deadline();
        if (!over && !last) WriteFtpProtocol(program, "try once more ...");
        return over;
      });
  if (!logged_on) {
    WriteFtpProtocol(program, "quit without connection !");
    if (!over_deadline() && !link.FailedForNow()) return JobOutcome::kForGood;
    hold_all();
    return JobOutcome::kForNow;
  }
  WriteFtpProtocol(program, "login OK !");
  if (link.tls_started()) WriteFtpProtocol(program, "TLS started");

  bool all_sent = true;
  bool in_folder = true;
  bool for_now = false;  // a file failed for now
  if (!job.directory.empty()) {
    WriteFtpProtocol(program, "change directory !");
    in_folder = link.Command("CWD " + job.directory).ok();
    WriteFtpProtocol(program, in_folder ? "change directory OK !" : link.reply_text());
    if (!in_folder && link.FailedForNow()) {
      for_now = true;
      hold_all();
    }
  }
  if (in_folder) {
    WriteFtpProtocol(program, "uploading file(s) !");
    Session session(camera, link, job);
    // Each file is opened before its upload starts and sent from that open file; the
    // identity of what was opened decides the delete after sending.
    const auto upload = [&](const std::string& shown, const std::string& path,
                            std::optional<SentFile> sent) {
      // Past the deadline the rest is not tried: each would only wait for nothing.
      std::optional<OpenedFile> opened = OpenForSending(path);
      if (over_deadline()) {
        all_sent = false;
        for_now = true;
        if (opened) hold(shown, opened->file.get());
        return;
      }
      if (opened && !sent) sent = SentFile{path, opened->identity, std::nullopt};
      if (session.Upload(shown, opened ? opened->file.get() : nullptr, sent)) return;
      all_sent = false;
      if (opened && (link.FailedForNow() || over_deadline())) {
        for_now = true;
        hold(shown, opened->file.get());
      }
    };
    if (job.send_files) {
      const int count = ListCount(job.list_file);
      if (count == 0) WriteFtpProtocol(program, "no files to transfer !");
      for (int i = 0; i < count; ++i) {
        const std::string entry = ListEntry(i, job.list_file);
        upload(entry, ResolveInProgramFolder(program, entry), std::nullopt);
      }
    }
    // Not checked first: a missing picture fails with its own reply text.
    if (job.send_detection_picture) {
      // The copy taken when the job was made: the file may hold the next detection by now.
      const std::string copy =
          job.detection_picture_bytes
              ? folder.Write(FtpRemoteName(job.detection_picture), *job.detection_picture_bytes)
              : "";
      if (!copy.empty()) {
        upload(job.detection_picture_shown, copy,
               SentFile{job.detection_picture, job.detection_picture_identity,
                        job.detection_picture_bytes});
      } else {
        upload(job.detection_picture_shown, ResolveInProgramFolder(program, job.detection_picture),
               std::nullopt);
      }
    }
    std::string capture;
    std::optional<SentFile> published;
    if (job.send_capture && CaptureForJob(camera, job.capture_name, folder, capture, published)) {
      // Nothing to delete when the public copy could not be made.
      if (!published) published = SentFile{"", FileIdentity{}, std::nullopt};
      upload(job.capture_name, capture, published);
    }
    if (over_deadline()) say_deadline();
    WriteFtpProtocol(program, "uploading file(s) finished !");
  }
  (void)link.Logoff();
  WriteFtpProtocol(program, "logout from FTP server !");
  if (in_folder && all_sent) return JobOutcome::kDone;
  return for_now ? JobOutcome::kForNow : JobOutcome::kForGood;
}

}  // namespace

namespace {

// REQUIRES: program.ftp_upload_mutex held.
JobOutcome SendFtpGuarded(QZ_IPcamera& camera, const FtpJob& job, const RetryWait& wait,
                          HeldUpload* held) {
  try {
    return SendFtpLocked(camera, job, wait, held);
  } catch (const std::exception& error) {
    // Out of memory or the like: the job ends with its error line, the program goes on.
    WriteFtpProtocol(camera.program, std::string("upload error ! (") + error.what() + ")");
  } catch (...) {
    WriteFtpProtocol(camera.program, "upload error !");
  }
  return JobOutcome::kForGood;
}

}  // namespace

JobOutcome SendFtpJob(QZ_IPcamera& camera, const FtpJob& job, const RetryWait& wait,
                      HeldUpload* held) {
  std::lock_guard<std::mutex> sending(camera.program.ftp_upload_mutex);
  return SendFtpGuarded(camera, job, wait, held);
}

bool SendFtp(QZ_IPcamera& camera, const FtpJob& job, const RetryWait& wait) {
  return SendFtpJob(camera, job, wait, nullptr) == JobOutcome::kDone;
}

bool SendFtp(QZ_IPcamera& camera) { return SendFtp(camera, MakeFtpJob(camera)); }

namespace {

// Starts the camera's job holding a place in the FTP job count; the worker holds the camera,
// so a camera deleted meanwhile lives until the job ends.
bool StartCountedFtpJob(QZ_IPcamera& camera, int limit, HoldUpload hold) {
  std::shared_ptr<QZ_IPcamera> self = camera.weak_from_this().lock();
  if (!self) return false;
  ProgramState& program = camera.program;
  // Listed among the jobs the end of the program hands over; the upload lock still makes one
  // upload at a time.
  std::shared_ptr<ServerQueues::Place> place = program.servers.Enter(
      "ftp " + camera.settings().ftp_host + ":" + std::to_string(camera.settings().ftp_port),
      INT_MAX, false);
  if (!place) return false;
  bool full = false;
  const bool started = StartCountedJob(
      *program.services.workers, program.ftp_jobs_mutex, program.ftp_jobs, limit,
      [&camera, &self, limit, &hold, &place]() -> std::function<void()> {
        EventCamera who = EventCameraOf(camera);
        // "Transfer Now" is for no detection.
        if (limit != ProgramState::kMaxJobs) who.detection_id = 0;
        FtpJob job = MakeFtpJob(camera);
        // What is not uploaded when the program ends: its files kept (without a capture, which
        // would wait for the camera), or a row that says it was dropped.
        auto hand_over = [program = &camera.program, job, who, hold] {
          if (!hold) {
            LogAction(who, "ftp", false, "dropped: Korvane ended before the upload was done");
            return;
          }
          HeldUpload held = HeldOf(job);
          KeepListedFiles(*program, job, held);
          LogAction(who, "ftp", false, "not uploaded before Korvane ended");
          if (!held.files.empty()) hold(std::move(held));
        };
        place->OnStop(hand_over);
        return
            [self, job = std::move(job), who, hold = std::move(hold), place, hand_over]() mutable {
              StartStatusTrail();
              HeldUpload held;
              JobOutcome outcome = JobOutcome::kForNow;
              {
                std::lock_guard<std::mutex> sending(self->program.ftp_upload_mutex);
                if (place->WaitTurn() != ServerQueues::Turn::kGo) {
                  if (place->Finish()) hand_over();
                  return;
                }
                outcome = SendFtpGuarded(*self, job, SleepForMs, hold ? &held : nullptr);
                place->Tried(outcome != JobOutcome::kForNow);
              }
              // Handed over at the end of the program already: nothing more to say.
              if (!place->Finish()) return;
              place.reset();
              const bool sent = outcome == JobOutcome::kDone;
              LogAction(who, "ftp", sent, sent ? "uploaded" : StatusTrailProblems());
              if (outcome == JobOutcome::kForNow && hold && !held.files.empty())
                hold(std::move(held));
            };
      },
      &full);
  // A detection's job that goes nowhere says so; the page's button shows its own message.
  if (!started && limit == ProgramState::kMaxJobs) {
    WriteFtpProtocol(program, DroppedJobText("FTP", full, limit));
  }
  return started;
}

}  // namespace

bool StartFtpThread(QZ_IPcamera& camera) { return StartCountedFtpJob(camera, 1, {}); }

bool StartFtpJob(QZ_IPcamera& camera, HoldUpload hold) {
  return StartCountedFtpJob(camera, ProgramState::kMaxJobs, std::move(hold));
}

namespace {

JobOutcome ResendFtpLocked(ProgramState& program, const HeldUpload& upload,
                           std::vector<bool>& done) {
  WriteFtpProtocol(program, "login to FTP server !");
  if (!program.services.tcp) {
    WriteFtpProtocol(program, "Unable to create socket");
    WriteFtpProtocol(program, "quit without connection !");
    return JobOutcome::kForNow;
  }
  CFtpLink link(*program.services.tcp);
  int64_t bytes = 0;
  for (const HeldFile& file : upload.files) bytes += static_cast<int64_t>(file.bytes.size());
  link.SetDeadlines(program.network_deadlines,
                    SteadyNowMs() + program.network_deadlines.JobMs(bytes));
  link.SetNoticeHandler(
      [&program](const std::string& notice) { WriteFtpProtocol(program, notice); });
  // One logon attempt: the outbox waits between tries.
  if (!FtpLogon(link, upload.host, upload.port, upload.user, upload.password).ok()) {
    WriteFtpFailure(program, link);
    WriteFtpProtocol(program, "quit without connection !");
    return link.FailedForNow() ? JobOutcome::kForNow : JobOutcome::kForGood;
  }
  WriteFtpProtocol(program, "login OK !");
  if (link.tls_started()) WriteFtpProtocol(program, "TLS started");
  if (!upload.directory.empty()) {
    WriteFtpProtocol(program, "change directory !");
    if (!link.Command("CWD " + upload.directory).ok()) {
      WriteFtpProtocol(program, link.reply_text());
      const bool for_now = link.FailedForNow();
      (void)link.Logoff();
      WriteFtpProtocol(program, "logout from FTP server !");
      return for_now ? JobOutcome::kForNow : JobOutcome::kForGood;
    }
    WriteFtpProtocol(program, "change directory OK !");
  }
  WriteFtpProtocol(program, "uploading file(s) !");
  JobFolder folder;
  bool for_now = false;
  bool refused = false;
  for (size_t i = 0; i < upload.files.size(); ++i) {
    if (done[i]) continue;
    const HeldFile& file = upload.files[i];
    WriteFtpProtocol(program, "upload: " + file.shown);
    // Once the connection is gone, the rest waits for the next try.
    if (!link.connected()) {
      for_now = true;
      WriteFtpProtocol(program, "no connection, left for the next try !");
      continue;
    }
    // The copy as a file of its own: uploads read from a file descriptor.
    const std::string path = folder.Write(file.name, file.bytes);
    std::optional<OpenedFile> opened = path.empty() ? std::nullopt : OpenForSending(path);
    if (!opened) {
      WriteFtpProtocol(program, "Unable to open file on local machine");
      for_now = true;
      continue;
    }
    if (FtpUploadFile(program, link, file.name, file.shown, upload.temp_name_upload, upload.passive,
                      opened->file.get())
            .ok()) {
      done[i] = true;
      continue;
    }
    WriteFtpFailure(program, link);
    // A file refused for good (550) is not tried again.
    if (link.FailedForNow()) {
      for_now = true;
    } else {
      done[i] = true;
      refused = true;
    }
  }
  WriteFtpProtocol(program, "uploading file(s) finished !");
  (void)link.Logoff();
  WriteFtpProtocol(program, "logout from FTP server !");
  if (for_now) return JobOutcome::kForNow;
  return refused ? JobOutcome::kForGood : JobOutcome::kDone;
}

}  // namespace

JobOutcome ResendFtp(ProgramState& program, const HeldUpload& upload, std::vector<bool>& done,
                     const std::string& heading) {
  done.resize(upload.files.size(), false);
  std::lock_guard<std::mutex> sending(program.ftp_upload_mutex);
  WriteFtpProtocol(program, "");
  WriteFtpProtocol(program, heading);
  try {
    return ResendFtpLocked(program, upload, done);
  } catch (const std::exception& error) {
    WriteFtpProtocol(program, std::string("upload error ! (") + error.what() + ")");
  } catch (...) {
    WriteFtpProtocol(program, "upload error !");
  }
  return JobOutcome::kForGood;
}

}  // namespace korvane
