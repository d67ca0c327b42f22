#include "temporal/holidays.hpp"

#include <unicode/ucal.h>
#include <unicode/uvernum.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <numbers>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/shared_library.hpp"
#include "temporal/calendar.hpp"
#include "temporal/calendar_compute.hpp"

namespace quorvane::temporal {

namespace {

// ---- Solar longitude ----------------------------------------------------------------------------------

// Periodic terms of the Earth's heliocentric longitude (VSOP87, truncated): amplitude in 1e-8 radians,
// phase in radians, frequency in radians per millennium.
struct Term {
  double a, b, c;
};

constexpr Term kL0[] = {
    {175347046, 0, 0},
    {3341656, 4.6692568, 6283.0758500},
    {34894, 4.62610, 12566.15170},
    {3497, 2.7441, 5753.3849},
    {3418, 2.8289, 3.5231},
    {3136, 3.6277, 77713.7715},
    {2676, 4.4181, 7860.4194},
    {2343, 6.1352, 3930.2097},
    {1324, 0.7425, 11506.7698},
    {1273, 2.0371, 529.6910},
    {1199, 1.1096, 1577.3435},
    {990, 5.233, 5884.927},
    {902, 2.045, 26.298},
    {857, 3.508, 398.149},
    {780, 1.179, 5223.694},
    {753, 2.533, 5507.553},
    {505, 4.583, 18849.228},
    {492, 4.205, 775.523},
    {357, 2.920, 0.067},
    {317, 5.849, 11790.629},
    {284, 1.899, 796.298},
    {271, 0.315, 10977.079},
    {243, 0.345, 5486.778},
    {206, 4.806, 2544.314},
    {205, 1.869, 5573.143},
    {202, 2.458, 6069.777},
    {156, 0.833, 213.299},
    {132, 3.411, 2942.463},
    {126, 1.083, 20.775},
    {115, 0.645, 0.980},
    {103, 0.636, 4694.003},
    {102, 0.976, 15720.839},
    {102, 4.267, 7.114},
    {99, 6.21, 2146.17},
    {98, 0.68, 155.42},
    {86, 5.98, 161000.69},
    {85, 1.30, 6275.96},
    {85, 3.67, 71430.70},
    {80, 1.81, 17260.15},
    {79, 3.04, 12036.46},
    {75, 1.76, 5088.63},
    {74, 3.50, 3154.69},
    {74, 4.68, 801.82},
    {70, 0.83, 9437.76},
    {62, 3.98, 8827.39},
    {61, 1.82, 7084.90},
    {57, 2.78, 6286.60},
    {56, 4.39, 14143.50},
    {56, 3.47, 6279.55},
    {52, 0.19, 12139.55},
    {52, 1.33, 1748.02},
    {51, 0.28, 5856.48},
    {49, 0.49, 1194.45},
    {41, 5.37, 8429.24},
    {41, 2.40, 19651.05},
    {39, 6.17, 10447.39},
    {37, 6.04, 10213.29},
    {37, 2.57, 1059.38},
    {36, 1.71, 2352.87},
    {36, 1.78, 6812.77},
    {33, 0.59, 17789.85},
    {30, 0.44, 83996.85},
    {30, 2.74, 1349.87},
    {25, 3.16, 4690.48},
};
constexpr Term kL1[] = {
    {628331966747.0, 0, 0},
    {206059, 2.678235, 6283.075850},
    {4303, 2.6351, 12566.1517},
    {425, 1.590, 3.523},
    {119, 5.796, 26.298},
    {109, 2.966, 1577.344},
    {93, 2.59, 18849.23},
    {72, 1.14, 529.69},
    {68, 1.87, 398.15},
    {67, 4.41, 5507.55},
    {59, 2.89, 5223.69},
    {56, 2.17, 155.42},
    {45, 0.40, 796.30},
    {36, 0.47, 775.52},
    {29, 2.65, 7.11},
    {21, 5.34, 0.98},
    {19, 1.85, 5486.78},
    {19, 4.97, 213.30},
    {17, 2.99, 6275.96},
    {16, 0.03, 2544.31},
    {16, 1.43, 2146.17},
    {15, 1.21, 10977.08},
    {12, 2.83, 1748.02},
    {12, 3.26, 5088.63},
    {12, 5.27, 1194.45},
    {12, 2.08, 4694.00},
    {11, 0.77, 553.57},
    {10, 1.30, 6286.60},
    {10, 4.24, 1349.87},
    {9, 2.70, 242.73},
    {9, 5.64, 951.72},
    {8, 5.30, 2352.87},
    {6, 2.65, 9437.76},
    {6, 4.67, 4690.48},
};
constexpr Term kL2[] = {
    {52919, 0, 0},        {8720, 1.0721, 6283.0758}, {309, 0.867, 12566.152}, {27, 0.05, 3.52},
    {16, 5.19, 26.30},    {16, 3.68, 155.42},        {10, 0.76, 18849.23},    {9, 2.06, 77713.77},
    {7, 0.83, 775.52},    {5, 4.66, 1577.34},        {4, 1.03, 7.11},         {4, 3.44, 5573.14},
    {3, 5.14, 796.30},    {3, 6.05, 5507.55},        {3, 1.19, 242.73},       {3, 6.12, 529.69},
    {3, 0.31, 398.15},    {3, 2.28, 553.57},         {2, 4.38, 5223.69},      {2, 3.75, 0.98},
};
constexpr Term kL3[] = {
    {289, 5.844, 6283.076}, {35, 0, 0}, {17, 5.49, 12566.15}, {3, 5.20, 155.42},
    {1, 4.72, 3.52},        {1, 5.30, 18849.23}, {1, 5.97, 242.73},
};
constexpr Term kL4[] = {{114, 3.142, 0}, {8, 4.13, 6283.08}, {1, 3.84, 12566.15}};
constexpr Term kL5[] = {{1, 3.14, 0}};

double series(std::span<const Term> terms, double tau) {
  double sum = 0;
  for (const Term& t : terms) sum += t.a * std::cos(t.b + t.c * tau);
  return sum;
}

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kJ2000 = 2451545.0;

// The sun's apparent geocentric longitude in degrees [0, 360) at a Julian day in Terrestrial Time.
double apparent_solar_longitude(double jde) {
  const double tau = (jde - kJ2000) / 365250.0;
  const double heliocentric =
      (series(kL0, tau) +
       tau * (series(kL1, tau) +
              tau * (series(kL2, tau) + tau * (series(kL3, tau) + tau * (series(kL4, tau) + tau * series(kL5, tau)))))) /
      1e8;
  double degrees = heliocentric / kDeg + 180.0;  // geocentric
  degrees -= 0.09033 / 3600.0;                   // to the FK5 frame
  const double t = tau * 10.0;                   // Julian centuries
  // Nutation in longitude (the four largest terms) and annual aberration.
  const double omega = (125.04452 - 1934.136261 * t) * kDeg;
  const double sun = (280.4665 + 36000.7698 * t) * kDeg;
  const double moon = (218.3165 + 481267.8813 * t) * kDeg;
  const double nutation =
      (-17.20 * std::sin(omega) - 1.32 * std::sin(2 * sun) - 0.23 * std::sin(2 * moon) + 0.21 * std::sin(2 * omega)) /
      3600.0;
  const double radius = 1.00013989 + 0.01670700 * std::cos(3.0984635 + 6283.07585 * tau) +
                        0.00013956 * std::cos(3.05525 + 12566.1517 * tau);
  degrees += nutation - 20.4898 / 3600.0 / radius;
  degrees = std::fmod(degrees, 360.0);
  return degrees < 0 ? degrees + 360.0 : degrees;
}

// Terrestrial Time minus Universal Time in seconds for a (fractional) year: polynomial fits to the
// observed values for 1900..2050, the long-term parabola elsewhere.
double delta_t(double y) {
  if (y >= 1900 && y < 1920) {
    const double t = y - 1900;
    return -2.79 + 1.494119 * t - 0.0598939 * t * t + 0.0061966 * t * t * t - 0.000197 * t * t * t * t;
  }
  if (y >= 1920 && y < 1941) {
    const double t = y - 1920;
    return 21.20 + 0.84493 * t - 0.076100 * t * t + 0.0020936 * t * t * t;
  }
  if (y >= 1941 && y < 1961) {
    const double t = y - 1950;
    return 29.07 + 0.407 * t - t * t / 233 + t * t * t / 2547;
  }
  if (y >= 1961 && y < 1986) {
    const double t = y - 1975;
    return 45.45 + 1.067 * t - t * t / 260 - t * t * t / 718;
  }
  if (y >= 1986 && y < 2005) {
    const double t = y - 2000;
    return 63.86 + 0.3345 * t - 0.060374 * t * t + 0.0017275 * t * t * t + 0.000651814 * t * t * t * t +
           0.00002373599 * t * t * t * t * t;
  }
  if (y >= 2005 && y < 2050) {
    const double t = y - 2000;
    return 62.92 + 0.32217 * t + 0.005589 * t * t;
  }
  const double u = (y - 1820) / 100;
  if (y >= 2050 && y < 2150) return -20 + 32 * u * u - 0.5628 * (2150 - y);
  return -20 + 32 * u * u;
}

constexpr double kUnixEpochJd = 2440587.5;         // 1970-01-01 00:00 UT
constexpr double kChinaStandardTime = 8.0 / 24.0;  // UTC+8, in days; the calendar's days are China's

// ---- New moons ----------------------------------------------------------------------------------------

// The true new moon of lunation `k` (0 = the one of 6 January 2000, negative before it) as a Julian day in
// Terrestrial Time: the mean new moon corrected by the periodic terms of the sun's and moon's anomalies,
// the moon's argument of latitude and node, and fourteen small planetary terms. Within about half a
// minute of the full lunar theory for several centuries around the present.
double new_moon_ephemeris(double k) {
  const double t = k / 1236.85;  // Julian centuries from J2000
  const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
  const double mean = 2451550.09766 + 29.530588861 * k + 0.00015437 * t2 - 0.000000150 * t3 + 0.00000000073 * t4;
  // The Earth's orbital eccentricity shrinks; terms in the sun's anomaly scale with it.
  const double e = 1.0 - 0.002516 * t - 0.0000074 * t2;
  const double sun_anomaly = (2.5534 + 29.10535670 * k - 0.0000014 * t2 - 0.00000011 * t3) * kDeg;
  const double moon_anomaly =
      (201.5643 + 385.81693528 * k + 0.0107582 * t2 + 0.00001238 * t3 - 0.000000058 * t4) * kDeg;
  const double latitude = (160.7108 + 390.67050284 * k - 0.0016118 * t2 - 0.00000227 * t3 + 0.000000011 * t4) * kDeg;
  const double node = (124.7746 - 1.56375588 * k + 0.0020672 * t2 + 0.00000215 * t3) * kDeg;

  // Amplitude in days, power of `e`, and the multiples of the sun's anomaly, the moon's anomaly, the
  // argument of latitude and the node in the sine's argument.
  struct Periodic {
    double amplitude;
    int e_power, sun, moon, lat, node;
  };
  static constexpr Periodic kPeriodic[] = {
      {-0.40720, 0, 0, 1, 0, 0}, {0.17241, 1, 1, 0, 0, 0},   {0.01608, 0, 0, 2, 0, 0},    {0.01039, 0, 0, 0, 2, 0},
      {0.00739, 1, -1, 1, 0, 0}, {-0.00514, 1, 1, 1, 0, 0},  {0.00208, 2, 2, 0, 0, 0},    {-0.00111, 0, 0, 1, -2, 0},
      {-0.00057, 0, 0, 1, 2, 0}, {0.00056, 1, 1, 2, 0, 0},   {-0.00042, 0, 0, 3, 0, 0},   {0.00042, 1, 1, 0, 2, 0},
      {0.00038, 1, 1, 0, -2, 0}, {-0.00024, 1, -1, 2, 0, 0}, {-0.00017, 0, 0, 0, 0, 1},   {-0.00007, 0, 2, 1, 0, 0},
      {0.00004, 0, 0, 2, -2, 0}, {0.00004, 0, 3, 0, 0, 0},   {0.00003, 0, 1, 1, -2, 0},   {0.00003, 0, 0, 2, 2, 0},
      {-0.00003, 0, 1, 1, 2, 0}, {0.00003, 0, -1, 1, 2, 0},  {-0.00002, 0, -1, 1, -2, 0}, {-0.00002, 0, 1, 3, 0, 0},
      {0.00002, 0, 0, 4, 0, 0},
  };
  double periodic = 0;
  for (const Periodic& p : kPeriodic) {
    const double argument = p.sun * sun_anomaly + p.moon * moon_anomaly + p.lat * latitude + p.node * node;
    periodic += p.amplitude * std::pow(e, p.e_power) * std::sin(argument);
  }

  // Planetary terms: amplitude in days, and the argument in degrees as its value at k = 0, its rate per
  // lunation and (for the first only) a T^2 coefficient.
  struct Planetary {
    double amplitude, phase, rate, t2 = 0;
  };
  static constexpr Planetary kPlanetary[] = {
      {0.000325, 299.77, 0.107408, -0.009173},
      {0.000165, 251.88, 0.016321},
      {0.000164, 251.83, 26.651886},
      {0.000126, 349.42, 36.412478},
      {0.000110, 84.66, 18.206239},
      {0.000062, 141.74, 53.303771},
      {0.000060, 207.14, 2.453732},
      {0.000056, 154.84, 7.306860},
      {0.000047, 34.52, 27.261239},
      {0.000042, 207.19, 0.121824},
      {0.000040, 291.34, 1.844379},
      {0.000037, 161.72, 24.198154},
      {0.000035, 239.56, 25.513099},
      {0.000023, 331.55, 3.592518},
  };
  double planetary = 0;
  for (const Planetary& p : kPlanetary) {
    planetary += p.amplitude * std::sin((p.phase + p.rate * k + p.t2 * t2) * kDeg);
  }
  return mean + periodic + planetary;
}

// ---- Chinese calendar through ICU -------------------------------------------------------------------

// ICU's calendars live in libicui18n, which is large and needed only when a lunisolar festival is asked
// for; it is opened on first use.
struct CalendarApi {
  decltype(&::ucal_open) open = nullptr;
  decltype(&::ucal_clear) clear = nullptr;
  decltype(&::ucal_set) set = nullptr;
  decltype(&::ucal_get) get = nullptr;
  decltype(&::ucal_setMillis) set_millis = nullptr;
  decltype(&::ucal_getMillis) get_millis = nullptr;
  UCalendar* chinese = nullptr;  // used only under the cache's mutex
};

CalendarApi load_calendar() {
  CalendarApi api;
  base::SharedLibrary lib("libicui18n.so." QV_ICU_SYMBOL(U_ICU_VERSION_MAJOR_NUM));
  lib.bind(api.open, QV_ICU_SYMBOL(ucal_open));
  lib.bind(api.clear, QV_ICU_SYMBOL(ucal_clear));
  lib.bind(api.set, QV_ICU_SYMBOL(ucal_set));
  lib.bind(api.get, QV_ICU_SYMBOL(ucal_get));
  lib.bind(api.set_millis, QV_ICU_SYMBOL(ucal_setMillis));
  lib.bind(api.get_millis, QV_ICU_SYMBOL(ucal_getMillis));
  if (!lib.ok()) return api;
  // The calendar's own zone only maps instants to fields; UTC keeps a day number and midnight millis
  // in step. (The new-moon and solar-term days inside the calendar are fixed to China's time.)
  static constexpr UChar kUtc[] = {u'U', u'T', u'C', 0};
  UErrorCode status = U_ZERO_ERROR;
  api.chinese = api.open(kUtc, 3, "zh@calendar=chinese", UCAL_DEFAULT, &status);
  if (U_FAILURE(status)) api.chinese = nullptr;
  return api;
}

constexpr double kMillisPerDay = 86400000.0;

// Day 1 of the lunar month that ICU starts on `icu_day`. ICU's new-moon times can be off by some minutes,
// which puts a new moon close to midnight China time on the wrong day; the month starts instead on the
// local date of the accurate new moon nearest to ICU's day. ICU's day stands when the two differ by more
// than a day (they disagree about more than the time of one new moon) and when the new moon lies within
// two minutes of midnight, where the computed time (its own error plus the uncertainty of the Earth's
// clock drift) cannot settle the day.
std::int64_t corrected_month_start(std::int64_t icu_day) {
  // The calendar counted days in Beijing's local mean time (116°25' E) until 1929, in UTC+8 since.
  constexpr std::int64_t k1929 = -14975;  // 1929-01-01
  constexpr double kBeijingMeanTime = (7 + 45 / 60.0 + 40 / 3600.0) / 24;
  const double zone = icu_day < k1929 ? kBeijingMeanTime : kChinaStandardTime;
  const double noon = kUnixEpochJd + static_cast<double>(icu_day) + 0.5 - zone;
  const double local = new_moon_moment(noon) + zone - kUnixEpochJd;  // days since 1970-01-01, local time
  const double day = std::floor(local);
  const double fraction = local - day;
  constexpr double kUndecided = 2.0 / 1440;
  if (std::fabs(day - static_cast<double>(icu_day)) > 1 || fraction < kUndecided || fraction > 1 - kUndecided) {
    return icu_day;
  }
  return static_cast<std::int64_t>(day);
}

// Day 1 of lunar month `month` (1..12, not a leap month) of the Chinese year `chinese_year` (ICU's
// extended year), and the number of days in that month.
struct LunarMonth {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

std::optional<LunarMonth> compute_lunar_month(const CalendarApi& api, std::int64_t year, int month) {
  if (api.chinese == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  api.set_millis(api.chinese, static_cast<double>(days_from_civil(year, 7, 1)) * kMillisPerDay, &status);
  const std::int32_t chinese_year = api.get(api.chinese, UCAL_EXTENDED_YEAR, &status);
  if (U_FAILURE(status)) return std::nullopt;
  auto start = [&](std::int32_t m, std::int32_t in_year) -> std::optional<std::int64_t> {
    api.clear(api.chinese);
    api.set(api.chinese, UCAL_EXTENDED_YEAR, in_year);
    api.set(api.chinese, UCAL_MONTH, m - 1);
    api.set(api.chinese, UCAL_IS_LEAP_MONTH, 0);
    api.set(api.chinese, UCAL_DATE, 1);
    const double millis = api.get_millis(api.chinese, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return corrected_month_start(static_cast<std::int64_t>(std::floor(millis / kMillisPerDay)));
  };
  const auto first = start(month, chinese_year);
  // The month after it: the next one in the year, or the first month of the next year. When a leap
  // month comes between, ICU says whether day 30 still belongs to `month`.
  const auto following = month < 12 ? start(month + 1, chinese_year) : start(1, chinese_year + 1);
  if (!first || !following || *following <= *first) return std::nullopt;
  std::int64_t length = *following - *first;
  if (length > 30) {
    api.clear(api.chinese);
    api.set(api.chinese, UCAL_EXTENDED_YEAR, chinese_year);
    api.set(api.chinese, UCAL_MONTH, month - 1);
    api.set(api.chinese, UCAL_IS_LEAP_MONTH, 0);
    api.set(api.chinese, UCAL_DATE, 30);
    api.get_millis(api.chinese, &status);
    const std::int32_t date = api.get(api.chinese, UCAL_DATE, &status);
    if (U_FAILURE(status)) return std::nullopt;
    length = date == 30 ? 30 : 29;
  }
  if (length < 29 || length > 30) return std::nullopt;
  return LunarMonth{*first, length};
}

// ---- Solar terms --------------------------------------------------------------------------------------

std::optional<std::int64_t> solar_term_uncached(std::int64_t year, double degrees) {
  auto local_day = [&](std::int64_t estimate_year) {
    const double jd = solar_longitude_moment(estimate_year, degrees) + kChinaStandardTime;
    return static_cast<std::int64_t>(std::floor(jd - kUnixEpochJd));
  };
  std::int64_t day = local_day(year);
  // Centuries away the calendar year drifts against the seasons and a term near New Year can leave its
  // year; the one a year later or earlier then falls in it.
  const std::int64_t found_year = civil_from_days(day).year;
  if (found_year != year) day = local_day(found_year < year ? year + 1 : year - 1);
  if (!day_in_range(day) || civil_from_days(day).year != year) return std::nullopt;
  return day;
}

// A solar term takes some microseconds to find; keep what was found.
std::optional<std::int64_t> solar_term(std::int64_t year, int degrees) {
  static std::mutex mutex;
  static std::unordered_map<std::int64_t, std::optional<std::int64_t>> cache;
  const std::int64_t key = year * 360 + degrees;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const auto day = solar_term_uncached(year, static_cast<double>(degrees));
  cache.emplace(key, day);
  return day;
}

}  // namespace

std::optional<std::int64_t> lunar_date(std::int64_t year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 30 || year < 2 || year > 9998) return std::nullopt;
  static std::mutex mutex;
  static std::unordered_map<std::int64_t, std::optional<LunarMonth>> cache;
  std::lock_guard lock(mutex);
  static const CalendarApi api = load_calendar();
  const std::int64_t key = year * 16 + month;
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, compute_lunar_month(api, year, month)).first;
  if (!it->second || day > it->second->length) return std::nullopt;
  const std::int64_t found = it->second->start + day - 1;
  if (!day_in_range(found)) return std::nullopt;
  return found;
}

std::int64_t easter_sunday(std::int64_t year) {
  const std::int64_t a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
  const std::int64_t f = (b + 8) / 25, g = (b - f + 1) / 3;
  const std::int64_t h = (19 * a + b - d - g + 15) % 30;
  const std::int64_t i = c / 4, k = c % 4;
  const std::int64_t l = (32 + 2 * e + 2 * i - h - k) % 7;
  const std::int64_t m = (a + 11 * h + 22 * l) / 451;
  const std::int64_t month = (h + l - 7 * m + 114) / 31;
  const std::int64_t day = (h + l - 7 * m + 114) % 31 + 1;
  return days_from_civil(year, static_cast<std::int32_t>(month), static_cast<std::int32_t>(day));
}

namespace {

// The day (days since 1970-01-01 in the Gregorian calendar) of a date of the Julian calendar.
std::int64_t days_from_julian(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t a = (14 - month) / 12;
  const std::int64_t y = year + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  const std::int64_t julian_day_number = day + (153 * m + 2) / 5 + 365 * y + y / 4 - 32083;
  return julian_day_number - 2440588;
}

}  // namespace

std::int64_t orthodox_easter_sunday(std::int64_t year) {
  const std::int64_t a = year % 4, b = year % 7, c = year % 19;
  const std::int64_t d = (19 * c + 15) % 30;
  const std::int64_t e = (2 * a + 4 * b - d + 34) % 7;
  const std::int64_t month = (d + e + 114) / 31;
  const std::int64_t day = (d + e + 114) % 31 + 1;
  return days_from_julian(year, month, day);
}

double solar_longitude_moment(std::int64_t year, double degrees) {
  // Start from the mean March equinox plus the mean motion, then correct by the longitude error; the
  // sun moves about 360/365.24 degrees a day, and 58 = 365.24 / (2 pi) turns a sine in radians into days.
  const auto y = static_cast<double>(year);
  double jde = 2451623.80984 + 365.242374 * (y - 2000) + degrees / 360.0 * 365.2422;
  // From 285 degrees on, the sun reaches the angle after New Year: in this year's first months, not in
  // the next year's.
  if (degrees >= 280.0) jde -= 365.2422;
  for (int i = 0; i < 30; ++i) {
    const double step = 58.0 * std::sin((degrees - apparent_solar_longitude(jde)) * kDeg);
    jde += step;
    if (std::fabs(step) < 1e-7) break;
  }
  const double fractional_year = 2000.0 + (jde - kJ2000) / 365.2425;
  return jde - delta_t(fractional_year) / 86400.0;
}

double new_moon_moment(double julian_day) {
  constexpr double kSynodicMonth = 29.530588861;
  const double nearest = std::round((julian_day - 2451550.09766) / kSynodicMonth);
  // The estimate is off by at most one lunation (the true moon strays up to about 14 hours from the
  // mean one); take the closest of the three around it.
  double best = 0;
  for (int offset = -1; offset <= 1; ++offset) {
    const double jde = new_moon_ephemeris(nearest + offset);
    const double fractional_year = 2000.0 + (jde - kJ2000) / 365.2425;
    const double ut = jde - delta_t(fractional_year) / 86400.0;
    if (offset == -1 || std::fabs(ut - julian_day) < std::fabs(best - julian_day)) best = ut;
  }
  return best;
}


// ---- The table of holidays ----------------------------------------------------------------------------

namespace {

// How an entry's day is found in a Gregorian year.
enum class Rule : std::uint8_t {
  Fixed,           // the day `month`/`day`
  Weekday,         // the first `weekday` on or after `month`/`day`; that day itself when it falls on `or_on`
  Easter,          // Easter Sunday
  OrthodoxEaster,  // Easter Sunday by the Julian computus
  Julian,          // the day `month`/`day` of the Julian calendar that falls in the year
  Lunar,           // the lunar day `month`/`day` (a twelfth month: of the Chinese year that ends in the year)
  SolarTerm,       // the day the sun reaches the longitude `day` (degrees)
};

struct Entry {
  Holiday holiday;
  Places places;  // kEverywhere: kept so wherever no other entry of the holiday names the place
  Rule rule;
  std::int8_t month = 0;
  std::int16_t day = 0;
  std::int8_t weekday = -1;  // 0 = Sunday
  std::int8_t or_on = -1;
  std::int16_t offset = 0;  // days after the day the rule gives
};

constexpr Places kEverywhere = 0;
constexpr Places kUK = place_bit(Place::UnitedKingdom), kIE = place_bit(Place::Ireland),
                 kUS = place_bit(Place::UnitedStates), kCA = place_bit(Place::Canada),
                 kNZ = place_bit(Place::NewZealand), kSG = place_bit(Place::Singapore),
                 kTW = place_bit(Place::Taiwan), kNSW = place_bit(Place::NewSouthWales),
                 kVIC = place_bit(Place::Victoria), kQLD = place_bit(Place::Queensland),
                 kSA = place_bit(Place::SouthAustralia), kWA = place_bit(Place::WesternAustralia),
                 kTAS = place_bit(Place::Tasmania), kNT = place_bit(Place::NorthernTerritory);
enum Weekday : std::int8_t { Sun, Mon, Tue, Wed, Thu, Fri, Sat };

constexpr Entry fixed(Holiday h, int month, int day, Places places = kEverywhere) {
  return {h, places, Rule::Fixed, static_cast<std::int8_t>(month), static_cast<std::int16_t>(day)};
}
constexpr Entry weekday_from(Holiday h, int month, int day, Weekday wd, Places places = kEverywhere,
                             int or_on = -1) {
  return {h,  places, Rule::Weekday, static_cast<std::int8_t>(month), static_cast<std::int16_t>(day), wd,
          static_cast<std::int8_t>(or_on)};
}
// The `n`-th weekday of a month (-1: the last; never asked of February), `offset` days on.
constexpr Entry nth(Holiday h, int month, Weekday wd, int n, Places places = kEverywhere, int offset = 0) {
  constexpr int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  Entry e = weekday_from(h, month, n > 0 ? 1 + 7 * (n - 1) : kLength[month - 1] - 6, wd, places);
  e.offset = static_cast<std::int16_t>(offset);
  return e;
}
constexpr Entry easter(Holiday h, int offset, Places places = kEverywhere) {
  return {h, places, Rule::Easter, 0, 0, -1, -1, static_cast<std::int16_t>(offset)};
}
constexpr Entry lunar(Holiday h, int month, int day, int offset = 0) {
  return {h, kEverywhere, Rule::Lunar, static_cast<std::int8_t>(month), static_cast<std::int16_t>(day), -1, -1,
          static_cast<std::int16_t>(offset)};
}
constexpr Entry solar_term(Holiday h, int degrees, int offset = 0) {
  return {h, kEverywhere, Rule::SolarTerm, 0, static_cast<std::int16_t>(degrees), -1, -1,
          static_cast<std::int16_t>(offset)};
}

using H = Holiday;
// One entry per holiday and way of keeping it; a holiday with entries of its own places and none kept everywhere
// names no day elsewhere.
constexpr Entry kEntries[] = {
    fixed(H::NewYearsDay, 1, 1),
    fixed(H::ValentinesDay, 2, 14),
    fixed(H::WomensDay, 3, 8),
    fixed(H::LabourDay, 5, 1),
    nth(H::LabourDay, 9, Mon, 1, kUS | kCA),
    nth(H::LabourDay, 10, Mon, 4, kNZ),
    nth(H::LabourDay, 10, Mon, 1, kNSW | kSA),
    nth(H::LabourDay, 3, Mon, 2, kVIC | kTAS),  // Tasmania's Eight Hours Day
    nth(H::LabourDay, 5, Mon, 1, kQLD | kNT),   // the Northern Territory's May Day
    nth(H::LabourDay, 3, Mon, 1, kWA),
    fixed(H::MayDay, 5, 1),
    fixed(H::ChildrensDay, 6, 1),
    fixed(H::ChildrensDay, 4, 4, kTW),
    nth(H::ChildrensDay, 10, Fri, 1, kSG),
    fixed(H::NationalDay, 10, 1),
    fixed(H::NationalDay, 10, 10, kTW),
    fixed(H::NationalDay, 8, 9, kSG),
    fixed(H::Halloween, 10, 31),
    fixed(H::DoubleTenth, 10, 10),
    fixed(H::ChristmasEve, 12, 24),
    fixed(H::Christmas, 12, 25),
    fixed(H::NewYearsEve, 12, 31),
    nth(H::Thanksgiving, 11, Thu, 4),
    nth(H::Thanksgiving, 10, Mon, 2, kCA),
    nth(H::BlackFriday, 11, Thu, 4, kEverywhere, 1),
    nth(H::CyberMonday, 11, Thu, 4, kEverywhere, 4),
    nth(H::GivingTuesday, 11, Thu, 4, kEverywhere, 5),
    nth(H::MothersDay, 5, Sun, 2),
    easter(H::MothersDay, -21, kUK | kIE),  // Mothering Sunday
    easter(H::MotheringSunday, -21),
    nth(H::FathersDay, 6, Sun, 3),
    nth(H::FathersDay, 9, Sun, 1, kAustralia | kNZ),
    fixed(H::FathersDay, 8, 8, kTW),
    easter(H::Easter, 0),
    easter(H::ShroveTuesday, -47),
    easter(H::AshWednesday, -46),
    easter(H::PalmSunday, -7),
    easter(H::MaundyThursday, -3),
    easter(H::GoodFriday, -2),
    easter(H::EasterSaturday, -1),
    easter(H::EasterMonday, 1),
    easter(H::Ascension, 39),
    easter(H::Pentecost, 49),
    easter(H::WhitMonday, 50),
    {H::OrthodoxEaster, kEverywhere, Rule::OrthodoxEaster},
    {H::OrthodoxChristmas, kEverywhere, Rule::Julian, 12, 25},
    nth(H::MartinLutherKingDay, 1, Mon, 3),
    nth(H::PresidentsDay, 2, Mon, 3),
    nth(H::MemorialDay, 5, Mon, -1),
    fixed(H::Juneteenth, 6, 19),
    fixed(H::IndependenceDay, 7, 4),
    nth(H::LaborDay, 9, Mon, 1),
    nth(H::ColumbusDay, 10, Mon, 2),
    fixed(H::VeteransDay, 11, 11),
    fixed(H::BoxingDay, 12, 26),
    nth(H::EarlyMayBankHoliday, 5, Mon, 1),
    nth(H::SpringBankHoliday, 5, Mon, -1),
    nth(H::SummerBankHoliday, 8, Mon, -1),
    nth(H::SummerBankHoliday, 8, Mon, 1, kIE),
    fixed(H::StPatricksDay, 3, 17),
    fixed(H::BonfireNight, 11, 5),
    fixed(H::BurnsNight, 1, 25),
    fixed(H::StDavidsDay, 3, 1),
    fixed(H::StGeorgesDay, 4, 23),
    fixed(H::StAndrewsDay, 11, 30),
    nth(H::RemembranceSunday, 11, Sun, 2),
    fixed(H::RemembranceDay, 11, 11),
    fixed(H::StBrigidsDay, 2, 1),
    weekday_from(H::StBrigidsBankHoliday, 2, 1, Mon, kEverywhere, Fri),
    nth(H::JuneBankHoliday, 6, Mon, 1),
    nth(H::OctoberBankHoliday, 10, Mon, -1),
    weekday_from(H::VictoriaDay, 5, 18, Mon),
    fixed(H::CanadaDay, 7, 1),
    // Names that say something else elsewhere ("a family day out", "world cup day") are read in their place only.
    nth(H::CivicHoliday, 8, Mon, 1, kCA),
    nth(H::FamilyDay, 2, Mon, 3, kCA),
    fixed(H::AustraliaDay, 1, 26),
    fixed(H::AnzacDay, 4, 25),
    // The King's Birthday of Western Australia is proclaimed each year: no day there.
    nth(H::KingsBirthday, 6, Mon, 2, kNSW | kVIC | kSA | kTAS | kNT),
    nth(H::KingsBirthday, 10, Mon, 1, kQLD),
    nth(H::KingsBirthday, 6, Mon, 1, kNZ),
    nth(H::MelbourneCup, 11, Tue, 1, kAustralia),
    fixed(H::WaitangiDay, 2, 6),
    fixed(H::SinglesDay, 11, 11),
    fixed(H::DoubleTwelve, 12, 12),
    fixed(H::TeachersDay, 9, 10),
    fixed(H::TeachersDay, 9, 28, kTW),
    nth(H::TeachersDay, 9, Fri, 1, kSG),
    fixed(H::YouthDay, 5, 4),
    nth(H::YouthDay, 7, Sun, 1, kSG),
    fixed(H::ArmyDay, 8, 1),
    fixed(H::PartyFoundingDay, 7, 1),
    fixed(H::TreePlantingDay, 3, 12),
    fixed(H::EstablishmentDay, 7, 1),
    fixed(H::PeaceMemorialDay, 2, 28),
    // The Chinese calendar.
    lunar(H::LunarNewYearsEve, 1, 1, -1),
    lunar(H::SpringFestival, 1, 1),
    lunar(H::LanternFestival, 1, 15),
    lunar(H::BuddhasBirthday, 4, 8),
    lunar(H::DragonBoat, 5, 5),
    lunar(H::Qixi, 7, 7),
    lunar(H::Zhongyuan, 7, 15),
    lunar(H::MidAutumn, 8, 15),
    lunar(H::DoubleNinth, 9, 9),
    lunar(H::Xiayuan, 10, 15),
    lunar(H::Laba, 12, 8),
    lunar(H::Xiaonian, 12, 23),  // the northern date (the south keeps 12/24)
    solar_term(H::Hanshi, 15, -1),
    solar_term(H::Chunfen, 0),
    solar_term(H::Qingming, 15),
    solar_term(H::Guyu, 30),
    solar_term(H::Lixia, 45),
    solar_term(H::Xiaoman, 60),
    solar_term(H::Mangzhong, 75),
    solar_term(H::Xiazhi, 90),
    solar_term(H::Xiaoshu, 105),
    solar_term(H::Dashu, 120),
    solar_term(H::Liqiu, 135),
    solar_term(H::Chushu, 150),
    solar_term(H::Bailu, 165),
    solar_term(H::Qiufen, 180),
    solar_term(H::Hanlu, 195),
    solar_term(H::Shuangjiang, 210),
    solar_term(H::Lidong, 225),
    solar_term(H::Xiaoxue, 240),
    solar_term(H::Daxue, 255),
    solar_term(H::Dongzhi, 270),
    solar_term(H::Xiaohan, 285),
    solar_term(H::Dahan, 300),
    solar_term(H::Lichun, 315),
    solar_term(H::Yushui, 330),
    solar_term(H::Jingzhe, 345),
};

// One entry per holiday and place: no two entries of a holiday name one place, nor are both kept everywhere.
constexpr bool one_entry_per_holiday_and_place() {
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    for (std::size_t j = i + 1; j < std::size(kEntries); ++j) {
      if (kEntries[i].holiday != kEntries[j].holiday) continue;
      if ((kEntries[i].places & kEntries[j].places) != 0 || kEntries[i].places == kEntries[j].places) return false;
    }
  }
  return true;
}
static_assert(one_entry_per_holiday_and_place());

// Names said alone, then names said only after a preposition, a direction or with a year.
constexpr HolidayNames kNames[] = {
    {H::NewYearsDay, "new year's day|new year day|nyd|new yrs day|元旦", "new year|new year's"},
    {H::ValentinesDay, "valentine's day|valentine day|valentine's|vday|情人节|西方情人节"},
    {H::WomensDay, "妇女节|三八妇女节|国际妇女节|三八节"},
    {H::LabourDay, "labour day|劳动节"},
    {H::ChildrensDay, "children's day|儿童节|六一儿童节|国际儿童节|六一节"},
    {H::NationalDay, "national day|国庆节|国庆|中国国庆|我国国庆|中国国庆节|我国国庆节|国庆日|十一"},
    {H::Halloween, "hallowe'en|all hallows' eve|all hallow's eve|万圣夜|万圣节|万圣节前夜|西方鬼节"},
    {H::ChristmasEve, "christmas eve|xmas eve|平安夜|圣诞前夜|圣诞节前夜|圣诞前夕|圣诞节前夕|圣诞夜|耶诞夜|耶诞前夕"},
    {H::Christmas, "christmas|christmas day|xmas|xmas day|crimbo|chrimbo|圣诞节|圣诞|耶诞|耶诞节"},
    {H::NewYearsEve, "new year's eve|nye|new year eve|new yr's eve|hogmanay|跨年晚会|跨年晚會|跨年夜|跨年"},
    {H::Thanksgiving, "thanksgiving|thanksgiving day|turkey day|感恩节"},
    {H::MothersDay, "mother's day|mothers' day|母亲节"},
    {H::FathersDay, "father's day|fathers' day|父亲节"},
    {H::Easter, "easter|easter sunday|easter day|western easter|catholic easter|复活节"},
    {H::Qingming, "qingming|qingming festival|tomb-sweeping day|tomb sweeping day|ching ming|ching ming festival|qing ming|tomb sweeping festival|tomb-sweeping festival|清明节|清明"},
    {H::LunarNewYearsEve, "chinese new year's eve|lunar new year's eve|cny eve|lny eve|chinese new year eve|lunar new year eve|除夕|大年三十|除夕夜|年三十|年卅|大年夜|年夜饭|年夜飯"},
    {H::SpringFestival, "chinese new year|lunar new year|spring festival|lunar new year's day|chinese new year's day|cny|lny|chinese new years|lunar new years|春节|阴历新年|旧历新年|过年|农历新年|大年初一|正月初一"},
    {H::LanternFestival, "lantern festival|yuanxiao|yuanxiao festival|chap goh mei|chap goh meh|元宵节|元宵|正月十五|元宵夜|上元节"},
    {H::DragonBoat, "dragon boat festival|tuen ng|tuen ng festival|duanwu|duanwu festival|端午节|端午|端阳节|端阳|龙舟节"},
    {H::Qixi, "qixi|qixi festival|chinese valentine's day|double seventh festival|七夕|七夕节|乞巧节|中国情人节|七夕情人节"},
    {H::MidAutumn, "mid-autumn festival|mid autumn festival|moon festival|mid-autumn|mid autumn|midautumn|midautumn festival|mooncake festival|zhongqiu|zhongqiu festival|中秋节|中秋|中秋夜"},
    {H::DoubleNinth, "double ninth festival|chung yeung|chung yeung festival|chongyang|chongyang festival|double ninth|重阳节|重阳|重九|登高节"},
    {H::AshWednesday, "ash wednesday"},
    {H::PalmSunday, "palm sunday"},
    {H::MaundyThursday, "maundy thursday|holy thursday"},
    {H::GoodFriday, "good friday|耶稣受难节|耶稣受难日|受难节"},
    {H::EasterMonday, "easter monday|复活节星期一"},
    {H::Ascension, "ascension day|ascension thursday"},
    {H::Pentecost, "pentecost|pentecost sunday|whit sunday|whitsunday|whitsun"},
    {H::WhitMonday, "whit monday|whitmonday"},
    {H::MartinLutherKingDay, "martin luther king day|martin luther king jr day|martin luther king jr. day|martin luther king , jr. day|martin luther king junior day|mlk day|mlk jr day|mlk jr. day"},
    {H::PresidentsDay, "presidents' day|president's day|washington's birthday"},
    {H::MemorialDay, "memorial day"},
    {H::IndependenceDay, "independence day|fourth of july"},
    {H::LaborDay, "labor day"},
    {H::ColumbusDay, "columbus day|indigenous peoples' day"},
    {H::VeteransDay, "veterans' day|veteran's day"},
    {H::BlackFriday, "black friday|黑色星期五"},
    {H::CyberMonday, "cyber monday|网络星期一|網絡星期一"},
    {H::BoxingDay, "boxing day|st stephen's day|st. stephen's day|saint stephen's day|节礼日"},
    {H::EarlyMayBankHoliday, "early may bank holiday|may day bank holiday|may bank holiday"},
    {H::SpringBankHoliday, "spring bank holiday"},
    {H::SummerBankHoliday, "summer bank holiday|august bank holiday"},
    {H::Xiaohan, "小寒"},
    {H::Dahan, "大寒"},
    {H::Lichun, "立春"},
    {H::Jingzhe, "惊蛰"},
    {H::Chunfen, "春分"},
    {H::Guyu, "谷雨"},
    {H::Lixia, "立夏"},
    {H::Xiaoman, "小满"},
    {H::Mangzhong, "芒种"},
    {H::Xiazhi, "夏至"},
    {H::Xiaoshu, "小暑"},
    {H::Dashu, "大暑"},
    {H::Liqiu, "立秋"},
    {H::Chushu, "处暑"},
    {H::Qiufen, "秋分"},
    {H::Hanlu, "寒露"},
    {H::Shuangjiang, "霜降"},
    {H::Lidong, "立冬"},
    {H::Dongzhi, "dongzhi|dongzhi festival|冬至|冬至节|做冬"},
    {H::Hanshi, "寒食|寒食节"},
    {H::Zhongyuan, "hungry ghost festival|ghost festival|中元节|鬼节|盂兰节|盂兰盆节"},
    {H::Xiayuan, "下元节"},
    {H::Laba, "腊八|腊八节"},
    {H::Xiaonian, "小年"},
    {H::DoubleTenth, "double ten day|double tenth day|double tenth|双十节|雙十节|双十国庆|雙十国庆"},
    {H::OrthodoxEaster, "orthodox easter|orthodox easter sunday|eastern orthodox easter|greek orthodox easter|russian orthodox easter|greek easter|东正教复活节"},
    {H::OrthodoxChristmas, "orthodox christmas|orthodox christmas day|russian orthodox christmas|东正教圣诞节"},
    {H::ShroveTuesday, "shrove tuesday|fat tuesday|mardi gras|pancake day"},
    {H::GivingTuesday, "giving tuesday|givingtuesday"},
    {H::StPatricksDay, "st patrick's day|st. patrick's day|saint patrick's day|patrick's day|st paddy's day|st. paddy's day|paddy's day|st patty's day|st. patty's day"},
    {H::BonfireNight, "bonfire night|bonfire nite|guy fawkes nite|guy fawkes day|guy fawkes' night"},
    {H::SinglesDay, "singles' day|single's day|double 11|double eleven|双十一|双11|光棍节"},
    {H::DoubleTwelve, "double 12|double twelve|双十二|双12"},
    {H::MayDay, "五一劳动节|国际劳动节|五一节|五一"},
    {H::EasterSaturday, "easter saturday|holy saturday"},
    {H::BurnsNight, "burns night|burns nite|burns day"},
    {H::StDavidsDay, "st david's day|st. david's day|saint david's day"},
    {H::StGeorgesDay, "st george's day|st. george's day|saint george's day"},
    {H::StAndrewsDay, "st andrew's day|st. andrew's day|saint andrew's day"},
    {H::RemembranceSunday, "remembrance sunday"},
    {H::RemembranceDay, "remembrance day|armistice day"},
    {H::StBrigidsDay, "st brigid's day|st. brigid's day|saint brigid's day|brigid's day"},
    {H::StBrigidsBankHoliday, "st brigid's bank holiday|st. brigid's bank holiday|saint brigid's bank holiday|st brigid's day bank holiday|st. brigid's day bank holiday|saint brigid's day bank holiday|february bank holiday"},
    {H::JuneBankHoliday, "june bank holiday"},
    {H::OctoberBankHoliday, "october bank holiday"},
    {H::Juneteenth, "juneteenth"},
    {H::VictoriaDay, "victoria day"},
    {H::CanadaDay, "canada day"},
    {H::CivicHoliday, "civic holiday"},
    {H::FamilyDay, "family day"},
    {H::AustraliaDay, "australia day"},
    {H::AnzacDay, "anzac day"},
    {H::KingsBirthday, "king's birthday|queen's birthday|king's bday|queen's bday"},
    {H::MelbourneCup, "melbourne cup|melbourne cup day|cup day"},
    {H::WaitangiDay, "waitangi day"},
    {H::TeachersDay, "teachers' day|teacher's day|教师节"},
    {H::YouthDay, "youth day|青年节|五四青年节"},
    {H::ArmyDay, "建军节|八一建军节"},
    {H::PartyFoundingDay, "建党节|七一建党节"},
    {H::TreePlantingDay, "植树节"},
    {H::BuddhasBirthday, "buddha's birthday|佛诞|佛诞节|佛诞日|浴佛节"},
    {H::EstablishmentDay, "establishment day|hksar establishment day|香港回归纪念日|回归纪念日|香港回归日|特区成立纪念日|香港特别行政区成立纪念日"},
    {H::PeaceMemorialDay, "peace memorial day|和平纪念日|二二八纪念日"},
    {H::MotheringSunday, "mothering sunday"},
};

}  // namespace

std::span<const HolidayNames> holiday_names() { return kNames; }

namespace {

std::optional<HolidayEntry> holiday_entry_scanned(Holiday holiday, Place place) {
  std::optional<HolidayEntry> everywhere;
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    const Entry& e = kEntries[i];
    if (e.holiday != holiday) continue;
    if ((e.places & place_bit(place)) != 0) return static_cast<HolidayEntry>(i);
    if (e.places == kEverywhere) everywhere = static_cast<HolidayEntry>(i);
  }
  return everywhere;
}

}  // namespace

