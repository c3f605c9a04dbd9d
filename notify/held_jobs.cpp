/*
 * Turns a camera's failed e-mail or FTP upload into an outbox job, and sends such jobs again. A
 * holder captures the notifier and the camera's event identity. It writes each field of the mail
 * or upload into a JSON description and each file as a blob (extension, bytes), then hands both to
 * Notifier::Keep. ResendHeldJobs registers one resender per channel name. Each try reads the
 * description back, reloads the job's file copies, runs the send with a fresh status trail and
 * maps the outcome to a Delivery. A description that cannot be read back ends the job as refused
 * instead of retrying it.
 */
#include "notify/held_jobs.h"

#include <stdexcept>
#include <utility>

#include "core/camera.h"
#include "core/camera_events.h"
#include "core/json_text.h"
#include "core/program_state.h"
#include "mail/mail_message.h"
#include "mail/status_protocol.h"
#include "notify/notifier.h"

namespace korvane {

namespace {

// The keys the notifier reads back for the job's event rows.
nlohmann::json CameraOf(const EventCamera& who) {
  return {{"camera", who.number},
          {"camera_id", who.id},
          {"camera_name", TextJson(who.name)},
          {"event_id", who.detection_id}};
}

// Text of the job as the 8-bit records held it, byte for byte.
std::string TextAt(const nlohmann::json& d, const char* key) {
  std::string text;
  // A missing key (at throws) and a value TextFromJson rejects both end in an exception; the
  // resend functions catch it and report a damaged description.
  if (!TextFromJson(d.at(key), text)) throw std::runtime_error(std::string(key) + " is no text");
  return text;
}

// The extension of the job's own copy: a short plain one, else "bin".
std::string ExtensionOf(const std::string& name) {
  // Only the text after the last dot counts. For example, "a.tar.gz" gives "gz", "photo" gives
  // "bin" (no dot, empty), "x.j-p" gives "bin" (the dash is not alphanumeric), and a nine-letter
  // extension gives "bin".
  const size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (extension.empty() || extension.size() > 8) return "bin";
  for (const char c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return "bin";
  }
  return extension;
}

// Each file's blob is appended in the same order as its list entry, one per file. ReadFiles relies
// on this pairing by count and index. Every file starts with done false.
nlohmann::json FilesOf(const std::vector<HeldFile>& files,
                       std::vector<std::pair<std::string, std::string>>& blobs) {
  nlohmann::json list = nlohmann::json::array();
  for (const HeldFile& file : files) {
    list.push_back(
        {{"shown", TextJson(file.shown)}, {"name", TextJson(file.name)}, {"done", false}});
    blobs.emplace_back(ExtensionOf(file.name), file.bytes);
  }
  return list;
}

// The held files back from the job's copies; false with why when a copy is gone.
bool ReadFiles(const OutboxJob& job, std::vector<HeldFile>& files, std::string& why) {
  const nlohmann::json& list = job.description.at("files");
  // A count mismatch cannot be repaired by waiting, so the caller refuses the job instead of
  // retrying it.
  if (!list.is_array() || list.size() != job.files.size()) {
    why = "the job's files do not match its description";
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    HeldFile file;
    file.shown = TextAt(list[i], "shown");
    file.name = TextAt(list[i], "name");
    // Only the job's own copy: a link put in its place is never followed.
    if (const Status read = Outbox::ReadCopy(job.files[i], file.bytes); !read.ok()) {
      why = "its copy of " + file.shown + " cannot be read: " + read.message();
      return false;
    }
    files.push_back(std::move(file));
  }
  return true;
}

// kDone keeps the caller's word ("sent", "uploaded"). The two failures take their detail from the
// status trail gathered since StartStatusTrail, with "failed" when the trail recorded nothing.
Delivery DeliveryOf(JobOutcome outcome, const char* done) {
  Delivery delivery;
  switch (outcome) {
    case JobOutcome::kDone:
      delivery.outcome = Delivery::Outcome::kDelivered;
      delivery.detail = done;
      return delivery;
    case JobOutcome::kForNow:
      delivery.outcome = Delivery::Outcome::kRetry;
      break;
    case JobOutcome::kForGood:
      delivery.outcome = Delivery::Outcome::kRefused;
      break;
  }
  delivery.detail = StatusTrailProblems();
  if (delivery.detail.empty()) delivery.detail = "failed";
  return delivery;
}

// dynamic_cast gives nullptr when the notifications service is absent or is not a Notifier. The
// holders then return an empty function.
Notifier* RunningNotifier(QZ_IPcamera& camera) {
  return dynamic_cast<Notifier*>(camera.program.services.notifications);
}

Delivery ResendEmailJob(ProgramState& program, OutboxJob& job) {
  try {
    // d is a copy taken before a message id may be added, so the id is read back from
    // job.description below, not from d.
    const nlohmann::json d = job.description;
    HeldEmail mail;
    mail.smtp_host = TextAt(d, "smtp_host");
    mail.sender = TextAt(d, "sender");
    mail.receivers = TextAt(d, "receivers");
    mail.subject = TextAt(d, "subject");
    mail.body = TextAt(d, "body");
    // A job kept before ids were kept gets one now, the same for all its later tries.
    if (!d.contains("message_id") || !d.at("message_id").is_string()) {
      job.description["message_id"] =
          NewMessageId(program.services.clock ? program.services.clock->EpochSeconds()
                                              : SystemClock().EpochSeconds(),
                       mail.sender);
    }
    mail.message_id = job.description.at("message_id").get<std::string>();
    std::string why;
    // A lost file copy cannot come back, so the job is refused rather than retried.
    if (!ReadFiles(job, mail.attachments, why)) return {Delivery::Outcome::kRefused, why};
    StartStatusTrail();
    const JobOutcome outcome = ResendEmail(
        program, mail, "resend email from the outbox, try " + std::to_string(job.attempts) + " !");
    return DeliveryOf(outcome, "sent");
  } catch (const std::exception&) {
    // This also catches JSON type errors such as a value of the wrong kind.
    return {Delivery::Outcome::kRefused, "the job's description is damaged"};
  }
}

Delivery ResendUploadJob(ProgramState& program, OutboxJob& job) {
  try {
    // This is a reference, not a copy, because the done flags are written back into the job after
    // the try.
    nlohmann::json& d = job.description;
    HeldUpload upload;
    upload.host = TextAt(d, "host");
    upload.port = d.at("port").get<int32_t>();
    upload.user = TextAt(d, "user");
    upload.password = TextAt(d, "password");
    upload.passive = d.at("passive").get<bool>();
    upload.directory = TextAt(d, "directory");
    upload.temp_name_upload = d.at("temp_name_upload").get<bool>();
    std::string why;
    if (!ReadFiles(job, upload.files, why)) return {Delivery::Outcome::kRefused, why};
    std::vector<bool> done;
    // A missing "done" counts as false. ReadFiles has already checked that there is one entry per
    // file, so done has one flag per upload file.
    for (const auto& file : d.at("files")) done.push_back(file.value("done", false));
    StartStatusTrail();
    const JobOutcome outcome =
        ResendFtp(program, upload, done,
                  "upload from the outbox, try " + std::to_string(job.attempts) + " !");
    // What went up (or was refused for good) is not sent again at the next try.
    for (size_t i = 0; i < done.size(); ++i) d["files"][i]["done"] = static_cast<bool>(done[i]);
    return DeliveryOf(outcome, "uploaded");
  } catch (const std::exception&) {
    return {Delivery::Outcome::kRefused, "the job's description is damaged"};
  }
}

}  // namespace

// The camera's event identity is copied when the holder is made. Every job it keeps names the
// camera as it was then.
HoldEmail EmailHolder(QZ_IPcamera& camera) {
  Notifier* notifier = camera.settings().outbox ? RunningNotifier(camera) : nullptr;
  if (notifier == nullptr) return {};
  return [notifier, who = EventCameraOf(camera)](HeldEmail mail) {
    OutboxJob job;
    job.channel = "email";
    std::vector<std::pair<std::string, std::string>> blobs;
    job.description = CameraOf(who);
    job.description["smtp_host"] = TextJson(mail.smtp_host);
    job.description["sender"] = TextJson(mail.sender);
    job.description["receivers"] = TextJson(mail.receivers);
    job.description["subject"] = TextJson(mail.subject);
    job.description["body"] = TextJson(mail.body);
    // The id is stored as a plain JSON string. ResendEmailJob accepts it only as a string and
    // makes a new one otherwise.
    job.description["message_id"] = mail.message_id;
    job.description["files"] = FilesOf(mail.attachments, blobs);
    notifier->Keep(std::move(job), blobs);
  };
}

HoldUpload UploadHolder(QZ_IPcamera& camera) {
  Notifier* notifier = camera.settings().outbox ? RunningNotifier(camera) : nullptr;
  if (notifier == nullptr) return {};
  return [notifier, who = EventCameraOf(camera)](HeldUpload upload) {
    OutboxJob job;
    job.channel = "ftp";
    std::vector<std::pair<std::string, std::string>> blobs;
    job.description = CameraOf(who);
    job.description["host"] = TextJson(upload.host);
    // Port and the two flags are stored as plain JSON values. They are read back with get<int32_t>
    // and get<bool>, which throw on any other kind.
    job.description["port"] = upload.port;
    job.description["user"] = TextJson(upload.user);
    job.description["password"] = TextJson(upload.password);
    job.description["passive"] = upload.passive;
    job.description["directory"] = TextJson(upload.directory);
    job.description["temp_name_upload"] = upload.temp_name_upload;
    job.description["files"] = FilesOf(upload.files, blobs);
    notifier->Keep(std::move(job), blobs);
  };
}

// The names "email" and "ftp" must match the channel strings the holders give their jobs. program
// is captured by reference, so it must outlive the notifier's use of these resenders.
void ResendHeldJobs(Notifier& notifier, ProgramState& program) {
  notifier.SetResender(
      "email", [&program](OutboxJob& job) { return ResendEmailJob(program, job); },
      [&program](const std::string& line) { WriteMailProtocol(program, "outbox: " + line); });
  notifier.SetResender(
      "ftp", [&program](OutboxJob& job) { return ResendUploadJob(program, job); },
      [&program](const std::string& line) { WriteFtpProtocol(program, "outbox: " + line); });
}

}  // namespace korvane
