// The README's worked examples, run as a reader on a UTF-8 desktop runs
// them: every line they show a command printing is what the program prints.
#include <gtest/gtest.h>

#include <locale.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = KANVEX_SOURCE_DIR;

// One command of a session block ("$ " and its continuation lines) and the
// lines the README shows it printing.
struct ShownCommand {
  int line = 0;  // in README.md, from 1
  std::string command;
  std::string printed;
};

struct Readme {
  std::vector<std::string> setup;  // the sh blocks of the worked examples
  std::vector<ShownCommand> commands;
};

bool continues(const std::string& command) {
  return !command.empty() && (command.back() == '|' || command.back() == '\\');
}

// The session blocks: fenced blocks whose first line is a "$ " command.
Readme readReadme() {
  std::ifstream in(kSource + "/README.md");
  Readme readme;
  std::string line;
  std::string section;
  std::vector<std::string> block;
  std::string fence;  // the language of the open block; "" when none is open
  bool inBlock = false;
  int number = 0;
  int blockStart = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!inBlock && line.rfind("## ", 0) == 0) section = line;
    if (line.rfind("```", 0) != 0) {
      if (inBlock) block.push_back(line);
      continue;
    }
    if (!inBlock) {
      inBlock = true;
      fence = line.substr(3);
      block.clear();
      blockStart = number + 1;
      continue;
    }
    inBlock = false;
    if (fence == "sh" && section == "## Worked examples") {
      std::string script;
      for (const std::string& text : block) script += text + "\n";
      readme.setup.push_back(script);
    } else if (fence.empty() && !block.empty() && block[0].rfind("$ ", 0) == 0) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        const std::string& text = block[i];
        if (text.rfind("$ ", 0) == 0) {
          readme.commands.push_back({blockStart + static_cast<int>(i), text.substr(2), ""});
        } else if (continues(readme.commands.back().command) && readme.commands.back().printed.empty()) {
          readme.commands.back().command += "\n" + text;
        } else {
          readme.commands.back().printed += text + "\n";
        }
      }
    }
  }
  return readme;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each command is run twice: a first round makes every file that a command
// reads (the pipeline example compares with a report made further down),
// the second compares what each prints. The README's home directory
// /home/me stands for the directory the reader works in.
TEST(Readme, WorkedExamplesPrintWhatTheyShow) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale on this system";
  freelocale(utf8);
  const Readme readme = readReadme();
  ASSERT_FALSE(readme.setup.empty());
  ASSERT_GE(readme.commands.size(), 10u);

  ScratchDir dir;
  fs::copy(kSource + "/examples", dir.file("examples"));
  const std::string where = fs::canonical(dir.path()).string();
  RunSetup setup = in(where);
  setup.environment = {{"KANVEX", binaryForShell()}, {"LANG", "C.UTF-8"}};
  const std::string prelude = "Kanvex() { $KANVEX \"$@\"; }\n";
  for (const std::string& script : readme.setup) {
    ASSERT_EQ(runCommand({"/bin/bash", "-c", script}, setup).status, 0) << script;
  }
  for (int round = 0; round < 2; ++round) {
    for (const ShownCommand& shown : readme.commands) {
      const RunResult r = runCommand({"/bin/bash", "-c", prelude + shown.command}, setup);
      if (round == 0) continue;
      SCOPED_TRACE("README.md line " + std::to_string(shown.line) + ": " + shown.command);
      EXPECT_EQ(r.output, replaceAll(shown.printed, "/home/me/", where + "/"));
    }
  }
}

}  // namespace