std::optional<HolidayEntry> holiday_entry(Holiday holiday, Place place) {
  // Every holiday's entry in every place, looked up once: the entry plus one, 0 for none.
  constexpr std::size_t kHolidays = 256, kPlaces = 32;
  static const std::vector<std::uint16_t> found = [] {
    std::vector<std::uint16_t> t(kHolidays * kPlaces, 0);
    for (std::size_t h = 0; h < kHolidays; ++h) {
      for (std::size_t p = 0; p < kPlaces; ++p) {
        const auto e = holiday_entry_scanned(static_cast<Holiday>(h), static_cast<Place>(p));
        t[h * kPlaces + p] = e ? static_cast<std::uint16_t>(*e + 1) : 0;
      }
    }
    return t;
  }();
  const auto h = static_cast<std::size_t>(holiday), p = static_cast<std::size_t>(place);
  if (h >= kHolidays || p >= kPlaces) return holiday_entry_scanned(holiday, place);
  const std::uint16_t e = found[h * kPlaces + p];
  if (e == 0) return std::nullopt;
  return static_cast<HolidayEntry>(e - 1);
}

std::optional<std::int64_t> entry_in_year(HolidayEntry entry, std::int64_t year) {
  if (entry >= std::size(kEntries) || year < 1 || year > 9999) return std::nullopt;
  const Entry& e = kEntries[entry];
  std::optional<std::int64_t> day;
  switch (e.rule) {
    case Rule::Fixed:
      day = days_from_civil(year, e.month, e.day);
      break;
    case Rule::Weekday: {
      const std::int64_t from = days_from_civil(year, e.month, e.day);
      const std::int32_t wd = weekday_of(from);
      day = wd == e.or_on ? from : from + (e.weekday - wd + 7) % 7;
      break;
    }
    case Rule::Easter:
      day = easter_sunday(year);
      break;
    case Rule::OrthodoxEaster:
      day = orthodox_easter_sunday(year);
      break;
    case Rule::Julian:
      // Of the Julian year before (25 December: 7 January from 1901 to 2100) or of this one.
      for (std::int64_t y = year - 1; y <= year && !day; ++y) {
        const std::int64_t found = days_from_julian(y, e.month, e.day);
        if (civil_from_days(found).year == year) day = found;
      }
      break;
    case Rule::Lunar:
      day = lunar_date(e.month == 12 ? year - 1 : year, e.month, e.day);
      break;
    case Rule::SolarTerm:
      day = solar_term(year, e.day);
      break;
  }
  if (!day) return std::nullopt;
  *day += e.offset;
  // A day always falls in its year (a twelfth lunar month also in the December before it: it can begin before
  // 1 January); anything else is a calendar failure, not a date.
  const CivilDate date = civil_from_days(*day);
  const bool in_year =
      date.year == year || (e.rule == Rule::Lunar && e.month == 12 && date.year == year - 1 && date.month == 12);
  if (!in_year || !day_in_range(*day)) return std::nullopt;
  return day;
}

