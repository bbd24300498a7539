/*
 * Looks up environment variables and replaces %NAME% references in text. The lookup reports an
 * unset variable apart from an empty one, and the single pass relies on that: an empty value
 * removes the reference, an unset name leaves it standing. The repeated expansion runs that pass
 * until the text stays the same, within two bounds.
 */
#include "Common/source/v16/EnvStrings.h"

#include <cstdlib>
#include <cstring>

#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"

extern char** environ;

namespace zenta {

std::optional<std::string> FindEnvironmentVariable(std::string_view name) {
  // An empty name also comes from "%%", which therefore stays as it is.
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  const std::string key(name);
  if (const char* v = std::getenv(key.c_str())) return std::string(v);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    if (SameText(std::string_view(*e, static_cast<size_t>(eq - *e)), name)) {
      return std::string(eq + 1);
    }
  }
  return std::nullopt;
}

std::string GetEnvironmentVariableText(std::string_view name) {
  return FindEnvironmentVariable(name).value_or(std::string());
}

std::string ExpandEnvironmentStrings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      // A "%" without a partner: the append after the loop copies it with the rest.
      i = open;
      break;
    }
    if (auto value = FindEnvironmentVariable(text.substr(open + 1, close - open - 1))) {
      out += *value;
      i = close + 1;
    } else {
      // The closing "%" may open the next reference.
      out.append(text.substr(open, close - open));
      // In "100%%TEMP%" the empty name between the first two signs is unset, so one "%" is copied
      // and the second opens %TEMP%.
      i = close;
    }
  }
  out.append(text.substr(i));
  return out;
}

std::string ExpandEnvironmentText(std::string_view text) {
  std::string current(text);
  for (int pass = 1;; ++pass) {
    std::string next = ExpandEnvironmentStrings(current);
    if (next == current) break;
    // Checked on every pass because a variable that contains itself twice doubles the text each
    // time and would reach a huge size long before the pass limit.
    if (next.size() > MaxEnvironmentTextLength) {
      throw EParserError(Format("Environment variable expansion grows past %d characters: %s",
                                static_cast<int>(MaxEnvironmentTextLength), std::string(text)));
    }
    if (pass >= MaxEnvironmentPasses) {
      throw EParserError(Format("Environment variable expansion does not end after %d passes: %s",
                                MaxEnvironmentPasses, std::string(text)));
    }
    current = std::move(next);
  }
  return Trim(current);
}

}  // namespace zenta
