#include "mail/list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "core/archive.h"
#include "core/program_state.h"

namespace korvane {
namespace {

// Reads one line: it ends at LF, a zero byte (the rest up to the LF is dropped) or the end of
// the file. False when nothing at all was left to read.
bool ReadLine(std::istream& in, std::string& line) {
  line.clear();
  bool any = false;
  bool cut = false;  // after a zero byte or past the length bound
  int c = 0;
  while ((c = in.get()) != EOF) {
    any = true;
    if (c == '\n') break;
    if (c == '\0') cut = true;
    if (cut) continue;
    if (line.size() == kMaxListEntry) {
      // Keep a CR that might still be the one before the LF out of the entry.
      cut = true;
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// Leading-digit decimal conversion: optional blanks and sign, then digits; none give 0.
long LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < 1000000000L) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

ListModel ParseList(const std::string& bytes) {
  ListModel list;
  std::istringstream in(bytes);
  std::string line;
  if (!ReadLine(in, line)) return list;
  const long count = LeadingNumber(line);
  while (static_cast<long>(list.size()) < count && ReadLine(in, line)) list.push_back(line);
  return list;
}

ListModel ReadList(const std::string& file) {
  std::string bytes;
  return ReadWholeFile(file, bytes).ok() ? ParseList(bytes) : ListModel{};
}

}  // namespace

int ListCount(const std::string& file) { return static_cast<int>(ReadList(file).size()); }

std::string ListEntry(int index, const std::string& file) {
  ListModel list = ReadList(file);
  if (index < 0 || index >= static_cast<int>(list.size())) return "";
  return list[static_cast<size_t>(index)];
}

std::string ListJoined(const std::string& file) {
  std::string joined;
  const ListModel list = ReadList(file);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) joined += ';';
    joined += list[i];
  }
  return joined;
}

Status LoadListBox(ListModel& list, const std::string& file) {
  std::string bytes;
  const Status read = ReadWholeFile(file, bytes);
  list = read.ok() ? ParseList(bytes) : ListModel{};
  return ExistsButUnreadable(read) ? read : Status::Ok();
}

Status SaveListBox(const ListModel& list, const std::string& file) {
  if (list.empty()) {
    // Deleting a file we cannot read would lose entries the program never saw.
    const int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) return errno == ENOENT ? Status::Ok() : Status::FromErrno(file, errno);
    ::close(probe);
    std::remove(file.c_str());
    return Status::Ok();
  }
  std::string bytes = std::to_string(list.size()) + "\n";
  for (const std::string& entry : list) bytes += entry + "\n";
  return ReplaceFile(file, bytes);
}

void LoadListBox(ProgramState& program, ListModel& list, const std::string& file) {
  const Status read = LoadListBox(list, file);
  if (!read.ok()) ReportUnreadableFile(program, file, read.error_number());
}

Status SaveListBox(ProgramState& program, const ListModel& list, const std::string& file) {
  if (IsUnreadableFile(program, file)) return Status::Error(file + ": " + kUnreadableReason);
  return SaveListBox(list, file);
}

}  // namespace korvane
