// The small flags beside peers' host names: the program's own drawings, a few coloured
// stripes per country made in code, in the order of the country table (util/country.h).
// UI thread.
#pragma once

#include <QIcon>

namespace kv {

// The flag of country `index` (0-87); a null icon for any other index.
QIcon CountryFlag(int index);

}  // namespace kv
