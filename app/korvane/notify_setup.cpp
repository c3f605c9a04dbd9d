#include "app/korvane/notify_setup.h"

#include <cstdio>
#include <string>

#include "core/application.h"
#include "notify/held_jobs.h"
#include "notify/notifier.h"

namespace korvane {

namespace {
Notifier* notifier = nullptr;
}  // namespace

void SetUpNotifications(Application& app) {
  std::function<void(ProgramState&)> before = app.before_cameras;
  app.before_cameras = [before](ProgramState& program) {
    if (before) before(program);
    if (!notifier) {
      notifier =
          new Notifier(*program.services.clock, program.services.events, program.program_folder);
      notifier->SetSay(
          [](const std::string& text) { std::fprintf(stderr, "korvane: %s\n", text.c_str()); });
      ResendHeldJobs(*notifier, program);
    }
    notifier->Configure(program.settings);
    program.services.notifications = notifier;
  };
}

Notifier* RunningNotifier() { return notifier; }

void StopNotifications() {
  if (!notifier) return;
  // Nothing waits for a server: what is still to go waits in the outbox for the next start.
  notifier->Stop();
}

}  // namespace korvane
