// The scanner geometries and the table of named ones. The front ends take
// names, help texts and result labels from this one table; adding a
// geometry means adding an enumerator and its row.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

namespace swathmend {

struct ScanAggregation;

// One scanner geometry. The corrected row width follows from these alone.
struct SwathGeometry {
  double altitude_km = 0;         // satellite altitude H
  double max_scan_angle_rad = 0;  // scan angle of the outermost pixel
  double sample_spacing_km = 0;   // ground distance between output pixels
  // For a scanner that aggregates samples on board (ScanAggregation), its
  // zones: column and scan angle are then piecewise linear. Null: linear.
  const ScanAggregation* aggregation = nullptr;
  friend bool operator==(const SwathGeometry&, const SwathGeometry&) = default;
};

// Degrees to radians as deg * (pi / 180) in double precision, for the table
// and for angles a user gives alike: for 55.4 and 55.0 degrees this is
// exactly the angles the built-in geometries have always had, where
// (deg * pi) / 180 would be one unit in the last place off for 55.4.
constexpr double RadiansFromDegrees(double degrees) noexcept {
  return degrees * (std::numbers::pi / 180.0);
}

// The named geometries, in the order of kNamedGeometries. The enumerator
// values 0, 1, 2 are the built-in sets of the choice by width.
enum class SwathMode : std::uint8_t {
  kHrpt = 0,
  k705Km500M = 1,
  k705Km250M = 2,
  kNoaa15,
  kNoaa18,
  kNoaa19,
  kMetopB,
  kMetopC,
  kAvhrrGac,
  kMeteorM23,
  kMeteorM23Lrpt,
  kMeteorM24,
  kMeteorM24Lrpt,
  kFy3B,
  kFy3C,
  kFy3D,
  kFy3D250M,
  kFy3E,
  kFy3E250M,
  kFy3F,
  kFy3F250M,
  kFy3H,
  kFy3H250M,
  kModis1Km,
  kMetimage,
  kViirsM,
  kViirsI,
};

// Whether the image widths a row is made for (its sample counts) choose it
// when no geometry is given.
enum class WidthSelection : std::uint8_t { kByName, kByWidth };

// Which way a satellite's scan line lies. Without yaw steering the scan
// runs across the orbital (inertial) velocity; a yaw-steered satellite
// turns about its down axis so that the scan runs across the ground track,
// the velocity relative to the turning Earth (up to about 4 degrees of yaw
// at the equator, none at the poles).
enum class TrackFrame : std::uint8_t { kOrbitalVelocity, kGroundTrack };

// The satellite and scan a row is for, for features that follow its orbit.
// Zero (or no name) where a row serves several satellites or a value is not
// published.
struct SatelliteFacts {
  std::int32_t norad_number = 0;  // NORAD catalogue number
  double lines_per_second = 0;    // scan lines a second, on average
  // Lines one scan (one turn of the mirror) gives at once: 1 for a
  // scanner with one detector a channel, 10 for MERSI's ten 1-km detectors.
  // The lines of a scan share its time and each sample's mirror angle;
  // they lie side by side along the track.
  std::int32_t lines_per_scan = 0;
  // Time from one sample of a line to the next (for an aggregating
  // scanner, from one unaggregated sample to the next).
  double sample_duration_s = 0;
  // The satellite's names as a file or text names them, the parts joined
  // in lower case without separators ("noaa19", "meteormn23", "m23");
  // only on the row a satellite's name selects (SatelliteFromText).
  std::array<std::string_view, 3> names{};
  TrackFrame frame = TrackFrame::kOrbitalVelocity;
  // A measured roll of the instrument, added to every scan angle unless an
  // attitude is given; 0 where none was measured.
  double roll_deg = 0;
};

// The time between neighbouring samples of a scanner whose mirror turns
// once every `turn_s` seconds, its samples `sample_step_deg` apart.
constexpr double SampleDurationOfTurn(double turn_s, double sample_step_deg) noexcept {
  return turn_s * sample_step_deg / 360.0;
}

// A zone of columns of an aggregating scanner, each column the mean of
// `factor` neighbouring unaggregated samples.
struct AggregationZone {
  std::int32_t columns;
  std::int32_t factor;
};

// A scanner that aggregates its samples on board in zones, symmetric about
// nadir: unaggregated samples `unaggregated_step_deg` apart, column k of a
// zone at the mean angle of its own.
struct ScanAggregation {
  std::array<AggregationZone, 5> zones;
  std::int32_t columns;       // aggregated samples a line
  std::int32_t unaggregated;  // unaggregated samples a line
  double unaggregated_step_deg;

