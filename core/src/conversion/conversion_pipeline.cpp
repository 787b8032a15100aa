// The conversion of one input, whole or a band of rows at a time: the
// correction planned, the rows corrected, the output described, written
// and committed with the files beside it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "conversion/conversion_internal.h"
#include "conversion/correction_plan.h"
#include "conversion/provenance.h"
#include "conversion/side_files.h"
#include "conversion/swath_overlay.h"
#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/image_metadata.h"
#include "swathmend/map_output.h"
#include "swathmend/significant_bits.h"

namespace swathmend {

std::int32_t detail::StreamBandRows(std::uint64_t corrected_row_bytes) {
  constexpr std::uint64_t kProgressRows = 100;
  constexpr std::uint64_t kBandBytes = std::uint64_t{8} << 20;
  const std::uint64_t hundreds =
      kBandBytes / std::max<std::uint64_t>(1, corrected_row_bytes * kProgressRows);
  return static_cast<std::int32_t>(kProgressRows * std::clamp<std::uint64_t>(hundreds, 1, 10));
}

namespace {

using detail::AddProvenance;
using detail::CommitImage;
using detail::CorrectionPlan;
using detail::CorrectionText;
using detail::kConversionDecoding;
using detail::LocatedFiles;
using detail::PlanCorrection;
using detail::StreamBandRows;
using detail::SwathOverlay;
using detail::SwathOverlayFor;

// Passes the correction's progress on, and stops it at the next band of
// rows (each progress report) once a stop is asked for.
class StoppingProgress final : public ProgressSink {
 public:
  StoppingProgress(ProgressSink& progress, const StopToken& stop)
      : progress_(progress), stop_(stop) {}
  void SetMaximum(int maximum) override {
    stop_.ThrowIfRequested();
    progress_.SetMaximum(maximum);
  }
  void SetPosition(int position) override {
    stop_.ThrowIfRequested();
    progress_.SetPosition(position);
  }

 private:
  ProgressSink& progress_;
  StopToken stop_;
};

// The output's own text and, with an orbit, TIFF tie points on a page
// already in the output's layout.
void Describe(Bitmap& page, const CorrectionPlan& plan, const LocatedFiles& located,
              const ConversionOptions& options) {
  AddProvenance(
      page, plan.result.output_format,
      CorrectionText(plan.result.geometry, plan.result.resample_kind, options, plan.resample.flip));
  // The orbit's points replace the input's own (moved with the image);
  // GDAL reads each page's from that page.
  located.PutInTiff(page);
}

// The pass's map beside `output` (MapOutputName), from the first page's
// raw samples.
MapResult SaveMapOf(const Bitmap& raw, const CorrectionPlan& plan,
                    const std::filesystem::path& output, const ConversionOptions& options) {
  if (!plan.model) {
    throw std::invalid_argument("a map needs the pass's orbit: its element set and start time");
  }
  const double nadir_spacing_m = 1000.0 * plan.result.geometry.sample_spacing_km;
  return SaveMap(raw, *plan.model, *options.map_output, plan.resample.kind, nadir_spacing_m,
                 plan.result.output_format, options.encoding, MapOutputName(output));
}

}  // namespace

ConversionResult CorrectAndSave(Bitmap bitmap, ImageFormat input_format,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options) {
  std::vector<Bitmap> pages;
  pages.push_back(std::move(bitmap));
  return CorrectAndSave(std::move(pages), input_format, output, observer, options);
}

ConversionResult CorrectAndSave(std::vector<Bitmap> pages, ImageFormat input_format,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options) {
  if (pages.empty()) {
    throw ImageError(ImageErrorKind::kInvalid, FormatName(input_format), "no image to correct");
  }
  CorrectionPlan plan = PlanCorrection(pages.front(), pages.front().height(), input_format,
                                       pages.size(), output, options);
  options.stop.ThrowIfRequested();
  ConversionResult& result = plan.result;
  if (options.map_output) {
    // From the raw samples, before the correction changes them.
    result.map_output = SaveMapOf(pages.front(), plan, output, options);
    if (options.map_output->outputs == MapOutputs::kMapOnly) {
      result.output = result.map_output->file;
      result.output_width = result.map_output->grid.width;
      return result;
    }
  }
  observer.Correcting();
  const std::optional<SwathOverlay> overlay =
      SwathOverlayFor(options, plan, pages.front().height());
  // Every page (a channel of one product) with the same map.
  StoppingProgress progress(observer, options.stop);
  for (Bitmap& page : pages) {
    // A declared precision holds after the correction too (the grid is read
    // before the rows change).
    const SignificantGrid grid = FindSignificantGrid(page);
    ResampleRows(page, plan.map, progress, plan.resample);
    RoundToSignificantBits(page, grid, plan.resample.kind);
    if (overlay) overlay->Blend(page, 0);
  }
  result.output_width = pages.front().width();
  LocatedFiles located(plan, output, options);

  options.stop.ThrowIfRequested();
  observer.Saving();
  // Corrected in its own layout first, so that a change of layout rounds
  // once, at the end.
  for (Bitmap& page : pages) {
    page = ConvertForFormat(std::move(page), result.output_format);
    Describe(page, plan, located, options);
  }
  located.AddVrt(pages.front(), pages.front().height(), output);
  // The pages of a product go into one file, committed as one image is.
  AtomicFileWriter image(output);
  WriteImagePages(pages, result.output_format, image, options.encoding);
  CommitImage(image, plan, located, options);
  return result;
}

namespace {

// Reports a band's progress at its place in the whole image.
class BandProgress final : public ProgressSink {
 public:
  BandProgress(ProgressSink& progress, std::int32_t first_row)
      : progress_(progress), first_row_(first_row) {}
  void SetMaximum(int /*maximum*/) override {}
  void SetPosition(int position) override { progress_.SetPosition(first_row_ + position); }

