/*
 * Checks results against node: the caller's JSON goes into a file, a script reads it, and the
 * redirected output is returned as text. HaveNode and RunNode exist twice, once sending the file
 * and shell work to the Linux side and once doing it in this process. ParseJson turns the answer
 * into a JsonValue tree, while UnitsJson and JsonUnits carry UTF-16 text through JSON as plain
 * numbers.
 */
#include "support/node_oracle.hpp"

#ifdef _WIN32
#include "support/peers.hpp"
#else
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"
#endif

namespace xhs::test {

#ifdef _WIN32
// Under Wine node runs on the Linux side, through the peer driver.
bool HaveNode() {
  return LinuxPeersAvailable() && PeerShell(std::string("test -x ") + kNodePath);
}

// Every run writes the same two files in the shared folder, so runs must not overlap.
std::optional<std::string> RunNode(std::string_view scriptPath, const std::string& inputJson) {
  // One folder for the whole run: the driver removes it when the run ends.
  static const std::string folder = PeerFolder();
  if (folder.empty()) return std::nullopt;
  const std::string input = folder + "/input.json";
  const std::string output = folder + "/output.json";
  PeerWriteFile(input, inputJson);
  // The source tree as the Linux side names it: without the drive Wine reaches it by.
  std::string source = XHS_SOURCE_DIR;
  // "Z:/src" becomes "/src"; a path without that prefix stays as it is.
  if (source.rfind("Z:", 0) == 0) source.erase(0, 2);
  const std::string command = std::string(kNodePath) + " '" + source + "/" +
                              std::string(scriptPath) + "' '" + input + "' > '" + output + "'";
  if (!PeerShell(command)) return std::nullopt;
  return PeerReadFile(output);
}
#else
bool HaveNode() {
  return ::access(kNodePath, X_OK) == 0;
}

std::optional<std::string> RunNode(std::string_view scriptPath, const std::string& inputJson) {
  TempDir dir;
  const auto input = dir.Path() / "input.json";
  const auto output = dir.Path() / "output.json";
  {
    // The block closes the stream, which flushes the input to disk before node opens it.
    std::ofstream file(input, std::ios::binary);
    file << inputJson;
    if (!file) return std::nullopt;
  }
  const std::string command = std::string(kNodePath) + " '" + std::string(XHS_SOURCE_DIR) + "/" +
                              std::string(scriptPath) + "' '" + input.string() + "' > '" +
                              output.string() + "'";
  // A nonzero result covers a script that failed as well as a shell that could not start node.
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream file(output, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
#endif

namespace {

// A recursive descent reader: after a successful Value, i stands just past what was read. Strings,
// objects and booleans make it fail.
struct Parser {
  std::string_view s;
  size_t i = 0;
  void Skip() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  bool Value(JsonValue& out) {
    Skip();
    if (i >= s.size()) return false;
    if (s.substr(i, 4) == "null") {
      out.isNull = true;
      i += 4;
      return true;
    }
    if (s[i] == '[') {
      out.isArray = true;
      ++i;
      Skip();
      // The loop below demands a value first, so "[]" needs its own exit; "[1,]" fails there.
      if (i < s.size() && s[i] == ']') {
        ++i;
        return true;
      }
      for (;;) {
        JsonValue item;
        if (!Value(item)) return false;
        out.items.push_back(std::move(item));
        Skip();
        if (i >= s.size()) return false;
        if (s[i] == ']') {
          ++i;
          return true;
        }
        if (s[i] != ',') return false;
        ++i;
      }
    }
    size_t used = 0;
    try {
      // The copy is capped, so a number must fit into 32 characters. For "12,7]" used is 2, which
      // leaves i on the comma.
      out.number = std::stod(std::string(s.substr(i, 32)), &used);
    } catch (...) {
      return false;
    }
    i += used;
    return used > 0;
  }
};

}  // namespace

// Only the first value is read; text after it, such as a final newline, is ignored.
std::optional<JsonValue> ParseJson(std::string_view json) {
  Parser parser{json};
  JsonValue value;
  if (!parser.Value(value)) return std::nullopt;
  return value;
}

// u"AB" becomes "[65,66]"; a surrogate pair goes out as two numbers.
std::string UnitsJson(std::u16string_view units) {
  std::string out = "[";
  for (size_t i = 0; i < units.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(static_cast<unsigned>(units[i]));
  }
  return out + "]";
}

std::u16string JsonUnits(const JsonValue& value) {
  std::u16string out;
  for (const JsonValue& item : value.items) out.push_back(static_cast<char16_t>(item.number));
  return out;
}

}  // namespace xhs::test
