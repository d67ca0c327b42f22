// The places whose way of writing a date and whose holidays the reader knows, told by the request's zone: the zone
// a message is written in says where its writer is, so that "4/11" is 4 November in London and April 11 in New York,
// and Mother's Day is Mothering Sunday in the United Kingdom.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::temporal {

enum class Place : std::uint8_t {
  Other,  // no zone, or a zone of no place below: dates month first, the holidays kept everywhere
  UnitedKingdom,
  Ireland,
  Europe,  // the rest of Europe: dates day first
  UnitedStates,
  Canada,
  // Australia by state, as its holidays differ between them.
  NewSouthWales,  // with the Australian Capital Territory
  Victoria,
  Queensland,
  SouthAustralia,
  WesternAustralia,
  Tasmania,
  NorthernTerritory,
  NewZealand,
  Singapore,
  HongKong,
  China,
  Taiwan,
  Japan,
  India,
};

// Sets of places, one bit each.
using Places = std::uint32_t;
constexpr Places place_bit(Place p) { return Places{1} << static_cast<unsigned>(p); }
inline constexpr Places kAustralia = place_bit(Place::NewSouthWales) | place_bit(Place::Victoria) |
                                     place_bit(Place::Queensland) | place_bit(Place::SouthAustralia) |
                                     place_bit(Place::WesternAustralia) | place_bit(Place::Tasmania) |
                                     place_bit(Place::NorthernTerritory);

// The place of an IANA zone name (canonical names and the usual links: "US/Eastern", "Asia/Calcutta"); Other for an
// empty or unknown name.
Place place_of_zone(std::string_view zone);

// Whether the place writes a numeric date day first ("4/11" is 4 November): the United Kingdom, Ireland, Europe,
// Australia, New Zealand, India, Hong Kong and Singapore. The United States, Canada, China, Taiwan and Japan write the
// month first, and so does a message of no known place.
bool writes_day_first(Place place);

// The zones named one by one in the table of places (the prefixes "Europe/", "Australia/", "US/" and "Canada/" stand
// for the rest), with their places: for tests that go over every zone the table names.
struct NamedZone {
  std::string_view zone;
  Place place;
};
std::span<const NamedZone> named_place_zones();

}  // namespace quorvane::temporal
