// Program entry: everything happens in window::main.
#include "panels/entry.hpp"

int main(int argc, char** argv) {
  return window::main(argc, argv);
}
