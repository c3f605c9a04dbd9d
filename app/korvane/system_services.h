#pragma once
// The real seams every run of korvane hands to its Application: clock, camera HTTP, TCP, sound,
// programs, free space and the detection actions. The desktop and the headless runner each add
// their own prompter, codec chooser, video windows and overlay painter to `services`.
// Thread-safety: made and wired on the main thread; each seam says its own.

#include "core/application.h"
#include "dispatch/standard_detection_actions.h"
#include "platform/alsa_sound_player.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/http_getter.h"
#include "platform/shell_command_runner.h"
#include "platform/tcp_stream.h"

namespace korvane {

struct SystemServices {
  SystemServices();
  // `services` points into this object.
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  SystemClock clock;
  CurlHttpGetter http;
  PosixTcpStreamFactory tcp;
  AlsaSoundPlayer sound;
  ShellCommandRunner commands;
  StatvfsDiskSpace disk;
  StandardDetectionActions actions;
  Services services;
};

}  // namespace korvane
