// What an image says about itself beyond its pixels, whatever format it was
// read from or is written to: description, software, resolution, colour
// profile, text entries, no-data value and the ground control points of a
// raw swath with their coordinate system. Every codec fills what its format
// holds and writes what it can store. Beside these, one codec's own extras
// (a PNG's kept chunks, a JPEG's writer choices and markers, a TIFF's other
// tags) ride along opaquely: the image copies and compares them, and only
// the codec that put them there reads them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace swathmend {

// Pixels per metre (a BMP header's; a TIFF's resolution converted).
struct Resolution {
  std::int32_t x_pixels_per_meter = 0;
  std::int32_t y_pixels_per_meter = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

enum class TextKind : std::uint8_t { kPlain, kCompressed, kInternational };  // tEXt, zTXt, iTXt

// One keyword and its text, as PNG's text chunks hold them.
struct TextEntry {
  TextKind kind = TextKind::kPlain;
  std::string keyword;
  std::string text;                // Latin-1 (plain, compressed) or UTF-8 (international)
  std::string language;            // international only
  std::string translated_keyword;  // international only
  bool compressed = false;         // international only: whether the text is stored compressed
  friend bool operator==(const TextEntry&, const TextEntry&) = default;
};

struct IccProfile {
  std::string name;             // PNG names its profile; empty from a TIFF
  std::vector<std::byte> data;  // the profile itself, uncompressed
  friend bool operator==(const IccProfile&, const IccProfile&) = default;
};

// One ground control point, as GDAL's GCPs hold them: a raster position
// (column, line) and the ground position (x, y, z) in the points'
// coordinate system.
struct ControlPoint {
  double column = 0;
  double line = 0;
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const ControlPoint&, const ControlPoint&) = default;
};

// The ground control points of a raw swath and the coordinate system of
// their ground positions, in the key form GeoTIFF gives one (the key
// directory with its double and text values), so that a file's own keys
// are written back unchanged.
struct GroundControl {
  std::vector<ControlPoint> points;
  std::vector<std::uint16_t> key_directory;
  std::vector<double> double_params;
  std::string ascii_params;
  // A map's pixel size (GeoTIFF's ModelPixelScale: x, y, z): with it, the
  // one point ties a grid in the keys' CRS, not a swath.
  std::vector<double> pixel_scale;
  friend bool operator==(const GroundControl&, const GroundControl&) = default;
};

// Metadata one codec alone understands, held by value behind a type the
// image layer does not know. Copies share the value, which is never changed
// in place: a codec sets a new one.
class CodecExtras {
 public:
  CodecExtras() = default;

  // Holds `value`; an all-default value is held as none, so that an image
  // whose codec found nothing of its own equals one that never had extras.
  template <typename T>
  [[nodiscard]] static CodecExtras Of(T value) {
    CodecExtras extras;
    if (!(value == T{})) {
      extras.held_ = std::make_shared<const Held<T>>(std::move(value));
    }
    return extras;
  }

  // The value when it is a T, else nullptr (another codec's, or none).
  template <typename T>
  [[nodiscard]] const T* Get() const noexcept {
    const auto* held = dynamic_cast<const Held<T>*>(held_.get());
    return held == nullptr ? nullptr : &held->value;
  }

  // The value when it is a T, else an all-default T.
  template <typename T>
  [[nodiscard]] const T& GetOrDefault() const noexcept {
    static const T kNone{};
    const T* value = Get<T>();
    return value == nullptr ? kNone : *value;
  }

  [[nodiscard]] bool empty() const noexcept { return held_ == nullptr; }

  friend bool operator==(const CodecExtras& a, const CodecExtras& b) noexcept {
    if (a.held_ == b.held_) {
      return true;
    }
    return a.held_ != nullptr && b.held_ != nullptr && a.held_->Equals(*b.held_);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    [[nodiscard]] virtual bool Equals(const Base& other) const noexcept = 0;
  };
  template <typename T>
  struct Held final : Base {
    explicit Held(T v) : value(std::move(v)) {}
    [[nodiscard]] bool Equals(const Base& other) const noexcept override {
      const auto* same = dynamic_cast<const Held*>(&other);
      return same != nullptr && same->value == value;
    }
    T value;
  };

  std::shared_ptr<const Base> held_;
};

struct ImageMetadata {
  std::optional<std::string> description;
  std::optional<std::string> software;
  Resolution resolution;  // zero: none declared in metres
  std::optional<IccProfile> icc_profile;
  std::vector<TextEntry> text;  // in file order
  std::optional<std::string> no_data;
  GroundControl ground_control;
  CodecExtras extras;
  friend bool operator==(const ImageMetadata&, const ImageMetadata&) = default;
};

// Whether the corrected image was turned by 180 degrees.
enum class ControlPointTurn : std::uint8_t { kNone, kHalfway };

// Moves each ground control point to where its scan position lands in an
// image corrected with `map` (the source column of every output column,
// pixel centres at whole numbers): the column becomes the output position
// whose map value is the point's column, interpolated between map entries
// and extended past the ends; the line is kept, or mirrored for a turned
// image of `height` rows (the column then mirrored too). Pixel-is-area
// points (GTRasterTypeGeoKey 1 or absent) have their centres at +0.5.
void MoveControlPoints(GroundControl& control, std::span<const float> map, std::int32_t height,
                       ControlPointTurn turn = ControlPointTurn::kNone);

}  // namespace swathmend
