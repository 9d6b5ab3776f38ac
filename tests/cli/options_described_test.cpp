// Every option the tool and the local DGI service parse is described where
// their users look: in the command's --help and in the manual page, under the
// command. The options are read from the sources (each inv.option("--x") and
// inv.flag("--x") a command's code reaches, the global options, the service's
// options and fault options), so that a new option cannot be left out.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "capture.h"

namespace {

using Options = std::set<std::string>;

std::string sourceFile(const std::string& relative) {
  std::ifstream in(std::string(XCRYPTO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// matches gives the first group of every match of `pattern` in `text`.
Options matches(const std::string& text, const std::regex& pattern) {
  Options found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.insert((*it)[1].str());
  return found;
}

// optionWords gives the options a text names (-h, --name, --two-words).
Options optionWords(const std::string& text) {
  static const std::regex word("(?:^|[^A-Za-z0-9-])(-[a-z](?![A-Za-z0-9-])|--[a-z0-9]+(?:-[a-z0-9]+)*)");
  return matches(text, word);
}

// The functions of a source file, by name, each with its text. A function
// starts at a line in the first column and ends at the first "}" there.
std::map<std::string, std::string> functionsOf(const std::string& text) {
  static const std::regex name("(~?[A-Za-z_][A-Za-z0-9_:]*)\\s*\\(");
  constexpr std::string_view kNotFunctions[] = {"namespace", "struct", "class", "using", "constexpr", "template",
                                                "enum",      "static_assert", "#", "}", "//", "extern"};
  std::map<std::string, std::string> functions;
  const std::vector<std::string> lines = linesOf(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& first = lines[i];
    if (first.empty() || first[0] == ' ') continue;
    bool skip = false;
    for (std::string_view word : kNotFunctions) skip = skip || first.rfind(word, 0) == 0;
    if (skip) continue;
    std::string header = first;
    size_t j = i;
    while (j + 1 < lines.size() && header.back() != '{' && header.back() != ';' && header.back() != '}')
      header += "\n" + lines[++j];
    std::smatch m;
    if (header.back() == ';' || !std::regex_search(header, m, name)) {
      i = j;
      continue;
    }
    std::string body = header;
    if (header.back() == '{')
      while (j + 1 < lines.size() && lines[j] != "}") body += "\n" + lines[++j];
    functions[m[1].str()] += body;
    i = j;
  }
  return functions;
}

// The options a function parses, and those of every function of the
// command's sources it calls, however deep.
Options optionsReached(const std::map<std::string, std::string>& functions, const std::string& start) {
  static const std::regex parsed("inv\\.(?:option|flag)\\(\"(--[a-z0-9-]+)\"\\)");
  static const std::regex call("(?:^|[^A-Za-z0-9_:.>])([A-Za-z_][A-Za-z0-9_]*)\\(");
  Options options;
  std::set<std::string> seen;
  std::vector<std::string> todo{start};
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    const auto f = functions.find(name);
    if (f == functions.end() || !seen.insert(name).second) continue;
    options.merge(matches(f->second, parsed));
    for (const std::string& called : matches(f->second, call)) todo.push_back(called);
  }
  return options;
}

// The rows of a command table: each row's name and the function that runs it
// (the first `runner` after the name).
std::vector<std::pair<std::string, std::string>> tableRows(const std::string& text, const std::string& table,
                                                           const std::regex& runner) {
  std::vector<std::pair<std::string, std::string>> rows;
  const size_t start = text.find(table);
  if (start == std::string::npos) return rows;
  const std::string rowsText = text.substr(start, text.find("\n};", start) - start);
  static const std::regex row("\n    \\{\"([a-z]+)\",");
  std::vector<std::pair<std::string, size_t>> names;
  for (std::sregex_iterator it(rowsText.begin(), rowsText.end(), row), end; it != end; ++it)
    names.emplace_back((*it)[1].str(), static_cast<size_t>(it->position()));
  for (size_t k = 0; k < names.size(); ++k) {
    const size_t to = k + 1 < names.size() ? names[k + 1].second : rowsText.size();
    const std::string rowText = rowsText.substr(names[k].second, to - names[k].second);
    std::smatch m;
    rows.emplace_back(names[k].first, std::regex_search(rowText, m, runner) ? m[1].str() : "");
  }
  return rows;
}

// The text of a manual page as read: "\-" a hyphen, font changes dropped.
std::string manText(const std::string& page) {
  std::string out;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') {
      out += '-';
      ++i;
    } else if (page[i] == '\\' && i + 2 < page.size() && page[i + 1] == 'f') {
      i += 2;
    } else {
      out += page[i];
    }
  }
  return out;
}

// The text of one section (.SH TITLE) of a manual page read by manText.
std::string manSection(const std::string& page, const std::string& title) {
  std::string out;
  bool in = false;
  for (const std::string& line : linesOf(page)) {
    if (line.rfind(".SH ", 0) == 0) in = line == ".SH " + title;
    if (in) out += line + "\n";
  }
  return out;
}

// The entries of the COMMANDS section, by command ("sign", "outbox add"): an
// entry runs from the .TP whose heading names a command to the next such.
std::map<std::string, std::string> manCommands(const std::string& commandsSection, const Options& names) {
  std::map<std::string, std::string> entries;
  std::string current;
  const std::vector<std::string> lines = linesOf(commandsSection);
  static const std::regex heading("^\\.[BI][RI]?\\s+\"?([a-z-]+)(?:\"?\\s+\"?([a-z-]+)\"?)?");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (lines[i] == ".TP" && i + 1 < lines.size() && std::regex_search(lines[i + 1], m, heading)) {
      const std::string two = m[1].str() + " " + m[2].str();
      if (names.count(two) != 0)
        current = two;
      else if (names.count(m[1].str()) != 0)
        current = m[1].str();
    }
    entries[current] += lines[i] + "\n";
  }
  return entries;
}

