// The member list of the guide that the release archives carry as README.txt
// (scripts/release/guide.txt) against what the plug-in registers, as the host sees
// it: a member the guide lacks, or one it names that the host never receives, fails
// with its name.
#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// One member, written the same way for the guide and for the registration:
//   "global CompressZLibQTX(buf as string,level as integer) as string"
//   "GZipFileQTX method Open(file as folderitem, mode as string) as boolean"
//   "GZipFileQTX property Version as String, read-only"
using Members = std::set<std::string>;

std::size_t Indent(const std::string &line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

bool IsHeading(const std::string &line) {  // "MEMBERS", "FILES": capitals alone
  return !line.empty() && std::all_of(line.begin(), line.end(),
                                      [](char c) { return (c >= 'A' && c <= 'Z') || c == ' '; });
}

// The guide's MEMBERS section: "Global methods" with declarations indented by two,
// then "Class NAME" with "  Methods" and "  Properties", each member indented by
// four. Deeper lines describe the member above them.
Members GuideMembers(const std::string &text) {
  Members members;
  std::istringstream in(text);
  std::string line;
  bool inSection = false;
  std::string owner;  // "global" or the class name
  std::string kind;   // "method" or "property" inside a class
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsHeading(line)) {
      inSection = line == "MEMBERS";
      owner.clear();
      continue;
    }
    if (!inSection || line.empty()) continue;
    const std::size_t indent = Indent(line);
    const std::string body = line.substr(indent);
    if (indent == 0) {
      kind.clear();
      if (body == "Global methods") {
        owner = "global";
      } else if (body.rfind("Class ", 0) == 0) {
        owner = body.substr(6);
      } else {
        owner.clear();
      }
    } else if (owner == "global" && indent == 2) {
      members.insert("global " + body);
    } else if (!owner.empty() && owner != "global" && indent == 2) {
      kind = body == "Methods" ? "method" : body == "Properties" ? "property" : "";
    } else if (!owner.empty() && owner != "global" && indent == 4 && !kind.empty()) {
      members.insert(owner + " " + kind + " " + body);
    }
  }
  return members;
}

Members RegisteredMembers(const host::Host &h) {
  Members members;
  for (const host::MethodRecord &m : h.globalMethods()) {
    members.insert("global " + m.declarationText);
  }
  for (const host::ClassRecord &c : h.classes()) {
    for (const host::MethodRecord &m : c.methods) {
      members.insert(c.name + " method " + m.declarationText);
    }
    for (const host::PropertyRecord &p : c.properties) {
      const bool writable = p.fieldAccess() || p.setter != 0;
      members.insert(c.name + " property " + p.name + " as " + p.type +
                     (writable ? "" : ", read-only"));
    }
  }
  return members;
}

// "missing from the guide: ..." and "in the guide, not registered: ...", one a line.
std::vector<std::string> Differences(const Members &guide, const Members &registered) {
  std::vector<std::string> missing, extra, all;
  std::set_difference(registered.begin(), registered.end(), guide.begin(), guide.end(),
                      std::back_inserter(missing));
  std::set_difference(guide.begin(), guide.end(), registered.begin(), registered.end(),
                      std::back_inserter(extra));
  for (const std::string &m : missing) all.push_back("missing from the guide: " + m);
  for (const std::string &m : extra) all.push_back("in the guide, not registered: " + m);
  return all;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += "\n  " + line;
  return text;
}

std::string GuidePath() { return support::SourceDir() + "/scripts/release/guide.txt"; }

class ReleaseGuideTest : public support::HostTest {};

TEST_F(ReleaseGuideTest, ListsExactlyTheRegisteredMembers) {
  const Members guide = GuideMembers(support::ReadFile(GuidePath()));
  const Members registered = RegisteredMembers(host());
  ASSERT_FALSE(registered.empty());
  const std::vector<std::string> differences = Differences(guide, registered);
  EXPECT_TRUE(differences.empty())
      << GuidePath() << " differs from the registration:" << Joined(differences);
}

// A guide that drops a member, names one that does not exist and gets a property's
// access wrong shows exactly those three, however the rest of the file is laid out.
TEST_F(ReleaseGuideTest, NamesWhatIsMissingOrExtra) {
  std::string text = support::ReadFile(GuidePath());
  const auto replace = [&text](const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("    Rewind\n", "");
  replace("    GetOutput as string\n", "    GetOutput as string\n    Reset\n");
  replace("    Position as Integer\n", "    Position as Integer, read-only\n");
  const std::vector<std::string> differences =
      Differences(GuideMembers(text), RegisteredMembers(host()));
  EXPECT_EQ(differences, (std::vector<std::string>{
                             "missing from the guide: GZipFileQTX method Rewind",
                             "missing from the guide: GZipFileQTX property Position as Integer",
                             "in the guide, not registered: GZipFileQTX property Position as "
                             "Integer, read-only",
                             "in the guide, not registered: ZLibCompressQTX method Reset",
                         }))
      << Joined(differences);
}

}  // namespace
