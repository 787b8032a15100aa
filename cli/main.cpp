// swathmend-cli: converts BMP files from the command line, without a window.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <variant>

#include "batch_runner.h"
#include "command_line.h"

int main(int argc, char** argv) {
  using namespace swathmend::cli;
  try {
    auto parsed = ParseCommandLine(argc, argv, std::cout, std::cerr);
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) return exit->status;
    const BatchSettings& settings = std::get<BatchSettings>(parsed);
    // The progress line is for people watching a terminal, not for logs.
    const ProgressDisplay progress =
        settings.verbosity == Verbosity::kNormal && ::isatty(STDERR_FILENO) == 1
            ? ProgressDisplay::kTerminal
            : ProgressDisplay::kNone;
    return RunBatch(settings, std::cout, std::cerr, progress);
  } catch (const std::exception& error) {
    std::cerr << "swathmend-cli: " << error.what() << '\n';
    return kSomeFileFailed;
  }
}
