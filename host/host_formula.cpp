/*
 * Parses and evaluates formulas in one recursive descent that computes values while it reads,
 * without building a tree. Compiling and starting a computation run it with evaluation off to
 * check the syntax; evaluating runs it again over the stored text, with a note to read items from.
 * Precedence follows the call chain from orExpr down through notExpr, compare, add, mul, unary and
 * list to primary, all moving the shared position p_. The first failure stays in status_ and ends
 * the loops on the way out. The compiled form is the formula text itself, and a computation handle
 * holds its 16-bit length followed by that text.
 */
#include "host/host_formula.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_charset.h"
#include "host/host_ids.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {
// Bounds the recursion and so the stack. Depth grows with a parenthesis, a function's arguments,
// '!' and unary '-'; depth 64 still parses, 65 is a syntax error.
constexpr int kMaxNesting = 64;
// Keeps lengths within 16 bits, also once the two-byte type word is added to a text of this size.
constexpr size_t kMaxResult = 65000;

// A value: a list of texts or a list of numbers (a single value is a list of one).
struct Value {
  // Tells which of the two vectors holds the value. A default Value is an empty text list, which
  // is not the same as a list of one empty text.
  bool number = false;
  std::vector<std::string> texts;
  std::vector<double> numbers;

  static Value text(std::string t) {
    Value v;
    v.texts.push_back(std::move(t));
    return v;
  }
  static Value num(double d) {
    Value v;
    v.number = true;
    v.numbers.push_back(d);
    return v;
  }
  size_t size() const { return number ? numbers.size() : texts.size(); }
  // One nonzero element makes a number list true. Text is never true, not even "1", and neither is
  // an empty list.
  bool truth() const {
    if (number) return std::any_of(numbers.begin(), numbers.end(), [](double d) { return d != 0; });
    return false;
  }
  // An index past the end gives the last element again, which is how lists of unequal length are
  // paired. Numbers print with six significant digits: 1234567 becomes "1.23457e+06".
  std::string textAt(size_t i) const {
    if (!number) return texts.empty() ? "" : texts[std::min(i, texts.size() - 1)];
    if (numbers.empty()) return "";
    char b[40];
    std::snprintf(b, sizeof b, "%g", numbers[std::min(i, numbers.size() - 1)]);
    return b;
  }
  double numberAt(size_t i) const { return numbers.empty() ? 0 : numbers[std::min(i, numbers.size() - 1)]; }
};

// Holds pointers into the caller's text, which must outlive the object. The position and the
// status are never reset, so one object serves one run.
class Formula {
 public:
  Formula(const char* text, size_t length, DHANDLE note, bool evaluate)
      : start_(text), p_(text), end_(text + length), note_(note), evaluate_(evaluate) {}

  // Offset of the first error from the start of the text.
  size_t errorOffset() const { return errorAt_; }

  // Runs the statements between semicolons in order and keeps the value of the last: "1; 2" gives
  // 2. A trailing semicolon is accepted, and empty text gives an empty list. On failure the
  // caller's result stays untouched.
  STATUS run(Value* result) {
    skip();
    if (word("SELECT")) skip();
    Value last;
    do {
      skip();
      if (p_ >= end_) break;
      last = orExpr(0);
      if (status_) return status_;
      skip();
    } while (take(';'));
    skip();
    // Something is left that no operator could take up: "1 2" stops at the second number and
    // reports offset 2.
    if (p_ < end_) {
      errorAt_ = static_cast<size_t>(p_ - start_);
      return ERR_HOST_FORMULA_SYNTAX;
    }
    *result = last;
    return status_;
  }

