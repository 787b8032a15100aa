/*
 * Finds the installed file of shorelines or borders that suits an image's scale, and reads from it
 * the lines near a region. ChooseResolution looks at file names alone; the contents are checked
 * when ReadLineSet opens the file. ReadLineSet goes from the bins that meet the region to their
 * segments, and from those to their points, turning stored steps into degrees. NetcdfFile checks
 * the library calls that open and read, and each index range, and reports a failure as a
 * std::runtime_error naming the file.
 */
#include "overlay/shoreline_data.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "swathmend/file_io.h"

namespace swathmend {
namespace {

// Must keep the order of the enum, coarsest first: ChooseResolution uses an enumerator's value as
// an index here. The letters in ResolutionLetter and the details in ResolutionDetailKm are indexed
// the same way.
constexpr std::array<ShorelineResolution, 5> kResolutions{
    ShorelineResolution::kCrude, ShorelineResolution::kLow, ShorelineResolution::kIntermediate,
    ShorelineResolution::kHigh, ShorelineResolution::kFull};

// Shoreline levels: 1 land, 2 lake, 3 island in a lake, 4 pond in such an
// island; 6 is Antarctica's grounding line, which the ice front (level 1)
// already draws. Border levels: 1 national, 2 internal, 3 maritime.
constexpr int kGroundingLineLevel = 6;
constexpr int kNationalBorderLevel = 1;

// One open netCDF file, closed when it goes.
class NetcdfFile {
 public:
  // When opening fails this throws out of the constructor, so the destructor does not run and
  // nc_close is not called for a file that was never opened.
  explicit NetcdfFile(std::filesystem::path path) : path_(std::move(path)) {
    Check(nc_open(path_.string().c_str(), NC_NOWRITE, &id_), "cannot be opened");
  }
  // A copy would close the same id a second time.
  NetcdfFile(const NetcdfFile&) = delete;
  NetcdfFile& operator=(const NetcdfFile&) = delete;
  ~NetcdfFile() { nc_close(id_); }

  // A variable's id; throws naming it when the file has none.
  [[nodiscard]] int Variable(const char* name) const {
    int variable = 0;
    if (nc_inq_varid(id_, name, &variable) != NC_NOERR) {
      Fail(std::string("has no variable ") + name + ": it is not a coastline or border file");
    }
    return variable;
  }
  // The length of a one-dimensional variable. The number of dimensions is checked first because
  // nc_inq_vardimid writes one id per dimension, and there is room for just one.
  [[nodiscard]] std::size_t Length(int variable) const {
    int dimensions = 0;
    int dimension = 0;
    Check(nc_inq_varndims(id_, variable, &dimensions), "cannot be read");
    if (dimensions != 1) Fail("holds an array of an unexpected shape");
    Check(nc_inq_vardimid(id_, variable, &dimension), "cannot be read");
    std::size_t length = 0;
    Check(nc_inq_dimlen(id_, dimension, &length), "cannot be read");
    return length;
  }
  // Reads the element at index 0, converted to int by the library.
  [[nodiscard]] int Scalar(const char* name) const {
    int value = 0;
    Check(nc_get_var1_int(id_, Variable(name), std::array<std::size_t, 1>{0}.data(), &value),
          "cannot be read");
    return value;
  }
  // `count` values from `start` of a one-dimensional variable, checked
  // against its length first.
  template <typename T>
  [[nodiscard]] std::vector<T> Read(int variable, std::size_t start, std::size_t count) const {
    // Compares `count` with what is left after `start`, as start + count could overflow. With a
    // length of 10 and a start of 8, a count of 3 is more than the 2 left and is refused. The
    // first test keeps the subtraction from going below zero.
    if (start > Length(variable) || count > Length(variable) - start) {
      Fail("points past the end of its own arrays");
    }
    std::vector<T> values(count);
    if (count == 0) return values;
    int status = NC_NOERR;
    // Only int and short work as T: every other type takes the short branch, where its pointer
    // does not fit the call and the code does not compile.
    if constexpr (std::is_same_v<T, int>) {
      status = nc_get_vara_int(id_, variable, &start, &count, values.data());
    } else {
      status = nc_get_vara_short(id_, variable, &start, &count, values.data());
    }
    Check(status, "cannot be read");
    return values;
  }
  template <typename T>
  [[nodiscard]] std::vector<T> Read(const char* name, std::size_t start, std::size_t count) const {
    return Read<T>(Variable(name), start, count);
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("Coastline data " + PathText(path_) + " " + what);
  }

 private:
  void Check(int status, const char* what) const {
    if (status != NC_NOERR) Fail(std::string(what) + " (" + nc_strerror(status) + ")");
  }

