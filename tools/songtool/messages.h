#pragma once
// songtool's messages. File names and pieces of input files end up in them, and a terminal
// takes control characters and escape sequences as commands, so every message is made
// printable where it is printed.

#include <string>
#include <string_view>

namespace fg {
struct StopSite;
struct EngineStop;
}  // namespace fg

namespace songtool {

// The text with every byte that is not printable written as \xNN: control characters (escape
// included), DEL, the C1 controls of UTF-8, and bytes that are not part of valid UTF-8.
// Printable ASCII and other valid UTF-8 stay as they are.
std::string printable(std::string_view text);

// Writes printable(line) and a newline to standard error.
void printError(std::string_view line);

// printError for each line of a text of several lines.
void printErrorLines(std::string_view text);

// The warning for a device that stops the engine, as info and check print it after the file's
// name: "channel 0, device 1 (arithmetic): operation 3 is not 0, 1 or 2; rendering stops there
// (songwav and songplay exit with -20)".
std::string engineStopWarning(const fg::StopSite& site);

// The one line for a missing audio device: SDL's reason, then the ways out, the driver variable
// and wayOut ("use songtool render").
std::string noAudioDeviceLine(const std::string& reason, const std::string& wayOut);

// The line of render's and play's handlers when a device stops the engine: "FILE: channel 0,
// device 1 (arithmetic): ...; the engine stops there (songwav and songplay exit with -20)".
std::string engineStopLine(const std::string& file, const fg::EngineStop& stop);

}  // namespace songtool