// What a described tool is: what it parses (by command, "" for the options
// before a command) and how it is described.
struct Described {
  std::map<std::string, Options> parsed;
  std::function<std::string(const std::string& command)> help;  // the --help text
  std::map<std::string, std::string> man;                      // the manual page's text, by command
};

// undescribed lists each parsed option that a command's help or manual page
// leaves out, one line each.
std::vector<std::string> undescribed(const Described& d, const std::string& tool) {
  std::vector<std::string> missing;
  for (const auto& [command, options] : d.parsed) {
    const Options inHelp = optionWords(d.help(command));
    const auto entry = d.man.find(command);
    const Options inMan = optionWords(entry == d.man.end() ? "" : entry->second);
    const std::string invocation = tool + (command.empty() ? "" : " " + command) + " --help";
    for (const std::string& option : options) {
      if (inHelp.count(option) == 0) missing.push_back(option + " is not in `" + invocation + "`");
      if (inMan.count(option) == 0)
        missing.push_back(option + " is not in the manual page of " + tool +
                          (command.empty() ? " (OPTIONS)" : " under " + command));
    }
  }
  return missing;
}

std::string helpOf(const std::string& program, const std::string& command) {
  std::string out;
  xctest::run(program + (command.empty() ? "" : " " + command) + " --help 2>&1", &out);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

// The tool: its commands (main.cpp's table), the outbox's subcommands, the
// options each reaches in cli/cmd_*.cpp, the global options of main.cpp and
// cli.cpp.
Described theTool() {
  std::map<std::string, std::string> functions;
  for (const char* file : {"cmd_context.cpp", "cmd_documents.cpp", "cmd_formats.cpp", "cmd_issue.cpp", "cmd_mail.cpp", "cmd_outbox.cpp",
                           "cmd_print.cpp",
                           "cmd_receive.cpp", "cmd_report.cpp", "cmd_services.cpp", "cmd_sign.cpp", "cmd_testing_proof.cpp",
                           "cmd_verify.cpp"})
    for (auto& [name, text] : functionsOf(sourceFile(std::string("cli/") + file))) functions[name] += text;

  Described d;
  const auto commands = tableRows(sourceFile("cli/main.cpp"), "kCommands[] = {", std::regex("\\b(run[A-Z]\\w*)\\}"));
  const auto subcommands =
      tableRows(sourceFile("cli/cmd_outbox.cpp"), "kSubcommands[] = {", std::regex("\\b(outbox[A-Z]\\w*)\\}"));
  EXPECT_GE(commands.size(), 15u) << "main.cpp's command table was not read";
  EXPECT_GE(subcommands.size(), 6u) << "cmd_outbox.cpp's subcommand table was not read";
  Options names;
  for (const auto& [name, runner] : commands) {
    EXPECT_EQ(functions.count(runner), 1u) << name << " runs " << runner << ", not found in cli/cmd_*.cpp";
    d.parsed[name] = optionsReached(functions, runner);
    names.insert(name);
  }
  // A subcommand parses its own options and the outbox's (--store).
  const Options outboxOwn = d.parsed["outbox"];
  for (const auto& [name, runner] : subcommands) {
    EXPECT_EQ(functions.count(runner), 1u) << "outbox " << name << " runs " << runner << ", not found";
    Options options = optionsReached(functions, runner);
    options.insert(outboxOwn.begin(), outboxOwn.end());
    d.parsed["outbox " + name] = options;
    names.insert("outbox " + name);
  }

  // The options before a command: those the tool's own loop compares with,
  // and those cli.cpp knows (isGlobalOption, and --help or -h after a
  // command); --password is refused, not an option.
  const std::string globalLoop = functionsOf(sourceFile("cli/main.cpp"))["run"];
  EXPECT_FALSE(globalLoop.empty()) << "the global options were not read";
  Options global =
      matches(globalLoop + sourceFile("cli/cli.cpp"), std::regex("(?:a|arg) == \"(-[a-z]|--[a-z0-9-]+)\""));
  global.erase("--password");
  EXPECT_GE(global.size(), 6u);
  d.parsed[""] = global;

  d.help = [](const std::string& command) { return helpOf(XCRYPTO_CLI, command); };
  const std::string page = manText(sourceFile("cli/xcrypto.1"));
  d.man = manCommands(manSection(page, "COMMANDS"), names);
  // A subcommand's entry follows the outbox's, which tells the options of all.
  for (const auto& [name, runner] : subcommands) d.man["outbox " + name] += d.man["outbox"];
  d.man[""] = manSection(page, "OPTIONS");
  return d;
}

// The local DGI service: the options its command line is compared with
// (arg == "--x"), those of its option tables ({"--x", &Options::...}) and the
// fault options of faults.cpp's table.
Described theService() {
  Described d;
  const std::string parse = sourceFile("simulator/options.cpp");
  Options options = matches(parse, std::regex("arg == \"(-[a-z]|--[a-z0-9-]+)\""));
  options.merge(matches(parse, std::regex("\\{\"(--[a-z0-9-]+)\", &Options::")));
  const std::string faults = sourceFile("simulator/faults.cpp");
  const size_t table = faults.find("kFaultOptions[] = {");
  EXPECT_NE(table, std::string::npos) << "faults.cpp's option table was not read";
  if (table != std::string::npos)
    options.merge(matches(faults.substr(table, faults.find("\n};", table) - table),
                          std::regex("\n    \\{\"(--[a-z0-9-]+)\",")));
  EXPECT_GE(options.size(), 25u) << "the service's options were not read";
  d.parsed[""] = options;
  d.help = [](const std::string&) { return helpOf(XCRYPTO_DGI, ""); };
  d.man[""] = manSection(manText(sourceFile("cli/xcrypto-dgi.1")), "OPTIONS");
  return d;
}

TEST(OptionsDescribedTest, EveryOptionOfTheToolIsInItsHelpAndManualPage) {
  const Described tool = theTool();
  EXPECT_TRUE(tool.parsed.at("sign").count("--jobs") == 1 && tool.parsed.at("outbox status").count("--store") == 1)
      << "the options of sign or outbox status were not read";
  const std::vector<std::string> missing = undescribed(tool, "xcrypto");
  EXPECT_TRUE(missing.empty()) << "options parsed but not described:" << joined(missing);
}

TEST(OptionsDescribedTest, EveryOptionOfTheLocalDgiIsInItsHelpAndManualPage) {
  const Described service = theService();
  const std::vector<std::string> missing = undescribed(service, "xcrypto-dgi");
  EXPECT_TRUE(missing.empty()) << "options parsed but not described:" << joined(missing);
}

// The check itself: in a small tool made here, an option that a command's
// helper parses is found missing from the help and from the page, and the
// one described in both is not.
TEST(OptionsDescribedTest, AnOptionLeftOutOfTheHelpOrPageIsNamed) {
  const std::string source =
      "int helper(Invocation& inv) { return inv.flag(\"--deep\") ? 1 : 0; }\n"
      "int runThing(Invocation& inv) {\n"
      "  const auto shown = inv.option(\"--shown\");\n"
      "  return helper(inv);\n"
      "}\n";
  const std::map<std::string, std::string> functions = functionsOf(source);
  Described d;
  d.parsed["thing"] = optionsReached(functions, "runThing");
  EXPECT_EQ(d.parsed["thing"], (Options{"--deep", "--shown"}));
  d.help = [](const std::string&) { return std::string("usage: tool thing [--shown X] [--shown-not]\n"); };
  d.man = manCommands(manText(".SH COMMANDS\n.TP\n.BR thing \" [\" \\-\\-shown \"]\"\n.TP\n.B other\n"
                              "\\fB\\-\\-deep\\fR belongs to another command.\n"),
                      Options{"thing", "other"});
  EXPECT_EQ(undescribed(d, "tool"), (std::vector<std::string>{"--deep is not in `tool thing --help`",
                                                              "--deep is not in the manual page of tool under thing"}));
}

}  // namespace
