#include "mail/email_action.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "actions/file_naming.h"
#include "actions/picture_saving.h"
#include "core/camera.h"
#include "core/camera_events.h"
#include "core/program_state.h"
#include "core/server_queues.h"
#include "mail/list_file.h"
#include "mail/mail_picture.h"
#include "mail/mime_message.h"
#include "mail/smtp_address.h"
#include "mail/smtp_client.h"
#include "mail/status_protocol.h"
#include "platform/worker_thread.h"

namespace korvane {
namespace {

constexpr int kConnectAttempts = 3;
constexpr uint16_t kSmtpPort = 25;

}  // namespace

std::string MailServerKey(const std::string& smtp_host) {
  SmtpAddress address;
  std::string error;
  if (!ParseSmtpAddress(smtp_host, kSmtpPort, address, error)) return "smtp " + smtp_host;
  std::string host = address.host;
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return "smtp " + host + ":" + std::to_string(address.port);
}

EmailJob MakeEmailJob(QZ_IPcamera& camera) {
  EmailJob job;
  job.smtp_host = camera.settings().smtp_host;
  job.sender = camera.settings().email_sender;
  job.subject = camera.settings().email_subject;
  job.body = camera.settings().email_body;
  job.address_file = ResolveInProgramFolder(camera.program, camera.settings().email_address_file);
  job.attach_files = camera.settings().email_attach_files;
  job.attach_list_file =
      ResolveInProgramFolder(camera.program, camera.settings().email_attach_list_file);
  job.attach_detection_picture = camera.settings().email_attach_detection_picture;
  job.attach_capture = camera.settings().email_attach_capture;
  TakeJobPictures(camera, job.attach_detection_picture, job.attach_capture, job);
  job.delete_after_sending = camera.settings().email_delete_after_sending;
  return job;
}

EmailJob MakeDetectionEmailJob(QZ_IPcamera& camera) {
  EmailJob job = MakeEmailJob(camera);
  const int count = HeldPrePictures(camera.settings().pre_pictures);
  if (!camera.settings().pre_pictures_mail || count == 0) return job;
  uint64_t detected = 0;
  {
    MutexLock guard(camera.picture_lock());
    detected = camera.detected_sequence;
  }
  // The bytes are shared with the ring, not copied: the job only holds them longer.
  job.pictures_before = camera.pre_ring.Before(detected, count);
  const std::string shown = MailPictureShownName(camera);
  const size_t dot = shown.rfind('.');
  for (size_t i = 0; i < job.pictures_before.size(); ++i) {
    job.pictures_before_names.push_back(shown.substr(0, dot) + "_before_" + std::to_string(i + 1) +
                                        shown.substr(dot));
  }
  return job;
}

namespace {

// Why the last call of smtp failed, as a job's outcome.
JobOutcome OutcomeOf(const CSMTP& smtp) {
  if (!smtp.TimedOut().empty()) return JobOutcome::kForNow;
  const std::string& reason = smtp.Reason();
  // A reply with the wrong code: 4xx is a server's "not now", 5xx its "no".
  if (!reason.empty() && (reason[0] == '4' || reason[0] == '5')) {
    return reason[0] == '4' ? JobOutcome::kForNow : JobOutcome::kForGood;
  }
  // No reply at all ("0:...") or no connection: the server was away.
  if (reason.rfind("0:", 0) == 0) return JobOutcome::kForNow;
  for (const char* away : {"Unable to connect to server", "Server didn't respond.", "Socket Error",
                           "Unable to create the socket."}) {
    if (reason == away) return JobOutcome::kForNow;
  }
  return JobOutcome::kForGood;
}

// Connects (up to attempts times) and sends message; sent runs after the server took it and
// before the goodbye.
// reached, when given, tells whether the server let the client in (greeting and logon): a
// server that did is not away, whatever it answered later.
JobOutcome DeliverMail(ProgramState& program, CMIMEMessage& message, const std::string& smtp_host,
                       int64_t attached_bytes, int attempts, const RetryWait& wait,
                       const std::function<void()>& sent_hook, bool* reached = nullptr) {
  if (reached != nullptr) *reached = false;
  WriteMailProtocol(program, "try to connect to smtp server !");
  if (program.services.tcp == nullptr) {
    WriteMailProtocol(program, "can't establish a connection !");
    return JobOutcome::kForGood;
  }
  CSMTP smtp(*program.services.tcp, "", kSmtpPort);
  smtp.SetServer(smtp_host.c_str(), kSmtpPort);
  const NetworkDeadlines& limits = program.network_deadlines;
  const int64_t job_ms = limits.JobMs(attached_bytes);
  const int64_t deadline = SteadyNowMs() + job_ms;
  smtp.SetDeadlines(limits, deadline);
  // Which time limit ended the job, when one did.
  const auto say_deadline = [&]() {
    if (SteadyNowMs() >= deadline) {
      WriteMailProtocol(
          program, "e-mail job over its deadline of " + std::to_string(job_ms / 1000) + " s !");
      return true;
    }
    if (!smtp.TimedOut().empty()) WriteMailProtocol(program, smtp.TimedOut());
    return false;
  };
  bool over = false;
  const bool connected = TryAttempts(
      attempts, wait, limits.retry_wait_ms, [&] { return smtp.Connect(); },
      [&](bool) {
        // Why: an untrusted certificate, a refused logon, a server that did not answer.
        WriteMailProtocol(program, smtp.Reason());
        over = say_deadline();
        return over;
      });
  if (!connected) {
    WriteMailProtocol(program, "can't establish a connection !");
    return over ? JobOutcome::kForNow : OutcomeOf(smtp);
  }
  if (reached != nullptr) *reached = true;
  WriteMailProtocol(program, "connection OK !");
  if (smtp.TlsStarted()) WriteMailProtocol(program, "TLS started");
  if (!smtp.LoggedOnAs().empty()) WriteMailProtocol(program, "logged on as " + smtp.LoggedOnAs());

  const bool sent = smtp.SendMail(message) != 0;
  for (const std::string& refused : smtp.RefusedRecipients()) {
    WriteMailProtocol(program, "receiver refused: " + refused);
  }
  if (!sent) {
    JobOutcome outcome = SteadyNowMs() >= deadline ? JobOutcome::kForNow : OutcomeOf(smtp);
    // No recipient taken, one of them only for now: the mail may go later.
    for (const std::string& refused : smtp.RefusedRecipients()) {
      const size_t reply = refused.find(">: ");
      if (reply != std::string::npos && refused.compare(reply + 3, 1, "4") == 0) {
        outcome = JobOutcome::kForNow;
      }
    }
    WriteMailProtocol(program, smtp.Reason());
    say_deadline();
    WriteMailProtocol(program, "sending error !");
    smtp.Disconnect();
    return outcome;
  }
  if (sent_hook) sent_hook();
  smtp.Disconnect();
  WriteMailProtocol(program, "email sending OK !");
  return JobOutcome::kDone;
}

// Reads an open file whole from its start.
bool ReadWholeFile(std::FILE* file, std::string& bytes) {
  if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0) return false;
  bytes.clear();
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  return std::ferror(file) == 0;
}

// How one sending goes: how often it tries to connect, and whether (and when) the mail is
// copied for a later try.
struct MailTry {
  int attempts = kConnectAttempts;
  RetryWait wait;
  HeldEmail* held = nullptr;  // filled with the mail as it goes out, before the server is tried
  std::function<void()> prepared;  // runs once held is filled
  bool deliver = true;             // false: prepared and held only; the server is not tried
  bool* reached = nullptr;         // see DeliverMail
};

// The mail's own copy of each part, as a later try sends it.
void CopyParts(ProgramState& program, const std::vector<std::pair<std::string, std::string>>& names,
               const std::vector<std::shared_ptr<std::FILE>>& files, std::vector<HeldFile>& out) {
  out.clear();
  for (size_t i = 0; i < files.size(); ++i) {
    HeldFile copy;
    copy.shown = names[i].first;
    copy.name = std::filesystem::path(names[i].second).filename().string();
    const bool read = ReadWholeFile(files[i].get(), copy.bytes);
    // The sending reads the file from its start again.
    if (std::fseek(files[i].get(), 0, SEEK_SET) != 0 || !read) {
      WriteMailProtocol(program, "attach: " + copy.shown + " (can't read the file, not kept !)");
      continue;
    }
    out.push_back(std::move(copy));
  }
}

JobOutcome SendEmailLocked(QZ_IPcamera& camera, const EmailJob& job, const MailTry& how) {
  HeldEmail* held = how.held;
  ProgramState& program = camera.program;
  WriteMailProtocol(program, "");
  WriteMailProtocol(program, "prepare email sending !");

  const std::string receivers = ListJoined(job.address_file);
  if (receivers.empty()) {
    WriteMailProtocol(program, "no email receiver selected !");
    return JobOutcome::kForGood;
  }
  CMIMEMessage message(program.services.clock);
  // Attachments are encoded while sending: memory stays small whatever their size.
  message.StreamAttachments(true);
  message.sender = job.sender;
  message.AddReceiverList(receivers);  // a malformed entry only ends the list there
  message.subject = job.subject;
  message.body = job.body;

  // Each part is opened now and sent from that open file, so what the protocol names as
  // attached is what goes out. The identity of what was opened decides the delete later.
  std::vector<SentFile> sent_files;
  struct Part {
    std::string shown;
    std::string path;
    std::shared_ptr<std::FILE> file;
  };
  std::vector<Part> parts;     // what a later try must send again
  int64_t attached_bytes = 0;  // lengthens the job's deadline for large attachments
  const auto attach = [&](const std::string& shown,
                          const std::string& path) -> std::optional<FileIdentity> {
    std::optional<OpenedFile> opened = OpenForSending(path);
    if (!opened) {
      WriteMailProtocol(program, "attach: " + shown + " (can't read the file, not attached !)");
      return std::nullopt;
    }
    attached_bytes += opened->identity.size;
    message.AttachOpenFile(path, opened->file);
    parts.push_back({shown, path, opened->file});
    WriteMailProtocol(program, "attach: " + shown);
    return opened->identity;
  };
  if (job.attach_files) {
    ListModel files;
    // An unreadable list attaches nothing; the mail still goes.
    (void)LoadListBox(files, job.attach_list_file);
    for (const std::string& file : files) {
      const std::string path = ResolveInProgramFolder(program, file);
      if (const auto identity = attach(file, path))
        sent_files.push_back({path, *identity, std::nullopt});
    }
  }
  JobFolder folder;
  for (size_t i = 0; i < job.pictures_before.size(); ++i) {
    const std::string& name = job.pictures_before_names[i];
    Picture picture;
    bool written = false;
    const std::string path = folder.PathOf(name);
    if (!DecodeRingPicture(job.pictures_before[i], picture) || path.empty() ||
        !SavePicture(camera, path, &picture, &written, &job.pictures_before[i].arrived_at) ||
        !written) {
      WriteMailProtocol(program, "attach: " + name + " (not a picture, not attached !)");
      continue;
    }
    attach(name, path);
  }
  if (job.attach_detection_picture) {
    // The copy taken when the job was made: the file may hold the next detection by now.
    const std::string copy =
        job.detection_picture_bytes
            ? folder.Write(std::filesystem::path(job.detection_picture).filename().string(),
                           *job.detection_picture_bytes)
            : "";
    if (!copy.empty()) {
      if (attach(job.detection_picture_shown, copy)) {
        sent_files.push_back(
            {job.detection_picture, job.detection_picture_identity, job.detection_picture_bytes});
      }
    } else if (const auto identity = attach(job.detection_picture_shown, job.detection_picture)) {
      sent_files.push_back({job.detection_picture, *identity, std::nullopt});
    }
  }
  std::string capture;
  std::optional<SentFile> published;
  if (job.attach_capture && CaptureForJob(camera, job.capture_name, folder, capture, published)) {
    if (attach(job.capture_name, capture) && published) sent_files.push_back(*published);
  }

  // A later try of the same mail carries the same id, so a receiver can drop a second copy.
  message.message_id = NewMessageId(program.services.clock ? program.services.clock->EpochSeconds()
                                                           : SystemClock().EpochSeconds(),
                                    job.sender);
  if (held != nullptr) {
    // The mail as it goes out, with its own copies of the parts: the files named may hold the
    // next detection by the time of the next try.
    held->smtp_host = job.smtp_host;
    held->sender = job.sender;
    held->receivers = receivers;
    held->subject = job.subject;
    held->body = job.body;
    held->message_id = message.message_id;
    std::vector<std::pair<std::string, std::string>> names;
    std::vector<std::shared_ptr<std::FILE>> files;
    for (const Part& part : parts) {
      names.emplace_back(part.shown, part.path);
      files.push_back(part.file);
    }
    CopyParts(program, names, files, held->attachments);
  }
  if (how.prepared) how.prepared();
  if (!how.deliver) {
    WriteMailProtocol(program, "no try now: the smtp server is away or busy !");
    return JobOutcome::kForNow;
  }
  return DeliverMail(
      program, message, job.smtp_host, attached_bytes, how.attempts, how.wait,
      [&] {
        if (job.delete_after_sending) {
          for (const SentFile& file : sent_files) RemoveIfUnchanged(camera, file);
        }
      },
      how.reached);
}

// Runs body, which sends for program: an exception (memory running out) ends it with its
// error line, and the program goes on.
JobOutcome Guarded(ProgramState& program, const std::function<JobOutcome()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    WriteMailProtocol(program, std::string("sending error ! (") + error.what() + ")");
  } catch (...) {
    WriteMailProtocol(program, "sending error !");
  }
  return JobOutcome::kForGood;
}

}  // namespace

