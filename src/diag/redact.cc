// Secrets never reach the log or a problem report. The forms a secret takes
// are the rows of redact_rules.cc; this file runs them. One pattern made of
// every row finds the next place where some row matches; the literals there
// (redact_filter.h) or else a set of the rows tells which rows match there,
// and the first of them whose check passes hides its groups. Where matches
// follow each other closely, the search is anchored at the first place one
// may start (StartPlaces, redact_perl.h) and reads only forwards. RE2 runs
// each search in time linear in what it reads, and the scan goes on after
// what was hidden, so a long line costs time in proportion to its length. The
// groups of a match are read by PCRE2's compiled matcher (redact_perl.h),
// RE2's own parse standing in where PCRE2 cannot tell.

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "diag/log.h"
#include "diag/redact_filter.h"
#include "diag/redact_perl.h"
#include "diag/redact_rules.h"
#include "diag/redaction_seam.h"

namespace velmora::diag {

namespace {

using redaction::kAnywhere;
using redaction::kAtEnd;
using redaction::kBeforeOne;
using redaction::perl_groups;
using redaction::perl_parse;
using redaction::PerlParse;
using redaction::Resume;
using redaction::RowFilter;
using redaction::Rule;

constexpr std::string_view kHidden = "[redacted]";
// A rejected group longer than this is passed over whole.
constexpr size_t kLongRun = 64;
// A match this close to the last one's end, at the first place one could
// start, is taken for the start of a run of such matches.
constexpr size_t kNear = 16;
// What a row kept is read again from this length on: a shorter part holds
// no secret of another row's form ("pw=x" alone needs more).
constexpr size_t kShortestKept = 8;

RE2::Options options(bool capture) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_never_capture(!capture);
  options.set_log_errors(false);
  // A budget for the cached automata, not an allocation: the combined
  // pattern needs more than the default to stay out of the slow path.
  options.set_max_mem(64 << 20);
  return options;
}

std::unique_ptr<RE2> union_of(const std::vector<Rule>& rules, size_t from, std::string Rule::*pattern) {
  return std::make_unique<RE2>(redaction::alternation(rules, from, pattern), options(false));
}

// The searches over the text and the backtracking parses, of one form of
// the rows.
struct Searches {
  // Each row alone, to tell where it matches.
  std::vector<std::unique_ptr<RE2>> find;
  // Every row, the first one preferred where two match at one place.
  std::unique_ptr<RE2> any;
  // After a row with a check: the rows after it, for when the check fails.
  std::vector<std::unique_ptr<RE2>> after;
  // The parses for PCRE2, ending before one more character or at the end.
  std::vector<PerlParse> perl_before_one;
  std::vector<PerlParse> perl_at_end;
  // Where a match of some row may start.
  redaction::StartPlaces starts;
  bool ok = true;

  Searches(const std::vector<Rule>& rules, std::string Rule::*pattern, std::string Rule::*backtracking_parse)
      : any(union_of(rules, 0, pattern)), starts(any->pattern()) {
    for (const auto& rule : rules) {
      find.push_back(std::make_unique<RE2>(rule.*pattern, options(false)));
      ok = ok && find.back()->ok();
      perl_before_one.push_back(perl_parse(rule.*backtracking_parse, kBeforeOne, ok));
      perl_at_end.push_back(perl_parse(rule.*backtracking_parse, kAtEnd, ok));
      ok = ok && perl_before_one.back().groups == perl_at_end.back().groups;
    }
    ok = ok && any->ok();
    after.resize(rules.size());
    for (size_t k = 0; k + 1 < rules.size(); ++k) {
      if (rules[k].secret == nullptr) continue;
      after[k] = union_of(rules, k + 1, pattern);
      ok = ok && after[k]->ok();
    }
  }
};

struct Engine {
  const std::vector<Rule>& rules = redaction::rules();
  // Each row's parse, to read its groups where PCRE2 cannot.
  std::vector<std::unique_ptr<RE2>> parse;
  Searches full{rules, &Rule::pattern, &Rule::backtracking_parse};
  Searches without_semicolon{rules, &Rule::pattern_without_semicolon, &Rule::backtracking_parse_without_semicolon};
  std::unique_ptr<RE2> attached = std::make_unique<RE2>(redaction::attached_value(), options(false));
  redaction::WholeValue attached_value;
  // Keys of published shapes, found in a pass of their own; the same for
  // PCRE2, to read the group of a key at the text's end.
  std::unique_ptr<RE2> tokens;
  PerlParse perl_tokens;
  // Which rows match a given text whole, and which may.
  RE2::Set exact{options(false), RE2::ANCHOR_BOTH};
  RowFilter filter{rules, options(false)};
  bool ok = full.ok && without_semicolon.ok;