  // The unaggregated position (0: the first unaggregated sample's centre)
  // of the centre of column k, 0 <= k < columns.
  [[nodiscard]] constexpr double CentreOf(std::int32_t k) const noexcept {
    std::int32_t first_column = 0;
    std::int32_t first_sample = 0;
    for (const AggregationZone& zone : zones) {
      if (k < first_column + zone.columns) {
        return first_sample + static_cast<double>(k - first_column) * zone.factor +
               0.5 * (zone.factor - 1);
      }
      first_column += zone.columns;
      first_sample += zone.columns * zone.factor;
    }
    return first_sample - 1.0;
  }

  // The unaggregated position of a (fractional) column: straight between
  // neighbouring columns' centres, and beyond the ends as between the
  // outermost two.
  [[nodiscard]] constexpr double UnaggregatedPosition(double column) const noexcept {
    const double below = column < 0 ? 0.0 : column;
    std::int32_t k = static_cast<std::int32_t>(below);
    if (k > columns - 2) k = columns - 2;
    const double left = CentreOf(k);
    return left + (column - k) * (CentreOf(k + 1) - left);
  }

  // And back: the column at an unaggregated position.
  [[nodiscard]] double ColumnOf(double unaggregated_position) const noexcept;

  // The scan angle of a column, in degrees: the first column looks
  // furthest to one side (positive), nadir lies between the middle two.
  [[nodiscard]] constexpr double AngleOfColumn(double column) const noexcept {
    return (0.5 * (unaggregated - 1) - UnaggregatedPosition(column)) * unaggregated_step_deg;
  }
};

// VIIRS (S-NPP, NOAA-20, NOAA-21): the M-band's 3200 columns from 6304
// unaggregated samples, three to one about nadir, two to one beside, one to
// one at the edges (NASA OBPG ocssw viirs_pxcvt.c); the outermost
// unaggregated samples at 56.06 degrees (JPSS-1 VIIRS, Remote Sens. 2016,
// 8(2), 141). The I-band samples twice as finely in the same zones.
inline constexpr ScanAggregation kViirsMBand{
    {{{640, 1}, {368, 2}, {1184, 3}, {368, 2}, {640, 1}}}, 3200, 6304, 56.06 / 3151.5};
inline constexpr ScanAggregation kViirsIBand{
    {{{1280, 1}, {736, 2}, {2368, 3}, {736, 2}, {1280, 1}}}, 6400, 12608, 56.06 / 6303.5};

struct NamedGeometry {
  SwathMode mode;
  std::string_view name;  // on the command line (-g NAME) and in result lines
  // kByWidth: an image as wide as one of sample_counts gets this geometry
  // by itself (for the built-in sets, sample_counts[0] only; every other
  // width gets kDefaultSwathMode).
  WidthSelection selection;
  // The map's parameter: the scan angle at (W/2 - 1) samples from the row's
  // centre (W/2 - 0.5), which BuildPositionMap gives the maximum angle. For
  // an instrument with a known angle step this is (W/2 - 1) steps for
  // W = sample_counts[0], half a step inside the outermost sample's centre.
  double max_scan_angle_deg;
  SwathGeometry geometry;
  std::string_view description;  // one line for help texts
  // The image widths (samples per scan line) the geometry is made for; 0
  // for none.
  std::array<std::int32_t, 2> sample_counts;
  // The scan angle between neighbouring samples; 0 for the built-in sets,
  // whose angle is a parameter of their own. For an aggregating scanner,
  // between unaggregated samples.
  double sample_step_deg;
  SatelliteFacts satellite;
  std::string_view source;  // where the values come from, in one line
  std::string_view group;   // heading of the rows from here on in listings
};

// A built-in set, its map parameter as written in degrees.
constexpr NamedGeometry BuiltInSet(SwathMode mode, std::string_view name, WidthSelection selection,
                                   std::int32_t width, double altitude_km,
                                   double max_scan_angle_deg, double sample_spacing_km,
                                   std::string_view description, std::string_view source,
                                   std::string_view group = {}) noexcept {
  return {mode,
          name,
          selection,
          max_scan_angle_deg,
          {altitude_km, RadiansFromDegrees(max_scan_angle_deg), sample_spacing_km},
          description,
          {width, 0},
          0,
          {},
          source,
          group};
}

// Rounded to 1e-7 degrees (a ten-millionth of a sample at most) so that
// listings show a map parameter in few digits and the listed number reads
// back to this very value.
constexpr double RoundedMapAngle(double angle) noexcept {
  return static_cast<double>(static_cast<std::int64_t>(angle * 1e7 + 0.5)) / 1e7;
}

// The angle of (samples/2 - 1) steps: the map parameter that puts every
// sample of a row `samples` wide at its own angle.
constexpr double MapAngleDegrees(double sample_step_deg, std::int32_t samples) noexcept {
  return RoundedMapAngle(sample_step_deg * static_cast<double>((samples + 1) / 2 - 1));
}

// The map parameter of an aggregating scanner: the angle (columns/2 - 1)
// columns from the centre.
constexpr double MapAngleDegrees(const ScanAggregation& aggregation) noexcept {
  return RoundedMapAngle(-aggregation.AngleOfColumn(aggregation.columns - 1.5));
}

// The angle step of a scanner whose outermost of `samples` sample centres
// lies `outermost_deg` from nadir, where a source gives only that angle.
constexpr double StepFromOutermost(double outermost_deg, std::int32_t samples) noexcept {
  return outermost_deg / (static_cast<double>(samples) / 2 - 0.5);
}

// The angle step of a scanner whose `samples` samples share a scan of
// `scan_deg` degrees, each its own equal part of it.
constexpr double StepOfScan(double scan_deg, std::int32_t samples) noexcept {
  return scan_deg / static_cast<double>(samples);
}

// An instrument's row from its angle step and sample counts.
constexpr NamedGeometry Instrument(SwathMode mode, std::string_view name, WidthSelection selection,
                                   std::array<std::int32_t, 2> sample_counts,
                                   double sample_step_deg, double altitude_km,
                                   double sample_spacing_km, std::string_view description,
                                   SatelliteFacts satellite, std::string_view source,
                                   std::string_view group = {}) noexcept {
  const double angle = MapAngleDegrees(sample_step_deg, sample_counts[0]);
  return {mode,
          name,
          selection,
          angle,
          {altitude_km, RadiansFromDegrees(angle), sample_spacing_km},
          description,
          sample_counts,
          sample_step_deg,
          satellite,
          source,
          group};
}

// An aggregating scanner's row: its columns are its one sample count.
constexpr NamedGeometry Aggregating(SwathMode mode, std::string_view name,
                                    const ScanAggregation& aggregation, double altitude_km,
                                    double sample_spacing_km, std::string_view description,
                                    SatelliteFacts satellite, std::string_view source,
                                    std::string_view group = {}) noexcept {
  const double angle = MapAngleDegrees(aggregation);
  return {mode,
          name,
          WidthSelection::kByWidth,
          angle,
          {altitude_km, RadiansFromDegrees(angle), sample_spacing_km, &aggregation},
          description,
          {aggregation.columns, 0},
          aggregation.unaggregated_step_deg,
          satellite,
          source,
          group};
}

// AVHRR/3: 0.0541 deg between samples (NOAA KLM User's Guide, Table J-1),
// 2048 samples, six lines a second (section 4.1), one sample every 25
// microseconds (the mirror turns six times a second).
inline constexpr double kAvhrrStepDeg = 0.0541;
inline constexpr double kAvhrrLinesPerSecond = 6;
inline constexpr double kAvhrrSampleDurationS = 25e-6;
// VIRR: 2048 samples over 110.4 deg.
inline constexpr double kVirrStepDeg = StepOfScan(110.4, 2048);
// MSU-MR: 1572 samples over 110.4 deg in HRPT, 1568 over 110.1 deg in LRPT.
inline constexpr double kMsuMrHrptStepDeg = StepOfScan(110.4, 1572);
inline constexpr double kMsuMrLrptStepDeg = StepOfScan(110.1, 1568);
// MERSI's 250 m steps: MERSI-2 8192 samples over 110.12 deg, MERSI-3 over
// 110.07 deg, MERSI-LL 6144 over 104.5 deg; a 1-km sample is the mean of
// four, so its step is four of theirs.
inline constexpr double kMersi2StepDeg = StepOfScan(110.12, 8192);
inline constexpr double kMersi3StepDeg = StepOfScan(110.07, 8192);
inline constexpr double kMersiLlStepDeg = StepOfScan(104.5, 6144);
// MERSI's scan: one turn of the mirror every 1.5 s gives ten 1-km lines
// (forty 250-m lines).
inline constexpr double kMersiScanS = 1.5;
// MODIS: one scan of ten 1-km lines every 1.4771 s.
inline constexpr double kModisScanS = 1.4771;
// METimage: 3144 samples over 108 deg of Earth view, 24 lines each turn of
// 1.729 s.
inline constexpr double kMetimageStepDeg = StepOfScan(108.0, 3144);
inline constexpr double kMetimageScanS = 1.729;
// VIIRS: one scan every 1.78 s gives 16 M-band or 32 I-band lines.
inline constexpr double kViirsScanS = 1.78;
// The measured rolls of Metop-B and Metop-C's AVHRR: one and two samples.
inline constexpr double kMetopBRollDeg = 1 * kAvhrrStepDeg;
inline constexpr double kMetopCRollDeg = 2 * kAvhrrStepDeg;

// The rows' satellites.
constexpr SatelliteFacts Avhrr(std::int32_t norad_number, std::string_view name,
                               TrackFrame frame = TrackFrame::kOrbitalVelocity,
                               double roll_deg = 0) noexcept {
  return {norad_number, kAvhrrLinesPerSecond, 1, kAvhrrSampleDurationS, {name}, frame, roll_deg};
}
constexpr SatelliteFacts Virr(std::int32_t norad_number,
                              std::array<std::string_view, 3> names) noexcept {
  return {norad_number, kAvhrrLinesPerSecond, 1, SampleDurationOfTurn(1.0 / 6, kVirrStepDeg),
          names};
}
constexpr SatelliteFacts MsuMr(std::int32_t norad_number, double sample_step_deg,
                               std::array<std::string_view, 3> names = {}) noexcept {
  return {norad_number, 6, 1, SampleDurationOfTurn(1.0 / 6, sample_step_deg), names};
}
constexpr SatelliteFacts Mersi(std::int32_t norad_number, std::int32_t lines_per_scan,
                               double sample_step_deg,
                               std::array<std::string_view, 3> names = {}) noexcept {
  return {norad_number, lines_per_scan / kMersiScanS, lines_per_scan,
          SampleDurationOfTurn(kMersiScanS, sample_step_deg), names};
}
constexpr SatelliteFacts Viirs(std::int32_t lines_per_scan, const ScanAggregation& aggregation,
                               std::array<std::string_view, 3> names = {}) noexcept {
  return {0, lines_per_scan / kViirsScanS, lines_per_scan,
          SampleDurationOfTurn(kViirsScanS, aggregation.unaggregated_step_deg), names};
}

// The sensor rows. Sources, in short in each row:
//  - AVHRR/3 (NOAA-15/18/19, Metop-B/C): NOAA KLM User's Guide, appendix J
//    (Table J-1: 2048 Earth-view samples 0.0541 deg apart, 55.37 deg from
//    nadir to the centre of the outermost one) and section 8.3.1.3.1 (LAC and
//    HRPT lines of 2048 samples, six a second). pyorbital's avhrr() places
//    sample k at (k / 1023.5 - 1) * 55.37 deg, the same angles.
//  - AVHRR GAC: KLM guide section 4.1 (409 samples a line, each from every
//    fifth LAC sample; one line in three, two lines a second; about 4 km);
//    pyorbital's avhrr_gac() with pygac's sample positions 3.5 + 5k: 5 x
//    0.0541 deg between samples, nadir on the middle sample, so 5 x 25
//    microseconds apart in time. 833 km is the guide's nominal altitude.
//  - Metop flies yaw-steered (EUMETSAT's EPS programme; pygac measured up
//    to 100 km along track at the swath's edge where it is ignored): its
//    rows scan across the ground track. Metop-B's and Metop-C's AVHRR
//    rolls of +1 and +2 samples were measured by receiving stations against
//    EUMETSAT's L1B navigation (2026).
//  - Altitudes: the mean altitude, the mean semi-major axis (from recent
//    two-line elements, SGP4 mean motion, WGS-72) less the Earth radius of
//    the map, 6378.135 km. Agency heights (854 and 870 km for NOAA-18/19,
//    827 km for Metop-B, 832 km for Meteor-M) are nominal or apogee figures
//    of other satellites or orbits; the satellites fly 10 to 25 km lower.
//    For Metop-B/C this agrees with EUMETSAT's EPS Product Guide, appendix B
//    (mean a = 7195.605 km, 817.47 km above that radius). Every altitude is
//    good to about 10 km; a pass's own altitude can replace it.
//  - MSU-MR (Meteor-M N2-3/N2-4): the receiving stations' instrument
//    definitions tuned against coastlines (1572 samples over 110.4 deg in
//    HRPT, 1568 over 110.1 deg in LRPT: outermost centres at 55.17 and 55.01
//    deg), within Roscosmos's swath of 2850 to 2900 km. Six lines a second,
//    as the LRPT frames carry them; one turn of the mirror a line.
//  - VIRR (FY-3B/C): the receiving stations' VIRR definition (2048 samples
//    over 110.4 deg), WMO OSCAR (six lines a second). One line a scan:
//    satpy's VIRR reader, unlike its MERSI readers, groups no rows into
//    scans.
//  - MERSI-2 (FY-3D), MERSI-3 (FY-3F, FY-3H), MERSI-LL (FY-3E): the
//    receiving stations' definitions (8192 samples at 250 m over 110.12 deg
//    for MERSI-2 and 110.07 deg for MERSI-3; MERSI-LL 6144 at 250 m and 1536
//    at 1 km over 104.5 deg, provisional: the same stations' correction
//    settings give a 2100 km swath, which disagrees); WMO OSCAR MERSI-2 (ten
//    1-km lines every 1.5 s: 6.67 lines a second, 26.7 at 250 m); satpy's
//    mersi2_l1b and mersi_ll_l1b readers (10 rows a scan at 1 km, 40 at
//    250 m). One turn of the mirror a scan; MERSI-3 and MERSI-LL taken to
//    turn as MERSI-2 does. 836 km is CMA's nominal altitude; FY-3H's
//    injection orbit was 798 by 814 km.
//  - MODIS 1 km: NASA Earthdata MYD021KM (a 55 deg scan from 705 km, 2330 km
//    swath, 1354 samples a line, ten lines per 1.477 s scan); 2 * s(55 deg)
//    at 705 km is 2330 km. Terra is 25994, Aqua 27424.
//  - METimage (Metop-SG A): pyorbital's METimage definition after EUMETSAT's
//    VII L1B format (3144 samples over 108 deg of Earth view, 3192 in the
//    raw direct broadcast at the same step; 24 lines a turn of 1.729 s); DLR
//    (830 km, 500 m). Yaw-steered as Metop.
//  - VIIRS (kViirsMBand, kViirsIBand): 16 M-band or 32 I-band lines a scan
//    of 1.78 s (pyorbital's viirs()); the mirror's unaggregated samples
//    follow each other evenly in time. Mean altitude of S-NPP and NOAA-20
//    (824 km, pyorbital).
//  - Catalogue numbers: the NORAD numbers of the satellites' two-line
//    elements (CelesTrak).
// Terra, Aqua and the NOAA satellites have left their mission orbits or are
// retired; the rows serve their archived data.
inline constexpr std::array<NamedGeometry, 27> kNamedGeometries{{
    BuiltInSet(SwathMode::kHrpt, "hrpt", WidthSelection::kByName, 2048, 848.0, 55.4, 1.1,
               "HRPT passes", "the built-in HRPT set",
               "built-in sets (the window's choice by width)"),
    BuiltInSet(SwathMode::k705Km500M, "705km-500m", WidthSelection::kByWidth, 2708, 705.0, 55.0,
               0.5, "the 705 km set, half-kilometre grid", "the built-in 705 km set"),
    BuiltInSet(SwathMode::k705Km250M, "705km-250m", WidthSelection::kByWidth, 5416, 705.0, 55.0,
               0.25, "the 705 km set, quarter-kilometre grid", "the built-in 705 km set"),
    Instrument(SwathMode::kNoaa15, "noaa15", WidthSelection::kByName, {2048, 0}, kAvhrrStepDeg,
               799.0, 1.1, "NOAA-15 AVHRR/3", Avhrr(25338, "noaa15"),
               "NOAA KLM User's Guide app. J; mean altitude from 2024-26 elements", "AVHRR/3"),
    Instrument(SwathMode::kNoaa18, "noaa18", WidthSelection::kByName, {2048, 0}, kAvhrrStepDeg,
               844.0, 1.1, "NOAA-18 AVHRR/3", Avhrr(28654, "noaa18"),
               "NOAA KLM User's Guide app. J; mean altitude from 2026 elements"),
    Instrument(SwathMode::kNoaa19, "noaa19", WidthSelection::kByName, {2048, 0}, kAvhrrStepDeg,
               845.0, 1.1, "NOAA-19 AVHRR/3", Avhrr(33591, "noaa19"),
               "NOAA KLM User's Guide app. J; mean altitude from 2026 elements"),
    Instrument(SwathMode::kMetopB, "metop-b", WidthSelection::kByName, {2048, 0}, kAvhrrStepDeg,
               817.0, 1.1, "Metop-B AVHRR/3 (55.2 deg is also in use for Metop)",
               Avhrr(38771, "metopb", TrackFrame::kGroundTrack, kMetopBRollDeg),
               "NOAA KLM User's Guide app. J; EUMETSAT EPS Product Guide app. B; roll measured "
               "against EUMETSAT L1B (2026)"),
    Instrument(SwathMode::kMetopC, "metop-c", WidthSelection::kByName, {2048, 0}, kAvhrrStepDeg,
               817.0, 1.1, "Metop-C AVHRR/3 (55.2 deg is also in use for Metop)",
               Avhrr(43689, "metopc", TrackFrame::kGroundTrack, kMetopCRollDeg),
               "NOAA KLM User's Guide app. J; EUMETSAT EPS Product Guide app. B; roll measured "
               "against EUMETSAT L1B (2026)"),
    Instrument(SwathMode::kAvhrrGac, "avhrr-gac", WidthSelection::kByWidth, {409, 0},
               5 * kAvhrrStepDeg, 833.0, 4.0, "AVHRR Global Area Coverage (any NOAA or Metop)",
               {0, 2, 1, 5 * kAvhrrSampleDurationS},
               "NOAA KLM User's Guide sec. 4.1 and app. J; pyorbital avhrr_gac"),
    Instrument(SwathMode::kMeteorM23, "meteor-m2-3", WidthSelection::kByName, {1572, 0},
               kMsuMrHrptStepDeg, 809.0, 1.0, "Meteor-M N2-3 MSU-MR, HRPT",
               MsuMr(57166, kMsuMrHrptStepDeg, {"meteorm23", "meteormn23", "m23"}),
               "receiving stations' MSU-MR definitions; mean altitude from 2026 elements",
               "MSU-MR"),
    Instrument(SwathMode::kMeteorM23Lrpt, "meteor-m2-3-lrpt", WidthSelection::kByName, {1568, 0},
               kMsuMrLrptStepDeg, 809.0, 1.0, "Meteor-M N2-3 MSU-MR, LRPT",
               MsuMr(57166, kMsuMrLrptStepDeg),
               "receiving stations' MSU-MR definitions; mean altitude from 2026 elements"),
    Instrument(SwathMode::kMeteorM24, "meteor-m2-4", WidthSelection::kByWidth, {1572, 0},
               kMsuMrHrptStepDeg, 814.0, 1.0, "Meteor-M N2-4 MSU-MR, HRPT (chosen for 1572 pixels)",
               MsuMr(59051, kMsuMrHrptStepDeg, {"meteorm24", "meteormn24", "m24"}),
               "receiving stations' MSU-MR definitions; mean altitude from 2026 elements"),
    Instrument(SwathMode::kMeteorM24Lrpt, "meteor-m2-4-lrpt", WidthSelection::kByWidth, {1568, 0},
               kMsuMrLrptStepDeg, 814.0, 1.0, "Meteor-M N2-4 MSU-MR, LRPT (chosen for 1568 pixels)",
               MsuMr(59051, kMsuMrLrptStepDeg),
               "receiving stations' MSU-MR definitions; mean altitude from 2026 elements"),
    Instrument(SwathMode::kFy3B, "fy3b", WidthSelection::kByName, {2048, 0}, kVirrStepDeg, 836.0,
               1.1, "FY-3B VIRR", Virr(37214, {"fy3b", "fengyun3b"}),
               "receiving stations' VIRR definition; WMO OSCAR; CMA nominal altitude", "VIRR"),
    Instrument(SwathMode::kFy3C, "fy3c", WidthSelection::kByName, {2048, 0}, kVirrStepDeg, 836.0,
               1.1, "FY-3C VIRR", Virr(39260, {"fy3c", "fengyun3c"}),
               "receiving stations' VIRR definition; WMO OSCAR; CMA nominal altitude"),
    Instrument(SwathMode::kFy3D, "fy3d", WidthSelection::kByName, {2048, 0}, 4 * kMersi2StepDeg,
               836.0, 1.0, "FY-3D MERSI-2 1 km",
               Mersi(43010, 10, 4 * kMersi2StepDeg, {"fy3d", "fengyun3d"}),
               "receiving stations' MERSI-2 definition; WMO OSCAR; satpy mersi2_l1b; CMA nominal "
               "altitude",
               "MERSI"),
    Instrument(SwathMode::kFy3D250M, "fy3d-250m", WidthSelection::kByWidth, {8192, 0},
               kMersi2StepDeg, 836.0, 0.25, "FY-3D MERSI-2 250 m (chosen for 8192 pixels)",
               Mersi(43010, 40, kMersi2StepDeg),
               "receiving stations' MERSI-2 definition; WMO OSCAR; satpy mersi2_l1b; CMA nominal "
               "altitude"),
    Instrument(SwathMode::kFy3E, "fy3e", WidthSelection::kByWidth, {1536, 0}, 4 * kMersiLlStepDeg,
               836.0, 1.0, "FY-3E MERSI-LL 1 km (angle provisional; chosen for 1536 pixels)",
               Mersi(49008, 10, 4 * kMersiLlStepDeg, {"fy3e", "fengyun3e"}),
               "receiving stations' MERSI-LL definition; satpy mersi_ll_l1b; CMA nominal altitude"),
    Instrument(SwathMode::kFy3E250M, "fy3e-250m", WidthSelection::kByWidth, {6144, 0},
               kMersiLlStepDeg, 836.0, 0.25,
               "FY-3E MERSI-LL 250 m (angle provisional; chosen for 6144 pixels)",
               Mersi(49008, 40, kMersiLlStepDeg),
               "receiving stations' MERSI-LL definition; satpy mersi_ll_l1b; CMA nominal altitude"),
    Instrument(SwathMode::kFy3F, "fy3f", WidthSelection::kByName, {2048, 0}, 4 * kMersi3StepDeg,
               836.0, 1.0, "FY-3F MERSI-3 1 km",
               Mersi(57490, 10, 4 * kMersi3StepDeg, {"fy3f", "fengyun3f"}),
               "receiving stations' MERSI-3 definition; CMA nominal altitude"),
    Instrument(SwathMode::kFy3F250M, "fy3f-250m", WidthSelection::kByName, {8192, 0},
               kMersi3StepDeg, 836.0, 0.25, "FY-3F MERSI-3 250 m", Mersi(57490, 40, kMersi3StepDeg),
               "receiving stations' MERSI-3 definition; CMA nominal altitude"),
    Instrument(SwathMode::kFy3H, "fy3h", WidthSelection::kByName, {2048, 0}, 4 * kMersi3StepDeg,
               806.0, 1.0, "FY-3H MERSI-3 1 km",
               Mersi(0, 10, 4 * kMersi3StepDeg, {"fy3h", "fengyun3h"}),
               "receiving stations' MERSI-3 definition; injection orbit 798 x 814 km"),
    Instrument(SwathMode::kFy3H250M, "fy3h-250m", WidthSelection::kByName, {8192, 0},
               kMersi3StepDeg, 806.0, 0.25, "FY-3H MERSI-3 250 m", Mersi(0, 40, kMersi3StepDeg),
               "receiving stations' MERSI-3 definition; injection orbit 798 x 814 km"),
    Instrument(SwathMode::kModis1Km, "modis-1km", WidthSelection::kByWidth, {1354, 0},
               StepFromOutermost(55.0, 1354), 705.0, 1.0,
               "Terra/Aqua MODIS 1 km; bow-tie: scans overlap along track, corrected across track "
               "only",
               {0,
                10 / kModisScanS,
                10,
                SampleDurationOfTurn(kModisScanS, StepFromOutermost(55.0, 1354)),
                {"terra", "aqua"}},
               "NASA Earthdata MYD021KM; aqua.nasa.gov", "MODIS"),
    Instrument(
        SwathMode::kMetimage, "metimage", WidthSelection::kByWidth, {3144, 3192},
        kMetimageStepDeg, 830.0, 0.5, "Metop-SG A METimage 500 m (3144 samples in L1B, 3192 raw)",
        {0,
         24 / kMetimageScanS,
         24,
         SampleDurationOfTurn(kMetimageScanS, kMetimageStepDeg),
         {"metopsga1", "metopsga"},
         TrackFrame::kGroundTrack},
        "EUMETSAT VII L1B format as pyorbital's METimage definition cites it; DLR METimage page",
        "METimage"),
    Aggregating(SwathMode::kViirsM, "viirs-m", kViirsMBand, 824.0, 0.75,
                "S-NPP/NOAA-20/NOAA-21 VIIRS M-band, aggregated in zones (chosen for 3200 pixels)",
                Viirs(16, kViirsMBand, {"snpp", "noaa20", "noaa21"}),
                "NASA OBPG ocssw viirs_pxcvt.c; Remote Sens. 2016, 8(2), 141; pyorbital viirs",
                "VIIRS"),
    Aggregating(SwathMode::kViirsI, "viirs-i", kViirsIBand, 824.0, 0.375,
                "S-NPP/NOAA-20/NOAA-21 VIIRS I-band, aggregated in zones (chosen for 6400 pixels)",
                Viirs(32, kViirsIBand),
                "NASA OBPG ocssw viirs_pxcvt.c; Remote Sens. 2016, 8(2), 141; pyorbital viirs"),
}};

// The geometry of every width that selects no other.
inline constexpr SwathMode kDefaultSwathMode = SwathMode::kHrpt;

namespace detail {
constexpr bool RowsFollowTheEnumeration() noexcept {
  for (std::size_t i = 0; i < kNamedGeometries.size(); ++i) {
    if (static_cast<std::size_t>(kNamedGeometries[i].mode) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::RowsFollowTheEnumeration(), "kNamedGeometries is indexed by SwathMode");
// The built-in angles, 55.4 and 55.0 degrees, to the bit.
static_assert(std::bit_cast<std::uint64_t>(kNamedGeometries[0].geometry.max_scan_angle_rad) ==
              0x3FEEF0F249056CFE);
static_assert(std::bit_cast<std::uint64_t>(kNamedGeometries[1].geometry.max_scan_angle_rad) ==
              0x3FEEB7C166FDFE3A);
static_assert(kNamedGeometries[2].geometry.max_scan_angle_rad ==
              kNamedGeometries[1].geometry.max_scan_angle_rad);

// Images of these widths were corrected already, by this program (the
// output widths of the named geometries, which OwnOutputWidths lists) or by
// others: what made them, as notes name it.
struct CorrectedWidth {
  std::int32_t width;
  std::string_view made_by;
};
inline constexpr std::array<CorrectedWidth, 8> kOtherToolsCorrectedWidths{{
    {2636, "AVHRR corrected to a 2900 km swath at 1.1 km"},
    {2545, "VIRR corrected by another tool"},
    {2800, "MSU-MR corrected by another tool"},
    {8920, "MODIS 250 m corrected by another tool"},
    {11600, "MERSI 250 m corrected by another tool"},
    {8400, "MERSI-LL corrected by another tool"},
    {5340, "METimage corrected by another tool"},
    {2000, "MERSI-RM corrected by another tool"},
}};

// APT: one channel (909 samples) or a whole frame (2080); linearised on
// board, so there is nothing to correct.
inline constexpr std::array<std::int32_t, 2> kAptWidths{909, 2080};

// The row of a swath mode. Throws std::invalid_argument for a value that
// names no row.
[[nodiscard]] const NamedGeometry& NamedGeometryOf(SwathMode mode);

// The row `name` names (NamesMatch: "NOAA-19" finds noaa19), or nullptr.
[[nodiscard]] const NamedGeometry* FindNamedGeometry(std::string_view name) noexcept;

// The geometry of a swath mode (NamedGeometryOf(mode).geometry).
[[nodiscard]] const SwathGeometry& BuiltInGeometry(SwathMode mode);

// The geometry of `row` for an image `width` pixels wide: for an instrument
// with an angle step and two sample counts (MSU-MR: 1572 in HRPT, 1568 in
// LRPT), the map parameter of the second count for that width, so that each
// sample keeps its angle; the row's geometry otherwise.
[[nodiscard]] SwathGeometry GeometryForWidth(const NamedGeometry& row, std::int32_t width);

// The swath mode chosen for an image `width` pixels wide: the row that
// selects it by width (WidthSelection::kByWidth), otherwise
// kDefaultSwathMode.
[[nodiscard]] SwathMode SelectSwathMode(std::int32_t width) noexcept;

// Whether some row selects `width` by itself (the built-in HRPT set's 2048
// included).
[[nodiscard]] bool IsScannerWidth(std::int32_t width) noexcept;

// The widths of this program's outputs with each named geometry, in the
// order of kNamedGeometries.
[[nodiscard]] std::vector<std::int32_t> OwnOutputWidths();

// The names of the geometries made for images `width` pixels wide (by their
// sample counts) when the one SelectSwathMode chooses is not: such a width
// is most likely another sensor's. Empty otherwise.
[[nodiscard]] std::vector<std::string_view> OtherGeometriesForWidth(std::int32_t width);

}  // namespace swathmend
