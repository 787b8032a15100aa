#include "orbit/python_runner.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_folder.h"

namespace swathmend::test {
namespace {

#ifdef _WIN32
FILE* OpenPipe(const std::string& command) { return _popen(command.c_str(), "r"); }
int ClosePipe(FILE* pipe) { return _pclose(pipe); }
#else
FILE* OpenPipe(const std::string& command) { return popen(command.c_str(), "r"); }
int ClosePipe(FILE* pipe) { return pclose(pipe); }
#endif

}  // namespace

std::string PythonInterpreter() {
  const std::string found = SWATHMEND_PYTHON3;
  return found.ends_with("NOTFOUND") ? std::string() : found;
}

std::optional<std::string> RunPython(const std::string& script) {
  const std::string python = PythonInterpreter();
  if (python.empty()) {
    return std::nullopt;
  }
  const TempFolder folder;
  const std::filesystem::path path = folder / "script.py";
  std::ofstream(path) << script;
  // Python's own complaints (a missing module) stay out of the test's output.
  const std::string command =
      "\"" + python + "\" \"" + path.string() + "\"" + " 2>" + (folder / "errors.txt").string();
  FILE* pipe = OpenPipe(command);
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, n);
  }
  if (ClosePipe(pipe) != 0) {
    return std::nullopt;
  }
  return output;
}

std::optional<std::string> PythonPackageFolder(const std::string& package) {
  std::optional<std::string> output =
      RunPython("import os, " + package + "\nprint(os.path.dirname(" + package + ".__file__))\n");
  if (!output) {
    return std::nullopt;
  }
  while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) {
    output->pop_back();
  }
  return output;
}

}  // namespace swathmend::test