  Engine() {
    for (size_t k = 0; k < rules.size(); ++k) {
      parse.push_back(std::make_unique<RE2>(rules[k].parse, options(true)));
      ok = ok && parse.back()->ok() && exact.Add(rules[k].pattern, nullptr) >= 0;
      ok = ok && full.perl_at_end[k].groups == parse.back()->NumberOfCapturingGroups() &&
           without_semicolon.perl_at_end[k].groups == full.perl_at_end[k].groups;
    }
    ok = ok && exact.Compile() && attached->ok();
    attached_value = {perl_parse(redaction::attached_value(), kAtEnd, ok), attached.get()};
    tokens = std::make_unique<RE2>(redaction::token_pattern(), options(true));
    ok = ok && tokens->ok() && tokens->NumberOfCapturingGroups() == 1;
    perl_tokens = perl_parse(redaction::token_pattern(), kAnywhere, ok);
    ok = ok && perl_tokens.groups == 1;
  }
};

// The compiled rules, made once and never freed: detached readers redact up
// to the process's end.
struct Compiled {
  std::mutex compiling;
  std::atomic<const Engine*> engine{nullptr};
  std::function<void()> before;  // the tests' seam
};

void warm(const Engine& engine);

Compiled& compiled() {
  static auto* state = new Compiled();
  return *state;
}

const Engine& engine() {
  Compiled& state = compiled();
  if (const Engine* ready = state.engine.load(std::memory_order_acquire)) return *ready;
  // A second caller waits here for the first one's table.
  std::lock_guard guard(state.compiling);
  if (const Engine* ready = state.engine.load(std::memory_order_acquire)) return *ready;
  if (state.before) std::exchange(state.before, {})();
  const auto* made = new Engine();
  if (made->ok) warm(*made);
  state.engine.store(made, std::memory_order_release);
  return *made;
}

bool blank(re2::StringPiece text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

struct Span {
  size_t start;
  size_t end;
};

class Scan {
 public:
  Scan(const Engine& engine, std::string_view text) : engine_(engine), text_(text.data(), text.size()) {
    for (size_t at = text.find(';'); at != std::string_view::npos; at = text.find(';', at + 1))
      semicolons_.push_back(at);
  }

  // Hides what the rows find; the spans hidden, in the order found.
  std::vector<Span> run() {
    scan(0, text_.size());
    return std::move(hidden_);
  }

 private:
  // The matches that lie between `at` and `limit`.
  void scan(size_t at, size_t limit) {
    const size_t outer = limit_;
    limit_ = limit;
    while (at < limit_) {
      // Where the last match started at the first place one could, close to
      // where the one before ended, the next one mostly does too ("pw: pw:
      // ..."): a search anchored there reads only forwards, where the search
      // looks for the match's start too.
      const Searches& forms = searches(at, limit_);
      const RE2& any = *forms.any;
      const bool guessing = guess_;
      size_t from = at;
      if (guessing) {
        from = forms.starts.next(text_, at, limit_);
        if (from >= limit_) break;
      }
      re2::StringPiece found;
      const bool guessed = guessing && any.Match(text_, from, limit_, RE2::ANCHOR_START, &found, 1);
      if (!guessed) {
        // After a missed guess the search starts at the next place a match
        // may start, and where there is none before the limit it is not
        // made: the end of a part read again mostly holds none.
        if (guessing) from = forms.starts.next(text_, from + 1, limit_);
        if (from >= limit_ || !any.Match(text_, from, limit_, RE2::UNANCHORED, &found, 1)) break;
      }
      const size_t start = static_cast<size_t>(found.data() - text_.data());
      // The search started at a place where one may start, or at `at`.
      guess_ =
          guessed || (start - at <= kNear && (guessing ? start == from : forms.starts.next(text_, at, start) == start));
      const size_t next = take(start, start + found.size(), 0);
      if (!nested_ && !taken_.empty()) {
        examine_kept(start, taken_);
        taken_.clear();
      }
      at = std::max(next, start + 1);
    }
    limit_ = outer;
  }

  // What a row kept between its start and the groups it hid may hold a
  // secret of another form ("mysql -u ghp_... -pX", "<secret note=...>"):
  // read once more, on its own, each part read at most twice in all.
  void examine_kept(size_t start, const std::vector<Span>& taken) {
    nested_ = true;
    size_t from = start + 1;
    for (const Span& span : taken) {
      if (span.start >= from + kShortestKept) scan(from, span.start);
      from = std::max(from, span.end);
    }
    nested_ = false;
  }

  // The first row from `first` on that matches at `start` (the first such
  // row's match ends at `end`) and passes its check hides its groups.
  // Returns where the scan goes on, or start + 1 when no row took the place.
  size_t take(size_t start, size_t end, size_t first) {
    // One row alone that may match here is the one that matched.
    const uint64_t may = engine_.filter.rows(std::string_view(text_.data() + start, end - start), first);
    // One bit set: std::has_single_bit counts the bits, a library call where
    // the build names no processor.
    if (may != 0 && (may & (may - 1)) == 0) {
      if (const auto resume = hide(static_cast<size_t>(std::countr_zero(may)), start, end)) return *resume;
    } else if (const uint64_t second = may & (may - 1); second != 0 && (second & (second - 1)) == 0) {
      // Two rows: the one that matched is the first that matches here at
      // all, so when the first does not, it is the second. One search
      // anchored here costs less than the rule set.
      const auto earlier = static_cast<size_t>(std::countr_zero(may));
      const std::optional<size_t> stop = stop_of(earlier, start);
      const size_t row = stop ? earlier : static_cast<size_t>(std::countr_zero(second));
      if (const auto resume = hide(row, start, stop.value_or(end))) return *resume;
    }
    rows_.clear();
    RE2::Set::ErrorInfo error{};
    if (!engine_.exact.Match(part(start, end), &rows_, &error) && error.kind != RE2::Set::kNoError) {
      for (size_t k = 0; k < engine_.rules.size(); ++k) rows_.push_back(static_cast<int>(k));
    }
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [&](int row) { return static_cast<size_t>(row) < first; }),
                rows_.end());
    std::sort(rows_.begin(), rows_.end());
    // The set matches without the text around, so it may name a row that
    // does not match here; a single row is the one that matched.
    const bool known = rows_.size() == 1;
    for (int candidate : rows_) {
      const auto row = static_cast<size_t>(candidate);
      const std::optional<size_t> stop = known ? end : stop_of(row, start);
      if (!stop) continue;
      if (const auto resume = hide(row, start, *stop)) return *resume;
    }
    return start + 1;
  }

