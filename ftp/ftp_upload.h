#pragma once
// The FTP upload action of a camera: log on, optionally change folder, upload the files of the
// camera's upload list, the picture saved at the detection and a freshly captured picture,
// each optionally under the temporary name "dummy.dat" and renamed when complete. Every step
// goes as a status line into "ftp_protocol.txt".
// Thread-safety: the job starters and MakeFtpJob run on the main thread; a job runs on a
// worker thread and holds program.ftp_upload_mutex for its whole length, so one job at a time
// talks to a server. The pending job count is only touched under program.ftp_jobs_mutex.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/job_files.h"
#include "mail/job_outcome.h"
#include "mail/mail_picture.h"
#include "platform/job_attempts.h"
#include "platform/status.h"

namespace korvane {

class CFtpLink;
class ProgramState;
class QZ_IPcamera;

// Remote name of temporary uploads.
inline constexpr const char* kFtpTemporaryName = "dummy.dat";

// What one job needs of the camera, taken on the main thread when the job starts so the
// worker never races the settings pages (or the name builders, which may write back).
struct FtpJob : JobPictures {
  std::string host;
  int32_t port = 21;
  std::string user;
  std::string password;
  bool passive = true;
  std::string directory;
  bool send_files = false;
  std::string list_file;  // resolved in the program folder
  bool send_detection_picture = false;
  bool send_capture = false;
  bool delete_after_sending = false;
  bool temp_name_upload = false;
};

// An upload that failed for now: the server and its logon, and the job's own copies of the
// files that did not go up, in order (name: the remote name). May hold a password.
struct HeldUpload {
  std::string host;
  int32_t port = 21;
  std::string user;
  std::string password;
  bool passive = true;
  std::string directory;
  bool temp_name_upload = false;
  std::vector<HeldFile> files;
};
// Takes a detection's upload that failed for now (on the job's worker, or on the main thread
// when the program ends before the upload is done: then with every file of the job).
using HoldUpload = std::function<void(HeldUpload)>;

// Main thread: the job of camera's current FTP settings.
FtpJob MakeFtpJob(QZ_IPcamera& camera);

// The upload job. True when it logged on and every selected file went up. A file after a
// failure that closed the connection (a timeout, a broken data connection) logs on again. Each
// file is opened before anything is sent; one that cannot be read is logged and skipped. An
// exception (memory running out) ends the job with its error line.
bool SendFtp(QZ_IPcamera& camera, const FtpJob& job, const RetryWait& wait = SleepForMs);
// The same with its outcome: done only when every file went up; for now when some file (or
// the logon, or the folder) failed for now. With held given, the files that failed for now
// (all of them when no logon or folder) are copied there.
JobOutcome SendFtpJob(QZ_IPcamera& camera, const FtpJob& job, const RetryWait& wait,
                      HeldUpload* held);
// Any thread: uploads the files of a held upload that are not done yet, one logon attempt,
// its steps (after the heading line) in the FTP protocol, holding program.ftp_upload_mutex.
// done (resized to the files) marks each file that went up or was refused for good. Done
// when all are; for now while some wait for the next try; for good when the rest was refused.
JobOutcome ResendFtp(ProgramState& program, const HeldUpload& upload, std::vector<bool>& done,
                     const std::string& heading);
// The job of the camera's current settings; for callers on the main thread.
bool SendFtp(QZ_IPcamera& camera);

// "Transfer Now": starts a job only when no FTP job is pending. False when none was started.
bool StartFtpThread(QZ_IPcamera& camera);
// A detection's job: started while fewer than ProgramState::kMaxJobs are pending. hold, when
// given, takes the files that failed for now.
bool StartFtpJob(QZ_IPcamera& camera, HoldUpload hold = {});

// Logon type 0 with no account.
Status FtpLogon(CFtpLink& link, const std::string& host, int port, const std::string& user,
                const std::string& password);
// Uploads local_path (or the open file, when given, in its place) as remote_name. With
// temporary set, a JPEG name goes up as "dummy.dat" and is then renamed over any older file of
// that name; a failed rename is logged and fails the upload, since the next temporary upload
// would overwrite the picture.
Status FtpUploadFile(ProgramState& program, CFtpLink& link, const std::string& remote_name,
                     const std::string& local_path, bool temporary, bool passive = true,
                     std::FILE* file = nullptr);
// The remote name of a local path: its last component after "\" or "/".
std::string FtpRemoteName(const std::string& local_path);

// One status line of "ftp_protocol.txt".
void WriteFtpProtocol(ProgramState& program, const std::string& message);

}  // namespace korvane
