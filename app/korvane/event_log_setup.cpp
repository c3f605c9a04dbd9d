#include "app/korvane/event_log_setup.h"

#include <cstdint>

#include "core/application.h"
#include "core/retention.h"
#include "events/health_history.h"
#include "events/retention_worker.h"
#include "events/sqlite_event_log.h"

namespace korvane {

namespace {
SqliteEventLog* event_log = nullptr;
RetentionWorker* retention = nullptr;
ProgramState* program_state = nullptr;
}  // namespace

void SetUpEventLog(Application& app) {
  app.before_cameras = [](ProgramState& program) {
    if (!program.settings.events_enabled || event_log) return;
    // What was told before this start stays told: a camera still lost is not lost anew.
    program.remembered_health = ReadHealthHistory(program.program_folder + kEventsFile);
    event_log =
        new SqliteEventLog(program.program_folder + kEventsFile, program.settings.events_keep_days);
    event_log->SetMaxBytes(int64_t{program.settings.events_max_mb} << 20);
    program.services.events = event_log;
    program_state = &program;
    // Retention deletes only what the event log recorded as written: without the log, nothing.
    if (program.services.disk) {
      retention = new RetentionWorker(
          program.program_folder + kEventsFile, *program.services.disk,
          [&program] { return FilesInUse(program); }, event_log);
      program.services.retention = retention;
    }
  };
}

void CloseEventLog() {
  if (!event_log) return;
  // Retention first: its last deletions are logged, and its connection no longer holds the
  // write-ahead file open.
  if (retention) {
    if (program_state) program_state->services.retention = nullptr;
    delete retention;
    retention = nullptr;
  }
  event_log->Close();
}

}  // namespace korvane
