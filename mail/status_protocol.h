#pragma once
// The status protocol files of the e-mail and FTP actions ("email_protocol.txt",
// "ftp_protocol.txt"): one line per step, "%s [ %s at %s ]\n" with the message, the date and
// the time, or a lone "\n" for an empty message. Nothing is written while the program setting
// transfer_protocols is off. The first line written in a program run truncates the file, later
// ones append; a file that cannot be opened is skipped without notice.
// Thread-safety: any thread; lines are written whole under program.protocol_mutex.

#include <string>

namespace korvane {

class ProgramState;

// Writes message to file_name (resolved in the program folder) with the program-wide date and
// time styles (ProtocolDateText, ProtocolTimeText) and the program's clock. first_line is the
// file's flag in ProgramState (email_protocol_first_line or ftp_protocol_first_line). REQUIRES:
// first_line is guarded by program.protocol_mutex; the caller does not hold it.
void WriteStatusProtocol(ProgramState& program, const std::string& file_name, bool& first_line,
                         const std::string& message);

// The lines this thread writes from here on are kept (whether or not the files are written),
// so a job can tell the event log why it failed.
void StartStatusTrail();
// The kept lines that say what went wrong or was refused, joined by "; ".
std::string StatusTrailProblems();

// The line for a detection's job that was not started: "<kind> job dropped: <limit> jobs
// pending" when the count was full, else that no thread could be started.
std::string DroppedJobText(const std::string& kind, bool count_full, int limit);

// The e-mail action's protocol, "email_protocol.txt".
void WriteMailProtocol(ProgramState& program, const std::string& message);

}  // namespace korvane
