/*
 * Runs the `notify test` subcommand. It first takes an optional `--folder DIR` pair out of the
 * arguments, then requires exactly "test" and one channel name to remain. It loads the settings
 * from that folder and hands the program settings and the channel name to Notifier::SendTest,
 * printing the answer that SendTest fills in.
 */
#include "app/korvane/notify_command.h"

#include <cstdio>

#include "app/korvane/config_folder.h"
#include "notify/notifier.h"

namespace korvane {

namespace {

constexpr char kUsage[] =
    "Usage: korvane notify test webhook|ntfy|mqtt [--folder DIR]\n"
    "Sends one test message through the channel set in the program settings (webhook_url,\n"
    "ntfy_url, mqtt_url) and prints the server's answer. Exit status 0 when it arrived.\n";

}  // namespace

int RunNotifyCommand(std::vector<std::string> args) {
  std::string folder_name;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[i] == "--folder" && i + 1 < args.size()) {
      folder_name = args[i + 1];
      // Removing the pair leaves only the positional words for the check below, and `--i` makes
      // the loop look again at the element that moved into slot i. For example,
      // {"--folder","d","test","ntfy"} becomes {"test","ntfy"}. A trailing `--folder` with no
      // value stays in the list and then fails the size check.
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      --i;
    }
  }
  if (args.size() != 2 || args[0] != "test") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ConfigFolder folder(folder_name);
  if (const Status loaded = folder.Load(); !loaded.ok()) {
    std::fprintf(stderr, "korvane notify: %s\n", loaded.message().c_str());
    return 1;
  }
  std::string answer;
  // The channel name is passed on unchecked. The answer is printed whether or not the send
  // succeeded.
  const bool ok = Notifier::SendTest(folder.program(), args[1], answer);
  std::printf("%s: %s\n", args[1].c_str(), answer.c_str());
  return ok ? 0 : 1;
}

}  // namespace korvane
