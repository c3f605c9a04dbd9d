#include "tests/support/korvane_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/settings_files.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane::testing {

KorvaneProcess::KorvaneProcess(const std::string& program, const std::string& folder,
                               const std::vector<std::string>& args) {
  out_path_ = folder + "/stdout-" + std::to_string(counter_++) + ".txt";
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

KorvaneProcess::~KorvaneProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string KorvaneProcess::Output() const { return ReadFileBytes(out_path_); }

bool KorvaneProcess::WaitForLine(const std::string& text) const {
  return WaitUntil([&] { return Output().find(text) != std::string::npos; }, 30000);
}

int KorvaneProcess::WaitExit(int timeout_ms) {
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
  if (!ended) return -1;
  exited_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool KorvaneProcess::Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

void KorvaneProcess::Signal(int signal) { kill(pid_, signal); }

long KorvaneProcess::StatusKb(const char* field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) {
      std::istringstream value(line.substr(prefix.size()));
      long kb = -1;
      value >> kb;
      return kb;
    }
  }
  return -1;
}

void WriteCamerasFile(const std::string& folder, const std::vector<CameraSpec>& cameras) {
  TestProgram p;
  p.program.program_folder = folder + "/";
  for (const CameraSpec& spec : cameras) {
    auto camera = p.AddCamera(spec.url);
    camera->preview_interval_s = spec.interval_s;
    camera->stop_preview_on_failures = spec.stop_on_failures;
    camera->max_failed_fetches = spec.max_failures;
    if (!spec.name.empty()) {
      camera->camera_name = spec.name;
      camera->use_camera_name = true;
    }
    if (!spec.protocol_file.empty()) {
      camera->action_protocol = true;
      camera->protocol_each_test = true;
      camera->protocol_file = spec.protocol_file;
    }
    if (spec.detect) {
      camera->ClearMask(spec.mask_width, spec.mask_height);
      for (int i = 0; i < spec.mask_width * spec.mask_height; ++i) camera->SetMaskPixel(i, 1);
      camera->SaveMask();
      camera->StartDetection();
    } else {
      camera->StartPreview();
    }
  }
  SaveCameras(p.cameras, folder + "/" + kCamerasFile);
}

}  // namespace korvane::testing
