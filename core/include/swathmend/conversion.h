// One file from its path to its saved corrected counterpart: headers,
// needs, decoding, correction, layout change for the output format and
// atomic save. The window and the command-line converter both run this
// pipeline, so with the same options their outputs are identical.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry.h"
#include "swathmend/geometry_request.h"
#include "swathmend/georeference.h"
#include "swathmend/image_io.h"
#include "swathmend/jpeg_info.h"
#include "swathmend/map_output.h"
#include "swathmend/overlay.h"
#include "swathmend/progress.h"
#include "swathmend/resample.h"
#include "swathmend/row_stream.h"
#include "swathmend/stop_token.h"

namespace swathmend {

// The input name with its extension replaced by "-corrected." and the
// format's first extension ("-corrected.bmp", "-corrected.png",
// "-corrected.jpg", "-corrected.tif"). The extension is the part from the last
// "." after the last path separator ("/" everywhere; also "\" and ":" on
// Windows); a name without one gets the suffix appended.
[[nodiscard]] std::filesystem::path CorrectedFileName(const std::filesystem::path& input,
                                                      ImageFormat format = ImageFormat::kBmp);

// True for a palette whose entries' brightness (Rec. 601 luma) never falls
// or never rises from one entry to the next: grey ramps and enhancement
// tables, whose neighbouring indices are neighbouring levels, so that
// interpolating indices interpolates levels.
[[nodiscard]] bool IsOrderedPalette(std::span<const PaletteEntry> palette) noexcept;

// Whether the file name less its extension ends in "-corrected", in any
// case, as every name CorrectedFileName gives does.
[[nodiscard]] bool IsNamedLikeAnOutput(const std::filesystem::path& input);

// True for an existing regular file or a link to one; a folder is not a file.
[[nodiscard]] bool IsExistingFile(const std::filesystem::path& path) noexcept;

// Told about each stage as the conversion reaches it; progress of the
// correction arrives through the ProgressSink part.
class ConversionObserver : public ProgressSink {
 public:
  virtual void Correcting() {}  // decoded; the correction starts next
  virtual void Saving() {}      // corrected; the save starts next
};

// The format of the corrected file: the input's own, or the one given.
// Every ImageFormat converted to OutputFormat names that format (the
// codec table adds formats without a new enumerator here).
enum class OutputFormat : std::uint8_t {
  kBmp = static_cast<std::uint8_t>(ImageFormat::kBmp),
  kPng = static_cast<std::uint8_t>(ImageFormat::kPng),
  kJpeg = static_cast<std::uint8_t>(ImageFormat::kJpeg),
  kTiff = static_cast<std::uint8_t>(ImageFormat::kTiff),
  kSame = 0xFF,
};

// The output format named `name` as typed: "same" or a codec row's name
// or extension ("bmp", "png", "jpeg", "jpg"); none for any other.
[[nodiscard]] std::optional<OutputFormat> FindOutputFormat(std::string_view name) noexcept;

// The names FindOutputFormat takes, as a choice in words:
// "same, bmp, png or jpeg".
[[nodiscard]] std::string OutputFormatChoices();

// Reports nowhere, as NullProgress; for callers that show no progress.
class NullObserver final : public ConversionObserver {
 public:
  void SetMaximum(int /*maximum*/) override {}
  void SetPosition(int /*position*/) override {}
};

enum class FlipRule : std::uint8_t { kAsGiven, kNorthboundPasses };

// Whether resample.kind was chosen by the user or is the default. A default
// interpolating kind gives way to nearest for an 8-bit palette that is not a
// grey ramp or an ordered table, whose indices are colours, not numbers.
enum class KindChoice : std::uint8_t { kDefault, kGiven };

struct ConversionOptions {
  // Geometry to use instead of the built-in choice by width and name.
  std::optional<SwathGeometry> geometry;
  // The input's path, whose file or folder name may name the satellite
  // (SatelliteFromPath); with no geometry given, that satellite's geometry
  // is used when it fits the width, else a PNG text's satellite's, else the
  // choice by width. ConvertImageFile takes the input's own when empty.
  std::filesystem::path source_name;
  GeometryOverrides overrides;
  // Resampling kind and flip.
  ResampleOptions resample;
  KindChoice kind_choice = KindChoice::kDefault;
  // Also save the position map beside the output (MapFileName), naming the
  // geometry as map_label says; empty: by its values (PositionMapText).
  bool write_map = false;
  std::string map_label;
  // Folder to write into instead of the input's own.
  std::optional<std::filesystem::path> output_dir;
  OutputFormat format = OutputFormat::kSame;
  // The pass's orbit: ground control points in a sidecar beside the output
  // (SidecarFileName), in a TIFF output as its GeoTIFF tie points, and
  // geolocation arrays when asked.
  std::optional<GeoreferenceOptions> georeference;
  // Whether resample.flip decides the turn, or the pass's direction does
  // (northbound passes turned, north up; needs georeference).
  FlipRule flip_rule = FlipRule::kAsGiven;
  // Lines drawn over the corrected image where its pass's ground lies
  // (needs georeference): coastlines, borders, a graticule, the station.
  std::optional<OverlayRequest> overlay;
  // How the output is encoded: the JPEG quality instead of the input's.
  EncodeOptions encoding;
  // Also the pass resampled onto a map (MapOutputName), or only that
  // (MapOutputs::kMapOnly); needs georeference.
  std::optional<MapOptions> map_output;
  // Looked at while the image is decoded and between bands of rows of the
  // correction; once set, the conversion throws Stopped and saves nothing.
  StopToken stop;
};

// The swath mode of the satellite whose orbit options.georeference follows
// (its element set's catalogue number, else its name), when that
// satellite's geometry fits `width`; none with options.geometry.
[[nodiscard]] std::optional<SwathMode> OrbitSatelliteMode(const ConversionOptions& options,
                                                          std::int32_t width);

// The swath mode of the orbit's satellite (OrbitSatelliteMode), else of the
// satellite options.source_name names (or, given, `text` does), when its
// geometry fits `width`; none with options.geometry.
[[nodiscard]] std::optional<SwathMode> SatelliteModeFor(const ConversionOptions& options,
                                                        std::int32_t width,
                                                        std::span<const TextEntry> text = {});

// The geometry a conversion with `options` uses for an image `width` pixels
// wide: options.geometry, or the one the name of options.source_name selects
// (SatelliteModeFor), or the one the width selects, with the overrides
// applied. Throws std::invalid_argument as NativeSpacingKm for a native
// spacing.
[[nodiscard]] SwathGeometry ConversionGeometry(const ConversionOptions& options,
                                               std::int32_t width);

// Where the position map of `output` is saved: its name with the extension
// replaced by ".map.csv" (NAME-corrected.map.csv).
[[nodiscard]] std::filesystem::path MapFileName(const std::filesystem::path& output);

// Every file a conversion with `options` writes beside `output`, saved in
// `output_format`: the map file, the ground control points' sidecar (not
// for a TIFF, which holds them itself), the geolocation arrays and their
// VRT, as the options ask for them.
[[nodiscard]] std::vector<std::filesystem::path> FilesWrittenBeside(
    const std::filesystem::path& output, ImageFormat output_format,
    const ConversionOptions& options);

// The position map as the map file holds it: a line naming the geometry
// ("# geometry NAME: ..."; NAME is `label` when given, else the first named
// geometry whose values these are, else "custom"), a line of column names,
// then one line per output
// column: the column, its source position (the float as stored), its scan
// angle in degrees and its signed ground distance from nadir in km. For a
// flipped output (ResampleOptions::flip) the columns are those of the
// turned image: column j lists the map's column n - 1 - j.
[[nodiscard]] std::string PositionMapText(const SwathGeometry& geometry, std::span<const float> map,
                                          std::int32_t source_width, bool flipped = false,
                                          std::string_view label = {});

struct ConversionResult {
  std::filesystem::path output;
  ImageFormat input_format = ImageFormat::kBmp;
  ImageFormat output_format = ImageFormat::kBmp;
  PixelFormat pixel_format = PixelFormat::k24Bit;  // the input's, which is corrected
  std::string layout;  // the input's layout in words: "16-bit grey", "24-bit"
  std::int32_t input_width = 0;
  std::int32_t output_width = 0;
  std::int32_t height = 0;
  // Swath mode used by the built-in choice; empty with a caller's geometry.
  std::optional<SwathMode> swath_mode;
  // Whether swath_mode is the satellite's that the orbit, the input's name
  // or its text names, rather than the width's; by_orbit: the orbit's.
  bool by_name = false;
  bool by_orbit = false;
  // The geometry used, overrides applied.
  SwathGeometry geometry;
  // The position map saved beside the output, when one was.
  std::optional<std::filesystem::path> map_file;
  // 8-bit indices into a palette that is not a grey ramp or an ordered
  // table (IsOrderedPalette): interpolating them as numbers would make
  // colours the image never had.
  bool colour_palette = false;
  // The resampling kind used: options.resample.kind, or nearest for a
  // colour palette when the kind was not given (palette_taken_nearest).
  ResampleKind resample_kind = ResampleKind::kLinear;
  bool palette_taken_nearest = false;
  // Whether the output was turned by 180 degrees.
  bool flipped = false;
  // With an orbit: the pass, and the files written beside the output (no
  // sidecar for a TIFF, which holds its points itself).
  std::optional<PassSummary> pass;
  std::optional<std::filesystem::path> gcp_file;
  std::optional<GeolocationFiles> geolocation_files;
  // Side files of an earlier conversion that this one did not write and
  // that no longer describe the output: removed where their content shows
  // this program wrote them, else left and named in a warning.
  std::vector<std::filesystem::path> stale_files_removed;
  // What the user should know of a conversion that succeeded, one
  // sentence each ("left pass-corrected.png.aux.xml, ...").
  std::vector<std::string> warnings;
  // The map saved, when one was asked for.
  std::optional<MapResult> map_output;
};

// The reason both front ends give when a file needs more memory than the
// program can get (std::bad_alloc).
inline constexpr std::string_view kNotEnoughMemory = "not enough memory to convert it";

// What converting one file takes, known from its headers alone.
struct ConversionNeeds {
  std::int32_t output_width = 0;
  ImageFormat output_format = ImageFormat::kBmp;
  // Memory at the peak: the decoded image (every page) together with the
  // file's bytes and the decoder's own buffers (a PNG's rows, a progressive
  // JPEG's coefficients; held until decoded) or with the corrected image,
  // and the image in the output's layout when that differs; a PNG's
  // ancillary data (its allowance) throughout. The BMP, PNG and JPEG
  // encoders add nothing of note; the TIFF encoder's file, built in memory,
  // is counted at the size of the raw samples.
  std::uint64_t peak_bytes = 0;
};

// The format a conversion with `options` writes for an input of `input`.
[[nodiscard]] ImageFormat OutputFormatFor(ImageFormat input, const ConversionOptions& options);

// Whether converting a file whose headers are `layout` goes a band of rows
// at a time, so that its memory does not grow with the image: the file's
// rows can be read in order, the output format writes rows so and stores
// the layout as it is, one page, not turned.
[[nodiscard]] bool ConversionStreams(const ImageLayout& layout,
                                     const ConversionOptions& options = {});

// The needs of converting a file of `file_size` bytes whose headers are
// `layout`. Throws ImageError: kTooLarge when the output would be larger
// than its format can hold (a BMP file 4 GiB), kUnsupported when the output
// format cannot hold the layout (16-bit samples as BMP, float samples as
// PNG or BMP) or several pages (PagesRefusal).
[[nodiscard]] ConversionNeeds EstimateConversion(const ImageLayout& layout, std::uint64_t file_size,
                                                 const ConversionOptions& options = {});

// An input opened once, with its headers read and checked (any row of the
// codec table, as the content says); the rest of the file is read only by
// Decode(), so a file refused by its headers or its needs costs no more than
// those bytes. Headers that go on past the first kImageHeadersBytes (a
// JPEG's EXIF or ICC segments before its frame header) are read in growing
// pieces until they end; a TIFF, whose directories may lie anywhere, is read
// whole for them and let go again.
class ImageInput {
 public:
  // Throws FileError (cannot be opened, not a regular file) or ImageError
  // (the headers are refused).
  explicit ImageInput(const std::filesystem::path& path);

