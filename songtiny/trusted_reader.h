#pragma once
// The SongImage reader of a program that carries its own image, checked when the build made it:
// it reads the stream from first to last byte and checks nothing but the patch version, which
// the song format makes an exit of its own.

#include <cstdint>
#include <span>

#include "engine/model/song_image.h"

namespace fg {

// Reads a valid image. A patch record with devices and a version other than 2 ends the process
// with exit code -1 where the engine meets it (after that device's type byte).
void readTrustedImage(std::span<const uint8_t> bytes, SongImage& image);

}  // namespace fg
