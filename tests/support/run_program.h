// Runs programs and shell commands from tests, their streams captured, and
// quotes the words of their command lines.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace swathmend::test {

// `word` as one word of a POSIX shell command: in single quotes, each
// single quote in it written '\''.
[[nodiscard]] std::string Quoted(std::string_view word);

// `program` and `args` as a shell command line, every word quoted.
[[nodiscard]] std::string CommandLine(const std::filesystem::path& program,
                                      const std::vector<std::string>& args);

struct RunResult {
  int status = -1;  // the exit status; -1 when a signal ended the command
  std::string out;
  std::string err;
};

// Where and how RunShell runs a command.
struct RunSettings {
  std::filesystem::path folder;  // the working folder; the test's own when empty
  std::string prefix;            // shell text run first ("ulimit -v 400000; ")
  std::string stdout_to;         // a file taking standard output in place of the capture
};

// Runs `command` with the shell, reading nothing, its standard output and
// error captured in files in the folder `captures`.
RunResult RunShell(const std::string& command, const std::filesystem::path& captures,
                   const RunSettings& settings = {});

}  // namespace swathmend::test
