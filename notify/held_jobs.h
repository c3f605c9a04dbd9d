#pragma once
// A detection's e-mail or upload that failed for now, on a camera with its outbox on, waits in
// the notifier's outbox: its description (server, envelope or folder, what is done) and its
// own copies of the files. The notifier's thread sends it again with the outbox's backoff;
// each try writes its steps into the action's protocol file, and every outcome (kept, each
// try, given up) is a line there too, beside its event row.
// Thread-safety: the holders are made on the main thread and called on a job's worker;
// ResendHeldJobs once at start-up, before the notifier's first Configure.

#include "ftp/ftp_upload.h"
#include "mail/email_action.h"

namespace korvane {

class Notifier;
class ProgramState;
class QZ_IPcamera;

// What keeps the camera's failed mail (upload): empty when its outbox is off or the program
// runs no notifier.
HoldEmail EmailHolder(QZ_IPcamera& camera);
HoldUpload UploadHolder(QZ_IPcamera& camera);

// Lets notifier resend held mails and uploads through program's servers and protocol files.
void ResendHeldJobs(Notifier& notifier, ProgramState& program);

}  // namespace korvane