 private:
  // NUL bytes count as white space.
  void skip() {
    while (p_ < end_ && (std::isspace(static_cast<unsigned char>(*p_)) || *p_ == '\0')) ++p_;
  }
  bool take(char c) {
    skip();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // Ignores case, and a letter or digit right after the word rules it out, so "SELECTED" is read
  // as an item name.
  bool word(const char* w) {
    size_t n = std::strlen(w);
    if (static_cast<size_t>(end_ - p_) >= n && strncasecmp(p_, w, n) == 0 &&
        (p_ + n == end_ || !std::isalnum(static_cast<unsigned char>(p_[n])))) {
      p_ += n;
      return true;
    }
    return false;
  }
  // Only the first error keeps its status and offset; later calls made while the recursion unwinds
  // change nothing. The empty value returned is just a filler for the callers.
  Value fail(STATUS s) {
    // A parse without evaluation judges the syntax only, not the types.
    if (!evaluate_ && s == ERR_HOST_FORMULA_UNSUPPORTED) return {};
    if (!status_) {
      status_ = s;
      errorAt_ = static_cast<size_t>((p_ < end_ ? p_ : end_) - start_);
    }
    return {};
  }

  // '&' and '|' share one level and group from the left: 1 | 0 & 0 is (1 | 0) & 0, which gives 0.
  // Both sides are always computed, so an error on the right counts even when the left side
  // already decides.
  Value orExpr(int depth) {
    if (depth > kMaxNesting) return fail(ERR_HOST_FORMULA_SYNTAX);
    Value left = notExpr(depth);
    while (!status_) {
      skip();
      if (take('&')) {
        Value right = notExpr(depth);
        left = Value::num(left.truth() && right.truth());
      } else if (take('|')) {
        Value right = notExpr(depth);
        left = Value::num(left.truth() || right.truth());
      } else {
        break;
      }
    }
    return left;
  }
  // Binds looser than a comparison, so !a = b negates the result of a = b. A '!' directly before
  // '=' is left for compare.
  Value notExpr(int depth) {
    if (depth > kMaxNesting) return fail(ERR_HOST_FORMULA_SYNTAX);
    skip();
    if (p_ < end_ && *p_ == '!' && (p_ + 1 == end_ || p_[1] != '=')) {
      ++p_;
      return Value::num(!notExpr(depth + 1).truth());
    }
    return compare(depth);
  }
  // True as soon as one pair of elements satisfies the operator, so "a":"b" = "b" is true, and so
  // is "a":"b" != "a". Two numbers lists compare as numbers; in other cases both sides compare as
  // text, ignoring case. With both lists empty the answer is 0. Only one comparison is taken per
  // level, so a < b < c is a syntax error.
  Value compare(int depth) {
    Value left = add(depth);
    skip();
    // The two-character operators come first; otherwise "<=" would match as "<" and leave the "="
    // behind.
    const char* ops[] = {"!=", "<=", ">=", "=", "<", ">"};
    for (const char* op : ops) {
      size_t n = std::strlen(op);
      if (static_cast<size_t>(end_ - p_) >= n && std::strncmp(p_, op, n) == 0) {
        p_ += n;
        Value right = add(depth);
        bool any = false;
        const size_t count = std::max(left.size(), right.size());
        for (size_t i = 0; i < count && !any; ++i) {
          int c;
          if (left.number && right.number) {
            double a = left.numberAt(i), b = right.numberAt(i);
            c = a < b ? -1 : a > b ? 1 : 0;
          } else {
            c = strcasecmp(left.textAt(i).c_str(), right.textAt(i).c_str());
          }
          any = (op[0] == '=' && c == 0) || (op[0] == '!' && c != 0) || (std::strcmp(op, "<") == 0 && c < 0) ||
                (std::strcmp(op, ">") == 0 && c > 0) || (std::strcmp(op, "<=") == 0 && c <= 0) ||
                (std::strcmp(op, ">=") == 0 && c >= 0);
        }
        return Value::num(any);
      }
    }
    return left;
  }
  // The loop groups from the left: 8 - 3 - 2 is 3.
  Value add(int depth) {
    Value left = mul(depth);
    while (!status_) {
      skip();
      char op = p_ < end_ ? *p_ : 0;
      if (op != '+' && op != '-') break;
      ++p_;
      Value right = mul(depth);
      left = pairwise(left, right, op);
    }
    return left;
  }
  Value mul(int depth) {
    Value left = unary(depth);
    while (!status_) {
      skip();
      char op = p_ < end_ ? *p_ : 0;
      if (op != '*' && op != '/') break;
      ++p_;
      Value right = unary(depth);
      left = pairwise(left, right, op);
    }
    return left;
  }
  // Works element by element up to the longer list, the shorter one repeating its last element:
  // 1:2:3 + 10:20 gives 11:22:23. Two text lists can only be joined with '+', and text mixed with
  // numbers is refused. Dividing by zero gives 0.
  Value pairwise(const Value& a, const Value& b, char op) {
    const size_t count = std::max(a.size(), b.size());
    Value out;
    if (op == '+' && !a.number && !b.number) {
      for (size_t i = 0; i < count; ++i) out.texts.push_back(a.textAt(i) + b.textAt(i));
      return out;
    }
    if (!a.number || !b.number) return fail(ERR_HOST_FORMULA_UNSUPPORTED);
    out.number = true;
    for (size_t i = 0; i < count; ++i) {
      double x = a.numberAt(i), y = b.numberAt(i);
      out.numbers.push_back(op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : (y == 0 ? 0 : x / y));
    }
    return out;
  }
  // The minus applies to the whole list after it, since list binds tighter: -1:2 gives -1 and -2.
  Value unary(int depth) {
    if (depth > kMaxNesting) return fail(ERR_HOST_FORMULA_SYNTAX);
    skip();
    if (p_ < end_ && *p_ == '-') {
      ++p_;
      Value v = unary(depth + 1);
      if (!v.number) return fail(ERR_HOST_FORMULA_UNSUPPORTED);
      for (double& d : v.numbers) d = -d;
      return v;
    }
    return list(depth);
  }
  // An element is a primary, so a negative one after a colon needs parentheses: 1:(-2) parses,
  // 1:-2 does not.
  Value list(int depth) {
    Value v = primary(depth);
    while (!status_ && take(':')) {
      Value more = primary(depth);
      // Elements must be of one kind, but an empty list fits either: @Trim("") : 1 turns into a
      // number list holding 1.
      if (v.number != more.number) {
        if (v.size() == 0) v.number = more.number;
        else if (more.size() != 0) return fail(ERR_HOST_FORMULA_UNSUPPORTED);
      }
      v.texts.insert(v.texts.end(), more.texts.begin(), more.texts.end());
      v.numbers.insert(v.numbers.end(), more.numbers.begin(), more.numbers.end());
    }
    return v;
  }
  // The first character decides the form. Callers have no token to put back, because each branch
  // consumes exactly its own text.
  Value primary(int depth) {
    skip();
    if (depth > kMaxNesting || p_ >= end_) return fail(ERR_HOST_FORMULA_SYNTAX);
    const char c = *p_;
    if (c == '"') return literal();
    if (c == '(') {
      ++p_;
      Value v = orExpr(depth + 1);
      if (!take(')')) return fail(ERR_HOST_FORMULA_SYNTAX);
      return v;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && p_ + 1 < end_ && std::isdigit(static_cast<unsigned char>(p_[1])))) {
      char* stop = nullptr;
      // The formula need not end in a NUL, which strtod requires, so it gets a bounded copy; p_
      // then moves by what strtod consumed.
      std::string digits(p_, static_cast<size_t>(std::min<ptrdiff_t>(end_ - p_, 64)));
      double d = std::strtod(digits.c_str(), &stop);
      p_ += stop - digits.c_str();
      return Value::num(d);
    }
    if (c == '@') return function(depth);
    if (c == '[') return keyword();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '$' || c == '_') return item();
    return fail(ERR_HOST_FORMULA_SYNTAX);
  }
  // A keyword such as [Compose] stands for its text.
  Value keyword() {
    // Empty brackets, a missing ']' and a '[' or quote inside are syntax errors.
    const char* start = ++p_;
    while (p_ < end_ && *p_ != ']' && *p_ != '[' && *p_ != '"') ++p_;
    if (p_ >= end_ || *p_ != ']' || p_ == start) return fail(ERR_HOST_FORMULA_SYNTAX);
    std::string k(start, static_cast<size_t>(p_ - start));
    ++p_;
    return Value::text(k);
  }
  // A backslash makes the next character literal, so \" puts a quote into the text and \n gives a
  // plain n.
  Value literal() {
    std::string t;
    for (++p_; p_ < end_ && *p_ != '"'; ++p_) {
      if (*p_ == '\\' && p_ + 1 < end_) ++p_;
      t.push_back(*p_);
    }
    if (p_ >= end_) return fail(ERR_HOST_FORMULA_SYNTAX);
    ++p_;
    return Value::text(t);
  }
  std::string name() {
    const char* start = p_;
    while (p_ < end_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '$' || *p_ == '_' || *p_ == '.')) ++p_;
    return std::string(start, static_cast<size_t>(p_ - start));
  }
  // A missing item, a value that cannot be locked and a type not handled below all read as one
  // empty text, so the formula carries on. With evaluation off the note is not touched.
  Value item() {
    std::string n = name();
    if (!evaluate_ || !note_) return Value::text("");
    BLOCKID itemId, valueId;
    uint16_t type = 0;
    uint32_t length = 0;
    if (NSFItemInfo(note_, n.c_str(), static_cast<uint16_t>(n.size()), &itemId, &type, &valueId, &length) != NOERROR)
      return Value::text("");
    const auto* base = static_cast<const uint8_t*>(HostMemLock(valueId.handle));
    if (!base) return Value::text("");
    // The value starts with its data type word, which length counts too; v and n2 describe what
    // follows it.
    const uint8_t* v = base + valueId.offset + 2;
    const size_t n2 = length >= 2 ? length - 2 : 0;
    Value out = Value::text("");
    if (type == TYPE_TEXT) {
      out = Value::text(std::string(reinterpret_cast<const char*>(v), n2));
    } else if (type == TYPE_TEXT_LIST && n2 >= 2) {
      uint16_t count;
      std::memcpy(&count, v, 2);
      // A list is a count, that many 16-bit lengths, then the texts back to back. For "ab" and "c"
      // the texts start at byte 6, the second at byte 8.
      size_t at = 2 + 2 * static_cast<size_t>(count);
      if (at <= n2) {
        out.texts.clear();
        for (uint16_t i = 0; i < count; ++i) {
          uint16_t len;
          std::memcpy(&len, v + 2 + 2 * i, 2);
          // A text reaching past the value ends the list; those already read are kept.
          if (at + len > n2) break;
          out.texts.emplace_back(reinterpret_cast<const char*>(v + at), len);
          at += len;
        }
      }
    } else if (type == TYPE_NUMBER && n2 >= 8) {
      double d;
      std::memcpy(&d, v, 8);
      out = Value::num(d);
    }
    // The texts and numbers have been copied by now, so nothing in out points into the block.
    HostMemUnlock(valueId.handle);
    return out;
  }
  // A name without parentheses has no arguments, the same as "()". The semicolon can separate
  // arguments here because orExpr stops at it.
  std::vector<Value> arguments(int depth) {
    std::vector<Value> args;
    if (!take('(')) return args;
    if (take(')')) return args;
    do {
      args.push_back(orExpr(depth + 1));
    } while (!status_ && take(';'));
    if (!take(')')) fail(ERR_HOST_FORMULA_SYNTAX);
    return args;
  }
  // Arguments are computed before the name is examined, so @If evaluates all its branches and an
  // error in one not chosen still fails the formula. With evaluation off the name is not checked:
  // an unknown function compiles and fails only when evaluated.
  Value function(int depth) {
    ++p_;
    std::string f = name();
    for (char& ch : f) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::vector<Value> a = arguments(depth);
    if (status_ || !evaluate_) return Value::text("");
    // Too few arguments count as a syntax error, though they show up only during evaluation.
    auto need = [&](size_t n) { return a.size() >= n ? true : (fail(ERR_HOST_FORMULA_SYNTAX), false); };
    auto eachText = [&](auto fn) {
      Value out;
      if (!need(1)) return out;
      for (size_t i = 0; i < a[0].size(); ++i) out.texts.push_back(fn(a[0].textAt(i)));
      return out;
    };
    if (f == "true" || f == "all") return Value::num(1);
    if (f == "false") return Value::num(0);
    if (f == "if") {
      // Goes through condition and value pairs, then falls back to the last argument: @If(0; "a";
      // "b") skips the pair and gives "b".
      for (size_t i = 0; i + 1 < a.size(); i += 2)
        if (a[i].truth()) return a[i + 1];
      return a.empty() ? fail(ERR_HOST_FORMULA_SYNTAX) : a.back();
    }
    if (f == "text") return eachText([](std::string s) { return s; });
    if (f == "uppercase" || f == "lowercase") {
      const bool upper = f == "uppercase";
      return eachText([upper](std::string s) {
        for (char& ch : s)
          ch = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(ch)) : std::tolower(static_cast<unsigned char>(ch)));
        return s;
      });
    }
    // Strips blanks at both ends and reduces inner runs to one: "  a  b " becomes "a b". Elements
    // with nothing left are dropped, so the result can be an empty list.
    if (f == "trim") {
      Value out;
      if (!need(1)) return out;
      for (size_t i = 0; i < a[0].size(); ++i) {
        std::string s = a[0].textAt(i), t;
        for (char ch : s)
          if (ch != ' ' || (!t.empty() && t.back() != ' ')) t.push_back(ch);
        if (!t.empty() && t.back() == ' ') t.pop_back();
        if (!t.empty()) out.texts.push_back(t);
      }
      return out;
    }
    if (f == "implode") {
      if (!need(1)) return {};
      // Only the first element of the separator argument is used.
      std::string sep = a.size() > 1 ? a[1].textAt(0) : " ", t;
      for (size_t i = 0; i < a[0].size(); ++i) t += (i ? sep : "") + a[0].textAt(i);
      return Value::text(t);
    }
    // One match between any text and any search text is enough. Unlike '=', case matters here, and
    // an empty search text matches every text. For "ends" the size test comes first because the
    // subtraction would wrap around for a longer search text.
    if (f == "contains" || f == "begins" || f == "ends") {
      if (!need(2)) return {};
      for (size_t i = 0; i < a[0].size(); ++i) {
        std::string s = a[0].textAt(i);
        for (size_t k = 0; k < a[1].size(); ++k) {
          std::string w = a[1].textAt(k);
          bool hit = f == "contains" ? s.find(w) != std::string::npos
                     : f == "begins" ? s.compare(0, w.size(), w) == 0
                                     : s.size() >= w.size() && s.compare(s.size() - w.size(), w.size(), w) == 0;
          if (hit) return Value::num(1);
        }
      }
      return Value::num(0);
    }
    // The argument's value is the item name to look up. Without a note the answer is 0.
    if (f == "isavailable") {
      BLOCKID i, v;
      uint16_t t;
      uint32_t l;
      std::string n = a.empty() ? "" : a[0].textAt(0);
      return Value::num(note_ && NSFItemInfo(note_, n.c_str(), static_cast<uint16_t>(n.size()), &i, &t, &v, &l) == NOERROR);
    }
    return fail(ERR_HOST_FORMULA_UNSUPPORTED);
  }

  const char* start_;
  const char* p_;
  size_t errorAt_ = 0;
  const char* end_;
  DHANDLE note_;
  bool evaluate_;
  STATUS status_ = NOERROR;
};

