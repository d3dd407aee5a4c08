// The legal texts the settings window shows, carried inside the program.
#pragma once

#include <string_view>

namespace legal {

// The embedded text of `key`: "plex", "phosphor" and "inter" (the fonts' licences), "cddl"
// (LibRaw's), "cc-by-sa" (the lens database's) and "components" (one line per component the
// program is built with: "name version — licence"). Empty for a text the build did not find,
// which happens only when its font was not there to embed either.
std::string_view embedded(std::string_view key);

}  // namespace legal
