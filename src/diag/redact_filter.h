#pragma once
// Which of the redaction's rows may have matched a given text, told from the
// literals in it and its first byte, without running the rows: a row's
// matches all hold some set of its literals (RE2's prefilter finds them) and
// start with one of its leading bytes (PCRE2's study). Where one row alone
// may match where the combined search found a match, that row is the one it
// took, and the rule set need not be asked. Internal to diag. Built once
// with the rules; pure and any thread after that.

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diag/redact_rules.h"

namespace velmora::diag::redaction {

class RowFilter {
 public:
  // The most rows and distinct literals it tells apart; with more, ok() is
  // false.
  static constexpr size_t kMostRows = 64;
  static constexpr size_t kMostLiterals = 128;

  // `options`: those the rows are searched with, so that the literals are
  // read from the same patterns.
  RowFilter(const std::vector<Rule>& rules, const RE2::Options& options);

  // False where a row's literals could not be found; then rows() tells
  // nothing.
  bool ok() const { return ok_; }

  // The rows from `first` on that may match the whole of `text`, a bit for
  // each (row k is bit k); none when it cannot tell.
  uint64_t rows(std::string_view text, size_t first) const;

 private:
  struct Literals {
    uint64_t word[2] = {0, 0};
    void add(size_t k) { word[k / 64] |= uint64_t{1} << (k % 64); }
    void add(const Literals& other) {
      word[0] |= other.word[0];
      word[1] |= other.word[1];
    }
    bool within(const Literals& other) const {
      return (word[0] & ~other.word[0]) == 0 && (word[1] & ~other.word[1]) == 0;
    }
    bool empty() const { return (word[0] | word[1]) == 0; }
  };

  void add_row(const Rule& rule, const RE2::Options& options, size_t row, std::vector<std::string>& literals);
  void build_automaton(const std::vector<std::string>& literals);
  Literals literals_in(std::string_view text) const;

  bool ok_ = true;
  size_t rows_ = 0;
  // Each row's least sets of literals that let it through, row after row
  // (row k's from needs_from_[k] to needs_from_[k + 1]), and by literal the
  // rows with a least set that holds it.
  std::vector<Literals> needs_;
  std::vector<size_t> needs_from_{0};
  std::vector<uint64_t> rows_with_;
  uint64_t open_ = 0;  // the rows that need no literal
  std::array<uint64_t, 256> leading_{};
  // The literals' automaton, read in lower case: each byte's class, each
  // state's next state by class, and the literals that end at each state.
  std::array<uint8_t, 256> class_{};
  size_t classes_ = 1;
  std::vector<uint32_t> next_;
  std::vector<Literals> ends_;
  std::vector<char> ends_any_;
};

}  // namespace velmora::diag::redaction
