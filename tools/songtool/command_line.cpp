/*
 * Puts songtool's own wording and layout around CLI11. A command's App comes from makeCommandApp,
 * has its options declared on it, and is then given to parseCommandLine, which answers with help,
 * error or run. A callback that dislikes a value calls refuseValue; the exception travels through
 * the parse to describeParseError, which turns it and CLI11's own refusals into one message. Help
 * and synopsis are built from the declared options each time, so they follow the declarations.
 * Lengths are counted in bytes throughout, so help texts should stay ASCII to line up.
 */
#include "tools/songtool/command_line.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace songtool {
namespace {

// The command's own options and those of its option groups, in the order they were declared.
std::vector<const CLI::Option*> optionsOf(const CLI::App& app) {
  std::vector<const CLI::Option*> options = app.get_options();
  // CLI11 keeps an option group as a subcommand without a name, which is what the filter looks
  // for. A group's own help flag is left out, so help is not listed again for every group.
  for (const CLI::App* group :
       app.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); }))
    for (const CLI::Option* option : group->get_options())
      if (option != group->get_help_ptr()) options.push_back(option);
  return options;
}

// A flag expects no items and so takes no value. An option whose type name is empty is treated
// alike, as there would be nothing to print after its name.
bool takesValue(const CLI::Option* option) {
  return option->get_items_expected_max() > 0 && !option->get_type_name().empty();
}

// "--format", or "-o" for an option that has no long name.
std::string mainName(const CLI::Option* option) {
  // The positional name comes first, then the first long name. Only an option with neither reaches
  // the last line, so it has a short name to take.
  if (option->get_positional()) return option->get_name(true);
  if (!option->get_lnames().empty()) return "--" + option->get_lnames().front();
  return "-" + option->get_snames().front();
}

// "--format F", "-h, --help", "FILE".
std::string usageItem(const CLI::Option* option) {
  // A positional's name already stands for its value, so no type follows it.
  std::string item = mainName(option);
  if (!option->get_positional() && takesValue(option)) item += " " + option->get_type_name();
  return item;
}

// Short names go before long ones and the type comes once at the end, as in "-h, --help" or
// "--format F".
std::string allNames(const CLI::Option* option) {
  std::string names;
  for (const std::string& s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string& l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  if (takesValue(option)) names += " " + option->get_type_name();
  return names;
}

// Items joined by blanks, wrapped at the blanks between them (never inside one), the lines
// after the first under the first item.
std::string wrapItems(const std::string& head, const std::vector<std::string>& items) {
  std::string text = head;
  size_t lineStart = 0;
  for (const std::string& item : items) {
    // The 1 is the blank before the item. The second test asks whether the line already holds an
    // item: one too long for any line then stays where it is instead of leaving an empty line
    // before it.
    if (text.size() - lineStart + 1 + item.size() > kHelpWidth &&
        text.size() > lineStart + head.size()) {
      text += "\n";
      lineStart = text.size();
      text.append(head.size(), ' ');
      text += item;
    } else {
      text += " " + item;
    }
  }
  return text + "\n";
}

// The options an option excludes, in the order of the help, as "--a, --b".
std::string excludedNames(const CLI::Option* option, const std::vector<const CLI::Option*>& order) {
  // The set is ordered by pointer, which may differ from run to run, so the loop walks `order` and
  // only asks the set about membership. std::find is used because the set holds non-const pointers
  // and `other` is const.
  const std::set<CLI::Option*> excluded = option->get_excludes();
  std::string names;
  for (const CLI::Option* other : order) {
    if (std::find(excluded.begin(), excluded.end(), other) == excluded.end()) continue;
    names += (names.empty() ? "" : ", ") + mainName(other);
  }
  return names;
}

std::string optionEntry(const CLI::Option* option, const std::vector<const CLI::Option*>& order) {
  std::string description = option->get_description();
  if (const std::string excluded = excludedNames(option, order); !excluded.empty())
    description += "; not with " + excluded;
  std::string entry = "  " + allNames(option);
  // At least one blank must separate the names from the description. Names that leave no room for
  // it get a line of their own, and the description starts on the next one at the same column.
  if (entry.size() + 1 > kHelpColumn) {
    entry += "\n";
    entry.append(kHelpColumn, ' ');
  } else {
    entry.append(kHelpColumn - entry.size(), ' ');
  }
  // wrapText does not indent its first line, which suits this: the padding above has already
  // reached the column.
  return entry + wrapText(description, kHelpColumn);
}

// Makes help requested through CLI11 itself the same text as commandHelp; the name and mode it
// passes are ignored.
class HelpFormatter final : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    return commandHelp(*app);
  }
};

