#include "run_program.h"

#include <cstdlib>
#include <fstream>

#include "file_contents.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace swathmend::test {

std::string Quoted(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string CommandLine(const std::filesystem::path& program,
                        const std::vector<std::string>& args) {
  std::string command = Quoted(program.string());
  for (const std::string& arg : args) command += " " + Quoted(arg);
  return command;
}

RunResult RunShell(const std::string& command, const std::filesystem::path& captures,
                   const RunSettings& settings) {
  const std::filesystem::path out = captures / "stdout.txt";
  const std::filesystem::path err = captures / "stderr.txt";
  // Emptied first: with stdout_to the command does not write it.
  std::ofstream(out).flush();
  std::string line = settings.prefix + "{ " + command + "; }";
  if (!settings.folder.empty()) line = "cd " + Quoted(settings.folder.string()) + " && " + line;
  line += " </dev/null >" + Quoted(settings.stdout_to.empty() ? out.string() : settings.stdout_to) +
          " 2>" + Quoted(err.string());
  const int raw = std::system(line.c_str());
  RunResult result;
#ifdef _WIN32
  result.status = raw;
#else
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  result.out = ReadText(out);
  result.err = ReadText(err);
  return result;
}

}  // namespace swathmend::test
