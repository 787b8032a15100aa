/*
 * Sorts the command line into options and files, then picks the start mode from what it found.
 */
#include "StartArguments.h"

namespace swathmend {

StartArguments ParseStartArguments(const QStringList& arguments) {
  StartArguments start;
  bool options_end = false;
  bool open = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!options_end && argument == QStringLiteral("--")) {
      options_end = true;
    } else if (!options_end && argument == QStringLiteral("--open")) {
      // Only a flag, so its place does not matter: "a.bmp --open" queues a.bmp too. A lone "-"
      // counts as a file.
      open = true;
    } else if (!options_end && argument.startsWith(u'-') && argument.size() > 1) {
      throw StartArgumentsError("unknown option " + argument.toStdString());
    } else {
      start.files.append(argument);
    }
  }
  if (open) {
    start.mode = StartMode::kQueued;
  } else if (!start.files.isEmpty()) {
    start.mode = StartMode::kUnattended;
  }
  return start;
}

}  // namespace swathmend
