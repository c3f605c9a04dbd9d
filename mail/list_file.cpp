#include "mail/list_file.h"

#include <cstdio>
#include <fstream>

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

ListModel ReadList(const std::string& file) {
  ListModel list;
  std::ifstream in(file, std::ios::binary);
  if (!in) return list;
  std::string line;
  if (!ReadLine(in, line)) return list;
  const long count = LeadingNumber(line);
  while (static_cast<long>(list.size()) < count && ReadLine(in, line)) list.push_back(line);
  return list;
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

void LoadListBox(ListModel& list, const std::string& file) { list = ReadList(file); }

bool SaveListBox(const ListModel& list, const std::string& file) {
  if (list.empty()) {
    std::remove(file.c_str());
    return true;
  }
  const std::string temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << list.size() << '\n';
    for (const std::string& entry : list) out << entry << '\n';
    out.flush();
    if (!out) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace korvane