// TEXT_TO_NUL asks for the length to be measured. Trailing NULs are not part of the formula: "A"
// passed with length 2 counts as 1.
size_t formulaLength(const char* text, uint16_t length) {
  size_t n = length == TEXT_TO_NUL ? std::strlen(text) : length;
  while (n > 0 && text[n - 1] == '\0') --n;
  return n;
}
}  // namespace

STATUS HostFormulaCompile(const char*, const char* text, uint16_t length, DHANDLE* formula,
                          uint16_t* compiledLength, uint16_t* errorOffset) {
  if (!text || !formula || !compiledLength) return ERR_HOST_BAD_ARG;
  *formula = 0;
  *compiledLength = 0;
  const size_t n = formulaLength(text, length);
  if (n > kMaxResult) return ERR_HOST_ITEM_TOO_BIG;  // it must fit one item value
  Value unused;
  // Note 0 and evaluation off: items and functions give placeholder texts, so only the syntax can
  // fail.
  Formula parsed(text, n, 0, false);
  if (errorOffset) *errorOffset = 0;
  if (STATUS s = parsed.run(&unused)) {
    if (errorOffset) *errorOffset = static_cast<uint16_t>(parsed.errorOffset());
    return s;
  }
  DHANDLE h = 0;
  if (STATUS s = HostMemAlloc(MEM_TYPE_DEFAULT, static_cast<uint32_t>(n ? n : 1), &h)) return s;
  if (n) std::memcpy(HostMemLock(h), text, n);
  HostMemUnlock(h);
  *formula = h;
  *compiledLength = static_cast<uint16_t>(n);
  return NOERROR;
}

