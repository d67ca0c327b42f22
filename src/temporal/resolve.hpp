// Resolution of one time expression against a reference local time: normalisation, language detection,
// the Chinese calendar computation and week-word guard, the extractor, choice of entity, kind and scope,
// and the refusal of unanswered clock-time questions.
#pragma once

#include <string>
#include <string_view>

#include "temporal/types.hpp"

namespace quorvane::temporal {

// Trims Unicode White_Space at both ends and turns every remaining U+3000 into an ASCII space.
// Invalid UTF-8 is decoded lossily first.
std::string normalize_text(std::string_view text);

// The language of a normalized text: 12 traditional-only characters give ZhHant, any other CJK
// ideograph (U+4E00..U+9FFF) ZhHans, an ASCII letter En, else Unknown.
TemporalLanguage detect_language(std::string_view normalized);

// The unmatched answer: reference fields filled, every target field empty, scope "Unsupported".
TemporalResolution empty_resolution(TemporalLanguage language, std::string normalized_query_text,
                                    const FixedOffsetDateTime& reference, std::string_view timezone);

// Whether `target` lies in the same calendar bucket as `reference` at `grain` (equal date-times below
// hour grain; same date, ISO week, month, quarter or year above it).
bool same_temporal_bucket(const LocalDateTime& target, const LocalDateTime& reference, Grain grain);

// Resolves `text`. Never fails: every dead end is an unmatched resolution. A hint other than Unknown is
// followed whatever the text holds. Pure apart from once-built shared tables; safe from any thread.
TemporalResolution resolve_temporal(std::string_view text, const FixedOffsetDateTime& reference,
                                    std::string_view timezone, TemporalLanguage hint);

}  // namespace quorvane::temporal
