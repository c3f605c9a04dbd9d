/*
 * Writes time-stamped status lines to protocol files in the program folder, and keeps a per-thread
 * trail of messages so a job can report what went wrong. StartStatusTrail turns the trail on for
 * the calling thread and empties it. WriteStatusProtocol adds to the trail before it checks
 * transfer_protocols, and StatusTrailProblems filters the trail by keyword.
 */
#include "mail/status_protocol.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "actions/file_naming.h"
#include "core/program_state.h"
#include "platform/own_file.h"

namespace korvane {

namespace {
// Per thread, so jobs on different threads never mix their trails; nothing here turns trail_on off
// again.
thread_local bool trail_on = false;
thread_local std::vector<std::string> trail;
}  // namespace

void StartStatusTrail() {
  trail_on = true;
  trail.clear();
}

std::string StatusTrailProblems() {
  std::string text;
  for (const std::string& line : trail) {
    // These are case-sensitive substring tests: "server not ready" is kept because of "not ",
    // while "Socket Error" matches none of them.
    const bool problem =
        line.find("can't") != std::string::npos || line.find("error") != std::string::npos ||
        line.find("refused") != std::string::npos || line.find("failed") != std::string::npos ||
        line.find("not ") != std::string::npos;
    if (!problem) continue;
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

void WriteStatusProtocol(ProgramState& program, const std::string& file_name, bool& first_line,
                         const std::string& message) {
  // The trail fills even while transfer_protocols is off; empty messages are left out of it.
  if (trail_on && !message.empty()) trail.push_back(message);
  if (!program.settings.transfer_protocols) return;
  // An empty message becomes a bare line break with no time stamp.
  std::string line = "\n";
  if (!message.empty()) {
    const CalendarTime now = program.services.clock != nullptr ? program.services.clock->LocalNow()
                                                               : SystemClock().LocalNow();
    line = message + " [ " + ProtocolDateText(now, program.date_format) + " at " +
           ProtocolTimeText(now, program.time_format) + " ]\n";
  }
  const std::string path = ResolveInProgramFolder(program, file_name);
  // The lock covers only the open and the write, and it guards first_line, which is both read for
  // the open mode and cleared under it.
  std::lock_guard<std::mutex> guard(program.protocol_mutex);
  // Never through a link or into a FIFO planted under the name.
  std::FILE* file = nullptr;
  if (!OpenOwnStream(path, first_line ? OwnFileMode::kReplace : OwnFileMode::kAppend, file).ok()) {
    return;
  }
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  // Cleared only after a successful open, so if the first attempt fails, the next line still
  // truncates the file.
  first_line = false;
}

std::string DroppedJobText(const std::string& kind, bool count_full, int limit) {
  return kind + " job dropped: " +
         (count_full ? std::to_string(limit) + " jobs pending"
                     : std::string("no thread could be started"));
}

void WriteMailProtocol(ProgramState& program, const std::string& message) {
  WriteStatusProtocol(program, "email_protocol.txt", program.email_protocol_first_line, message);
}

}  // namespace korvane
