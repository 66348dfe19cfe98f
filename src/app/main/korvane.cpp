// korvane: the window.
#include "app/window.h"

int main(int argc, char** argv) {
  return korvane::app::run(argc, argv);
}