std::optional<std::int64_t> entry_day(HolidayEntry entry, HolidayWhen when, std::int64_t reference_day,
                                      std::int64_t year) {
  if (entry >= std::size(kEntries)) return std::nullopt;
  const std::int64_t this_year = civil_from_days(reference_day).year;
  // A holiday falls once in every year and later in each later year, so the next one lies in this year or the next
  // and the last one in this year or the one before; a day of the twelfth lunar month of the next year can already
  // fall in this December, which widens the search by a year.
  const Entry& e = kEntries[entry];
  const std::int64_t spill = e.rule == Rule::Lunar && e.month == 12 ? 1 : 0;
  switch (when) {
    case HolidayWhen::OnOrAfter:
    case HolidayWhen::After:
      for (std::int64_t y = this_year; y <= this_year + 1 + spill; ++y) {
        const auto day = entry_in_year(entry, y);
        if (day && (*day > reference_day || (when == HolidayWhen::OnOrAfter && *day == reference_day))) return day;
      }
      return std::nullopt;
    case HolidayWhen::Before:
      for (std::int64_t y = this_year + spill; y >= this_year - 1; --y) {
        const auto day = entry_in_year(entry, y);
        if (day && *day < reference_day) return day;
      }
      return std::nullopt;
    case HolidayWhen::YearOffset: {
      std::int64_t target = 0;
      if (__builtin_add_overflow(this_year, year, &target)) return std::nullopt;
      return entry_in_year(entry, target);
    }
    case HolidayWhen::InYear:
      return entry_in_year(entry, year);
  }
  return std::nullopt;
}

std::optional<std::int64_t> holiday_in_year(Holiday holiday, std::int64_t year, Place place) {
  const auto entry = holiday_entry(holiday, place);
  return entry ? entry_in_year(*entry, year) : std::nullopt;
}

std::optional<std::int64_t> holiday_day(Holiday holiday, HolidayWhen when, std::int64_t reference_day,
                                        std::int64_t year, Place place) {
  const auto entry = holiday_entry(holiday, place);
  return entry ? entry_day(*entry, when, reference_day, year) : std::nullopt;
}

std::optional<double> solar_term_degrees(Holiday holiday) {
  for (const Entry& e : kEntries) {
    if (e.holiday == holiday && e.rule == Rule::SolarTerm && e.offset == 0) return e.day;
  }
  return std::nullopt;
}

}  // namespace quorvane::temporal
