#include "Entry.h"
#include "WindowLayer.h"

int main(int argc, char** argv) {
  // The follower thread uses Xlib beside GTK.
  xwin::InitThreads();
  return RunEntry(argc, argv);
}
