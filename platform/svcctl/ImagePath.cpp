/*
 * Turns an ImagePath value into a program and its arguments in two independent steps:
 * ExpandEnvironmentStrings replaces the environment references, and SplitCommandLine cuts text
 * into words. Neither calls the other, so the caller chooses the order; blanks or quotes in an
 * expanded value take part in a split done afterwards. Both accept any text and report no errors:
 * what cannot be expanded or closed is taken as it stands.
 */
#include "platform/svcctl/ImagePath.h"

#include <cstdlib>

#include "platform/core/SysUtils.h"

extern char** environ;

namespace zenta::svc {

namespace {

bool LookUp(const std::string& name, std::string& value) {
  if (const char* v = std::getenv(name.c_str())) {
    value = v;
    return true;
  }
  // Names differing only in case can coexist here; the first one in environ order wins.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos && SameText(entry.substr(0, eq), name)) {
      value = std::string(entry.substr(eq + 1));
      return true;
    }
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string ExpandEnvironmentStrings(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    std::string name(text.substr(open + 1, close - open - 1));
    std::string value;
    // A value is copied without being scanned again, so a '%' inside it starts no new reference.
    if (!name.empty() && LookUp(name, value)) {
      out += value;
      i = close + 1;
    } else {
      // The closing '%' may open the next reference.
      out += '%';
      out += name;
      // With A unknown and B=x, "%A%B%" first gives "%A", then reads "%B%" from the same '%' and
      // ends as "%Ax".
      i = close;
    }
  }
  out.append(text.substr(i));
  return out;
}

std::vector<std::string> SplitCommandLine(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0, n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  if (i == n) return args;
  if (s[i] == '"') {
    size_t close = s.find('"', i + 1);
    // Without a closing quote the rest of the text is the program.
    if (close == std::string_view::npos) close = n;
    args.emplace_back(s.substr(i + 1, close - i - 1));
    i = close < n ? close + 1 : n;
  } else {
    size_t end = i;
    while (end < n && !IsBlank(s[end])) ++end;
    args.emplace_back(s.substr(i, end - i));
    i = end;
  }
  for (;;) {
    while (i < n && IsBlank(s[i])) ++i;
    if (i >= n) break;
    std::string arg;
    // Quotes may open and close within one argument, and a bare "" still yields an empty argument.
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(s[i]))) {
      if (s[i] == '\\') {
        size_t slashes = 0;
        while (i < n && s[i] == '\\') ++slashes, ++i;
        // Three backslashes and a quote give one backslash and a literal quote; four give two
        // backslashes, and the quote then opens or closes a quoted part.
        if (i < n && s[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
          // an even count leaves the quote to the branch below
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (s[i] == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += s[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace zenta::svc
