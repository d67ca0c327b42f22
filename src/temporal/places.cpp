/*
 * Maps a time-zone name to a place, and a place to the order in which it writes a numeric date.
 * place_of_zone searches a table of whole names and then a table of prefixes; its result is the
 * input writes_day_first expects. "Europe/Paris", for example, misses the first table, matches
 * "Europe/" in the second and becomes Place::Europe, for which "4/11" is 4 November. Both tables
 * are compile-time constants, so the functions share no state that changes and can be called from
 * several threads at once.
 */
#include "temporal/places.hpp"

#include <array>

namespace quorvane::temporal {

namespace {

// Zones by name; a name of none of them is looked up by its prefix below.
constexpr NamedZone kZones[] = {
    {"Europe/London", Place::UnitedKingdom},
    {"Europe/Belfast", Place::UnitedKingdom},
    {"Europe/Guernsey", Place::UnitedKingdom},
    {"Europe/Jersey", Place::UnitedKingdom},
    {"Europe/Isle_of_Man", Place::UnitedKingdom},
    {"GB", Place::UnitedKingdom},
    {"GB-Eire", Place::UnitedKingdom},
    {"Europe/Dublin", Place::Ireland},
    {"Eire", Place::Ireland},
    {"America/New_York", Place::UnitedStates},
    {"America/Detroit", Place::UnitedStates},
    {"America/Chicago", Place::UnitedStates},
    {"America/Menominee", Place::UnitedStates},
    {"America/Denver", Place::UnitedStates},
    {"America/Boise", Place::UnitedStates},
    {"America/Phoenix", Place::UnitedStates},
    {"America/Los_Angeles", Place::UnitedStates},
    {"America/Anchorage", Place::UnitedStates},
    {"America/Juneau", Place::UnitedStates},
    {"America/Sitka", Place::UnitedStates},
    {"America/Metlakatla", Place::UnitedStates},
    {"America/Yakutat", Place::UnitedStates},
    {"America/Nome", Place::UnitedStates},
    {"America/Adak", Place::UnitedStates},
    {"America/Indianapolis", Place::UnitedStates},
    {"America/Fort_Wayne", Place::UnitedStates},
    {"America/Louisville", Place::UnitedStates},
    {"America/Knox_IN", Place::UnitedStates},
    {"America/Shiprock", Place::UnitedStates},
    {"Navajo", Place::UnitedStates},
    {"Pacific/Honolulu", Place::UnitedStates},
    {"America/St_Johns", Place::Canada},
    {"America/Halifax", Place::Canada},
    {"America/Glace_Bay", Place::Canada},
    {"America/Moncton", Place::Canada},
    {"America/Goose_Bay", Place::Canada},
    {"America/Toronto", Place::Canada},
    {"America/Montreal", Place::Canada},
    {"America/Nipigon", Place::Canada},
    {"America/Thunder_Bay", Place::Canada},
    {"America/Iqaluit", Place::Canada},
    {"America/Pangnirtung", Place::Canada},
    {"America/Atikokan", Place::Canada},
    {"America/Coral_Harbour", Place::Canada},
    {"America/Winnipeg", Place::Canada},
    {"America/Rainy_River", Place::Canada},
    {"America/Rankin_Inlet", Place::Canada},
    {"America/Resolute", Place::Canada},
    {"America/Regina", Place::Canada},
    {"America/Swift_Current", Place::Canada},
    {"America/Edmonton", Place::Canada},
    {"America/Cambridge_Bay", Place::Canada},
    {"America/Yellowknife", Place::Canada},
    {"America/Inuvik", Place::Canada},
    {"America/Creston", Place::Canada},
    {"America/Dawson_Creek", Place::Canada},
    {"America/Fort_Nelson", Place::Canada},
    {"America/Whitehorse", Place::Canada},
    {"America/Dawson", Place::Canada},
    {"America/Vancouver", Place::Canada},
    {"America/Blanc-Sablon", Place::Canada},
    {"Australia/Sydney", Place::NewSouthWales},
    {"Australia/ACT", Place::NewSouthWales},
    {"Australia/Canberra", Place::NewSouthWales},
    {"Australia/NSW", Place::NewSouthWales},
    {"Australia/Broken_Hill", Place::NewSouthWales},
    {"Australia/Yancowinna", Place::NewSouthWales},
    {"Australia/Lord_Howe", Place::NewSouthWales},
    {"Australia/LHI", Place::NewSouthWales},
    {"Australia/Melbourne", Place::Victoria},
    {"Australia/Victoria", Place::Victoria},
    {"Australia/Brisbane", Place::Queensland},
    {"Australia/Lindeman", Place::Queensland},
    {"Australia/Queensland", Place::Queensland},
    {"Australia/Adelaide", Place::SouthAustralia},
    {"Australia/South", Place::SouthAustralia},
    {"Australia/Perth", Place::WesternAustralia},
    {"Australia/West", Place::WesternAustralia},
    {"Australia/Eucla", Place::WesternAustralia},
    {"Australia/Hobart", Place::Tasmania},
    {"Australia/Tasmania", Place::Tasmania},
    {"Australia/Currie", Place::Tasmania},
    {"Antarctica/Macquarie", Place::Tasmania},
    {"Australia/Darwin", Place::NorthernTerritory},
    {"Australia/North", Place::NorthernTerritory},
    {"Pacific/Auckland", Place::NewZealand},
    {"Pacific/Chatham", Place::NewZealand},
    {"NZ", Place::NewZealand},
    {"NZ-CHAT", Place::NewZealand},
    {"Antarctica/McMurdo", Place::NewZealand},
    {"Antarctica/South_Pole", Place::NewZealand},
    {"Asia/Singapore", Place::Singapore},
    {"Singapore", Place::Singapore},
    {"Asia/Hong_Kong", Place::HongKong},
    {"Hongkong", Place::HongKong},
    {"Asia/Shanghai", Place::China},
    {"Asia/Chongqing", Place::China},
    {"Asia/Chungking", Place::China},
    {"Asia/Harbin", Place::China},
    {"Asia/Urumqi", Place::China},
    {"Asia/Kashgar", Place::China},
    {"PRC", Place::China},
    {"Asia/Taipei", Place::Taiwan},
    {"ROC", Place::Taiwan},
    {"Asia/Tokyo", Place::Japan},
    {"Japan", Place::Japan},
    {"Asia/Kolkata", Place::India},
    {"Asia/Calcutta", Place::India},
};

// Zones named by a prefix: the states of the United States with zones of their own, the links of the United States
// and Canada, and the rest of Europe and Australia.
constexpr NamedZone kPrefixes[] = {
    {"America/Indiana/", Place::UnitedStates},
    {"America/Kentucky/", Place::UnitedStates},
    {"America/North_Dakota/", Place::UnitedStates},
    {"US/", Place::UnitedStates},
    {"Canada/", Place::Canada},
    {"Europe/", Place::Europe},
    {"Australia/", Place::NewSouthWales},
};

}  // namespace

// Both searches compare bytes exactly, so case counts: "europe/london" matches nothing and yields
// Other. An empty name does too, as it equals no entry and starts with no prefix.
Place place_of_zone(std::string_view zone) {
  for (const NamedZone& z : kZones) {
    // Whole names must be tried before prefixes, because many of them also start with one:
    // "Europe/London" would otherwise become Place::Europe, and "Australia/Perth" would become
    // NewSouthWales. A zone whose place differs from the one its prefix gives therefore has to be
    // listed in kZones.
    if (z.zone == zone) return z.place;
  }
  // No prefix in the table is the start of another, so their order does not matter now. A longer
  // one added beneath an existing one would have to stand before it, since the first match is
  // returned.
  for (const NamedZone& z : kPrefixes) {
    // The slash that ends each prefix keeps it from matching part of a word:
    // "America/Indiana/Knox" starts with "America/Indiana/", but "America/Indianapolis" does not
    // and needs its own entry among the whole names.
    if (zone.starts_with(z.zone)) return z.place;
  }
  // "America/Sao_Paulo" and "UTC" end here. "America/" alone is no prefix, as that region covers
  // many countries.
  return Place::Other;
}

// The month-first places are listed and the rest fall to the default, so an enumerator added to
// Place counts as day first until it is named here. The default also keeps the compiler from
// warning about the one left out.
bool writes_day_first(Place place) {
  switch (place) {
    case Place::Other:
    case Place::UnitedStates:
    case Place::Canada:
    case Place::China:
    case Place::Taiwan:
    case Place::Japan:
      return false;
    default:
      return true;
  }
}

// The span views the static table, so it stays valid for the whole run and the caller owns
// nothing. Zones reached only through a prefix, such as "US/Eastern", are not in it.
std::span<const NamedZone> named_place_zones() { return kZones; }

}  // namespace quorvane::temporal
