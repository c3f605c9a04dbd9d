/*
 * Runs a camera's health alerts: a protocol line when its protocol action is on, the health e-mail
 * job, and the user's health program. The program runs on a worker thread through the
 * CommandRunner, with the change described in exported shell variables placed before the command
 * line. Its exit status is logged as a "program" action tied to the change's event id.
 */
#include "dispatch/health_alerts.h"

#include <memory>

#include "actions/protocol_file.h"
#include "core/camera.h"
#include "core/camera_events.h"
#include "core/program_state.h"
#include "mail/health_email.h"
#include "notify/held_jobs.h"
#include "platform/command_runner.h"
#include "platform/worker_thread.h"

namespace korvane {

namespace {

// 'text' for /bin/sh: nothing inside single quotes is special but the quote itself.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Each embedded quote closes the quoted run, adds an escaped quote and reopens it: it's
      // becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string HealthProgramLine(const std::string& program, const QZ_IPcamera& camera,
                              const HealthChange& change) {
  // The exports come before the semicolon, so the program runs in the same shell with them in its
  // environment. The program text itself is not quoted, so it may carry its own arguments.
  return "export KORVANE_EVENT=" + ShellQuoted(HealthEventName(change.event)) +
         " KORVANE_CAMERA=" + ShellQuoted(std::to_string(camera.camera_id)) +
         " KORVANE_CAMERA_NAME=" + ShellQuoted(camera.GetShownName()) +
         " KORVANE_SINCE=" + ShellQuoted(HealthTimeText(change.since_ms)) + "; " + program;
}

bool StartHealthProgram(QZ_IPcamera& camera, const HealthChange& change) {
  // A program set on the camera takes precedence over the program-wide one.
  const std::string& program = camera.settings().health_program.empty()
                                   ? camera.program.settings.health_program
                                   : camera.settings().health_program;
  CommandRunner* runner = camera.program.services.commands;
  // No program or no command runner means nothing is started and false is returned; otherwise the
  // result is whether the worker started.
  if (program.empty() || !runner) return false;
  EventCamera who = EventCameraOf(camera);
  who.detection_id = change.event_id;
  // The heartbeat never waits for the user's program.
  return camera.program.services.workers->Start(
      [runner, who, line = HealthProgramLine(program, camera, change)]() {
        // A negative status is logged as "did not start", and any non-zero status counts as a
        // failure.
        const int status = runner->Run(line);
        LogAction(who, "program", status == 0,
                  status < 0 ? "did not start" : "exit status " + std::to_string(status));
      });
}

void RunHealthAlerts(QZ_IPcamera& camera, const HealthChange& change) {
  if (camera.settings().action_protocol) ProtocolHealth(camera, HealthProtocolText(change));
  StartHealthEmailJob(camera, change, EmailHolder(camera));
  StartHealthProgram(camera, change);
}

}  // namespace korvane
