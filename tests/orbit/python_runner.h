// Runs the system's Python for the reference data of the orbit tests.
#pragma once

#include <optional>
#include <string>

namespace swathmend::test {

// The interpreter the build found ("" when none).
[[nodiscard]] std::string PythonInterpreter();

// Runs `script` (Python source) and returns what it wrote to standard
// output, or nothing when there is no interpreter or the script failed
// (an import that is missing, say).
[[nodiscard]] std::optional<std::string> RunPython(const std::string& script);

// The folder of an installed Python package, or nothing.
[[nodiscard]] std::optional<std::string> PythonPackageFolder(const std::string& package);

}  // namespace swathmend::test
