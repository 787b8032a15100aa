// Version information of the running program.
#pragma once

#include <QString>

namespace swathmend {

class VersionInfo {
 public:
  // On Windows the FileVersion entry of the executable's version resource
  // (string table 080904E4) or, where that entry is empty, the fixed file
  // version as "a.b.c.d"; empty for an executable without a version
  // resource. Elsewhere the version the program was built as.
  [[nodiscard]] QString FileVersion() const;
  // What --version prints: the program's name and FileVersion(), then the
  // copyright and licence lines, each ending in a newline.
  [[nodiscard]] QString VersionText() const;
};

}  // namespace swathmend
