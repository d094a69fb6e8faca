// Compiled against one layer's include directories with FG_PROBE_HEADER naming a header of
// another folder: the build of the layers lets it compile only when that folder lies below.
#include FG_PROBE_HEADER

int fgLayerProbe() {
  return 0;
}
