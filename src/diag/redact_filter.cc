// The rows' filter: RE2's prefilter names each row's literals and which sets
// of them a match needs; an Aho-Corasick automaton of all literals finds
// those in a text in one pass.

#include "diag/redact_filter.h"

#include <re2/filtered_re2.h>

#include <algorithm>
#include <bit>

#include "diag/redact_perl.h"

namespace velmora::diag::redaction {

namespace {

// Literals shorter than this are not looked for: single characters would
// pass nearly every text, and their number would outgrow the sets.
constexpr int kShortestLiteral = 2;
// Every set of a row's literals is tried up to this many of them; past it, a
// row needs one of its literals at least, which is true but looser.
constexpr size_t kMostTried = 12;

}  // namespace

RowFilter::RowFilter(const std::vector<Rule>& rules, const RE2::Options& options) {
  ok_ = rules.size() <= kMostRows;
  std::vector<std::string> literals;
  for (size_t row = 0; ok_ && row < rules.size(); ++row) add_row(rules[row], options, row, literals);
  if (ok_) build_automaton(literals);
}

void RowFilter::add_row(const Rule& rule, const RE2::Options& options, size_t row, std::vector<std::string>& literals) {
  re2::FilteredRE2 filter(kShortestLiteral);
  int id = 0;
  if (filter.Add(rule.pattern, options, &id) != RE2::NoError) {
    ok_ = false;
    return;
  }
  std::vector<std::string> own;
  filter.Compile(&own);
  // The row's literals as indices into all rows' literals.
  std::vector<size_t> index;
  for (const auto& literal : own) {
    // The text is put in lower case one ASCII byte at a time, as RE2 put
    // the literals.
    ok_ = ok_ && std::all_of(literal.begin(), literal.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z'); });
    const auto at = std::find(literals.begin(), literals.end(), literal);
    index.push_back(static_cast<size_t>(at - literals.begin()));
    if (at == literals.end()) literals.push_back(literal);
  }
  ok_ = ok_ && literals.size() <= kMostLiterals;
  if (!ok_) return;
  const auto passes = [&](size_t set) {
    std::vector<int> present;
    for (size_t k = 0; k < own.size(); ++k) {
      if ((set >> k & 1) != 0) present.push_back(static_cast<int>(k));
    }
    std::vector<int> potential;
    filter.AllPotentials(present, &potential);
    return !potential.empty();
  };
  std::vector<Literals> needs;
  if (own.size() <= kMostTried) {
    // The prefilter is an and-or tree, so a set that lets the row through
    // lets it through with more: its least sets say it all.
    std::vector<char> through(size_t{1} << own.size());
    for (size_t set = 0; set < through.size(); ++set) through[set] = passes(set) ? 1 : 0;
    for (size_t set = 0; set < through.size(); ++set) {
      if (through[set] == 0) continue;
      bool least = true;
      for (size_t k = 0; k < own.size() && least; ++k) {
        if ((set >> k & 1) != 0) least = through[set & ~(size_t{1} << k)] == 0;
      }
      if (!least) continue;
      Literals need;
      for (size_t k = 0; k < own.size(); ++k) {
        if ((set >> k & 1) != 0) need.add(index[k]);
      }
      needs.push_back(need);
    }
  } else if (passes(0)) {
    needs.emplace_back();
  } else {
    for (size_t k = 0; k < own.size(); ++k) {
      Literals need;
      need.add(index[k]);
      needs.push_back(need);
    }
  }
  Literals any;
  for (const Literals& need : needs) {
    any.add(need);
    if (need.empty()) open_ |= uint64_t{1} << row;
  }
  rows_with_.resize(literals.size());
  for (size_t k = 0; k < literals.size(); ++k) {
    if ((any.word[k / 64] >> (k % 64) & 1) != 0) rows_with_[k] |= uint64_t{1} << row;
  }
  needs_.insert(needs_.end(), needs.begin(), needs.end());
  needs_from_.push_back(needs_.size());
  ++rows_;
  const std::bitset<256> leads = leading_bytes(rule.pattern);
  for (size_t b = 0; b < 256; ++b) {
    if (leads[b]) leading_[b] |= uint64_t{1} << row;
  }
}

void RowFilter::build_automaton(const std::vector<std::string>& literals) {
  std::array<int, 256> seen{};
  seen.fill(-1);
  classes_ = 1;
  for (const auto& literal : literals) {
    for (char c : literal) {
      const auto b = static_cast<unsigned char>(c);
      if (seen[b] < 0) seen[b] = static_cast<int>(classes_++);
    }
  }
  for (size_t b = 0; b < 256; ++b) {
    const size_t lower = b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b;
    class_[b] = static_cast<uint8_t>(seen[lower] < 0 ? 0 : seen[lower]);
  }
  // A trie of the literals, then each state's moves made whole by the
  // longest suffix of its text that is also in the trie.
  std::vector<std::vector<int32_t>> trie(1, std::vector<int32_t>(classes_, -1));
  ends_.assign(1, Literals());
  for (size_t id = 0; id < literals.size(); ++id) {
    size_t state = 0;
    for (char c : literals[id]) {
      const uint8_t k = class_[static_cast<unsigned char>(c)];
      if (trie[state][k] < 0) {
        trie[state][k] = static_cast<int32_t>(trie.size());
        trie.emplace_back(classes_, -1);
        ends_.emplace_back();
      }
      state = static_cast<size_t>(trie[state][k]);
    }
    ends_[state].add(id);
  }
  std::vector<uint32_t> fail(trie.size(), 0);
  std::vector<uint32_t> order;
  next_.assign(trie.size() * classes_, 0);
  for (size_t k = 0; k < classes_; ++k) {
    if (trie[0][k] > 0) {
      next_[k] = static_cast<uint32_t>(trie[0][k]);
      order.push_back(next_[k]);
    }
  }
  for (size_t q = 0; q < order.size(); ++q) {
    const uint32_t state = order[q];
    ends_[state].add(ends_[fail[state]]);
    for (size_t k = 0; k < classes_; ++k) {
      if (trie[state][k] > 0) {
        const auto child = static_cast<uint32_t>(trie[state][k]);
        fail[child] = next_[fail[state] * classes_ + k];
        next_[state * classes_ + k] = child;
        order.push_back(child);
      } else {
        next_[state * classes_ + k] = next_[fail[state] * classes_ + k];
      }
    }
  }
  ends_any_.clear();
  for (const Literals& ends : ends_) ends_any_.push_back(ends.empty() ? 0 : 1);
}

RowFilter::Literals RowFilter::literals_in(std::string_view text) const {
  Literals found;
  uint32_t state = 0;
  for (char c : text) {
    state = next_[state * classes_ + class_[static_cast<unsigned char>(c)]];
    if (ends_any_[state] != 0) found.add(ends_[state]);
  }
  return found;
}

uint64_t RowFilter::rows(std::string_view text, size_t first) const {
  if (!ok_ || text.empty() || first >= rows_) return 0;
  const uint64_t leading = leading_[static_cast<unsigned char>(text[0])] & (~uint64_t{0} << first);
  uint64_t rows = leading & open_;
  const uint64_t closed = leading & ~open_;
  if (closed == 0) return rows;
  const Literals present = literals_in(text);
  // A text holds few literals: the rows that have one of them, rather than
  // each row asked whether it has one.
  uint64_t meet = 0;
  for (size_t w = 0; w < 2; ++w) {
    for (uint64_t bits = present.word[w]; bits != 0; bits &= bits - 1)
      meet |= rows_with_[w * 64 + static_cast<size_t>(std::countr_zero(bits))];
  }
  for (uint64_t left = closed & meet; left != 0; left &= left - 1) {
    const auto row = static_cast<size_t>(std::countr_zero(left));
    for (size_t k = needs_from_[row]; k < needs_from_[row + 1]; ++k) {
      if (needs_[k].within(present)) {
        rows |= uint64_t{1} << row;
        break;
      }
    }
  }
  return rows;
}

}  // namespace velmora::diag::redaction
