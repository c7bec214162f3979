/*
 * Gathers small services for network code: trace lines, name-value lists, a version banner, a tick
 * counter and counted heap blocks. The largest part turns text such as (A=(B=1)(C=2)) into a tree
 * with nlnvcrs, lets callers search, check and edit it, and writes it back with nlnvtos until
 * nlnvdes frees it. Lookups accept keywords with aliases parted by colons and ignore letter case.
 * The clock override and the block count are shared by all threads and atomic, while a tree has no
 * lock, so callers must not edit one that another thread is using.
 */
#include "platform/netlayer/NetLayer.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbshift::netlayer {

// ---------------------------------------------------------------- tracing --

bool nlTraceOn(const NlTraceSettings* settings) {
  // Null settings mean off. Bit 0 of the flags turns tracing on by itself; otherwise the switch
  // must stand at exactly 1, so a level of 2 does not count as on.
  if (settings == nullptr) return false;
  if (settings->flags & 1) return true;
  return settings->traceSwitch != nullptr && settings->traceSwitch->level == 1;
}

void nldtr1v(uint32_t traceId, const NlTraceSettings* settings, const char* routine,
             const char* format, va_list args) {
  // Messages longer than 1023 characters are cut, not refused. Whether tracing is on is not
  // checked here, so callers ask nlTraceOn first if they want silence.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  char line[1200];
  std::snprintf(line, sizeof line, "[%u] %s: %s", traceId, routine ? routine : "?", text);
  if (settings != nullptr && settings->sink != nullptr) {
    // The line lives on this function's stack, so a sink that wants to keep it must copy it.
    settings->sink(settings->sinkUser, line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

void nldtr1(uint32_t traceId, const NlTraceSettings* settings, const char* routine,
            const char* format, ...) {
  va_list args;
  va_start(args, format);
  nldtr1v(traceId, settings, routine, format, args);
  va_end(args);
}

// ------------------------------------------------------- name-value lists --

struct NlNvList {
  // A node is either an atom with a value or a list with children, and isList tells which one
  // holds. Each node owns its children, so deleting the root frees the whole tree, and a child
  // keeps its address when the vector grows.
  std::string name;
  std::string value;  // for an atom
  bool isList = false;
  std::vector<std::unique_ptr<NlNvList>> children;
};

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // plain char can hold for bytes above 127.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// True when `name` is one of the colon-separated aliases of `keyword`.
bool KeywordMatches(std::string_view keyword, std::string_view name) {
  while (true) {
    std::size_t colon = keyword.find(':');
    if (EqualNoCase(keyword.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    // Steps past the alias and its colon: for "HOST:HOSTNAME" and the name "hostname", "HOST"
    // fails first, five characters go, and "HOSTNAME" then matches.
    keyword.remove_prefix(colon + 1);
  }
}

bool InAnyKeyword(const char* const* keywords, std::size_t count, std::string_view name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (keywords[i] != nullptr && KeywordMatches(keywords[i], name)) return true;
  }
  return false;
}

const NlNvList* FindChild(const NlNvList* list, std::string_view keyword) {
  // With duplicate names the first child in text order is returned.
  for (const auto& child : list->children) {
    if (KeywordMatches(keyword, child->name)) return child.get();
  }
  return nullptr;
}

// A recursive descent parser that reads one pair and, through recursion, the pairs inside it. It
// only views the text, which must outlive it, but the nodes hold copies. A null result means a
// syntax error, and nodes built so far are freed by their unique_ptr.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::unique_ptr<NlNvList> ParseTop() {
    SkipBlanks();
    auto node = ParsePair();
    if (!node) return nullptr;
    SkipBlanks();
    // Text left after the closing parenthesis makes the whole input invalid, so "(A=1)(B=2)" is
    // rejected.
    if (pos_ != text_.size()) return nullptr;
    return node;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool Take(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // "(" name "=" (value | pair+) ")"
  std::unique_ptr<NlNvList> ParsePair() {
    if (!Take('(')) return nullptr;
    SkipBlanks();
    auto node = std::make_unique<NlNvList>();
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != '(' &&
           text_[pos_] != ')' && !std::isspace(static_cast<unsigned char>(text_[pos_])))
      ++pos_;
    node->name.assign(text_.substr(start, pos_ - start));
    // A name may not be empty, and blanks are allowed before the equals sign because Take skips
    // them.
    if (node->name.empty() || !Take('=')) return nullptr;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      // The character after the equals sign decides the kind of node: an opening parenthesis
      // starts a list, anything else an atom.
      node->isList = true;
      while (true) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == '(') {
          auto child = ParsePair();
          if (!child) return nullptr;
          node->children.push_back(std::move(child));
        } else {
          break;
        }
      }
    } else if (pos_ < text_.size() && text_[pos_] == '"') {
      // Quoted text is taken as it stands up to the next quote, with parentheses and outer blanks
      // kept. There is no escape, so a value in quotes cannot itself contain one.
      std::size_t close = text_.find('"', pos_ + 1);
      if (close == std::string_view::npos) return nullptr;
      node->value.assign(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
    } else {
      start = pos_;
      while (pos_ < text_.size() && text_[pos_] != '(' && text_[pos_] != ')' &&
             text_[pos_] != '=')
        ++pos_;
      // Blanks inside the value stay and those at its end go: "(A= x y )" gives "x y". An empty
      // value, as in "(A=)", is accepted.
      std::string_view v = text_.substr(start, pos_ - start);
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
      node->value.assign(v);
    }
    // Also catches whatever stopped the loops above, such as the second equals sign in "(A=b=c)"
    // or stray text after a list's last child.
    if (!Take(')')) return nullptr;
    return node;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool NeedsQuotes(const std::string& v) {
  if (v.empty()) return false;
  // The parser trims outer blanks from unquoted values and stops at parentheses and equals signs,
  // so such values need quotes to survive being written and read again.
  if (std::isspace(static_cast<unsigned char>(v.front())) ||
      std::isspace(static_cast<unsigned char>(v.back())))
    return true;
  return v.find_first_of("()=") != std::string::npos;
}

void Write(const NlNvList& node, std::string& out) {
  out += '(';
  out += node.name;
  out += '=';
  if (node.isList) {
    for (const auto& child : node.children) Write(*child, out);
  } else if (NeedsQuotes(node.value)) {
    out += '"';
    out += node.value;
    out += '"';
  } else {
    out += node.value;
  }
  out += ')';
}

}  // namespace

int nlnvcrs(const char* text, std::size_t length, NlNvList** out) {
  if (text == nullptr || out == nullptr) return 1;
  // The length bounds the text, so it need not end in a zero byte. On failure *out is left
  // untouched; on success the caller owns the tree and frees it with nlnvdes.
  auto node = Parser(std::string_view(text, length)).ParseTop();
  if (!node) return 1;
  *out = node.release();
  return 0;
}

void nlnvdes(NlNvList* list) { delete list; }

std::size_t nlnvtos(const NlNvList* list, char* buffer, std::size_t size) {
  std::string text;
  if (list != nullptr) Write(*list, text);
  if (buffer != nullptr && size > 0) {
    // Cuts the text to leave room for the zero byte. The return value is still the full length, so
    // a first call with a null buffer tells the size needed, less one.
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

NlNvList* nlnvfind(NlNvList* list, const char* name) {
  if (list == nullptr || name == nullptr) return nullptr;
  // The node itself is tried before its children, depth first, so the earliest match in the text
  // wins. The result points into the tree and must not be freed separately.
  if (KeywordMatches(name, list->name)) return list;
  for (auto& child : list->children) {
    if (NlNvList* found = nlnvfind(child.get(), name)) return found;
  }
  return nullptr;
}

int nlnvlet(const NlNvList* list, const char* const* keywords, std::size_t count,
            const char** values, std::size_t* lengths) {
  // Clears all results first, so a keyword that is missing or names a list reads as null with
  // length 0, even when 1 is returned.
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = nullptr;
    lengths[i] = 0;
  }
  if (list == nullptr || !list->isList) return 1;
  for (std::size_t i = 0; i < count; ++i) {
    const NlNvList* child = FindChild(list, keywords[i]);
    if (child != nullptr && !child->isList) {
      // The pointer is borrowed from the tree and is good only until that value is changed or the
      // tree is freed.
      values[i] = child->value.c_str();
      lengths[i] = child->value.size();
    }
  }
  return 0;
}

int nlnvcet(const NlNvList* list, const char* const* first, std::size_t firstCount,
            const char* const* second, std::size_t secondCount, char* stranger) {
  if (stranger != nullptr) stranger[0] = '\0';
  if (list == nullptr || !list->isList) return 0;
  for (const auto& child : list->children) {
    if (InAnyKeyword(first, firstCount, child->name) ||
        InAnyKeyword(second, secondCount, child->name))
      continue;
    if (stranger != nullptr) {
      // At most 20 characters and a zero byte are stored, so the caller's buffer needs at least 21
      // bytes.
      std::size_t n = std::min<std::size_t>(child->name.size(), 20);
      std::memcpy(stranger, child->name.data(), n);
      stranger[n] = '\0';
    }
    return 1;
  }
  return 0;
}

int nlnviet(NlNvList* list, const char* const* keywords, std::size_t count,
            const char* const* values, const std::size_t* lengths) {
  if (list == nullptr || !list->isList || keywords == nullptr || values == nullptr) return 1;
  for (std::size_t i = 0; i < count; ++i) {
    // A bad item stops the work here, but the items before it stay applied.
    if (keywords[i] == nullptr || values[i] == nullptr) return 1;
    std::string_view keyword(keywords[i]);
    std::string value(values[i], lengths ? lengths[i] : std::strlen(values[i]));
    if (value.find('"') != std::string::npos) return 1;  // cannot be written back
    NlNvList* target = nullptr;
    for (auto& child : list->children) {
      if (KeywordMatches(keyword, child->name)) target = child.get();
    }
    if (target == nullptr) {
      list->children.push_back(std::make_unique<NlNvList>());
      target = list->children.back().get();
      // A new child takes the first alias as its name: "HOST:HOSTNAME" adds HOST.
      target->name.assign(keyword.substr(0, keyword.find(':')));
    }
    // A child that was a list becomes an atom and loses everything below it.
    target->isList = false;
    target->children.clear();
    target->value = std::move(value);
  }
  return 0;
}

// ------------------------------------------------------------- banner ------

int nlbamsg(uint32_t flags, const char* text, std::size_t textLength, char* out,
            std::size_t outSize, uint32_t* outLength) {
  if (out == nullptr || outSize == 0) return 1;
  // The flags pack five numbers of 8, 4, 8, 4 and 8 bits from the top: 0x0A200100 prints as
  // 10.2.0.1.0. The precision limits how much text is read.
  int n = std::snprintf(out, outSize, "%.*s for Linux: Version %u.%u.%u.%u.%u - Production",
                        static_cast<int>(textLength), text ? text : "", (flags >> 24) & 0xFF,
                        (flags >> 20) & 0xF, (flags >> 12) & 0xFF, (flags >> 8) & 0xF,
                        flags & 0xFF);
  if (n < 0) return 1;
  // snprintf returns the length it wanted, so the count is capped at what the buffer really holds,
  // without the zero byte.
  if (outLength != nullptr) {
    *outLength = static_cast<uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(n),
                                                             outSize - 1));
  }
  return 0;
}

// ------------------------------------------------------------- time --------

namespace {
std::atomic<uint32_t (*)()> g_clock{nullptr};

uint32_t RealClock() {
  using namespace std::chrono;
  // Counts steps of 10 ms. The 32-bit value wraps after about 497 days, so only differences mean
  // anything: from 0xFFFFFFF0 to 0x10 is 32 steps.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 10);
}
}  // namespace

uint32_t snltmgcs() {
  // Loaded once into a local, so that a reset to null between the test and the call cannot leave a
  // null pointer to be called.
  auto clock = g_clock.load();
  return clock ? clock() : RealClock();
}

// Unsigned arithmetic keeps the difference right across a wrap of the counter.
uint32_t nltmdif(uint32_t start) { return snltmgcs() - start; }

void nltmSetClockForTesting(uint32_t (*clock)()) { g_clock.store(clock); }

// ------------------------------------------------------------- memory ------

int g_base40AllocSwitch = 0;

namespace {
std::atomic<long> g_liveBlocks{0};
}

void* Base40Allocate(std::size_t size) {
  // Zero bytes are raised to one, so a null result means only that memory ran out; failures are
  // not counted.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++g_liveBlocks;
  return block;
}

void Base40Free(void* block) {
  // Null is ignored before the count drops, which keeps Base40LiveBlocks equal to the blocks
  // handed out and not yet returned.
  if (block == nullptr) return;
  --g_liveBlocks;
  std::free(block);
}

long Base40LiveBlocks() { return g_liveBlocks.load(); }

int Base40CompareN(const char* a, const char* b, std::size_t n) {
  // A null argument counts as different, even when both are null, so the 1 gives no order in that
  // case.
  if (a == nullptr || b == nullptr) return 1;
  for (std::size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both strings ended together, so bytes after the zero are not read. For "ABC" and "abd", n of
    // 2 gives 0 and n of 3 gives -1.
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace dbshift::netlayer
