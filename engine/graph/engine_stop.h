#pragma once
// The one way a device ends the program: the song format gives some malformed devices an exit
// status of their own (an arithmetic device with an operation it does not have exits with -20).

#include "engine/model/patch.h"

namespace fg {

// Flushes standard output and ends the process at once with `status`. std::_Exit, not
// std::exit: the caller is a rendering thread, and static destructors must not run while other
// threads still read the engine's tables.
[[noreturn]] void stopEngine(const Device& device, int status) noexcept;

}  // namespace fg
