#pragma once
// The program's event log: events.db in the program folder, opened when the program settings
// are in (and only when events_enabled is on), kept for the life of the process since e-mail
// and FTP workers may log after the heartbeat ends.
// Thread-safety: main thread.

namespace korvane {

class Application;

// Makes app open its event log before its cameras start.
void SetUpEventLog(Application& app);
// At the end of the program, once workers had their moment: writes what is still queued, stops
// retention and leaves every row in events.db itself (no write-ahead file).
void CloseEventLog();

}  // namespace korvane
