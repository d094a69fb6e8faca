#pragma once
// Names of a parameter group ("harmonicLevel1", "harmonicLevel2", ...), made at compile time so
// that a device's parameter list stays a constant table.

namespace fg {

template <int Count>
class NumberedNames {
 public:
  // "stem" followed by first, first + 1, ..., first + Count - 1 in decimal.
  constexpr NumberedNames(const char* stem, int first) {
    for (int i = 0; i < Count; ++i) {
      int n = 0;
      for (const char* c = stem; *c != '\0' && n < kLength - 12; ++c) text_[i][n++] = *c;
      char digits[12] = {};
      int d = 0;
      int v = first + i;
      do {
        digits[d++] = char('0' + v % 10);
        v /= 10;
      } while (v > 0);
      while (d > 0) text_[i][n++] = digits[--d];
    }
  }

  constexpr const char* name(int i) const { return text_[i]; }

 private:
  static constexpr int kLength = 32;
  char text_[Count][kLength] = {};
};

}  // namespace fg
