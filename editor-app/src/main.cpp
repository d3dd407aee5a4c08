// Program entry: everything happens in window::main.
#include "panels/window.hpp"

int main(int argc, char** argv) {
  return window::main(argc, argv);
}
