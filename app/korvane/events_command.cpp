/*
 * Lists the events that Korvane wrote to the event log of a program folder, as text lines, JSON
 * lines or CSV. Parse turns the arguments into a folder, an EventFilter, an output format and
 * leftover words. RunEventsCommand opens the log through OpenLog, which waits a few seconds when a
 * damaged log was just moved aside. It then either answers show or thumbnail for one ID, or
 * streams every matching row through Each. JsonOf is the single mapping from a row to named
 * fields, and the JSON, CSV and show output all derive from it. Log text passes through Shown
 * before reaching a terminal.
 */
#include "app/korvane/events_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "events/event_reader.h"
#include "events/sqlite_event_log.h"

namespace korvane {

namespace {

// These are the exit statuses: 0 when done, 1 on a failure, and 2 on bad arguments, which also
// print the help text.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// How long a log moved aside counts as being replaced.
constexpr int kMoveAsideSeconds = 3;

const char kHelp[] =
    "Usage: korvane events [--folder DIR] [--camera N] [--since TIME] [--until TIME]\n"
    "                      [--kind KIND[,KIND...]] [--limit N] [--json | --csv]\n"
    "       korvane events [--folder DIR] show ID\n"
    "       korvane events [--folder DIR] thumbnail ID FILE.jpg\n"
    "Lists what happened, from events.db in the program folder (the working folder, or DIR),\n"
    "oldest first; --limit N gives the newest N. Works while Korvane runs in the folder.\n"
    "\n"
    "  --camera N     events of camera N (the number in the detection lines)\n"
    "  --since TIME   from TIME on; --until TIME: before TIME. TIME is local time\n"
    "                 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM[:SS]', or an age: 30s, 15m, 2h, 7d\n"
    "  --kind KIND    detection, detection_start, detection_stop, action, suppressed (a test\n"
    "                 the false-alarm guards held back), deleted (a file retention removed),\n"
    "                 camera_lost, camera_back, camera_frozen, camera_unfrozen,\n"
    "                 camera_still_lost, or an action: email, ftp, program, sound, picture,\n"
    "                 video, mail_picture, webhook, ntfy, mqtt, outbox (several:\n"
    "                 comma-separated)\n"
    "  --json         one JSON object per line; --csv: a header line, then one row per event\n"
    "                 (a cell starting with = + - @ gets a ' in front, so no spreadsheet takes\n"
    "                 it for a formula)\n"
    "  show ID        one event with every field, and for a detection its actions and files\n"
    "  thumbnail ID FILE.jpg  a detection's thumbnail (changed cells and box drawn)\n"
    "\n"
    "Fields (JSON keys and CSV columns; empty/null where they do not apply):\n"
    "  id             the event's number\n"
    "  time           local time 'YYYY-MM-DD HH:MM:SS.mmm'; time_ms: milliseconds since 1970\n"
    "  kind           detection, detection_start, detection_stop, action, suppressed, deleted\n"
    "                 or camera_*\n"
    "  camera         the camera's number; camera_id: the same camera across renumbering;\n"
    "                 camera_name: its name as shown\n"
    "  difference     detections and suppressed tests: % of tested pixels that changed\n"
    "  difference_threshold, pixel_threshold, reference_mode: the settings in effect\n"
    "  picture_width, picture_height: the tested picture's size\n"
    "  box_x, box_y, box_width, box_height: the changed pixels' box (top-left origin)\n"
    "  detection_id   actions: the detection (or camera_* event) they ran for\n"
    "  action         email, ftp, program, sound, picture, video, mail_picture, webhook,\n"
    "                 ntfy, mqtt or outbox\n"
    "  ok             actions: 1 when it worked; result: what happened (the server's refusal,\n"
    "                 the exit status, ...), or why a test was held back ('light change',\n"
    "                 'above the maximum'), or why retention deleted a file ('deleted by\n"
    "                 retention: age', 'size', 'free space'), camera_*: why (timeout, refused,\n"
    "                 HTTP 503, not a picture) or how long; file: the file written or deleted\n"
    "  files          detections: the files written for it (JSON: a list; CSV: one per line)\n"
    "  end, end_ms, count: detections: a camera's detections closer than events_gap_s are one\n"
    "                 event, from time to end, of count pictures; difference and box are\n"
    "                 its peak's\n";

// Prints the message to standard error, prefixed with the command name, and returns kFailed.
int Fail(const std::string& text) {
  std::fprintf(stderr, "korvane events: %s\n", text.c_str());
  return kFailed;
}

// Prints the message and then the whole help text to standard error, and returns kUsage.
int Usage(const std::string& text) {
  std::fprintf(stderr, "korvane events: %s\n%s", text.c_str(), kHelp);
  return kUsage;
}

// Keys are set in the same order as kCsvColumns, and ordered_json keeps that order in each JSON
// line. Unset optionals and an empty action or file become null. Result is kept even when empty
// for action, suppressed and deleted rows, and is null otherwise when empty. End, end_ms and count
// are set only for detections.
nlohmann::ordered_json JsonOf(const EventRow& row) {
  using json = nlohmann::ordered_json;
  // This is generic, so one lambda serves every std::optional field type of the row.
  auto optional = [](const auto& value) -> json {
    if (value) return json(*value);
    return json(nullptr);
  };
  auto text = [](const std::string& value) -> json {
    if (value.empty()) return json(nullptr);
    return json(value);
  };
  json object = json::object();
  object["id"] = row.id;
  object["time"] = EventTimeText(row.time_ms);
  object["time_ms"] = row.time_ms;
  object["kind"] = row.kind;
  object["camera"] = row.camera;
  object["camera_id"] = row.camera_id;
  object["camera_name"] = row.camera_name;
  object["difference"] = optional(row.difference);
  object["difference_threshold"] = optional(row.difference_threshold);
  object["pixel_threshold"] = optional(row.pixel_threshold);
  object["reference_mode"] = optional(row.reference_mode);
  object["picture_width"] = optional(row.picture_width);
  object["picture_height"] = optional(row.picture_height);
  object["box_x"] = optional(row.box_x);
  object["box_y"] = optional(row.box_y);
  object["box_width"] = optional(row.box_width);
  object["box_height"] = optional(row.box_height);
  object["detection_id"] = optional(row.detection_id);
  object["action"] = text(row.action);
  object["ok"] = optional(row.ok);
  // For example, a camera_lost row with no result gives null, while an action row with no result
  // gives "".
  object["result"] = row.kind == "action" || row.kind == "suppressed" || row.kind == "deleted" ||
                             !row.result.empty()
                         ? json(row.result)
                         : json(nullptr);
  object["file"] = text(row.file);
  object["files"] = row.files;
  const bool burst = row.kind == "detection";
  object["end"] = burst ? json(EventTimeText(row.end_ms)) : json(nullptr);
  object["end_ms"] = burst ? json(row.end_ms) : json(nullptr);
  object["count"] = burst ? json(row.count) : json(nullptr);
  return object;
}

// Sets the column order of the CSV header and rows, and of the show listing. Each name must match
// a key that JsonOf writes.
const char* const kCsvColumns[] = {"id",
                                   "time",
                                   "time_ms",
                                   "kind",
                                   "camera",
                                   "camera_id",
                                   "camera_name",
                                   "difference",
                                   "difference_threshold",
                                   "pixel_threshold",
                                   "reference_mode",
                                   "picture_width",
                                   "picture_height",
                                   "box_x",
                                   "box_y",
                                   "box_width",
                                   "box_height",
                                   "detection_id",
                                   "action",
                                   "ok",
                                   "result",
                                   "file",
                                   "files",
                                   "end",
                                   "end_ms",
                                   "count"};

// Turns one JSON value into a CSV cell. Null gives an empty cell, a boolean gives 1 or 0, a list
// is joined with line breaks, and numbers use dump. A cell holding a comma, quote, CR or LF is
// wrapped in quotes with each inner quote doubled; for example, a"b becomes "a""b" within quotes.
std::string CsvField(const nlohmann::ordered_json& value) {
  std::string text;
  if (value.is_null()) return "";
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_boolean()) {
    text = value.get<bool>() ? "1" : "0";
  } else if (value.is_array()) {
    // Only the files list is an array among the row's fields, and its items are taken as strings.
    for (const auto& item : value) text += (text.empty() ? "" : "\n") + item.get<std::string>();
  } else {
    text = value.dump();
  }
  // A spreadsheet reads a cell that starts like this as a formula: a camera name could run one.
  if ((value.is_string() || value.is_array()) && !text.empty() &&
      std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    text.insert(0, 1, '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Writes no indentation, so each event stays on one line. Invalid UTF-8 in a string is replaced
// with the replacement character instead of making dump throw.
std::string Dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Text from the log as a terminal line: control characters (a name could hold a line break or
// an escape sequence) shown as \n, \t or \xHH, so each event stays one line and the terminal
// obeys nothing in it.
std::string Shown(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls in UTF-8 (C2 80..C2 9F) steer some terminals too.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    // Bytes from 0x20 up, other than 0x7F and the lead byte of a C1 pair, pass unchanged, so other
    // UTF-8 sequences stay whole; é (C3 A9) prints as é.
    if (byte >= 0x20 && byte != 0x7F && !c1) {
      shown += text[i];
      continue;
    }
    // Skips the C2 lead, so the escape shows the C1 code itself: C2 85 becomes \x85.
    if (c1) ++i;
    const unsigned code = c1 ? static_cast<unsigned char>(text[i]) : byte;
    if (code == '\n' || code == '\t') {
      shown += code == '\n' ? "\\n" : "\\t";
      continue;
    }
    char escaped[8];
    // Any other control is escaped; ESC (0x1b) becomes \x1b. Eight bytes hold the four characters
    // and the terminator.
    std::snprintf(escaped, sizeof escaped, "\\x%02x", code);
    shown += escaped;
  }
  return shown;
}

// "name: value" lines of one row, fields that do not apply left out.
void PrintRow(const EventRow& row, const char* indent) {
  // Takes the fields from JsonOf in kCsvColumns order and skips null values and empty lists, so
  // fields that do not apply are simply missing.
  const nlohmann::ordered_json object = JsonOf(row);
  for (const char* column : kCsvColumns) {
    const nlohmann::ordered_json& value = object[column];
    if (value.is_null() || (value.is_array() && value.empty())) continue;
    // Strings are used as they are; numbers and booleans go through CsvField, giving 1 or 0 for
    // ok.
    std::string text = value.is_string() ? value.get<std::string>() : CsvField(value);
    if (value.is_array()) {
      text.clear();
      // Each file goes on its own line, indented two spaces deeper than the row's names.
      for (const auto& item : value)
        text += std::string("\n") + indent + "  " + Shown(item.get<std::string>());
    } else {
      text = Shown(text);
    }
    std::printf("%s%s: %s\n", indent, column, text.c_str());
  }
}

// The name of a log Korvane moved aside in the last seconds (a rename sets its ctime): a new
// one is on its way. Empty when there is none.
std::string RecentlyMovedAside(const std::string& folder) {
  // An error reading the directory ends the scan quietly with no name found.
  std::error_code error;
  const std::string prefix = std::string(kEventsFile) + ".broken-";
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    struct stat info {};
    // A name matches when it starts with the log's name plus ".broken-" and its status-change time
    // lies within three seconds of now, either way. The first match is returned.
    if (name.rfind(prefix, 0) == 0 && stat(entries->path().c_str(), &info) == 0 &&
        std::abs(std::time(nullptr) - info.st_ctime) <= kMoveAsideSeconds) {
      return name;
    }
  }
  return "";
}

// The log of folder open for reading. While Korvane moves a damaged log aside, the file is
// briefly missing or new and empty: then it waits a little for the new one.
std::unique_ptr<EventReader> OpenLog(const std::string& folder, const std::string& path,
                                     std::string& error) {
  // A missing file gives a message naming the log file; an existing file that EventReader cannot
  // open leaves the reader's own error.
  const auto try_open = [&]() -> std::unique_ptr<EventReader> {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) {
      error = "no event log in " + folder + " (" + kEventsFile + " is made by Korvane)";
      return nullptr;
    }
    auto reader = std::make_unique<EventReader>();
    return reader->Open(path, error) ? std::move(reader) : nullptr;
  };
  std::unique_ptr<EventReader> reader = try_open();
  if (reader) return reader;
  // Retries only when a log was moved aside in the last few seconds; otherwise the first error
  // stands.
  const std::string aside = RecentlyMovedAside(folder);
  if (aside.empty()) return nullptr;
  // Retries every 50 ms for up to 3000 ms, about 60 attempts. The last attempt's error is kept,
  // and the moved-aside name is added to it.
  for (int waited_ms = 0; !reader && waited_ms < kMoveAsideSeconds * 1000; waited_ms += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reader = try_open();
  }
  if (!reader) error += "; Korvane moved a damaged log aside to " + aside + " just now";
  return reader;
}

// Words hold every argument that is not an option or an option's value: show or thumbnail and
// their operands.
struct Options {
  std::string folder;
  EventFilter filter;
  enum class Format { kText, kJson, kCsv } format = Format::kText;
  std::vector<std::string> words;
};

// Accepts digits only, at most 18 of them, so stoll cannot overflow: 10^18 - 1 is below 2^63 - 1.
// A sign fails, so "-1" and "+1" are refused; "0" passes, and callers check their own ranges.
bool ParseNumber(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoll(text);
  return true;
}

int Parse(const std::vector<std::string>& args, Options& options) {
  // One "now" serves every age, so --since 2h and --until 1h are measured from the same instant.
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takes_value = arg == "--folder" || arg == "--camera" || arg == "--since" ||
                             arg == "--until" || arg == "--kind" || arg == "--limit";
    // An option that needs a value may not come last. Otherwise the next argument is taken as its
    // value even when it starts with --.
    if (takes_value && i + 1 >= args.size()) return Usage(arg + " needs a value");
    const std::string value = takes_value ? args[++i] : std::string();
    int64_t number = 0;
    if (arg == "--folder") {
      options.folder = value;
    } else if (arg == "--camera") {
      // Camera numbers from 1 to 1000000 are accepted.
      if (!ParseNumber(value, number) || number < 1 || number > 1000000) {
        return Usage("--camera takes a camera number, not '" + value + "'");
      }
      options.filter.camera = static_cast<int32_t>(number);
    } else if (arg == "--since" || arg == "--until") {
      bool no_such_time = false;
      // no_such_time separates a well-formed date the calendar lacks, such as a 30th of February,
      // from text of the wrong form, so each gets its own message.
      if (!ParseEventTime(value, now_ms, number, &no_such_time)) {
        if (no_such_time) return Usage(arg + ": there is no " + value + " in the calendar");
        return Usage(arg + " takes YYYY-MM-DD, 'YYYY-MM-DD HH:MM[:SS]' or an age like 2h, not '" +
                     value + "'");
      }
      (arg == "--since" ? options.filter.since_ms : options.filter.until_ms) = number;
    } else if (arg == "--kind") {
      size_t start = 0;
      // Splits on commas. For "email,ftp": start 0 and end 5 give "email"; start 6 and end 9 (npos
      // clamped to the size) give "ftp"; start 10 ends the loop. An empty value or a doubled comma
      // yields an empty name, checked like any other name.
      while (start <= value.size()) {
        const size_t end = std::min(value.find(',', start), value.size());
        const std::string kind = value.substr(start, end - start);
        const auto& names = EventKindNames();
        if (std::find(names.begin(), names.end(), kind) == names.end()) {
          return Usage("unknown kind '" + kind + "'");
        }
        // A repeated --kind adds to the list instead of replacing it.
        options.filter.kinds.push_back(kind);
        start = end + 1;
      }
    } else if (arg == "--limit") {
      if (!ParseNumber(value, number) || number < 1) {
        return Usage("--limit takes a number from 1 on, not '" + value + "'");
      }
      options.filter.limit = number;
    } else if (arg == "--json") {
      options.format = Options::Format::kJson;
    } else if (arg == "--csv") {
      options.format = Options::Format::kCsv;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage("unknown option " + arg);
    } else {
      options.words.push_back(arg);
    }
  }
  return kDone;
}

}  // namespace

