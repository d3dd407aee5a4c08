// Running the independent checkers (pngcheck, tiffinfo, exiftool, iccdump …) that tests compare
// the program's files against.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// The start of a GIMP batch command (`gimp-console`) with a fresh settings folder under `home`,
// where only the plug-ins the tests use (PSD files and the Script-Fu interpreter) are found. A
// fresh folder makes GIMP query every plug-in on its path before the batch runs, which took over
// ten minutes on a busy machine; two take seconds.
inline std::string gimp_batch(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  const fs::path plugins = home / "gimp-plug-ins";
  fs::create_directories(plugins);
  fs::create_directories(home / ".config/GIMP/2.10");
  for (const char* name : {"file-psd", "script-fu"}) {
    std::error_code ec;
    fs::create_directory_symlink(fs::path("/usr/lib/gimp/2.0/plug-ins") / name, plugins / name, ec);
  }
  std::ofstream(home / ".config/GIMP/2.10/gimprc")
      << "(plug-in-path \"" << plugins.string() << "\")\n";
  return "HOME=" + home.string() + " timeout 600 gimp-console -i -d -f -c";
}

}  // namespace testcmd
