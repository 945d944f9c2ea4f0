#include "css/values.hpp"

namespace varnikui {

// Each value family's parser joins this dispatch as it lands; until then no
// property accepts a value beyond the keywords every property shares.
bool css_parse_property_value(StyleSheet*, PropertyId, const CssTokenList*, CssValue*) {
    return false;
}

}  // namespace varnikui
