// Character rules of server object names, over the C library's locale
// classification. The only state is the locale chosen on first use.
#include "namecheck/dbshnls33.h"

#include <langinfo.h>
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>

#define DBSHNLS33_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Texts are UTF-8 everywhere, so the classes come from a UTF-8 locale: the
// process environment's when it is one, else C.UTF-8. When no UTF-8 locale
// is installed at all the plain C locale still gives a sound (ASCII-only)
// answer: bytes it cannot decode count as invalid characters.
locale_t OpenUtf8Locale() {
  if (locale_t env = newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
    if (std::strcmp(nl_langinfo_l(CODESET, env), "UTF-8") == 0) return env;
    freelocale(env);
  }
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (locale_t loc = newlocale(LC_CTYPE_MASK, name, locale_t(0))) return loc;
  }
  return newlocale(LC_CTYPE_MASK, "C", locale_t(0));
}

locale_t NameLocale() {
  static const locale_t loc = OpenUtf8Locale();  // initialised once, thread-safe
  return loc;
}

enum class Kind { Alpha, Digit, Underscore, DollarHash, Other };

struct Char {
  std::size_t size;  // bytes, at least 1
  Kind kind;
};

// Reads characters of a NUL-terminated text in the name locale. mbrtowc
// follows the calling thread's locale, so the cursor switches it for its
// lifetime and puts the caller's back.
class Cursor {
 public:
  explicit Cursor(const char* text) : p_(text), left_(std::strlen(text)) {
    loc_ = NameLocale();
    if (loc_ != locale_t(0)) saved_ = uselocale(loc_);
  }
  ~Cursor() {
    if (saved_ != locale_t(0)) uselocale(saved_);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  bool AtEnd() const { return left_ == 0; }
  const char* Position() const { return p_; }

  Char Peek() {
    unsigned char b = static_cast<unsigned char>(*p_);
    if (b < 0x80) return {1, Classify(static_cast<wchar_t>(b))};
    wchar_t wc = 0;
    mbstate_t state{};
    std::size_t r = mbrtowc(&wc, p_, left_, &state);
    // An invalid or cut-off sequence: its first byte is one invalid character.
    // The C library still decodes the old 5- and 6-byte forms and surrogates;
    // they are no characters of UTF-8, and a character never exceeds 4 bytes.
    if (r == static_cast<std::size_t>(-1) || r == static_cast<std::size_t>(-2) || r == 0 ||
        r > 4 || static_cast<uint32_t>(wc) > 0x10FFFF ||
        (static_cast<uint32_t>(wc) >= 0xD800 && static_cast<uint32_t>(wc) <= 0xDFFF))
      return {1, Kind::Other};
    return {r, Classify(wc)};
  }

  void Advance(std::size_t n) {
    p_ += n;
    left_ -= n;
  }

 private:
  Kind Classify(wchar_t wc) const {
    if (wc == L'_') return Kind::Underscore;
    if (wc == L'$' || wc == L'#') return Kind::DollarHash;
    if (loc_ == locale_t(0)) return Kind::Other;
    if (iswalpha_l(static_cast<wint_t>(wc), loc_)) return Kind::Alpha;
    if (iswdigit_l(static_cast<wint_t>(wc), loc_)) return Kind::Digit;
    return Kind::Other;
  }

  const char* p_;
  std::size_t left_;
  locale_t loc_ = locale_t(0);
  locale_t saved_ = locale_t(0);
};

constexpr std::size_t kMax = DBSHNLS33_NAME_MAX;

}  // namespace

DBSHNLS33_EXPORT int32_t MakeXanObj(const char* input, char* output) {
  if (output == nullptr) return 0;
  Cursor in(input != nullptr ? input : "");
  std::size_t n = 0;
  bool lastUnderscore = false;

  if (!in.AtEnd() && in.Peek().kind == Kind::Alpha) {
    Char c = in.Peek();
    std::memcpy(output, in.Position(), c.size);
    n = c.size;
    in.Advance(c.size);
  } else {
    output[n++] = 'O';  // the first character is looked at again below
  }

  // A character is written only when it fits within the limit whole; the
  // first one that does not ends the name, so no character is split.
  while (!in.AtEnd() && n < kMax) {
    Char c = in.Peek();
    switch (c.kind) {
      case Kind::Alpha:
      case Kind::Digit:
      case Kind::DollarHash:
        if (n + c.size > kMax) goto done;
        std::memcpy(output + n, in.Position(), c.size);
        n += c.size;
        lastUnderscore = false;
        break;
      case Kind::Underscore:
      case Kind::Other:
        if (!lastUnderscore) {
          output[n++] = '_';
          lastUnderscore = true;
        }
        break;
    }
    in.Advance(c.size);
  }
done:
  output[n] = '\0';
  return static_cast<int32_t>(n);
}

DBSHNLS33_EXPORT int32_t CheckXanObj(const char* name, char* badChar) {
  if (badChar != nullptr) badChar[0] = '\0';
  Cursor in(name != nullptr ? name : "");
  if (in.AtEnd() || in.Peek().kind != Kind::Alpha) return DBSHNLS33_BAD_FIRST_CHAR;

  std::size_t n = 0;
  int32_t result = DBSHNLS33_VALID;
  while (!in.AtEnd()) {
    Char c = in.Peek();
    if (c.kind == Kind::Other) {
      if (badChar != nullptr) {
        std::memcpy(badChar, in.Position(), c.size);
        badChar[c.size] = '\0';
      }
      result = DBSHNLS33_BAD_CHAR;
      break;
    }
    n += c.size;
    in.Advance(c.size);
  }
  // Too long outranks a bad character; only one of them is reported.
  if (n > kMax) {
    if (badChar != nullptr) badChar[0] = '\0';
    result = DBSHNLS33_TOO_LONG;
  }
  return result;
}
