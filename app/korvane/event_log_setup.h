#pragma once
// The program's event log: events.db in the program folder, opened when the program settings
// are in (and only when events_enabled is on), kept for the life of the process since e-mail
// and FTP workers may log after the heartbeat ends.
// Thread-safety: main thread.

namespace korvane {

class Application;

// Makes app open its event log before its cameras start.
void SetUpEventLog(Application& app);
// Writes what is still queued (at the end of the program).
void FlushEventLog();

}  // namespace korvane
