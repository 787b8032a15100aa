// The names a user types for the choices of a conversion, one table each:
// front ends read names, help texts and messages from here.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "swathmend/conversion.h"
#include "swathmend/geometry.h"

namespace swathmend {

struct ResampleKindName {
  ResampleKind kind;
  std::string_view name;
};

inline constexpr std::array<ResampleKindName, 3> kResampleKindNames{{
    {ResampleKind::kNearest, "nearest"},
    {ResampleKind::kLinear, "linear"},
    {ResampleKind::kCubic, "cubic"},
}};

// The kind with this name; empty for none.
[[nodiscard]] std::optional<ResampleKind> FindResampleKind(std::string_view name) noexcept;

// "nearest, linear or cubic".
[[nodiscard]] std::string ResampleKindChoices();

struct OutputFormatName {
  OutputFormat format;
  std::string_view name;
};

inline constexpr std::array<OutputFormatName, 3> kOutputFormatNames{{
    {OutputFormat::kSame, "same"},
    {OutputFormat::kBmp, "bmp"},
    {OutputFormat::kPng, "png"},
}};

// The output format with this name; empty for none.
[[nodiscard]] std::optional<OutputFormat> FindOutputFormat(std::string_view name) noexcept;

// "same, bmp or png".
[[nodiscard]] std::string OutputFormatChoices();

}  // namespace swathmend
