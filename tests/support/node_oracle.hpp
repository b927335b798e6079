#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xhs::test {

// node as an independent ECMAScript engine: inputs go to it as JSON in a file, answers
// come back as JSON on its standard output.
constexpr const char* kNodePath = "/usr/bin/node";
bool HaveNode();

// Runs the script (a path under the repository) with the JSON input; nullopt when node
// could not be run or failed.
std::optional<std::string> RunNode(std::string_view scriptPath, const std::string& inputJson);

// A parsed JSON value of the shapes the oracle scripts answer: null, numbers and arrays.
struct JsonValue {
  bool isNull = false;
  double number = 0;
  bool isArray = false;
  std::vector<JsonValue> items;
};
std::optional<JsonValue> ParseJson(std::string_view json);

// UTF-16 units as a JSON array of numbers, and back.
std::string UnitsJson(std::u16string_view units);
std::u16string JsonUnits(const JsonValue& value);

}  // namespace xhs::test
