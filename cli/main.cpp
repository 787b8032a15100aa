// swathmend-cli: converts BMP, PNG, JPEG and TIFF files from the command line, without a
// window: reads the command line (in UTF-8 on Windows too), stops cleanly on
// SIGINT, SIGTERM and SIGHUP, and runs the batch.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which they need
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#else
#include <unistd.h>

#include <csignal>
#endif

#include <atomic>
#include <cerrno>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <variant>

#include "batch_runner.h"
#include "command_line.h"
#include "folder_watch.h"
#include "swathmend/file_io.h"
#include "swathmend/memory_limit.h"

namespace {

// Whether stderr is a terminal that takes the progress line's escape
// sequences (carriage return, erase line).
bool StderrIsTerminal() {
#ifdef _WIN32
  // A Windows console interprets them only once asked to (Windows 10 and
  // later); older ones would print them as text.
  if (::_isatty(::_fileno(stderr)) == 0) return false;
  const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(console, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

#ifdef _WIN32
std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) throw std::runtime_error("cannot read the command line");
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.pop_back();  // the terminating null
  return result;
}

// The command line in UTF-8, which names every file; main's narrow argv
// holds it in the ANSI code page, which does not.
std::vector<std::string> Utf8Arguments() {
  struct LocalFreer {
    void operator()(wchar_t** memory) const noexcept { ::LocalFree(memory); }
  };
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!arguments) throw std::runtime_error("cannot read the command line");
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.push_back(Utf8(arguments.get()[i]));
  return result;
}

// Shows the UTF-8 output right in a console for the run and then gives the
// console its code page back.
class Utf8Console {
 public:
  Utf8Console() : previous_(::GetConsoleOutputCP()) {
    if (previous_ != 0) ::SetConsoleOutputCP(CP_UTF8);
  }
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;
  ~Utf8Console() {
    if (previous_ != 0) ::SetConsoleOutputCP(previous_);
  }

 private:
  UINT previous_;  // 0 without a console
};
#endif

// The signal that asked the batch to stop, or 0.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

#ifndef _WIN32
// The first SIGINT, SIGTERM or SIGHUP lets the batch stop after reporting
// what it finished (the files it abandons leave nothing behind); a second
// one ends the program at once, after removing the named temporary files of
// the outputs being written.
extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (!stop_signal.compare_exchange_strong(none, signal)) {
    swathmend::RemoveLiveTemporaryFiles();
    ::_exit(128 + signal);
  }
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    // A signal ignored by whoever started the program (nohup, a background
    // job) stays ignored.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  // A file-size limit and a reader that went away become write errors of
  // one file and of the report instead of ending the batch silently.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}
#endif

// Writes `text` to stdout; after a failed write, says why and gives exit
// status 1 instead of `status`.
int WriteOut(const std::string& text, int status) {
  errno = 0;
  std::cout << text << std::flush;
  if (std::cout) return status;
  const int error = errno != 0 ? errno : EIO;
  std::cerr << swathmend::cli::kProgramName
            << ": write error: " << std::error_code(error, std::generic_category()).message()
            << '\n';
  return swathmend::cli::kSomeFileFailed;
}

}  // namespace

int main(int argc, [[maybe_unused]] char** argv) {
  using namespace swathmend::cli;
  swathmend::ReuseFreedMemory();
#ifdef _WIN32
  // Paths and messages are UTF-8 throughout (see command_line.cpp).
  const Utf8Console console;
#endif
  try {
#ifdef _WIN32
    const std::vector<std::string> arguments = Utf8Arguments();
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    argc = static_cast<int>(pointers.size());
    pointers.push_back(nullptr);
    const char* const* const args = pointers.data();
#else
    const char* const* const args = argv;
#endif
#ifndef _WIN32
    InstallSignalHandlers();
#endif
    // Help and version texts are written out in one piece, so that a
    // failed write is seen with its reason.
    std::ostringstream usage;
    auto parsed = ParseCommandLine(argc, args, usage, std::cerr);
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
      return WriteOut(usage.str(), exit->status);
    }
    const BatchSettings& settings = std::get<BatchSettings>(parsed);
    // The progress line is for people watching a terminal, not for logs.
    const ProgressDisplay progress = settings.verbosity == Verbosity::kNormal && StderrIsTerminal()
                                         ? ProgressDisplay::kTerminal
                                         : ProgressDisplay::kNone;
    // A watch runs until it is stopped, which ends it cleanly.
    if (settings.watch) {
      return WatchFolder(*settings.watch, settings, settings.settle, std::cout, std::cerr,
                         stop_signal);
    }
    const int status = RunBatch(settings, std::cout, std::cerr, progress, stop_signal);
    if (const int signal = stop_signal.load(); signal != 0) return 128 + signal;
    return status;
  } catch (const std::exception& error) {
    std::cerr << kProgramName << ": " << error.what() << '\n';
    return kSomeFileFailed;
  }
}
