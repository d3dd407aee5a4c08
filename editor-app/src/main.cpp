// Program entry: everything happens in app::main.
#include "app/mod.hpp"

int main(int argc, char** argv) {
  return app::main(argc, argv);
}
