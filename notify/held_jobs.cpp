#include "notify/held_jobs.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "core/camera.h"
#include "core/camera_events.h"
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
          {"camera_name", who.name},
          {"event_id", who.detection_id}};
}

// The extension of the job's own copy: a short plain one, else "bin".
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (extension.empty() || extension.size() > 8) return "bin";
  for (const char c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return "bin";
  }
  return extension;
}

nlohmann::json FilesOf(const std::vector<HeldFile>& files,
                       std::vector<std::pair<std::string, std::string>>& blobs) {
  nlohmann::json list = nlohmann::json::array();
  for (const HeldFile& file : files) {
    list.push_back({{"shown", file.shown}, {"name", file.name}, {"done", false}});
    blobs.emplace_back(ExtensionOf(file.name), file.bytes);
  }
  return list;
}

// The held files back from the job's copies; false with why when a copy is gone.
bool ReadFiles(const OutboxJob& job, std::vector<HeldFile>& files, std::string& why) {
  const nlohmann::json& list = job.description.at("files");
  if (!list.is_array() || list.size() != job.files.size()) {
    why = "the job's files do not match its description";
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    HeldFile file;
    file.shown = list[i].at("shown").get<std::string>();
    file.name = list[i].at("name").get<std::string>();
    std::ifstream in(job.files[i], std::ios::binary);
    if (!in) {
      why = "its copy of " + file.shown + " is gone";
      return false;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    file.bytes = bytes.str();
    files.push_back(std::move(file));
  }
  return true;
}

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

Notifier* RunningNotifier(QZ_IPcamera& camera) {
  return dynamic_cast<Notifier*>(camera.program.services.notifications);
}

Delivery ResendEmailJob(ProgramState& program, OutboxJob& job) {
  try {
    const nlohmann::json d = job.description;
    HeldEmail mail;
    mail.smtp_host = d.at("smtp_host").get<std::string>();
    mail.sender = d.at("sender").get<std::string>();
    mail.receivers = d.at("receivers").get<std::string>();
    mail.subject = d.at("subject").get<std::string>();
    mail.body = d.at("body").get<std::string>();
    // A job kept before ids were kept gets one now, the same for all its later tries.
    if (!d.contains("message_id") || !d.at("message_id").is_string()) {
      job.description["message_id"] =
          NewMessageId(program.services.clock ? program.services.clock->EpochSeconds()
                                              : SystemClock().EpochSeconds(),
                       mail.sender);
    }
    mail.message_id = job.description.at("message_id").get<std::string>();
    std::string why;
    if (!ReadFiles(job, mail.attachments, why)) return {Delivery::Outcome::kRefused, why};
    StartStatusTrail();
    const JobOutcome outcome = ResendEmail(
        program, mail, "resend email from the outbox, try " + std::to_string(job.attempts) + " !");
    return DeliveryOf(outcome, "sent");
  } catch (const nlohmann::json::exception&) {
    return {Delivery::Outcome::kRefused, "the job's description is damaged"};
  }
}

Delivery ResendUploadJob(ProgramState& program, OutboxJob& job) {
  try {
    nlohmann::json& d = job.description;
    HeldUpload upload;
    upload.host = d.at("host").get<std::string>();
    upload.port = d.at("port").get<int32_t>();
    upload.user = d.at("user").get<std::string>();
    upload.password = d.at("password").get<std::string>();
    upload.passive = d.at("passive").get<bool>();
    upload.directory = d.at("directory").get<std::string>();
    upload.temp_name_upload = d.at("temp_name_upload").get<bool>();
    std::string why;
    if (!ReadFiles(job, upload.files, why)) return {Delivery::Outcome::kRefused, why};
    std::vector<bool> done;
    for (const auto& file : d.at("files")) done.push_back(file.value("done", false));
    StartStatusTrail();
    const JobOutcome outcome =
        ResendFtp(program, upload, done,
                  "upload from the outbox, try " + std::to_string(job.attempts) + " !");
    // What went up (or was refused for good) is not sent again at the next try.
    for (size_t i = 0; i < done.size(); ++i) d["files"][i]["done"] = static_cast<bool>(done[i]);
    return DeliveryOf(outcome, "uploaded");
  } catch (const nlohmann::json::exception&) {
    return {Delivery::Outcome::kRefused, "the job's description is damaged"};
  }
}

}  // namespace

HoldEmail EmailHolder(QZ_IPcamera& camera) {
  Notifier* notifier = camera.outbox ? RunningNotifier(camera) : nullptr;
  if (notifier == nullptr) return {};
  return [notifier, who = EventCameraOf(camera)](HeldEmail mail) {
    OutboxJob job;
    job.channel = "email";
    std::vector<std::pair<std::string, std::string>> blobs;
    job.description = CameraOf(who);
    job.description["smtp_host"] = mail.smtp_host;
    job.description["sender"] = mail.sender;
    job.description["receivers"] = mail.receivers;
    job.description["subject"] = mail.subject;
    job.description["body"] = mail.body;
    job.description["message_id"] = mail.message_id;
    job.description["files"] = FilesOf(mail.attachments, blobs);
    notifier->Keep(std::move(job), blobs);
  };
}

HoldUpload UploadHolder(QZ_IPcamera& camera) {
  Notifier* notifier = camera.outbox ? RunningNotifier(camera) : nullptr;
  if (notifier == nullptr) return {};
  return [notifier, who = EventCameraOf(camera)](HeldUpload upload) {
    OutboxJob job;
    job.channel = "ftp";
    std::vector<std::pair<std::string, std::string>> blobs;
    job.description = CameraOf(who);
    job.description["host"] = upload.host;
    job.description["port"] = upload.port;
    job.description["user"] = upload.user;
    job.description["password"] = upload.password;
    job.description["passive"] = upload.passive;
    job.description["directory"] = upload.directory;
    job.description["temp_name_upload"] = upload.temp_name_upload;
    job.description["files"] = FilesOf(upload.files, blobs);
    notifier->Keep(std::move(job), blobs);
  };
}

void ResendHeldJobs(Notifier& notifier, ProgramState& program) {
  notifier.SetResender(
      "email", [&program](OutboxJob& job) { return ResendEmailJob(program, job); },
      [&program](const std::string& line) { WriteMailProtocol(program, "outbox: " + line); });
  notifier.SetResender(
      "ftp", [&program](OutboxJob& job) { return ResendUploadJob(program, job); },
      [&program](const std::string& line) { WriteFtpProtocol(program, "outbox: " + line); });
}

}  // namespace korvane