// The compiled form is already text, so this copies it without parsing.
STATUS HostFormulaToText(const char* compiled, uint16_t length, uint16_t flags, DHANDLE* text,
                         uint16_t* textLength) {
  if (!compiled || !text || !textLength || flags != 0) return ERR_HOST_BAD_ARG;
  *text = 0;
  *textLength = 0;
  const size_t n = formulaLength(compiled, length);
  DHANDLE h = 0;
  if (STATUS s = HostMemAlloc(MEM_TYPE_DEFAULT, static_cast<uint32_t>(n ? n : 1), &h)) return s;
  if (n) std::memcpy(HostMemLock(h), compiled, n);
  HostMemUnlock(h);
  *text = h;
  *textLength = static_cast<uint16_t>(n);
  return NOERROR;
}

STATUS HostComputeStart(const char* compiled, uint16_t length, DHANDLE* computation) {
  if (!compiled || !computation) return ERR_HOST_BAD_ARG;
  *computation = 0;
  const size_t n = formulaLength(compiled, length);
  if (n > kMaxResult) return ERR_HOST_BAD_ARG;  // a compiled formula is one item value at most
  Value unused;
  // Syntax errors surface here, before a handle exists, rather than at the first evaluation.
  if (STATUS s = Formula(compiled, n, 0, false).run(&unused)) return s;
  DHANDLE h = 0;
  // Two extra bytes for the length word, which HostComputeEvaluate reads back to find the end of
  // the text.
  if (STATUS s = host::allocHandle(host::HandleKind::Formula, static_cast<uint32_t>(n + 2), &h)) return s;
  auto* p = static_cast<uint8_t*>(HostMemLock(h));
  uint16_t n16 = static_cast<uint16_t>(n);
  std::memcpy(p, &n16, 2);
  std::memcpy(p + 2, compiled, n);
  HostMemUnlock(h);
  *computation = h;
  return NOERROR;
}