 private:
  ProgressSink& progress_;
  std::int32_t first_row_;
};

// Thrown when a band shows that the grid of declared precision taken from
// the rows before it does not hold for the whole image.
struct GridChanged {};

// Reads the next band of rows. Compressed data rewritten under the reader
// looks damaged; the file's change is what is reported then.
void ReadBand(ImageInput& input, ImageRowReader& rows, Bitmap& band) {
  try {
    rows.ReadRows(band);
  } catch (const ImageError&) {
    input.CheckUnchanged();
    throw;
  }
}

// The grid of declared precision of the whole file, its rows read once.
SignificantGrid WholeFileGrid(ImageInput& input, const StopToken& stop) {
  const std::unique_ptr<ImageRowReader> rows = input.ReadRows(stop);
  SignificantGridFinder finder(rows->description());
  const std::int32_t band_rows = StreamBandRows(rows->description().stride());
  for (std::int32_t first = 0; first < rows->height(); first += band_rows) {
    Bitmap band(rows->description().pixel_format(), rows->description().width(),
                std::min(band_rows, rows->height() - first));
    ReadBand(input, *rows, band);
    finder.Look(band);
  }
  try {
    rows->Finish();
  } catch (const ImageError&) {
    input.CheckUnchanged();
    throw;
  }
  return finder.Grid();
}

// The conversion a band of rows at a time: read, corrected and written,
// the next band read while the last is compressed. `known_grid`: the
// whole file's grid of declared precision; without it the grid is taken
// from the rows so far, and GridChanged thrown if a later band breaks it.
ConversionResult StreamAndSave(ImageInput& input, const std::filesystem::path& output,
                               ConversionObserver& observer, const ConversionOptions& options,
                               const std::optional<SignificantGrid>& known_grid) {
  options.stop.ThrowIfRequested();
  const std::unique_ptr<ImageRowReader> rows = input.ReadRows(options.stop);
  const Bitmap& source = rows->description();
  const std::int32_t height = rows->height();
  CorrectionPlan plan = PlanCorrection(source, height, input.layout().format, 1, output, options);
  options.stop.ThrowIfRequested();
  observer.Correcting();
  ConversionResult& result = plan.result;
  result.output_width = static_cast<std::int32_t>(plan.map.size());
  LocatedFiles located(plan, output, options);
  const std::optional<SwathOverlay> overlay = SwathOverlayFor(options, plan, height);

  // The output as saved, without its rows: the layout is the input's (only
  // a layout the output stores is streamed), what the output format holds
  // of the rest as the whole image's change of format keeps it.
  Bitmap described = ConvertForFormat(source, result.output_format);
  described.SetSize(result.output_width, 0);
  // A raw swath's ground control points follow their scan positions, as
  // the correction of a whole image moves them.
  MoveControlPoints(described.metadata().ground_control, plan.map, height);
  Describe(described, plan, located, options);
  located.AddVrt(described, height, output);
  AtomicFileWriter image(output);
  const std::unique_ptr<ImageRowWriter> writer =
      CodecFor(result.output_format).write_rows(described, height, image, options.encoding);

  // Bands carry what the correction and the rounding look at: palette,
  // masks and the declared precision.
  Bitmap band_description(source.pixel_format(), source.width(), 0);
  band_description.SetPalette(source.palette());
  band_description.SetMasks(source.masks());
  band_description.SetSignificantBits(source.significant_bits());
  SignificantGridFinder finder(band_description);
  const bool check_grid = !known_grid && finder.MayFindGrid();
  SignificantGrid grid = known_grid.value_or(SignificantGrid{});

  StoppingProgress progress(observer, options.stop);
  progress.SetMaximum(height - 1);
  const std::int32_t band_rows =
      StreamBandRows(PaddedRowBytes(source.pixel_format(), result.output_width));
  for (std::int32_t first = 0; first < height; first += band_rows) {
    options.stop.ThrowIfRequested();
    Bitmap band = band_description;
    band.SetSize(source.width(), std::min(band_rows, height - first));
    ReadBand(input, *rows, band);
    if (check_grid) {
      finder.Look(band);
      SignificantGrid so_far = finder.Grid();
      if (first == 0) {
        grid = std::move(so_far);
      } else if (so_far != grid) {
        throw GridChanged{};
      }
    }
    BandProgress band_progress(progress, first);
    ResampleRows(band, plan.map, band_progress, plan.resample);
    RoundToSignificantBits(band, grid, plan.resample.kind);
    if (overlay) overlay->Blend(band, first);
    writer->WriteRows(band);
  }
  try {
    rows->Finish();
  } catch (const ImageError&) {
    input.CheckUnchanged();
    throw;
  }
  input.CheckUnchanged();
  options.stop.ThrowIfRequested();
  observer.Saving();
  writer->Finish();
  CommitImage(image, plan, located, options);
  return result;
}

}  // namespace

ConversionResult ConvertInput(ImageInput& input, const std::filesystem::path& output,
                              ConversionObserver& observer, const ConversionOptions& options) {
  if (ConversionStreams(input.layout(), options)) {
    try {
      return StreamAndSave(input, output, observer, options, std::nullopt);
    } catch (const GridChanged&) {
      // Rare: the first rows lie on a grid the others leave. The whole
      // file's grid is found first, then the conversion made again.
      const SignificantGrid grid = WholeFileGrid(input, options.stop);
      return StreamAndSave(input, output, observer, options, grid);
    }
  }
  std::vector<Bitmap> pages = input.DecodePages(options.stop);
  return CorrectAndSave(std::move(pages), input.layout().format, output, observer, options);
}

ConversionResult ConvertImageFile(const std::filesystem::path& input, ConversionObserver& observer,
                                  const ConversionOptions& options) {
  ImageInput opened(input);
  const ImageFormat format = opened.layout().format;
  std::filesystem::path output = CorrectedFileName(input, OutputFormatFor(format, options));
  if (options.output_dir) output = *options.output_dir / output.filename();
  ConversionOptions named = options;
  if (named.source_name.empty()) named.source_name = input;
  return ConvertInput(opened, output, observer, named);
}

ConversionResult ConvertImageData(std::span<const std::byte> file,
                                  const std::filesystem::path& output, ConversionObserver& observer,
                                  const ConversionOptions& options) {
  const ImageFormat format = SniffFormat(file);
  DecodeOptions decoding = kConversionDecoding;
  decoding.stop = options.stop;
  return CorrectAndSave(DecodeImagePages(file, decoding), format, output, observer, options);
}

}  // namespace swathmend