bool SendEmail(QZ_IPcamera& camera, const EmailJob& job, const RetryWait& wait) {
  ProgramState& program = camera.program;
  // One sending at a time to each server, also for a mail sent by hand.
  std::shared_ptr<ServerQueues::Place> place =
      program.servers.Enter(MailServerKey(job.smtp_host), INT_MAX, false);
  if (!place || place->WaitTurn() != ServerQueues::Turn::kGo) return false;
  bool reached = false;
  MailTry how;
  how.wait = wait;
  how.reached = &reached;
  const JobOutcome outcome = Guarded(program, [&] { return SendEmailLocked(camera, job, how); });
  place->Tried(reached || outcome != JobOutcome::kForNow);
  return outcome == JobOutcome::kDone;
}

bool SendEmail(QZ_IPcamera& camera) { return SendEmail(camera, MakeEmailJob(camera)); }

bool SendEmailLogged(QZ_IPcamera& camera, const EmailJob& job, const EventCamera& who,
                     const RetryWait& wait) {
  StartStatusTrail();
  const bool sent = SendEmail(camera, job, wait);
  LogAction(who, "email", sent, sent ? "sent" : StatusTrailProblems());
  return sent;
}

JobOutcome ResendEmail(ProgramState& program, const HeldEmail& mail, const std::string& heading) {
  // The outbox's try takes its turn like any job, also while the server counts as away: it is
  // what finds out that the server is back.
  std::shared_ptr<ServerQueues::Place> place =
      program.servers.Enter(MailServerKey(mail.smtp_host), INT_MAX, false);
  if (!place || place->WaitTurn() != ServerQueues::Turn::kGo) return JobOutcome::kForNow;
  bool reached = false;
  const JobOutcome outcome = Guarded(program, [&]() -> JobOutcome {
    WriteMailProtocol(program, "");
    WriteMailProtocol(program, heading);
    CMIMEMessage message(program.services.clock);
    message.StreamAttachments(true);
    message.sender = mail.sender;
    message.AddReceiverList(mail.receivers);
    message.subject = mail.subject;
    message.body = mail.body;
    message.message_id = mail.message_id;
    JobFolder folder;
    int64_t attached_bytes = 0;
    for (const HeldFile& part : mail.attachments) {
      // Under its first name, so the mail looks as it would have the first time.
      const std::string path = folder.Write(part.name, part.bytes);
      std::optional<OpenedFile> opened = path.empty() ? std::nullopt : OpenForSending(path);
      if (!opened) {
        // Without a part it was to carry, the mail does not go: the next try may write it.
        WriteMailProtocol(program, "attach: " + part.shown + " (can't write the copy !)");
        WriteMailProtocol(program, "sending error !");
        return JobOutcome::kForNow;
      }
      attached_bytes += opened->identity.size;
      message.AttachOpenFile(path, opened->file);
      WriteMailProtocol(program, "attach: " + part.shown);
    }
    // One connection attempt: the outbox waits between tries.
    return DeliverMail(program, message, mail.smtp_host, attached_bytes, 1, nullptr, nullptr,
                       &reached);
  });
  place->Tried(reached || outcome != JobOutcome::kForNow);
  return outcome;
}