std::string helpHint(const CLI::App& app) {
  return " (songtool help " + app.get_name() + ")";
}

// Whether `arg` stands among the arguments before any "--" (after it nothing is an option).
bool beforeTheMark(const std::vector<std::string>& args, const std::string& arg) {
  const auto mark = std::find(args.begin(), args.end(), "--");
  // Without a "--" the mark is the end of the list, so the whole list is searched; find returns
  // the mark itself when the argument is absent.
  return std::find(args.begin(), mark, arg) != mark;
}

// songtool's wording for what CLI11 refuses. CLI11 says which option only in its message text, so
// the forms it uses ("NAME: 1 required TYPE missing", "A excludes B") are read back here; the
// tests of every refusal keep that in step with the library.
std::string describeParseError(const CLI::App& app, const std::vector<std::string>& args,
                               const CLI::ParseError& e) {
  const std::string what = e.what();
  const std::vector<const CLI::Option*> options = optionsOf(app);
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    const std::vector<std::string> extra = app.remaining(true);
    // A leftover argument is called an unknown option only if it starts with '-', is longer than
    // that, and stood before "--". A lone "-" or anything after "--" is a surplus plain argument,
    // handled below.
    if (!extra.empty() && extra.front().size() > 1 && extra.front()[0] == '-' &&
        beforeTheMark(args, extra.front()))
      return "unknown option " + extra.front() + helpHint(app);
    for (const CLI::Option* option : options)
      if (option->get_positional())
        return app.get_name() + (option->get_required() ? " takes one " : " takes at most one ") +
               option->get_name(true) + helpHint(app);
    return app.get_name() + " takes no " + (extra.empty() ? what : extra.front()) + helpHint(app);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    // Names the first required option that was not given, in declared order. If none is found,
    // control falls through to the general wording at the end.
    for (const CLI::Option* option : options)
      if (option->get_required() && option->count() == 0)
        return app.get_name() + " needs " + (option->get_positional() ? "a " : "") +
               usageItem(option) + helpHint(app);
  }
  // The length test keeps what.size() - 8 from wrapping below zero. "--notes: 1 required NOTE,...
  // missing" becomes "--notes needs a value" and the hint.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.size() > 8 &&
      what.compare(what.size() - 8, 8, " missing") == 0) {
    // "NAME: 1 required TYPE missing": a value that is not there.
    return what.substr(0, what.find(": ")) + " needs a value" + helpHint(app);
  }
  if (const size_t at = what.find(" was given a disallowed flag override");
      dynamic_cast<const CLI::ArgumentMismatch*>(&e) && at != std::string::npos) {
    // A flag with "=value".
    const std::string name = what.substr(0, at);
    // The name may come without its dashes, so "strict" is shown as "--strict" and a name that has
    // them is left alone.
    return (name.size() > 1 && name[0] == '-' ? name : "--" + name) + " takes no value" +
           helpHint(app);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
    // "A excludes B"
    if (const size_t at = what.find(" excludes "); at != std::string::npos)
      return what.substr(0, at) + " and " + what.substr(at + 10) +
             " exclude each other; give one of them" + helpHint(app);
  }
  // Text from refuseValue is already a complete sentence, so it goes out unchanged and without the
  // help hint.
  if (dynamic_cast<const CLI::ValidationError*>(&e)) return what;
  return what + helpHint(app);
}

}  // namespace

// Every line written ends in a newline, and one trailing newline of the input is dropped so that
// it does not become a blank line. The first line is never indented, because the caller has
// already placed it; empty text gives a single newline.
std::string wrapText(std::string_view text, size_t indent, size_t width) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  bool first = true;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (indent + line.size() <= width) {
      // A line that fits stays as it is written (a table keeps its columns).
      if (!first && !line.empty()) out.append(indent, ' ');
      out += line;
      out += '\n';
      first = false;
      if (end == text.size()) break;
      start = end + 1;
      continue;
    }
    size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos) lead = line.size();
    // Continued lines start under the text of a list item and not under its dash: "  - word" has a
    // lead of 2 and a hang of 4.
    const size_t hang = lead + (line.substr(lead).substr(0, 2) == "- " ? 2 : 0);
    std::string current(lead, ' ');
    bool empty = true;
    const auto flush = [&] {
      if (!first && !current.empty()) out.append(indent, ' ');
      out += current;
      out += '\n';
      first = false;
    };
    for (size_t pos = lead; pos < line.size();) {
      size_t blank = line.find(' ', pos);
      if (blank == std::string_view::npos) blank = line.size();
      const std::string_view word = line.substr(pos, blank - pos);
      if (!word.empty()) {
        // A word is moved to a new line only if the current one already has a word. One longer
        // than the width therefore stands alone and sticks out instead of being split.
        if (!empty && indent + current.size() + 1 + word.size() > width) {
          flush();
          current.assign(hang, ' ');
          empty = true;
        }
        // Words are joined by a single blank, so runs of blanks are lost in a wrapped line, unlike
        // in one that fits.
        if (!empty) current += ' ';
        current += word;
        empty = false;
      }
      pos = blank + 1;
    }
    flush();
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