  [[nodiscard]] const ImageLayout& layout() const noexcept { return layout_; }
  [[nodiscard]] std::uint64_t file_size() const noexcept { return reader_.size(); }

  // Whether the file's size or headers now differ from those read when it
  // was opened: a writer rewrote it in place since. Reads the headers again.
  // Throws FileError.
  [[nodiscard]] bool ChangedSinceOpened();

  // Reads the whole file and decodes it (a BMP ignoring the header's
  // image-size field, which many writers get wrong); the file's bytes are
  // released before it returns. Throws FileError or ImageError, also when
  // the bytes read are no longer those whose headers were read (the file
  // was rewritten meanwhile), and Stopped once `stop` is set.
  [[nodiscard]] Bitmap Decode(const StopToken& stop = {});
  // The same, every page kept (a TIFF's pages of the first one's size and
  // layout; one page in other formats).
  [[nodiscard]] std::vector<Bitmap> DecodePages(const StopToken& stop = {});

  // A reader of the rows in order, a band at a time (layout().streams),
  // decoding as Decode() does. Throws FileError or ImageError, also when
  // the file changed since it was opened.
  [[nodiscard]] std::unique_ptr<ImageRowReader> ReadRows(const StopToken& stop = {});
  // Throws ImageError when the file's size is no longer what it was when
  // it was opened (rewritten while its rows were read).
  void CheckUnchanged();