  // Where the match of `row` alone from `start` ends, if it matches there.
  std::optional<size_t> stop_of(size_t row, size_t start) {
    re2::StringPiece found;
    if (!searches(start, limit_).find[row]->Match(text_, start, limit_, RE2::ANCHOR_START, &found, 1))
      return std::nullopt;
    return start + found.size();
  }

  // The groups of `row`, which matches from `start` to `stop`, when they
  // pass its check; where the scan goes on, or nothing.
  std::optional<size_t> hide(size_t row, size_t start, size_t stop) {
    const RE2& parse = *engine_.parse[row];
    const Rule& rule = engine_.rules[row];
    // One character either side keeps what \b, ^ and $ see.
    const size_t from = start > 0 ? start - 1 : 0;
    const size_t to = std::min(text_.size(), stop + 1);
    const re2::StringPiece around = part(from, to);
    const Searches& forms = searches(from, to);
    const PerlParse& perl = stop < text_.size() ? forms.perl_before_one[row] : forms.perl_at_end[row];
    if (!perl_groups(perl, engine_.attached_value, around, start - from, groups_)) {
      groups_.assign(static_cast<size_t>(parse.NumberOfCapturingGroups()) + 1, re2::StringPiece());
      if (!parse.Match(around, start - from, stop - from, RE2::ANCHOR_BOTH, groups_.data(),
                       static_cast<int>(groups_.size()))) {
        return std::nullopt;
      }
    }
    spans_.clear();
    for (size_t g = 1; g < groups_.size(); ++g) {
      // Blanks alone hide nothing (a name's value cut off where a part of a
      // longer match is read again).
      if (groups_[g].data() == nullptr || blank(groups_[g])) continue;
      if (rule.secret != nullptr && !rule.secret(std::string_view(groups_[g].data(), groups_[g].size()))) {
        // A long run that is no secret is not read again from one byte
        // later ("Basic+" before every word of a long base64 run).
        // The retry reads other rows' groups into groups_.
        const size_t run = groups_[g].size();
        const auto after_run = static_cast<size_t>(groups_[g].data() - text_.data()) + run;
        const size_t resume = retry_after(start, row);
        return run > kLongRun ? std::max(resume, after_run) : resume;
      }
      const auto at = static_cast<size_t>(groups_[g].data() - text_.data());
      spans_.push_back({at, at + groups_[g].size()});
    }
    // What stands hidden already stays as it is, so a second pass changes
    // nothing.
    size_t resume = spans_.empty() ? stop : 0;
    if (!nested_) taken_ = spans_;
    for (const Span& span : spans_) {
      resume = std::max(resume, span.end);
      if (std::string_view(text_.data() + span.start, span.end - span.start) != kHidden) hidden_.push_back(span);
    }
    return rule.resume == Resume::next_char ? start + 1 : resume;
  }

