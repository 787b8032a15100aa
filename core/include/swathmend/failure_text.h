// The reason a file was not converted, in the words both front ends show
// after its name ("swathmend-cli: a.bmp: not a BMP file").
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace swathmend {

// Why converting `input` failed with `error`. A failure of the input itself
// gives the reason alone, in short words for the commonest ("no such file",
// "is a folder", "Permission denied"); a failure of another file (the
// output) gives the whole message, which names that file; std::bad_alloc
// gives kNotEnoughMemory; anything else its what().
[[nodiscard]] std::string DescribeFailure(const std::exception& error,
                                          const std::filesystem::path& input);

}  // namespace swathmend
