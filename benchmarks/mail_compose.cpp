// Composing an alert mail with a 10 MiB attachment (read, Base64 in 72-letter lines, MIME
// parts) against coreutils base64 encoding the same file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "mail/base64.h"
#include "mail/mime_message.h"

namespace korvane {
namespace {

constexpr size_t kAttachmentBytes = 10u << 20;

// A 10 MiB file of random bytes, made once and removed at exit.
const std::string& AttachmentFile() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    const std::string file = folder + "/motion_cam1.jpg";
    std::mt19937 generator(1);
    std::string bytes(kAttachmentBytes, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(AttachmentFile()).parent_path(), ignored);
    });
    return file;
  }();
  return path;
}

void BM_ComposeMailWithAttachment(benchmark::State& state) {
  const std::string& file = AttachmentFile();
  FakeClock clock;
  size_t mail_bytes = 0;
  for (auto _ : state) {
    CMIMEMessage message(&clock);
    message.sender = "camera@example.net";
    message.AddReceiver("user@example.net", "");
    message.subject = "Attention: A motion was detected !";
    message.body = "Look at the picture ...";
    message.AddPart(file, kAppOctetStream, "", 4, true);
    message.Compose();
    mail_bytes = message.Header().size() + message.body.size();
    benchmark::DoNotOptimize(message.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kAttachmentBytes);
  state.counters["mail_bytes"] = static_cast<double>(mail_bytes);
}
BENCHMARK(BM_ComposeMailWithAttachment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Base64EncodeOnly(benchmark::State& state) {
  std::string input(kAttachmentBytes, '\x5a');
  std::string out;
  for (auto _ : state) {
    out.clear();
    CBase64::EncodeAppend(reinterpret_cast<const uint8_t*>(input.data()), input.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kAttachmentBytes);
}
BENCHMARK(BM_Base64EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// coreutils base64 on the same file, output discarded (includes starting the process).
void BM_CoreutilsBase64(benchmark::State& state) {
  const std::string command = "base64 '" + AttachmentFile() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("base64 failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kAttachmentBytes);
}
BENCHMARK(BM_CoreutilsBase64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