STATUS HostComputeEvaluate(DHANDLE computation, DHANDLE note, DHANDLE* result, uint16_t* resultLength) {
  if (!result || !resultLength) return ERR_HOST_BAD_ARG;
  *result = 0;
  *resultLength = 0;
  const auto* p = static_cast<const uint8_t*>(HostMemLock(computation));
  if (!p) return ERR_HOST_BAD_HANDLE;
  uint16_t n;
  std::memcpy(&n, p, 2);
  // Taking a copy lets the block be unlocked before the formula runs, whatever way the run ends.
  std::string text(reinterpret_cast<const char*>(p + 2), n);
  HostMemUnlock(computation);
  Value v;
  if (STATUS s = Formula(text.data(), text.size(), note, true).run(&v)) return s;

  // Reserves room for the type word, which is filled in once the branches below have settled the
  // type.
  std::string block(2, '\0');
  uint16_t type;
  if (v.number) {
    // A single number takes 10 bytes, type word included. An empty number list becomes a range
    // with count 0.
    type = v.numbers.size() == 1 ? TYPE_NUMBER : TYPE_NUMBER_RANGE;
    if (type == TYPE_NUMBER_RANGE) {
      uint16_t header[2] = {static_cast<uint16_t>(std::min<size_t>(v.numbers.size(), 8000)), 0};
      block.append(reinterpret_cast<const char*>(header), 4);
    }
    for (size_t i = 0; i < v.numbers.size() && block.size() + 8 <= kMaxResult; ++i)
      block.append(reinterpret_cast<const char*>(&v.numbers[i]), 8);
  } else if (v.texts.size() == 1) {
    type = TYPE_TEXT;
    block += v.texts[0].substr(0, kMaxResult);
  } else {
    type = TYPE_TEXT_LIST;
    std::string lengths, texts;
    uint16_t count = 0;
    for (const std::string& t : v.texts) {
      // The 4 stands for the type word and the count, the 2 for this text's length entry. The
      // first text that does not fit ends the list, and count covers only those stored.
      if (4 + lengths.size() + texts.size() + t.size() + 2 > kMaxResult) break;
      uint16_t len = static_cast<uint16_t>(t.size());
      lengths.append(reinterpret_cast<const char*>(&len), 2);
      texts += t;
      ++count;
    }
    block.append(reinterpret_cast<const char*>(&count), 2);
    block += lengths + texts;
  }
  std::memcpy(block.data(), &type, 2);
  DHANDLE h = 0;
  if (STATUS s = host::allocHandle(host::HandleKind::Result, static_cast<uint32_t>(block.size()), &h)) return s;
  std::memcpy(HostMemLock(h), block.data(), block.size());
  HostMemUnlock(h);
  *result = h;
  *resultLength = static_cast<uint16_t>(block.size());
  return NOERROR;
}

// Frees the block made by HostComputeStart. Results are separate blocks and are not freed with it.
STATUS HostComputeStop(DHANDLE computation) { return computation ? HostMemFree(computation) : ERR_HOST_BAD_ARG; }
