#include "engine/song/song.h"

#include "engine/render/worker_pool.h"

namespace fg {

Song::Song() = default;

// Joins the workers before the channels they render go away.
Song::~Song() {
  workers.reset();
}

}  // namespace fg
