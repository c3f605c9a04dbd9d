#include "app/korvane/event_log_setup.h"

#include "core/application.h"
#include "events/sqlite_event_log.h"

namespace korvane {

namespace {
SqliteEventLog* event_log = nullptr;
}  // namespace

void SetUpEventLog(Application& app) {
  app.before_cameras = [](ProgramState& program) {
    if (!program.settings.events_enabled || event_log) return;
    event_log =
        new SqliteEventLog(program.program_folder + kEventsFile, program.settings.events_keep_days);
    program.services.events = event_log;
  };
}

void FlushEventLog() {
  if (event_log) event_log->Flush();
}

}  // namespace korvane
