// Program entry. The window and interface arrive in a later step; until then the program
// reports that and exits, so that the build and the README's run command already work.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  bool sample = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--sample") sample = true;
  std::fprintf(stderr, "verdalux 1.2.2: the interface is not built yet%s\n",
               sample ? " (--sample will open the built-in sample image)" : "");
  return 0;
}
