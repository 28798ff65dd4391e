// Built with libstdc++'s older string ABI (see src/CMakeLists.txt): the
// number punctuation facet of the C++11 string ABI is looked up by a symbol
// newer than manylinux2014 allows. libstdc++ keeps each locale's two
// punctuation facets, one per string ABI, as twins: installing either one
// replaces the other with a shim of it, so the older one tells the same.
#include "classic_integers.h"

namespace orvix {

bool formats_integers_classically(const std::locale& locale) {
    static const std::locale& classic = std::locale::classic();
    static const auto* const classic_put = &std::use_facet<std::num_put<char>>(classic);
    static const auto* const classic_punctuation = &std::use_facet<std::numpunct<char>>(classic);
    return &std::use_facet<std::num_put<char>>(locale) == classic_put &&
           &std::use_facet<std::numpunct<char>>(locale) == classic_punctuation;
}

bool widens_classically(const std::locale& locale) {
    static const auto* const classic_characters =
        &std::use_facet<std::ctype<char>>(std::locale::classic());
    return &std::use_facet<std::ctype<char>>(locale) == classic_characters;
}

}  // namespace orvix
