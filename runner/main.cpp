// Lumiqo: the program users start, for the main window and for every tool window. It hands its
// arguments, without the program name, to the app library.
#include "main.h"

int main(int argc, char** argv) {
  return lumiqo_app_main(argc - 1, const_cast<const char* const*>(argv + 1));
}
