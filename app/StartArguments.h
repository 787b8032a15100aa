// What the window's command line asks for once the window is shown: the
// unattended conversion of the files named (for scripts), the files a file
// manager opens with the program queued at the window, or nothing.
#pragma once

#include <QStringList>
#include <cstdint>
#include <stdexcept>

namespace swathmend {

enum class StartMode : std::uint8_t {
  kInteractive,  // no file: the window waits for Open or a drop
  kUnattended,   // swathmend FILE...: converted in turn, then the window closes
  kQueued,       // swathmend --open FILE...: converted as if chosen with Open
};

struct StartArguments {
  StartMode mode = StartMode::kInteractive;
  QStringList files;
};

// A command line the window does not take; what() is the one line to print.
class StartArgumentsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads `arguments` as QCoreApplication::arguments() gives them (the
// program first, Qt's own options taken out). "--open" queues the files
// after it; "--" ends the options, so that a file may begin with "-".
// Throws StartArgumentsError for any other option.
[[nodiscard]] StartArguments ParseStartArguments(const QStringList& arguments);

}  // namespace swathmend
