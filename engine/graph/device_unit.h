#pragma once
// The record of a DeviceType: everything the engine and the tools know of one kind of device.
// Each device defines its record in its own source file; the device library's list of records is
// the one place a DeviceType is registered, and the loader points every Device at its record.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "engine/model/param_descriptor.h"
#include "engine/model/patch.h"

namespace fg {

// Renders one Block for the voice of Device.context into Device.target. Runs on the rendering
// threads (and inside a sampler pre-render on the loading thread); never allocates or throws.
using ProcessFn = void (*)(Device& device) noexcept;
// The type's own reset, after the generic one (which clears the state record unless the type
// keeps state). Runs on the loading thread and may allocate.
using ResetFn = void (*)(Device& device);
// Runs once while the Patch loads, after its links are set (the sampler's recording).
using PrerenderFn = void (*)(Device& device, Patch& patch);
// Completes what the resets left running in the background (a table built on a helper thread);
// the engine calls it for every device once the song is loaded, before the first render.
using ReadyFn = void (*)(Device& device);

// What an input reads while nothing is linked to it.
enum class Unlinked : uint8_t {
  zero,  // ZeroSignal
  one,   // OneSignal
  gate,  // the voice's gate signal
};

struct DeviceInput {
  const char* name;   // one word, as the device reference and the tools name the input
  Unlinked unlinked;  // what it reads unlinked
  // What leaving the input unlinked means where that is more than the signal it reads (an
  // unlinked send sends nothing at all); null when the signal says it all.
  const char* unlinkedMeaning = nullptr;
};

struct DeviceUnit {
  int type;                                      // the DeviceType number, 512..767
  const char* name;                              // the name song sources and tools use
  const char* summary;                           // what the device does, in one sentence
  std::span<const ParamDescriptor> params = {};  // in stream order
  std::span<const DeviceInput> inputs = {};      // input slots 0, 1, ... that the device reads
  ProcessFn process = nullptr;                   // null: the output keeps its zeros
  ResetFn reset = nullptr;
  PrerenderFn prerender = nullptr;
  // A keep-state reset (the one after each sampler pre-render) leaves the state record as it
  // is, so delay lines, tables and recordings survive it.
  bool keepsState = false;
  ReadyFn ready = nullptr;
  // Byte offsets in the state record of the pointers it holds. A snapshot carries every other
  // byte of the record to another Engine of the same song and leaves these as that Engine has
  // them: they point into the device's own buffers and tables (set at load, never moved), or at
  // a device of the same Patch that is only compared with, never read through, after the Block
  // that set it.
  std::span<const uint16_t> statePointers = {};
  // The reset derives state from the parameters (filter coefficients, a table, a recording), so
  // a changed value takes effect only through a fresh build of the device, not by storing it
  // in a running one (Engine::adopt rebuilds the channel's Patch then).
  bool setUpFromParams = false;
};

// One enumerator of a device's parameter or input enum and the name its record has at that
// index, for the build's check that the two agree (paramsNamed, inputsNamed). A numbered group
// (gain0..gain3, harmonicLevel1..harmonicLevel50) is its first enumerator, the stem, how many
// entries it has and the number of the first.
struct NameAt {
  int index;
  std::string_view name;
  int count = 0;  // 0: the one entry `name`; n: n entries named stem and number
  int firstNumber = 0;
};

namespace detail {

constexpr bool isNumberedName(std::string_view name, std::string_view stem, int number) {
  if (!name.starts_with(stem) || number < 0) return false;
  char digits[12] = {};
  int length = 0;
  do {
    digits[length++] = char('0' + number % 10);
    number /= 10;
  } while (number != 0);
  if (name.size() != stem.size() + size_t(length)) return false;
  for (int k = 0; k < length; ++k)
    if (name[stem.size() + size_t(k)] != digits[length - 1 - k]) return false;
  return true;
}

// True when `names` cover the entries from index 0 up, in order, none left out and none
// beyond the end, each enumerator at the entry of its name.
template <class Entry>
constexpr bool entriesNamed(std::span<const Entry> entries, std::initializer_list<NameAt> names) {
  size_t next = 0;
  for (const NameAt& n : names) {
    if (n.index < 0 || size_t(n.index) != next) return false;
    const int count = n.count == 0 ? 1 : n.count;
    for (int k = 0; k < count; ++k, ++next) {
      if (next >= entries.size()) return false;
      const std::string_view name = entries[next].name;
      if (n.count == 0 ? name != n.name : !isNumberedName(name, n.name, n.firstNumber + k))
        return false;
    }
  }
  return next == entries.size();
}

}  // namespace detail

// For a static_assert beside a device's record: its Param enum, enumerator by enumerator,
// names its parameters at their indices.
constexpr bool paramsNamed(std::span<const ParamDescriptor> params,
                           std::initializer_list<NameAt> names) {
  return detail::entriesNamed(params, names);
}

// The same for the Input enum and the input slots.
constexpr bool inputsNamed(std::span<const DeviceInput> inputs,
                           std::initializer_list<NameAt> names) {
  return detail::entriesNamed(inputs, names);
}

}  // namespace fg
