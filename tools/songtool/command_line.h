#pragma once
// songtool's command lines, declared on CLI11: an App per command with its options, their value
// names, exclusions and requirements; its help laid out within 100 columns; a parse error as one
// line.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace songtool {

// No line of any help is wider (a terminal of 100 columns, and the manual page made from it).
constexpr size_t kHelpWidth = 100;
// Where an option's description starts in the help.
constexpr size_t kHelpColumn = 19;

// Each line of `text` wrapped at blanks to `width` columns, every line but the first indented by
// `indent`. A line that fits is kept as it is; one that does not is wrapped with its own leading
// blanks kept and its continuation lines under its first word (under the text after "- " for a
// list item). A word longer than the room stays whole.
std::string wrapText(std::string_view text, size_t indent, size_t width = kHelpWidth);

// A command's App, `songtool NAME`; the command declares its description (the text under the
// usage line), its footer (the text after the options) and its options on it. Options given twice
// keep the last value, as songtool always has; flags take no
// "=value". "--opt=value", "-oVALUE" and "--" (everything after it is a FILE) work as CLI11 has
// them.
std::unique_ptr<CLI::App> makeCommandApp(const std::string& name);

// The help of a command (`songtool help NAME`, `songtool NAME --help`).
std::string commandHelp(const CLI::App& app);

// "render FILE [options]", "compile SOURCE -o OUT [options]": the command with what it cannot
// do without.
std::string commandSynopsis(const CLI::App& app);

// Whether the arguments ask for the help (-h or --help before any "--"); the help wins over
// every other mistake on the line.
bool asksForHelp(const std::vector<std::string>& args);

enum class Parsed { run, help, error };

// Parses the arguments after the command's name into what its options are bound to. An error
// leaves one line in `error` (without "songtool: "): a bad value says why, an unknown option, a
// missing value or FILE, a second FILE or two options that exclude each other say so and point
// to the help.
Parsed parseCommandLine(CLI::App& app, const std::vector<std::string>& args, std::string& error);

// Throws the error CLI11 reports for a bad value of an option: `message` is the whole line.
[[noreturn]] void refuseValue(const std::string& message);

}  // namespace songtool
