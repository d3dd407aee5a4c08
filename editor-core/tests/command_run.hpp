// Running the independent checkers (pngcheck, tiffinfo, exiftool, iccdump …) that tests compare
// the program's files against.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace testcmd {

// Output (standard error included) and exit status of a shell command.
inline std::pair<std::string, int> run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = p ? ::pclose(p) : -1;
  return {out, rc};
}

}  // namespace testcmd
