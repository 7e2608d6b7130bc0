// Running outside tools from tests: a shell command's output, a tool on the
// PATH, a path quoted for the shell.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tsy_test {

struct ShellOutput {
  int status = -1;
  std::string text;
};

// The standard output of `command` run by the shell, and its exit status.
inline ShellOutput RunShell(const std::string& command) {
  ShellOutput out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out.text += chunk;
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The path of `tool` on PATH, empty when there is none.
inline std::string FindTool(const std::string& tool) {
  ShellOutput found = RunShell("command -v " + tool + " 2>/dev/null");
  while (!found.text.empty() && found.text.back() == '\n') found.text.pop_back();
  return found.status == 0 ? found.text : std::string();
}

// `path` in single quotes, for a shell command.
inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace tsy_test
