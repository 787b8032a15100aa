// A made-up element set of a NOAA-19-like orbit (sun-synchronous, 14.13
// revolutions a day), in the form the public services publish it, checksums
// valid: the orbit the tests that need one place their passes on.
#pragma once

namespace swathmend::test {

inline constexpr const char* kNoaa19ElementSet =
    "NOAA 19\n"
    "1 33591U 09005A   26349.41666667  .00000045  00000-0  48000-4 0  9996\n"
    "2 33591  99.0500  30.1234 0013500 110.0000 250.1000 14.13000000912346\n";

}  // namespace swathmend::test