// The defaults have to be set before a command declares its options, since CLI11 copies them into
// each option as it is added.
std::unique_ptr<CLI::App> makeCommandApp(const std::string& name) {
  auto app = std::make_unique<CLI::App>("", name);
  app->formatter(std::make_shared<HelpFormatter>());
  app->set_help_flag("-h,--help", "show this help");
  // A repeated option is no error; the last value wins.
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app->option_defaults()->disable_flag_override();
  return app;
}

std::string commandSynopsis(const CLI::App& app) {
  std::string text = app.get_name();
  const std::vector<const CLI::Option*> options = optionsOf(app);
  for (const CLI::Option* option : options)
    if (option->get_positional())
      text += option->get_required() ? " " + usageItem(option) : " [" + usageItem(option) + "]";
  // Optional options are not listed but summed up, as in "check FILE [options]". The help flag
  // does not count, so a command with nothing else optional has no "[options]".
  bool optional = false;
  for (const CLI::Option* option : options) {
    if (option->get_positional() || option == app.get_help_ptr()) continue;
    if (option->get_required())
      text += " " + usageItem(option);
    else
      optional = true;
  }
  return optional ? text + " [options]" : text;
}

std::string commandHelp(const CLI::App& app) {
  const std::vector<const CLI::Option*> options = optionsOf(app);
  const CLI::Option* help = app.get_help_ptr();
  std::vector<std::string> items;
  for (const CLI::Option* option : options)
    if (option->get_positional())
      items.push_back(option->get_required() ? usageItem(option) : "[" + usageItem(option) + "]");
  for (const CLI::Option* option : options)
    if (!option->get_positional() && option != help)
      items.push_back(option->get_required() ? usageItem(option) : "[" + usageItem(option) + "]");
  std::string text = wrapItems("usage: songtool " + app.get_name(), items);
  if (!app.get_description().empty()) text += "\n" + wrapText(app.get_description(), 0);
  // Goes through the App's own options, not `options`, because those of the groups follow below,
  // each group with its description after them.
  for (const CLI::Option* option : app.get_options())
    if (!option->get_positional() && option != help) text += optionEntry(option, options);
  for (const CLI::App* group :
       app.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); })) {
    for (const CLI::Option* option : group->get_options())
      if (option != group->get_help_ptr()) text += optionEntry(option, options);
    if (!group->get_description().empty()) text += wrapText(group->get_description(), 0);
  }
  // Help comes after all other options, and is skipped if the App has no help flag.
  if (help) text += optionEntry(help, options);
  if (!app.get_footer().empty()) text += wrapText(app.get_footer(), 0);
  return text;
}

// Looks at the raw arguments before any parsing, so help is given even when required options are
// missing or others are wrong. A "-h" counts even where an option would take it as its value;
// after "--" it does not.
bool asksForHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "-h" || a == "--help") return true;
  }
  return false;
}

Parsed parseCommandLine(CLI::App& app, const std::vector<std::string>& args, std::string& error) {
  if (asksForHelp(args)) return Parsed::help;
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // CallForHelp is itself a ParseError, so its handler has to stand first or a request for help
  // would be reported as an error.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Parsed::help;
  } catch (const CLI::ParseError& e) {
    // Gets the untouched `args`, since the parse consumes `reversed` and the place of "--" is
    // still needed. `error` is written only on this path.
    error = describeParseError(app, args, e);
    return Parsed::error;
  }
  return Parsed::run;
}

// Meant for callbacks that run during the parse: it never returns, and the handler in
// parseCommandLine turns the exception into the message shown.
void refuseValue(const std::string& message) {
  throw CLI::ValidationError(message);
}

}  // namespace songtool