  // A row's check found no secret: the rows after it may still match here.
  size_t retry_after(size_t start, size_t row) {
    const RE2* after = searches(start, limit_).after[row].get();
    if (after == nullptr) return start + 1;
    re2::StringPiece found;
    if (!after->Match(text_, start, limit_, RE2::ANCHOR_START, &found, 1)) return start + 1;
    return take(start, start + found.size(), row + 1);
  }

  // RE2's substr is a call into the library.
  re2::StringPiece part(size_t from, size_t to) const { return {text_.data() + from, to - from}; }

  // The rows' full forms where a ';' stands between `from` and `to`, else
  // the forms without a value to its ';', which match the same there.
  const Searches& searches(size_t from, size_t to) {
    // The scan mostly moves on by less than a ';' apart: the last answer's
    // neighbourhood first.
    const auto after = [&](size_t k) { return k == semicolons_.size() || semicolons_[k] >= from; };
    const auto before = [&](size_t k) { return k == 0 || semicolons_[k - 1] < from; };
    if (!(before(next_) && after(next_))) {
      if (next_ < semicolons_.size() && before(next_ + 1) && after(next_ + 1)) {
        ++next_;
      } else {
        next_ =
            static_cast<size_t>(std::lower_bound(semicolons_.begin(), semicolons_.end(), from) - semicolons_.begin());
      }
    }
    return next_ < semicolons_.size() && semicolons_[next_] < to ? engine_.full : engine_.without_semicolon;
  }

  const Engine& engine_;
  re2::StringPiece text_;
  std::vector<size_t> semicolons_;  // where each ';' stands, in order
  size_t next_ = 0;                 // the first of them at or after the last `from`
  size_t limit_ = 0;
  bool nested_ = false;
  bool guess_ = false;       // whether the last match started at the first place one could
  std::vector<Span> taken_;  // the spans of the row that took the last place
  std::vector<Span> hidden_;
  std::vector<int> rows_;
  std::vector<re2::StringPiece> groups_;
  std::vector<Span> spans_;
};

