// Text put into the XML files GDAL reads (sidecars, VRTs, a TIFF's metadata
// tag), as element text or attribute values.
#pragma once

#include <string>
#include <string_view>

namespace swathmend {

// `text` with &, <, > and " written as entities.
inline std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace swathmend