 private:
  // The whole file, checked against the headers read when it was opened.
  [[nodiscard]] ByteBuffer ReadUnchanged(const StopToken& stop);

  FileReader reader_;
  ImageLayout layout_;
};

// Everything after decoding an image of `input_format`: correction, layout
// change for another output format, palette removed from 24-bit BMP output,
// atomic save to `output`. Throws ImageError,
// FileError or std::exception from the correction, and Stopped once
// options.stop is set (before the save; a save started is finished).
ConversionResult CorrectAndSave(Bitmap bitmap, ImageFormat input_format,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options = {});

// The same for the pages of one image, each corrected with the same map
// and saved together; several pages need an output format that holds them
// (TIFF), else ImageError (kUnsupported) before any work.
ConversionResult CorrectAndSave(std::vector<Bitmap> pages, ImageFormat input_format,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options = {});

// Whether `marker` is the comment this program writes into its JPEG outputs
// ("Swathmend VERSION: how the image was corrected"), which a later
// correction replaces.
[[nodiscard]] bool IsProvenanceComment(const JpegMarker& marker) noexcept;

// Where a conversion of `input` saves: beside it as NAME-corrected.bmp,
// .png, .jpg or .tif (by the output format; with OutputFormat::kSame the
// input's, from the first bytes of its content, BMP when it cannot be
// read), or under that name in options.output_dir.
[[nodiscard]] std::filesystem::path OutputPathFor(const std::filesystem::path& input,
                                                  const ConversionOptions& options = {});

// Converts an opened input to `output`: a band of rows at a time where
// ConversionStreams allows (the file's rows read as they are corrected and
// written, so that memory does not grow with the image), else decoded whole
// and passed to CorrectAndSave; the files are the same either way. Throws
// as ImageInput's reads and CorrectAndSave.
ConversionResult ConvertInput(ImageInput& input, const std::filesystem::path& output,
                              ConversionObserver& observer, const ConversionOptions& options = {});

// Opens `input` as an ImageInput, decodes it and converts it to
// OutputPathFor(input, options). Throws as ImageInput and CorrectAndSave.
ConversionResult ConvertImageFile(const std::filesystem::path& input, ConversionObserver& observer,
                                  const ConversionOptions& options = {});

// The same for a whole file already in memory, always decoded whole, to be
// saved to `output` (the tests compare the band-by-band conversion with it).
ConversionResult ConvertImageData(std::span<const std::byte> file,
                                  const std::filesystem::path& output, ConversionObserver& observer,
                                  const ConversionOptions& options = {});

}  // namespace swathmend
