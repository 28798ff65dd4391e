// Whether a locale prints integers as the classic locale does.
#pragma once

#include <locale>

namespace orvix {

// True when `locale` has the classic locale's own number-putting facet and
// number punctuation (grouping) facet, found by the public facet lookup: a
// locale that differs in other categories only prints integers alike, with
// no code of the host's. Any
// other goes the formatted way, which prints what the stream's own
// formatting prints. (Comparing locales with == compares their names, which
// allocates for a locale of mixed categories, inside a noexcept.)
// Allocates nothing.
bool formats_integers_classically(const std::locale& locale);

// True when `locale` has the classic locale's own character classification
// facet, which a formatted line's stream uses to widen its fill character.
// Allocates nothing.
bool widens_classically(const std::locale& locale);

}  // namespace orvix
