// Values read from a file or typed by the user, as messages quote them:
// short, and without anything a terminal would act on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace swathmend {

// The most bytes of a value a message shows.
inline constexpr std::size_t kEchoedBytes = 80;

// `text` with control characters (C0, DEL and the C1 range that terminals
// also take as escapes) written as "\n", "\t", "\x1b", "\u009b", bytes that
// are not UTF-8 as "\xff", and, past `max_bytes` of the original, cut at a
// character's start and ended with "..." and the size of the whole
// ("... (5242880 bytes)").
[[nodiscard]] std::string EchoedText(std::string_view text, std::size_t max_bytes = kEchoedBytes);

}  // namespace swathmend
