#include "http/cookies.hpp"

#include <algorithm>

#include "text/text_search.hpp"

namespace xhs {

namespace {

std::vector<Text> CookieItems(std::string_view cookies) {
  Text tidy = TrimSpaces(cookies);
  // A closing ";" would otherwise stay glued to the last item.
  if (!tidy.empty() && tidy.back() == ';') tidy += ' ';
  return SplitText(tidy, "; ");
}

Text CookieName(std::string_view item) {
  return TrimSpaces(item.substr(0, item.find('=')));
}

bool IsDeleted(std::string_view item) {
  constexpr std::string_view kDeleted = "=deleted";
  return item.size() >= kDeleted.size() && item.substr(item.size() - kDeleted.size()) == kDeleted;
}

Text JoinItems(const std::vector<Text>& items) {
  Text joined;
  for (const Text& item : items) {
    joined += item;
    joined += "; ";
  }
  if (!joined.empty()) joined.resize(joined.size() - 2);
  return joined;
}

}  // namespace

Text MergeCookies(Text& current, std::string_view received) {
  std::vector<Text> merged = CookieItems(received);
  std::vector<Text> names;
  names.reserve(merged.size());
  for (const Text& item : merged) names.push_back(CookieName(item));
  for (Text& item : CookieItems(current)) {
    Text name = CookieName(item);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
    merged.push_back(std::move(item));
  }

  std::vector<Text> kept;
  for (Text& item : merged) {
    if (!IsDeleted(item)) kept.push_back(std::move(item));
  }
  // Repeats are judged on the joined text split again, not on the list: the join can
  // turn an empty last item into a trailing delimiter or glue items behind a cut
  // two-byte character.
  std::vector<Text> unique;
  for (Text& item : SplitText(JoinItems(kept), "; ")) {
    if (std::find(unique.begin(), unique.end(), item) == unique.end())
      unique.push_back(std::move(item));
  }
  current = JoinItems(unique);
  return current;
}

}  // namespace xhs