  std::filesystem::path path_;
  int id_ = -1;
};

// True when [west, west + width) overlaps the region's longitudes, all in
// degrees, modulo 360.
bool LongitudesMeet(double west, double width, const GeoRegion& region) {
  // A region from 170 to -170 gives -340 + 360 = 20 degrees.
  double span = region.east_deg - region.west_deg;
  if (span < 0) span += 360;
  if (span >= 360 || region.east_deg - region.west_deg == 360) return true;
  // Degrees from the region's west edge eastwards to the bin's, folded into 0 to 360; the inner
  // fmod may be negative, hence the added turn. With the region 170 to -170, a bin at 160 starts
  // at 350: 20 degrees wide it reaches 370 and overlaps, 10 degrees wide it ends at 360 and merely
  // touches.
  const double start = std::fmod(std::fmod(west - region.west_deg, 360.0) + 360.0, 360.0);
  // The bin starts inside the region, or the region starts inside the bin.
  return start < span || start + width > 360;
}

bool Wanted(LineSet set, int level) {
  return set == LineSet::kShorelines ? level >= 1 && level != kGroundingLineLevel
                                     : level == kNationalBorderLevel;
}

}  // namespace

char ResolutionLetter(ShorelineResolution resolution) noexcept {
  return "clihf"[static_cast<int>(resolution)];
}

// The values must fall from left to right, because PreferredResolution takes the first one that is
// fine enough.
double ResolutionDetailKm(ShorelineResolution resolution) noexcept {
  constexpr std::array<double, 5> kDetail{25, 5, 1, 0.2, 0.04};
  return kDetail[static_cast<std::size_t>(resolution)];
}

std::string ResolutionPackage(ShorelineResolution resolution) {
  switch (resolution) {
    case ShorelineResolution::kHigh:
      return "gmt-gshhg-high";
    case ShorelineResolution::kFull:
      return "gmt-gshhg-full";
    default:
      return "gmt-gshhg-low";
  }
}

std::filesystem::path LineSetFile(const std::filesystem::path& folder, LineSet set,
                                  ShorelineResolution resolution) {
  const std::string stem = set == LineSet::kShorelines ? "binned_GSHHS_" : "binned_border_";
  return folder / (stem + ResolutionLetter(resolution) + ".nc");
}

// At 2 km a pixel, 25 and 5 are too coarse and 1 fits, so the intermediate data is chosen. Below
// 0.04 km nothing fits and the full data is used.
ShorelineResolution PreferredResolution(double km_per_pixel) noexcept {
  for (const ShorelineResolution resolution : kResolutions) {
    if (ResolutionDetailKm(resolution) <= km_per_pixel) return resolution;
  }
  return ShorelineResolution::kFull;
}

std::optional<ShorelineResolution> ChooseResolution(const std::filesystem::path& folder,
                                                    LineSet set, double km_per_pixel) {
  const auto preferred = static_cast<int>(PreferredResolution(km_per_pixel));
  // Passing an error_code makes a folder that is missing or cannot be looked into count as not
  // installed, where the other overload would throw.
  const auto installed = [&](int index) {
    std::error_code error;
    return std::filesystem::is_regular_file(
        LineSetFile(folder, set, kResolutions[static_cast<std::size_t>(index)]), error);
  };
  // Any finer file wins over a coarser one, however far off: if intermediate is preferred and just
  // low and full are installed, full is taken.
  for (int index = preferred; index < static_cast<int>(kResolutions.size()); ++index) {
    if (installed(index)) return kResolutions[static_cast<std::size_t>(index)];
  }
  for (int index = preferred - 1; index >= 0; --index) {
    if (installed(index)) return kResolutions[static_cast<std::size_t>(index)];
  }
  return std::nullopt;
}

std::vector<GeoLine> ReadLineSet(const std::filesystem::path& file, LineSet set,
                                 const GeoRegion& region) {
  const NetcdfFile data(file);
  const int bin_minutes = data.Scalar("Bin_size_in_minutes");
  const int columns = data.Scalar("N_bins_in_360_longitude_range");
  const int rows = data.Scalar("N_bins_in_180_degree_latitude_range");
  // The bins must tile the globe exactly: bins of 1200 minutes (20 degrees) need 18 columns and 9
  // rows. The products are taken in 64 bits so that odd values in a damaged file cannot overflow
  // an int.
  if (bin_minutes <= 0 || columns <= 0 || rows <= 0 ||
      static_cast<std::int64_t>(columns) * bin_minutes != 360 * 60 ||
      static_cast<std::int64_t>(rows) * bin_minutes != 180 * 60) {
    data.Fail("does not cut the globe into bins as such a file does");
  }
  const double bin_deg = bin_minutes / 60.0;
  // Steps run from 0 to 65535, so the largest one lands on the bin's far edge, where the next bin
  // begins, and pieces of a line can meet there.
  const double step_deg = bin_deg / 65535.0;

  const int first_segment = data.Variable("Id_of_first_segment_in_a_bin");
  const int segment_count = data.Variable("N_segments_in_a_bin");
  const int first_point = data.Variable("Id_of_first_point_in_a_segment");
  const int longitudes = data.Variable("Relative_longitude_from_SW_corner_of_bin");
  const int latitudes = data.Variable("Relative_latitude_from_SW_corner_of_bin");
  const bool shorelines = set == LineSet::kShorelines;
  // Shorelines pack each segment's points, level and bin sides into one
  // number; borders keep points and level apart.
  const int segment_info = data.Variable(
      shorelines ? "Embedded_npts_levels_exit_entry_for_a_segment" : "N_points_for_a_segment");
  // The -1 is never used as an id, since shorelines take their level from the packed number.
  const int segment_level = shorelines ? -1 : data.Variable("Hierarchial_level_of_a_segment");
  const std::size_t bins = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  // Makes sure that indexing `firsts` and `counts` by bin stays within them.
  if (data.Length(first_segment) != bins || data.Length(segment_count) != bins) {
    data.Fail("does not hold one entry per bin");
  }
  const std::vector<int> firsts = data.Read<int>(first_segment, 0, bins);
  const std::vector<short> counts = data.Read<short>(segment_count, 0, bins);

  std::vector<GeoLine> lines;
  for (int row = 0; row < rows; ++row) {
    // Rows run from north to south: with 20-degree bins row 0 covers 70 to 90.
    const double south = 90.0 - (row + 1) * bin_deg;
    if (south >= region.north_deg || south + bin_deg <= region.south_deg) continue;
    for (int column = 0; column < columns; ++column) {
      const double west = column * bin_deg;
      if (!LongitudesMeet(west, bin_deg, region)) continue;
      const std::size_t bin = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                              static_cast<std::size_t>(column);
      const int segments = counts[bin];
      if (segments <= 0) continue;
      // Checked before the cast, which would turn a negative index into a huge one.
      if (firsts[bin] < 0) data.Fail("points past the end of its own arrays");
      const auto first = static_cast<std::size_t>(firsts[bin]);
      const auto count = static_cast<std::size_t>(segments);
      const std::vector<int> info = data.Read<int>(segment_info, first, count);
      const std::vector<int> starts = data.Read<int>(first_point, first, count);
      std::vector<short> levels;
      if (!shorelines) levels = data.Read<short>(segment_level, first, count);
      // A bin's segments' points lie together: read them at once.
      std::size_t low = SIZE_MAX;
      std::size_t high = 0;
      // Finds the range of points that covers all segments of the bin: segments of 20 points from
      // 100 and 5 points from 120 give 100 to 125. There is at least one segment, so `low` always
      // gets a real value.
      for (std::size_t s = 0; s < count; ++s) {
        const int points = shorelines ? info[s] >> 9 : info[s];
        if (starts[s] < 0 || points < 0) data.Fail("points past the end of its own arrays");
        low = std::min(low, static_cast<std::size_t>(starts[s]));
        high =
            std::max(high, static_cast<std::size_t>(starts[s]) + static_cast<std::size_t>(points));
      }
      const std::vector<short> dx = data.Read<short>(longitudes, low, high - low);
      const std::vector<short> dy = data.Read<short>(latitudes, low, high - low);
      for (std::size_t s = 0; s < count; ++s) {
        const int points = shorelines ? info[s] >> 9 : info[s];
        // The point count sits above bit 8 and the level in bits 6 to 8: 2624 is 5 * 512 + 64,
        // which gives 5 points at level 1.
        const int level = shorelines ? (info[s] >> 6) & 7 : levels[s];
        if (!Wanted(set, level) || points < 2) continue;
        // The arrays read above begin at `low`, so file positions are shifted by it.
        const std::size_t start = static_cast<std::size_t>(starts[s]) - low;
        const auto n = static_cast<std::size_t>(points);
        GeoLine line;
        line.points.reserve(n);
        for (std::size_t p = start; p < start + n; ++p) {
          // The steps are unsigned but come as signed shorts. Without the cast, one past the
          // middle of the bin would count as negative and put the point west of the bin: -1 stands
          // for 65535, the eastern edge.
          double lon = west + static_cast<std::uint16_t>(dx[p]) * step_deg;
          // Bins count longitude from 0 to 360, while the lines use -180 to 180: 210 becomes -150.
          if (lon > 180) lon -= 360;
          line.points.push_back({lon, south + static_cast<std::uint16_t>(dy[p]) * step_deg});
        }
        // A segment is kept whole even where it runs outside the region; the choice is made by
        // bin, not by point.
        lines.push_back(std::move(line));
      }
    }
  }
  return lines;
}

}  // namespace swathmend