namespace {

// One job on its worker: waits for its server's turn, sends (or, when its server is away or
// busy, only prepares the mail for the outbox), logs its row and hands a mail that failed for
// now to hold. At the end of the program, what is left of it is handed over by place.
void RunMailJob(QZ_IPcamera& camera, const EmailJob& job, const EventCamera& who,
                const RetryWait& wait, const HoldEmail& hold, ServerQueues::Place& place) {
  ProgramState& program = camera.program;
  StartStatusTrail();
  const auto drop = [who] {
    LogAction(who, "email", false, "dropped: Korvane ended before the mail was sent");
  };
  place.OnStop(drop);
  const ServerQueues::Turn turn = place.WaitTurn();
  if (turn == ServerQueues::Turn::kStop) {
    if (place.Finish()) drop();
    return;
  }
  auto held = std::make_shared<HeldEmail>();
  bool reached = false;
  MailTry how;
  how.wait = wait;
  how.reached = &reached;
  how.deliver = turn == ServerQueues::Turn::kGo;
  if (hold) {
    // The outbox tries again; the job frees its place after one attempt.
    how.attempts = 1;
    how.held = held.get();
    how.prepared = [&place, hold, held, who] {
      place.OnStop([hold, held, who] {
        LogAction(who, "email", false, "not sent before Korvane ended");
        hold(*held);
      });
    };
  }
  const JobOutcome outcome = Guarded(program, [&] { return SendEmailLocked(camera, job, how); });
  if (how.deliver) place.Tried(reached || outcome != JobOutcome::kForNow);
  // The end of the program may have handed the job over already: nothing more to say then.
  if (!place.Finish()) return;
  const bool sent = outcome == JobOutcome::kDone;
  if (!how.deliver) {
    LogAction(who, "email", false, "not tried: the server is away or busy");
  } else {
    LogAction(who, "email", sent, sent ? "sent" : StatusTrailProblems());
  }
  if (outcome == JobOutcome::kForNow && hold) hold(std::move(*held));
}

}  // namespace

