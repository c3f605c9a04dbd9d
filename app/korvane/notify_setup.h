#pragma once
// The program's notification channels, set up once the program settings (and the event log)
// are in, before the cameras start; kept for the life of the process.
// Thread-safety: main thread.

namespace korvane {

class Application;
class Notifier;

// Makes app start its notification channels before its cameras start (after the event log).
void SetUpNotifications(Application& app);
// The running channels, or null before start-up.
Notifier* RunningNotifier();
// Says "offline" on MQTT and leaves the broker; what the channels still hold goes to the outbox
// or is counted as dropped (at the end of the program, without waiting for a server).
void StopNotifications();

}  // namespace korvane
