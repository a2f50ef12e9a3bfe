/*
 * Checks the shape of identifiers one character at a time, with ASCII ranges that do not depend on
 * the locale.
 */
#include "support/checks.h"

namespace morvi {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool IsUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

bool IsTicketReference(std::string_view text) {
  size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z') ++letters;
  // The size test guards the index: for "MRV" the count stops at 3, the text's length, and there
  // is no dash to read.
  if (letters < 2 || letters > 6 || letters >= text.size() || text[letters] != '-') return false;
  std::string_view digits = text.substr(letters + 1);
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace morvi