bool token_char(char c) {
  return c == '_' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Keys of the published shapes, each a word of its own. The key is told
// from what stands around it without reading its group, which would cost a
// slow pass over a long key: no shape starts with '%', and the one
// character after a key that does not end the text is not the key's.
std::vector<Span> tokens_in(const Engine& engine, std::string_view text) {
  std::vector<Span> found;
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match[1];
  std::vector<re2::StringPiece> groups;
  size_t at = 0;
  while (at < text.size() && engine.tokens->Match(whole, at, text.size(), RE2::UNANCHORED, match, 1)) {
    const auto start = static_cast<size_t>(match[0].data() - text.data());
    const size_t stop = start + match[0].size();
    Span key{text[start] == '%' ? start + 3 : start, stop < text.size() ? stop - 1 : stop};
    // At the text's end a last character such as '=' may be the key's or
    // the one after it: only there is the group read.
    if (stop == text.size() && !token_char(text[stop - 1])) {
      if (!perl_groups(engine.perl_tokens, engine.attached_value, whole, start, groups) || groups.size() < 2 ||
          groups[1].data() == nullptr) {
        groups.assign(2, re2::StringPiece());
        if (!engine.tokens->Match(whole, start, text.size(), RE2::ANCHOR_START, groups.data(), 2)) break;
      }
      key = {static_cast<size_t>(groups[1].data() - text.data()),
             static_cast<size_t>(groups[1].data() - text.data()) + groups[1].size()};
    }
    found.push_back(key);
    at = std::max(key.end, start + 1);
  }
  return found;
}

// RE2 builds each search's reverse program and its automata's first states
// at their first use, some milliseconds that would otherwise fall on the
// first report: both forms of the rows are used once here.
void warm(const Engine& engine) {
  for (std::string_view text : {"password: x1 sk-0123456789abcdefghij0 token=y2", "Server=db;Password=x1;"}) {
    (void)tokens_in(engine, text);
    (void)Scan(engine, text).run();
  }
}

// The text with each hidden span, spans that overlap taken together, in
// place of "[redacted]".
std::string replace(std::string_view text, std::vector<Span> hidden) {
  // Mostly found in order already; spans that start together are taken
  // together whatever their order.
  const auto earlier = [](const Span& a, const Span& b) { return a.start < b.start; };
  if (!std::is_sorted(hidden.begin(), hidden.end(), earlier)) std::sort(hidden.begin(), hidden.end(), earlier);
  // Spans that overlap are merged in place, and the text's new length is
  // known before it is written: a dense line grows by more than half.
  size_t merged = 0;
  size_t length = text.size();
  for (size_t k = 0; k < hidden.size();) {
    Span whole = hidden[k];
    for (++k; k < hidden.size() && hidden[k].start < whole.end; ++k) whole.end = std::max(whole.end, hidden[k].end);
    hidden[merged++] = whole;
    length = length - (whole.end - whole.start) + kHidden.size();
  }
  std::string out;
  out.reserve(length);
  size_t copied = 0;
  for (size_t k = 0; k < merged; ++k) {
    out.append(text.data() + copied, hidden[k].start - copied);
    out.append(kHidden);
    copied = hidden[k].end;
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

// Every text and number inside a value, keys kept.
nlohmann::json hide_all(const nlohmann::json& value) {
  if (value.is_string() || value.is_number()) return kHidden;
  if (!value.is_structured()) return value;
  nlohmann::json out = value;
  for (auto& item : out) item = hide_all(item);
  return out;
}

}  // namespace

void prepare_redaction() { (void)engine(); }

void compile_rules_again(std::function<void()> before) {
  Compiled& state = compiled();
  std::lock_guard guard(state.compiling);
  // The old table stays allocated: a reader may still be using it.
  state.engine.store(nullptr, std::memory_order_release);
  state.before = std::move(before);
}

std::string redact(std::string_view text) {
  const Engine& compiled = engine();
  // Rows that do not compile would let secrets through: then nothing goes.
  if (!compiled.ok) return text.empty() ? std::string() : std::string(kHidden);
  // Keys go first, so the rows read "[redacted]" where one stood, as a
  // second pass would: a key is no field's name ("ghp_...Pw: bad
  // credentials"), and a value with a key in it ends where it would then.
  const std::string keys_hidden = replace(text, tokens_in(compiled, text));
  return replace(keys_hidden, Scan(compiled, keys_hidden).run());
}

nlohmann::json redact_json(const nlohmann::json& value) {
  if (value.is_string()) return redact(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(redact_json(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
      const redaction::Name kind = redaction::name_kind(key);
      bool hidden = kind != redaction::Name::none;
      if (kind == redaction::Name::identifier || kind == redaction::Name::auth) {
        const std::string text = item.is_string() ? item.get<std::string>() : item.is_number() ? item.dump() : "";
        hidden =
            redaction::identifier_like(text) || (kind == redaction::Name::auth && redaction::starts_with_scheme(text));
      }
      out[key] = hidden ? hide_all(item) : redact_json(item);
    }
    return out;
  }
  return value;
}

}  // namespace velmora::diag