int RunEventsCommand(const std::vector<std::string>& args) {
  // --help or -h anywhere wins before parsing, even in the place of another option's value.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return kDone;
    }
  }
  Options options;
  if (const int status = Parse(args, options); status != kDone) return status;
  std::error_code error_code;
  const std::string folder =
      options.folder.empty() ? std::filesystem::current_path(error_code).string() : options.folder;
  const std::string path = folder + "/" + kEventsFile;
  std::string error;
  std::unique_ptr<EventReader> opened = OpenLog(folder, path, error);
  if (!opened) return Fail(error);
  EventReader& reader = *opened;

  // Any word turns the run into show or thumbnail. The filter and format options are parsed but do
  // not shape that output.
  if (!options.words.empty()) {
    const std::string& verb = options.words[0];
    int64_t id = 0;
    if (verb == "show" && options.words.size() == 2 && ParseNumber(options.words[1], id)) {
      EventRow row;
      if (!reader.Get(id, row, error)) return Fail(error);
      PrintRow(row, "");
      std::vector<EventRow> actions;
      // Actions are listed only for detections and camera_* events. If ActionsOf fails, the event
      // is still printed and the status stays 0.
      if ((row.kind == "detection" || row.kind.rfind("camera_", 0) == 0) &&
          reader.ActionsOf(id, actions, error) && !actions.empty()) {
        std::printf("actions:\n");
        for (const EventRow& action : actions) {
          std::printf("  %s %s\n", EventTimeText(action.time_ms).c_str(),
                      Shown(ActionText(action)).c_str());
        }
      }
      return kDone;
    }
    if (verb == "thumbnail" && options.words.size() == 3 && ParseNumber(options.words[1], id)) {
      std::string jpeg;
      if (!reader.Thumbnail(id, jpeg, error)) return Fail(error);
      // The file is truncated and written in binary. A write failure shows up in the stream state
      // after close.
      std::ofstream out(options.words[2], std::ios::binary | std::ios::trunc);
      out.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
      out.close();
      if (!out) return Fail("can't write " + options.words[2]);
      std::printf("wrote the thumbnail of event %lld to %s\n", static_cast<long long>(id),
                  options.words[2].c_str());
      return kDone;
    }
    return Usage("expected 'show ID' or 'thumbnail ID FILE.jpg'");
  }

  // The header and every row end with CRLF, the usual CSV line end.
  if (options.format == Options::Format::kCsv) {
    std::string header;
    for (const char* column : kCsvColumns)
      header += (header.empty() ? "" : ",") + std::string(column);
    std::printf("%s\r\n", header.c_str());
  }
  // Rows are printed as they are read: millions of them take no more memory than one.
  const auto print = [&options](const EventRow& row) {
    const nlohmann::ordered_json object = JsonOf(row);
    if (options.format == Options::Format::kJson) {
      std::printf("%s\n", Dump(object).c_str());
    } else if (options.format == Options::Format::kCsv) {
      std::string line;
      for (const char* column : kCsvColumns) {
        line += (line.empty() ? "" : ",") + CsvField(object[column]);
      }
      std::printf("%s\r\n", line.c_str());
    } else {
      std::string what;
      if (row.kind == "detection") {
        char text[96];
        // A count above 1 marks a burst. substr(11, 8) takes HH:MM:SS out of "YYYY-MM-DD
        // HH:MM:SS.mmm". snprintf cuts the line at 95 characters if it runs longer.
        if (row.count > 1) {
          // A burst: how many pictures until when, and its peak.
          std::snprintf(text, sizeof text,
                        "motion, %lld pictures until %s, peak difference %.1f %% (threshold %d %%)",
                        static_cast<long long>(row.count),
                        EventTimeText(row.end_ms).substr(11, 8).c_str(), row.difference.value_or(0),
                        row.difference_threshold.value_or(0));
        } else {
          std::snprintf(text, sizeof text, "motion, difference %.1f %% (threshold %d %%)",
                        row.difference.value_or(0), row.difference_threshold.value_or(0));
        }
        what = text;
        if (!row.files.empty()) what += ", " + std::to_string(row.files.size()) + " file(s)";
      } else if (row.kind == "suppressed") {
        char text[64];
        std::snprintf(text, sizeof text,
                      "no detection, difference %.1f %%: ", row.difference.value_or(0));
        what = text + row.result;
      } else if (row.kind == "action") {
        what = row.action + (row.ok.value_or(false) ? " ok" : " FAILED") +
               (row.result.empty() ? "" : ": " + row.result);
      } else if (row.kind == "deleted") {
        what = row.result + ": " + row.file;
      } else if (row.kind.rfind("camera_", 0) == 0) {
        // For example, "camera_still_lost" becomes "still_lost", then "still lost", printed as
        // "camera still lost: " plus the reason when there is one.
        what = row.kind.substr(7);
        std::replace(what.begin(), what.end(), '_', ' ');
        what = "camera " + what + (row.result.empty() ? "" : ": " + row.result);
      } else {
        what = row.kind == "detection_start" ? "detection started" : "detection stopped";
      }
      // The id is right-aligned in six columns. The name and the description go through Shown so
      // each event prints on a single line.
      std::printf("%6lld  %s  camera %d \"%s\"  %s\n", static_cast<long long>(row.id),
                  EventTimeText(row.time_ms).c_str(), row.camera, Shown(row.camera_name).c_str(),
                  Shown(what).c_str());
    }
  };
  // Each calls print for every row as it is read. An error partway through fails after the earlier
  // rows were already printed.
  if (!reader.Each(options.filter, print, error)) return Fail(error);
  return kDone;
}

}  // namespace korvane