bool StartMailJob(QZ_IPcamera& camera, const std::function<EmailJob()>& make_job,
                  const EventCamera& who, const RetryWait& wait, HoldEmail hold,
                  std::function<void(EmailJob&)> complete) {
  if (!camera.settings().action_email) return false;
  std::shared_ptr<QZ_IPcamera> self = camera.weak_from_this().lock();
  if (!self) return false;
  ProgramState& program = camera.program;
  std::shared_ptr<ServerQueues::Place> place = program.servers.Enter(
      MailServerKey(camera.settings().smtp_host), ProgramState::kMaxJobs, bool(hold));
  if (!place) {
    WriteMailProtocol(program, DroppedJobText("e-mail", true, ProgramState::kMaxJobs));
    return false;
  }
  bool full = false;
  const bool started = StartCountedJob(
      *program.services.workers, program.email_jobs_mutex, program.email_jobs,
      ProgramState::kMaxJobsInAll,
      [&]() -> std::function<void()> {
        return [self, job = make_job(), who, wait, hold = std::move(hold),
                complete = std::move(complete), place]() mutable {
          if (complete) complete(job);
          RunMailJob(*self, job, who, wait, hold, *place);
          place.reset();  // the server's place goes with the job, not with its worker
        };
      },
      &full);
  if (!started) {
    WriteMailProtocol(program, DroppedJobText("e-mail", full, ProgramState::kMaxJobsInAll));
  }
  return started;
}

bool StartEmailJob(QZ_IPcamera& camera, const RetryWait& wait, HoldEmail hold) {
  return StartMailJob(
      camera, [&camera] { return MakeDetectionEmailJob(camera); }, EventCameraOf(camera), wait,
      std::move(hold));
}

}  // namespace korvane
