// Functions of the PostgreSQL emission: the one table of the Access
// functions the converter knows, and the totals of saved queries.
#include "exprconv/PgEmitter.h"

#include <cstdio>
#include <vector>

#include "diagnostics/DebuggingHelp.h"
#include "exprconv/DateLiteral.h"
#include "platform/nls/Nls.h"

namespace dbshift::pgemit {

// Converts one argument's text to a value. The words for true, false and Null are settled here
// without the parser, whatever their case, and a blank argument counts as Null; other text goes
// through a full parse and walk in an emitter of its own.
V PgEmitter::Argument(const std::string& text) {
  const std::string t = LowerText(Trim(text));
  if (t == "yes" || t == "true") return BoolWord(true);
  if (t == "no" || t == "false") return BoolWord(false);
  if (t == "null") return NullValue();
  if (t.empty()) return NullValue();
  // Each level of arguments starts 8 deeper than its caller, so nesting through calls adds to the
  // depth the shared walk is given instead of starting again at zero.
  PgEmitter inner(req_, depth_ + 8);
  // A new emitter starts outside any total. Without this copy Sum(Abs(Sum(x))) would get past the
  // check for a total inside a total.
  inner.inAggregate_ = inAggregate_;
  return inner.Convert(text, false);
}

// Expects the name in lower case. Names that Aggregate goes on to refuse are listed too, so that
// they get its specific reason and not the general "no counterpart".
bool IsAggregate(const std::string& fn) {
  return fn == "sum" || fn == "avg" || fn == "count" || fn == "min" || fn == "max" || fn == "first" ||
         fn == "last" || fn == "stdev" || fn == "stdevp" || fn == "var" || fn == "varp";
}

// A total over the rows of a group. Its value must be the one Access
// computes; the server's type may be wider (a Long's Sum is a bigint).
V PgEmitter::Aggregate(const std::string& name, const std::vector<std::string>& raw) {
  const std::string fn = LowerText(name);
  if (!req_.aggregates) RefuseFunction(name, "a total is allowed only in a query's output, HAVING or ORDER BY");
  if (inAggregate_) RefuseFunction(name, "a total inside a total");
  if (raw.size() != 1) RefuseFunction(name, std::to_string(raw.size()) + " arguments");
  const std::string arg = Trim(raw[0]);
  // Handled on the raw text, before any parsing, because "*" alone is not an expression.
  if (fn == "count" && arg == "*") return Make("count(*)", T::Int, 64, true);
  if (fn == "first" || fn == "last") {
    // Access takes the value of the first or last row it happens to read;
    // only a grouped value is the same in every row.
    for (const auto& g : req_.groupedBy) {
      // The match is on the text, ignoring case and outer blanks, not on meaning: the same
      // expression spaced differently inside does not match. The value is then emitted plain,
      // without a total around it.
      if (LowerText(Trim(g)) == LowerText(arg)) return Argument(arg);
    }
    RefuseFunction(name, "it takes the value of whichever row Access reads first or last, an order the server "
                         "does not keep");
  }
  if (fn == "stdev" || fn == "stdevp" || fn == "var" || fn == "varp") {
    RefuseFunction(name, "Access computes it in floating point by a method of its own");
  }
  V v;
  {
    // The flag is set on a separate emitter, so this one is unchanged once the argument has been
    // walked.
    PgEmitter inner(req_, depth_ + 8);
    inner.inAggregate_ = true;
    v = inner.Convert(arg, false);
  }
  // Comes before the test for Null because a count of Nulls is 0, while the totals below give
  // Null.
  if (fn == "count") {
    // Counts the rows where the value is not Null, whatever its type.
    return Make("count(" + v.sql + ")", T::Int, 64, true);
  }
  if (v.type == T::Null) return NullValue();
  if (fn == "min" || fn == "max") {
    if (v.type == T::Text) {
      // The caller permits this ordering by passing a pointer, and the flag set through it reports
      // that the conversion relied on it.
      if (!req_.orderedText) RefuseFunction(name, "Access orders text by its own sort order");
      // The least or greatest without regard to case: one of the group's own values.
      *req_.orderedText = true;
      // Sorts by the lower case but returns the value as stored: of 'b', 'A' and 'C' the least is
      // 'A' and the greatest 'C'. NULLS LAST is needed for the descending sort, where the server
      // would otherwise put Nulls first and [1] would pick one. A group of nothing but Nulls still
      // gives Null.
      return Make("(array_agg(" + v.sql + " ORDER BY lower(" + v.sql + ") COLLATE \"C\"" +
                      (fn == "max" ? " DESC" : "") + " NULLS LAST))[1]",
                  T::Text, 0, true);
    }
    if (!IsNumber(v.type) && v.type != T::Date) {
      RefuseFunction(name, std::string("the least or greatest ") + TypeName(v.type) + " has no server form");
    }
    return Make(fn + "(" + v.sql + ")", v.type, v.bits, true);
  }
  V x = AsNumber(v, name, true);
  if (fn == "sum") {
    // The types follow the server's own sum: smallint and integer add up to a bigint, and a bigint
    // adds up to a numeric, hence Num 128.
    if (x.type == T::Int) return Make("sum(" + x.sql + ")", x.bits == 64 ? T::Num : T::Int, x.bits == 64 ? 128 : 64, true);
    // The cast makes the server add in double precision; its sum of real values would be a real.
    if (x.type == T::Float) return Make("sum(" + P(x) + "::float8)", T::Float, 64, true);
    return Make("sum(" + x.sql + ")", T::Num, x.bits, true);
  }
  // Avg: a Double of whole and floating numbers; Access rounds the average
  // of Currency and Decimal values by rules of its own.
  if (x.type == T::Num && x.bits == 64) {
    // A Currency average is Currency: the Double quotient of the exact sum
    // taken to four places, ties to even, as CCur does.
    return Make("(round(sum(" + x.sql + ")::float8 / count(" + x.sql + ") * 10000)::bigint * 0.0001)::numeric(19,4)",
                T::Num, 64, true);
  }
  // Currency has returned above, so the Num values that reach this line are Decimal.
  if (x.type == T::Num) RefuseFunction(name, "Access rounds the average of a Decimal by rules of its own");
  return Make("avg(" + P(x) + "::float8)", T::Float, 64, true);
}

// Splits a call into its name and the raw texts of its arguments, then hands it to Aggregate or
// Function. The raw texts come first because a total needs them unconverted.
V PgEmitter::WalkFunction(clsNode* node) {
  std::string_view call(node->NodeValue());
  clsParser reader;
  reader.SetTarget(ServerTarget::PostgreSQL);
  // A copy, since reading the name takes it off the front and leaves the argument list, if there
  // is one. A name without parentheses leaves raw empty.
  std::string rest(call);
  std::string name = reader.GetNextToken(rest);
  std::vector<std::string> raw;
  int count = 0;
  if (!rest.empty() && rest.front() == '(') {
    // An index beyond the end of the text means that no closing parenthesis was found.
    if (clsParser::GetRPIndex(rest) > rest.size()) RefuseFunction(name, "the argument list is not closed");
    reader.FillParamArray(rest, raw, count);
  }
  // Totals branch off before the arguments are converted: theirs must be walked with the flag for
  // totals set, and "*" could not be converted at all.
  if (IsAggregate(LowerText(name))) return Aggregate(name, raw);
  // "Date()" has one blank argument: no argument at all.
  if (raw.size() == 1 && IsBlank(raw[0])) raw.clear();
  std::vector<V> args;
  for (const auto& a : raw) args.push_back(Argument(a));
  return Function(name, args, raw);
}

// A chain of tests on the name in which the matching branch returns or refuses, and a name that
// matches none is refused at the end. Branches check the number of arguments before they read
// a[i], and raw is not used.
V PgEmitter::Function(const std::string& name, std::vector<V>& a, const std::vector<std::string>& raw) {
  std::string fn = LowerText(name);
  const bool dollar = !fn.empty() && fn.back() == '$';
  // Left$ and Left are treated alike from here on. Only Date$ and Time$ look at the flag again,
  // because they yield text where Date and Time yield a date.
  if (dollar) fn.pop_back();
  const size_t n = a.size();
  // Both bounds are included. It has to run before an argument is read, since a[i] itself is not
  // checked.
  auto need = [&](size_t lo, size_t hi) {
    if (n < lo || n > hi) RefuseFunction(name, std::to_string(n) + " arguments");
  };
  // Does not return, so code after a failed check may take the condition as met, as the lambda
  // count does when it reads *w.
  auto refuse = [&](const std::string& why) { RefuseFunction(name, why); };
  auto number = [&](size_t i) { return AsNumber(a[i], name, true); };
  auto text = [&](size_t i) { return AsText(a[i], name, true); };
  auto date = [&](size_t i) {
    // A typed Null passes through the date functions on the server and comes out as Null, so the
    // branches need no case of their own for it.
    if (a[i].type != T::Date && a[i].type != T::Null) refuse("needs a date");
    // A bare Null has no type the server's date functions could pick.
    if (a[i].type == T::Null) return Make("NULL::timestamp", T::Null, 0, true);
    return a[i];
  };
  // Adds no cast, despite its name: it is the argument's SQL as a number of whatever type it has.
  auto float8 = [&](size_t i) { return number(i).sql; };
  // A whole-number literal argument at least `min`.
  auto count = [&](size_t i, long long min) {
    // A column or computed value is refused even if it would be in range, because its value is not
    // known at conversion. The index counts from 0, the argument number in the message from 1.
    auto w = WholeLiteral(a[i]);
    if (!w || *w < min) refuse("argument " + std::to_string(i + 1) + " must be a whole-number literal of at least " + std::to_string(min));
    return *w;
  };
  auto interval = [&](size_t i) {
    if (a[i].lit != V::Lit::String) refuse("the interval must be a text literal");
    return LowerText(a[i].literal);
  };
  (void)raw;

  // ---- Numbers
  if (fn == "abs") {
    need(1, 1);
    V v = number(0);
    return Make("abs(" + v.sql + ")", v.type, v.bits, true);
  }
  if (fn == "sgn") { need(1, 1); return Make("sign(" + float8(0) + ")::smallint", T::Int, 16, true); }
  if (fn == "atn" || fn == "cos" || fn == "sin" || fn == "tan" || fn == "exp" || fn == "sqr" || fn == "log") {
    need(1, 1);
    // Log is the natural logarithm in Access, while the server's log is to base 10, hence ln.
    const std::string f = fn == "atn" ? "atan" : fn == "sqr" ? "sqrt" : fn == "log" ? "ln" : fn;
    return Make(f + "(" + number(0).sql + "::float8)", T::Float, 64, true);
  }
  // Int(-2.5) becomes floor and gives -3, Fix(-2.5) becomes trunc and gives -2. Whole numbers and
  // Null come back as they are.
  if (fn == "int" || fn == "fix") {
    need(1, 1);
    V v = number(0);
    if (v.type == T::Int || v.type == T::Null) return v;
    // Int rounds down, Fix toward zero: they differ on negatives.
    return Make((fn == "int" ? "floor(" : "trunc(") + v.sql + ")", v.type, v.bits, true);
  }
  if (fn == "cint" || fn == "clng") {
    need(1, 1);
    // The rounding is done before the cast because the server's cast of a numeric takes halves
    // away from zero: CInt(2.5) must be 2, not 3.
    V v = Banker(number(0));
    const bool i16 = fn == "cint";
    // A literal that fits needs no cast. Anything else keeps it, so that a value out of range,
    // such as 40000 for CInt, is an error on the server too.
    if (v.type == T::Int && v.bits <= (i16 ? 16 : 32) && v.lit == V::Lit::Number) return v;
    return Make(P(v) + (i16 ? "::smallint" : "::integer"), T::Int, i16 ? 16 : 32, true);
  }
  if (fn == "cdbl" || fn == "csng") {
    need(1, 1);
    V v = number(0);
    // P adds parentheses where they are needed: the cast binds tighter than arithmetic, so a bare
    // a + b::float8 would convert b alone.
    return Make(P(v) + (fn == "cdbl" ? "::float8" : "::real"), T::Float, fn == "cdbl" ? 64 : 32, true);
  }
  if (fn == "ccur") {
    need(1, 1);
    V v = number(0);
    // A literal with up to four places is cast straight from its digits and stays exact. With
    // five, 0.03125 goes through the Double: times 10000 is 312.5, the even neighbour is 312, and
    // the result is 0.0312.
    if (v.type == T::Float) {
      if (v.lit == V::Lit::Number) {
        bool neg;
        std::string whole, frac;
        if (SplitDecimal(v.literal, neg, whole, frac) && frac.size() <= 4) {
          return Make(v.literal + "::numeric(19,4)", T::Num, 64, true);
        }
      }
      // Access multiplies the Double by 10000 and rounds to a whole number,
      // ties to even (the server's round of a float8); the bigint keeps all
      // 19 digits and overflows where Currency does.
      return Make("(round(" + P(v) + "::float8 * 10000)::bigint * 0.0001)::numeric(19,4)", T::Num, 64, true);
    }
    if (v.type == T::Num && v.bits == 64) return v;
    if (v.type == T::Num) {
      // Four places, ties to even.
      V scaled = Make(P(v) + " * 10000", T::Num, 128);
      // For a Decimal of 2.00005 the scaled value is 20000.5, which rounds to 20000 and gives
      // 2.0000. The cast applies to the divisor alone and keeps the division in numeric.
      return Make("(" + Banker(scaled).sql + ") / 10000::numeric(19,4)", T::Num, 64);
    }
    // What is left here is a whole number or Null, so the cast has nothing to round.
    return Make(P(v) + "::numeric(19,4)", T::Num, 64, true);
  }
  // The floor is at most 16777215, so the quotient stays below 1, and a real holds it exactly.
  if (fn == "rnd") {
    if (n != 0) refuse("Rnd with an argument repeats or reseeds Access's own sequence");
    // A Single on the 2^-24 grid below 1, as Access's generator draws.
    return Make("(floor(random() * 16777216) / 16777216)::real", T::Float, 32, true);
  }
  if (fn == "rgb") {
    need(3, 3);
    long long c[3];
    // Parts above 255 are cut to 255 and negative ones are refused: RGB(300, 0, 1) is 255 + 0 +
    // 65536 = 65791, worked out during conversion.
    for (size_t i = 0; i < 3; ++i) c[i] = std::min(count(i, 0), 255LL);
    const long long v = c[0] + 256 * c[1] + 65536 * c[2];
    V out = Literal(std::to_string(v), T::Int, 32);
    // Marks the result as a number literal, so that an enclosing call which insists on a literal
    // accepts it.
    out.lit = V::Lit::Number;
    out.literal = std::to_string(v);
    return out;
  }

  // ---- Conversions
  if (fn == "cstr") { need(1, 1); return text(0); }
  if (fn == "cvar") { need(1, 1); return a[0]; }
  if (fn == "str") {
    need(1, 1);
    V v = number(0);
    if (v.type == T::Float) refuse("Access writes a floating-point number with 15 digits");
    // The text is made from the number tested below, so sign and digits agree: 5 gives ' 5', 0
    // gives ' 0' and -5 gives '-5'. A Null fails the comparison, takes the ELSE and stays Null.
    V t = AsText(v, name, true);
    // A leading blank holds the place of the sign.
    return Make("CASE WHEN " + P(v) + " >= 0 THEN ' ' || " + t.sql + " ELSE " + t.sql + " END", T::Text, 0, true);
  }

  // ---- Text
  if (fn == "len") {
    need(1, 1);
    if (a[0].type != T::Text && a[0].type != T::Int && a[0].type != T::Null) {
      refuse("Len of a " + std::string(TypeName(a[0].type)) + " counts its storage in Access");
    }
    return Make("length(" + text(0).sql + ")", T::Int, 32, true);
  }
  if (fn == "ucase" || fn == "lcase") {
    need(1, 1);
    return Make(std::string(fn == "ucase" ? "upper(" : "lower(") + text(0).sql + ")", T::Text, 0, true);
  }
  if (fn == "trim" || fn == "ltrim" || fn == "rtrim") {
    need(1, 1);
    // Access trims blanks only, as the server's one-argument forms do.
    const std::string f = fn == "trim" ? "btrim" : fn;
    return Make(f + "(" + text(0).sql + ", ' ')", T::Text, 0, true);
  }
  if (fn == "left" || fn == "right") {
    need(2, 2);
    // A negative count must not reach the server, which reads it as "all but the last":
    // left('abc', -1) is 'ab' there.
    const long long k = count(1, 0);
    return Make(fn + "(" + text(0).sql + ", " + std::to_string(k) + ")", T::Text, 0, true);
  }
  if (fn == "mid") {
    need(2, 3);
    // The start is at least 1 because the server counts places before the text as well:
    // substr('abc', 0, 2) is just 'a'.
    const long long start = count(1, 1);
    std::string sql = "substr(" + text(0).sql + ", " + std::to_string(start);
    if (n == 3) sql += ", " + std::to_string(count(2, 0));
    return Make(sql + ")", T::Text, 0, true);
  }
  // With three arguments the first is the start, so the texts move up by one place. Both texts are
  // put in lower case, which makes the search ignore case.
  if (fn == "instr") {
    need(2, 3);
    if (n == 2) {
      V s1 = text(0), s2 = text(1);
      const std::string pos = "strpos(" + Searchable("lower(" + s1.sql + ")") + ", lower(" + s2.sql + "))";
      // InStr("", "") is 0 in Access, 1 on the server.
      if (s2.lit == V::Lit::String && !s2.literal.empty()) return Make(pos, T::Int, 32, true);
      if (s1.lit == V::Lit::String && !s1.literal.empty()) return Make(pos, T::Int, 32, true);
      // The CASE matters only if both texts can be empty; the two returns above skip it when
      // either one is known not to be. A Null text still gives Null through the ELSE.
      return Make("CASE WHEN " + s1.sql + " = '' THEN 0 ELSE " + pos + " END", T::Int, 32, true);
    }
    const long long start = count(0, 1);
    V s1 = text(1), s2 = text(2);
    if (s2.lit != V::Lit::String || s2.literal.empty()) refuse("with a start, the text sought must be a non-empty literal");
    // Searches the tail and shifts the hit back: InStr(3, "abcabc", "a") finds "a" at 2 in "cabc"
    // and returns 2 + 2 = 4. A miss must stay 0, so the shift is applied to hits alone.
    const std::string pos = "strpos(" + Searchable("lower(substr(" + s1.sql + ", " + std::to_string(start) + "))") +
                            ", lower(" + s2.sql + "))";
    return Make("CASE WHEN " + pos + " = 0 THEN 0 ELSE " + pos + " + " + std::to_string(start - 1) + " END", T::Int,
                32, true);
  }
  if (fn == "space") {
    need(1, 1);
    const long long k = count(0, 0);
    // The blanks are written out in the server text, so the limit bounds how much one short call
    // can add to it.
    if (k > 4000) refuse("too long a literal");
    V v = Literal(Quote(std::string(static_cast<size_t>(k), ' ')), T::Text, 0);
    v.lit = V::Lit::String;
    v.literal = std::string(static_cast<size_t>(k), ' ');
    return v;
  }
  if (fn == "string") {
    need(2, 2);
    const long long k = count(0, 0);
    if (k > 4000) refuse("too long a literal");
    // Only the first character is repeated, String(3, "ab") being 'aaa'. A byte from 0x80 up would
    // be part of a longer UTF-8 character, and repeating it alone would give broken text.
    if (a[1].lit != V::Lit::String || a[1].literal.empty() || static_cast<unsigned char>(a[1].literal[0]) >= 0x80) {
      refuse("the character must be a text literal starting with a plain ASCII character");
    }
    std::string s(static_cast<size_t>(k), a[1].literal[0]);
    V v = Literal(Quote(s), T::Text, 0);
    v.lit = V::Lit::String;
    v.literal = s;
    return v;
  }
  if (fn == "chr") {
    need(1, 1);
    // Code 0 is refused because the server's text cannot hold that character.
    const long long code = count(0, 1);
    // Access's codes are the ANSI code page: only ASCII and Latin-1's upper
    // half agree with Unicode.
    if (code > 255 || (code >= 128 && code < 160)) refuse("code " + std::to_string(code) + " is an ANSI character");
    // Printable ASCII becomes a literal that enclosing calls can read; control characters and the
    // upper half are left to the server's chr.
    if (code >= 32 && code < 127) {
      V v = Literal(Quote(std::string(1, static_cast<char>(code))), T::Text, 0);
      v.lit = V::Lit::String;
      v.literal = std::string(1, static_cast<char>(code));
      return v;
    }
    return Make("chr(" + std::to_string(code) + ")", T::Text, 0, true);
  }
  if (fn == "iif") {
    need(3, 3);
    // A Null condition takes the ELSE of the CASE, as IIf takes its false part.
    V c = AsBool(a[0], "IIf");
    V x = a[1], y = a[2];
    // Both branches share one type, as Access's Variant would read them.
    auto unify = [&](V& p, V& q) {
      // Equal types and a Null branch need no change, and two different number types are left to
      // Widen below. A Yes/No value beside a number becomes that number's kind, so IIf(c, True, 5)
      // gives -1 or 5.
      if (p.type == q.type || p.type == T::Null || q.type == T::Null) return;
      if (IsNumber(p.type) && IsNumber(q.type)) return;
      if (p.type == T::Bool && IsNumber(q.type)) { p = BoolAsNumber(p); return; }
      if (q.type == T::Bool && IsNumber(p.type)) { q = BoolAsNumber(q); return; }
      refuse(std::string("one branch is a ") + TypeName(p.type) + ", the other a " + TypeName(q.type));
    };
    unify(x, y);
    if (x.type == T::Null && y.type == T::Null) return NullValue();
    T type;
    int bits;
    if (IsNumber(x.type) && IsNumber(y.type)) Widen(x, y, type, bits);
    else type = x.type == T::Null ? y.type : x.type, bits = x.type == T::Null ? y.bits : x.bits;
    return Make("CASE WHEN " + c.sql + " THEN " + x.sql + " ELSE " + y.sql + " END", type, bits, true);
  }
  if (fn == "nz") {
    need(1, 2);
    V x = a[0];
    V alt;
    // Without a second argument the substitute follows the type of the value: empty text for text,
    // 0 for numbers. Other types, a bare Null among them, are refused.
    if (n == 2) {
      alt = a[1];
    } else if (x.type == T::Text) {
      alt = Literal("''", T::Text, 0);
    } else if (IsNumber(x.type)) {
      alt = Literal("0", T::Int, 16);
    } else {
      refuse("without a second argument Nz of a " + std::string(TypeName(x.type)) + " depends on where it is used");
    }
    if (x.type == T::Bool && IsNumber(alt.type)) x = BoolAsNumber(x);
    if (alt.type == T::Bool && IsNumber(x.type)) alt = BoolAsNumber(alt);
    // By now a Yes/No value beside a number has been converted, so a mixture that fails this test
    // has no common type for coalesce.
    if (!(x.type == alt.type || x.type == T::Null || alt.type == T::Null || (IsNumber(x.type) && IsNumber(alt.type)))) {
      refuse(std::string("a ") + TypeName(x.type) + " with a " + TypeName(alt.type) + " in its place");
    }
    if (x.type == T::Null && alt.type == T::Null) return NullValue();
    T type = x.type == T::Null ? alt.type : x.type;
    int bits = x.bits;
    if (IsNumber(x.type) && IsNumber(alt.type)) Widen(x, alt, type, bits);
    return Make("coalesce(" + x.sql + ", " + alt.sql + ")", type, bits, true);
  }
  if (fn == "genguid") {
    // A new random GUID per row, as Access makes for a Replication ID default.
    need(0, 0);
    return Make("gen_random_uuid()", T::Guid, 0, true);
  }
  if (fn == "isnull") {
    need(1, 1);
    return Make(P(a[0]) + " IS NULL", T::Bool);
  }

  // ---- Dates
  if (fn == "date" || fn == "now" || fn == "time") {
    // An empty pair of parentheses passes, since WalkFunction has dropped its one blank argument.
    // The server's clock values used here are those of the transaction's start, so they agree
    // throughout one transaction.
    need(0, 0);
    if (dollar && fn == "date") return Make("to_char(LOCALTIMESTAMP, 'MM-DD-YYYY')", T::Text, 0, true);
    if (dollar && fn == "time") return Make("to_char(LOCALTIMESTAMP, 'HH24:MI:SS')", T::Text, 0, true);
    // The cast gives Date the same server type as the other date values, a timestamp at midnight.
    if (fn == "date") return Make("CURRENT_DATE::timestamp", T::Date, 0, true);
    // Access's clock stops at whole seconds; the server's must not round up.
    if (fn == "now") return Make("date_trunc('second', LOCALTIMESTAMP)", T::Date, 0, true);
    // A time alone lies on Access's day zero.
    return Make("TIMESTAMP '1899-12-30' + date_trunc('second', LOCALTIMESTAMP)::time", T::Date);
  }
  if (fn == "year" || fn == "month" || fn == "day" || fn == "hour" || fn == "minute" || fn == "second" ||
      fn == "weekday") {
    need(1, 1);
    V d = date(0);
    // The server numbers Sunday 0 to Saturday 6, Access 1 to 7.
    if (fn == "weekday") return Make("extract(dow from " + d.sql + ")::integer + 1", T::Int, 32);
    // Seconds carry their fraction, and the cast to integer would round it: 59.7 must be 59, not
    // 60.
    const std::string field = fn == "second" ? "floor(extract(second from " + d.sql + "))" : "extract(" + fn + " from " + d.sql + ")";
    return Make(field + "::integer", T::Int, 32, true);
  }
  if (fn == "dateadd") {
    need(3, 3);
    const std::string i = interval(0);
    const char* unit = DateUnit(i);
    if (!unit) refuse("unknown interval " + Quote(i));
    V k = number(1);
    // A count that is not whole is refused by its type, even if its value happens to have no
    // fraction.
    if (k.type != T::Int && k.type != T::Null) refuse("Access rounds a fractional count first");
    V d = date(2);
    // Adding months stops at the end of a shorter month, as in Access: 31 January plus one month
    // is the last day of February. A negative count goes back.
    return Make(P(d) + " + " + P(k) + " * interval '" + unit + "'", T::Date);
  }
  if (fn == "datediff" || fn == "datepart") {
    const bool diff = fn == "datediff";
    // DateDiff takes one date more than DatePart, so its optional arguments start at index 3
    // instead of 2.
    need(diff ? 3 : 2, diff ? 5 : 4);
    const std::string i = interval(0);
    // The first day of the week and week of the year change only the
    // weekday and week intervals, which are refused where they are given.
    for (size_t k = diff ? 3 : 2; k < n; ++k) {
      // An argument left blank arrives as Null and counts as not given.
      if (a[k].lit == V::Lit::None && a[k].type == T::Null) continue;
      // The first day may be 0 to 7 and the first week 0 to 3. For other intervals the values are
      // checked and then have no effect.
      if (count(k, 0) > (k == (diff ? 3u : 2u) ? 7 : 3)) refuse("argument " + std::to_string(k + 1) + " is out of range");
      if (i == "w" || i == "ww") refuse("the weekday and the week depend on the first day and week given");
    }
    // The number of boundaries of the interval between the two dates.
    auto ordinal = [&](const std::string& d) -> std::string {
      if (i == "yyyy") return "extract(year from " + d + ")";
      if (i == "q") return "(extract(year from " + d + ") * 4 + extract(quarter from " + d + "))";
      // Numbering the months in one row makes year ends work: from 31 December 2023 to 1 January
      // 2024 is 24289 - 24288 = 1, though just a day has passed.
      if (i == "m") return "(extract(year from " + d + ") * 12 + extract(month from " + d + "))";
      // The cast drops the time of day, and the difference of two dates is a whole number of days.
      if (i == "d" || i == "y") return "(" + d + ")::date";
      // Each date is floored before the subtraction, so 10:59 to 11:01 counts one hour boundary
      // although two minutes have passed.
      if (i == "h") return "floor(extract(epoch from " + d + ") / 3600)";
      if (i == "n") return "floor(extract(epoch from " + d + ") / 60)";
      if (i == "s") return "floor(extract(epoch from " + d + "))";
      RefuseFunction(name, "interval " + Quote(i) + " depends on Access's first day and week of the year");
    };
    if (diff) {
      V d1 = date(1), d2 = date(2);
      // The first date is subtracted from the second, so the result is negative when the second is
      // earlier.
      return Make("(" + ordinal(d2.sql) + " - " + ordinal(d1.sql) + ")::integer", T::Int, 32, true);
    }
    V d = date(1);
    // Here "y" is the day of the year and "d" the day of the month, while DateDiff counts days for
    // both. "w" is answered with Sunday as day 1, which holds because a given first day was
    // refused above.
    std::string field;
    if (i == "yyyy") field = "year";
    else if (i == "q") field = "quarter";
    else if (i == "m") field = "month";
    else if (i == "y") field = "doy";
    else if (i == "d") field = "day";
    else if (i == "h") field = "hour";
    else if (i == "n") field = "minute";
    else if (i == "s") return Make("floor(extract(second from " + d.sql + "))::integer", T::Int, 32, true);
    else if (i == "w") return Make("extract(dow from " + d.sql + ")::integer + 1", T::Int, 32);
    else refuse("interval " + Quote(i) + " depends on Access's first day and week of the year");
    return Make("extract(" + field + " from " + d.sql + ")::integer", T::Int, 32, true);
  }
  // The date is built as 1 January of the year plus months, then days, so the month carries first:
  // (2024, 14, 0) goes to 1 February 2025 and back one day to 31 January 2025.
  if (fn == "dateserial") {
    need(3, 3);
    for (size_t i = 0; i < 3; ++i) {
      if (a[i].type != T::Int) refuse("Access rounds fractional parts first");
    }
    std::string year;
    if (auto y = WholeLiteral(a[0])) {
      // Two-digit years fall in a window from 1930 to 2029: 29 becomes 2029 and 30 becomes 1930.
      long long full = *y >= 0 && *y <= 29 ? *y + 2000 : *y >= 30 && *y <= 99 ? *y + 1900 : *y;
      if (full < 100 || full > 9999) refuse("the year is outside 100 to 9999");
      year = std::to_string(full);
    } else {
      // A computed year gets the same window in SQL. The expression is repeated five times there,
      // so a long one makes the text grow quickly.
      const std::string yr = P(a[0]);
      year = "CASE WHEN " + yr + " BETWEEN 0 AND 29 THEN " + yr + " + 2000 WHEN " + yr + " BETWEEN 30 AND 99 THEN " + yr +
             " + 1900 ELSE " + yr + " END";
    }
    // Months and days beyond their range carry over, as in Access.
    return Make("make_date(" + year + ", 1, 1) + (" + a[1].sql + " - 1) * interval '1 month' + (" + a[2].sql +
                    " - 1) * interval '1 day'",
                T::Date);
  }
  if (fn == "timeserial") {
    need(3, 3);
    const long long h = count(0, 0), m = count(1, 0), s = count(2, 0);
    // Going through the total lets minutes and seconds above 59 carry: TimeSerial(1, 90, 0) is
    // 9000 seconds, written as 02:30:00.
    const long long total = h * 3600 + m * 60 + s;
    if (total >= 86400) refuse("a time past midnight");
    char buf[64];
    std::snprintf(buf, sizeof buf, "TIMESTAMP '1899-12-30 %02lld:%02lld:%02lld'", total / 3600, total / 60 % 60,
                  total % 60);
    return Literal(buf, T::Date, 0);
  }

  // ---- Refused, each for its reason
  if (fn == "asc") refuse("Access gives the ANSI code of the first character, and an error for \"\"");
  if (fn == "command" || fn == "environ") refuse("the client's command line and environment do not exist on the server");
  if (fn == "format") {
    need(2, 2);
    // Only the parts of a date every region writes alike: digits of the
    // year, quarter, month and day, joined by "-" or blanks.
    if (a[1].lit != V::Lit::String || (a[0].type != T::Date && a[0].type != T::Null)) {
      refuse("formats follow the client's regional settings");
    }
    // In lower case "MM" and "mm" mean the same. The loop below takes runs of one character, so
    // "yyyy-mm-dd" becomes YYYY-MM-DD.
    const std::string f = LowerText(a[1].literal);
    std::string pattern;
    for (size_t i = 0; i < f.size();) {
      size_t run = 1;
      while (i + run < f.size() && f[i + run] == f[i]) ++run;
      const char c = f[i];
      if (c == '-' || c == ' ') {
        pattern += std::string(run, c);
      } else if (c == 'y' && (run == 4 || run == 2)) {
        pattern += run == 4 ? "YYYY" : "YY";
      } else if (c == 'q' && run == 1) {
        pattern += "Q";
      } else if ((c == 'm' || c == 'd') && run <= 2) {
        // A single letter asks for no leading zero, which the FM prefix gives. Three or more would
        // be names of months or days and are refused below.
        pattern += std::string(run == 1 ? "FM" : "") + (c == 'm' ? "MM" : "DD");
      } else {
        refuse("the format \"" + a[1].literal + "\" follows the client's regional settings");
      }
      i += run;
    }
    // Tested after the format, so an unsupported format is refused for a Null as well.
    if (a[0].type == T::Null) return NullValue();
    // The pattern holds nothing but the letters, blanks and "-" added above, so it can stand
    // between quotes without escaping.
    return Make("to_char(" + a[0].sql + ", '" + pattern + "')", T::Text, 0, true);
  }
  if (fn == "hex" || fn == "oct") refuse("the digits depend on the Access type of the argument");
  if (fn == "datevalue" || fn == "timevalue" || fn == "cvdate" || fn == "isdate" || fn == "val") {
    refuse("Access reads the text by the client's regional settings");
  }
  if (fn == "strcomp") refuse("Access orders text by its own sort order");
  if (fn == "timer") refuse("the seconds since midnight of the client's clock");
  RefuseFunction(name, "no counterpart");
}

}  // namespace dbshift::pgemit
