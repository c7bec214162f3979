/*
 * Turns a Report into plain text, HTML or PDF and writes the result to a file. Text is laid out in
 * columns counted in code points; the PDF is made from the same HTML, which PaintPages lays out in
 * a QTextDocument and draws page by page. WriteReport checks the name, renders everything in
 * memory and only then creates a TempFile, whose Commit gives it the final name. Fonts and
 * painting need a Qt application object, so where the process has none an OffscreenGui must exist
 * before a PDF is rendered and outlive the rendering.
 */
#include "reports/Render.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QAbstractTextDocumentLayout>
#include <QTextCharFormat>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace dbshift::reports {

namespace fs = std::filesystem;

namespace {

// ---- text ----

size_t CodePoints(const std::string& s) {
  // Counts the bytes that do not continue a UTF-8 character (10xxxxxx). "é" is C3 A9 and only C3
  // counts, so its length is 1.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset after `count` code points of `s` from `from`.
size_t Advance(const std::string& s, size_t from, size_t count) {
  size_t i = from;
  while (i < s.size() && count > 0) {
    // Passes a lead byte together with its continuation bytes, so the offset never falls inside a
    // character: in "aéb" (61 C3 A9 62) two code points from 0 end at 3. A count beyond the text
    // stops at its end.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --count;
  }
  return i;
}

// Lines of at most `width` code points: broken at blanks where it can be,
// inside a word where it must; the text's own line breaks kept.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string para;
  while (std::getline(in, para)) {
    // The loop below yields no line for an empty paragraph, so a blank line of the text is added
    // here.
    if (para.empty()) {
      out.emplace_back();
      continue;
    }
    size_t at = 0;
    while (at < para.size()) {
      const size_t end = Advance(para, at, width);
      if (end >= para.size()) {
        out.push_back(para.substr(at));
        break;
      }
      // The search includes the position just after the last character that fits, so a word that
      // fills the width exactly stays whole: "ab cd" at width 2 gives "ab" and "cd".
      size_t cut = para.rfind(' ', end);
      // With no blank after the start of the line the word itself is cut: "abcdef" at width 4
      // gives "abcd" and "ef". The width must be at least 1, or the position would not move on.
      if (cut == std::string::npos || cut <= at) cut = end;
      out.push_back(para.substr(at, cut - at));
      at = cut;
      while (at < para.size() && para[at] == ' ') ++at;
    }
  }
  // Empty text still gives one empty line, so callers can count on at least one.
  if (out.empty()) out.emplace_back();
  return out;
}

// Text already as wide as the column is returned whole; nothing is cut here, so wrapping has to
// come first.
std::string Pad(const std::string& s, size_t width, bool right) {
  const size_t n = CodePoints(s);
  if (n >= width) return s;
  return right ? std::string(width - n, ' ') + s : s + std::string(width - n, ' ');
}

std::string Underline(const std::string& s, char c) { return std::string(CodePoints(s), c); }

std::string TextBar(const Cell& cell, size_t width) {
  // Seven places go to the two brackets and the five for the text. At width 20 that leaves 13: a
  // fraction of 0.5 gives 6.5, rounded to 7 marks and 6 dots.
  const size_t room = width > 7 ? width - 7 : 1;
  const size_t filled = static_cast<size_t>(std::lround(cell.fraction * static_cast<double>(room)));
  return "[" + std::string(filled, '#') + std::string(room - filled, '.') + "]" + Pad(cell.text, 5, true);
}

// ---- HTML ----

std::string Escape(const std::string& s) {
  // The characters replaced are all ASCII, so multi-byte UTF-8 passes through unchanged.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Line breaks kept; code also keeps its indentation.
std::string HtmlText(const std::string& s, bool code) {
  std::string out;
  // No line reaches this width, so Wrap divides only at the text's own line breaks and leaves the
  // folding to the HTML layout.
  for (const std::string& line : Wrap(s, std::string::npos / 2)) {
    if (!out.empty()) out += "<br>";
    std::string e = Escape(line);
    if (code) {
      // HTML drops blanks at the start of a line, so they become non-breaking ones. Escape leaves
      // blanks as they are, so they can still be counted after it.
      size_t lead = 0;
      while (lead < e.size() && e[lead] == ' ') ++lead;
      std::string nb;
      for (size_t i = 0; i < lead; ++i) nb += "&nbsp;";
      e = nb + e.substr(lead);
    }
    out += e;
  }
  return out;
}

constexpr const char* kBarColour = "#3d6fb4";
constexpr const char* kBarRest = "#dde3ea";
constexpr const char* kShortColour = "#c0392b";
constexpr const char* kRule = "#b8c2cc";
constexpr const char* kHeadFill = "#e8edf2";
constexpr const char* kMono = "'DejaVu Sans Mono', monospace";

std::string HtmlBar(const Cell& cell) {
  // The width is rounded but the colour is chosen from the exact fraction: 4999 of 5000 is 0.9998,
  // which draws a full bar of 100 percent, still in the colour for short unless the cell is a
  // share.
  const int pct = static_cast<int>(std::lround(cell.fraction * 100));
  // Short by one row in thousands is short.
  const char* colour = cell.fraction < 1 && !cell.share ? kShortColour : kBarColour;
  // The bar is a table of one row with the filled and the remaining part as cells: 0.25 gives 25%
  // and 75%. A part of zero width is left out.
  std::string bar = "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"border-collapse: collapse\"><tr>";
  if (pct > 0)
    bar += "<td width=\"" + std::to_string(pct) + "%\" bgcolor=\"" + colour + "\" style=\"background-color: " + colour +
           "\">&nbsp;</td>";
  if (pct < 100)
    bar += "<td width=\"" + std::to_string(100 - pct) + "%\" bgcolor=\"" + kBarRest + "\" style=\"background-color: " +
           kBarRest + "\">&nbsp;</td>";
  return bar + "</tr></table>";
}

// The row needs a cell for each column, as they are matched by index. A bar column takes two HTML
// columns, bar and text, as its heading does in Table; a negative fraction means no bar, and the
// text spans both.
std::string Cells(const Section& sec, const Row& row) {
  std::string out = "<tr>";
  for (size_t i = 0; i < sec.columns.size(); ++i) {
    const ColumnDef& c = sec.columns[i];
    const Cell& cell = row.cells[i];
    const std::string style = std::string("border: 1px solid ") + kRule + "; padding: 3px" +
                              (c.code ? std::string("; font-family: ") + kMono : "");
    if (!c.barOf.empty()) {
      if (cell.fraction < 0) {
        out += "<td colspan=\"2\" style=\"" + style + "\">" + Escape(cell.text) + "</td>";
      } else {
        out += "<td style=\"" + style + "\">" + HtmlBar(cell) + "</td>";
        out += "<td align=\"right\" style=\"" + style + "\">" + Escape(cell.text) + "</td>";
      }
      continue;
    }
    out += "<td valign=\"top\"" + std::string(c.right ? " align=\"right\"" : "") + " style=\"" + style + "\">" +
           HtmlText(cell.text, c.code) + "</td>";
  }
  out += "</tr>\n";
  if (!row.detail.empty()) {
    // The detail runs under the whole row, so bar columns count twice: three columns with one bar
    // among them make a span of 4.
    size_t span = 0;
    for (const auto& c : sec.columns) span += c.barOf.empty() ? 1 : 2;
    out += "<tr><td colspan=\"" + std::to_string(span) + "\" style=\"border: 1px solid " + kRule +
           "; padding: 3px 3px 3px 18px" + (sec.detailCode ? std::string("; font-family: ") + kMono : "") + "\">" +
           (sec.detailHeading.empty() ? "" : "<i>" + Escape(sec.detailHeading) + ":</i><br>") +
           HtmlText(row.detail, sec.detailCode) + "</td></tr>\n";
  }
  return out;
}

std::string Table(const Section& sec, const Group& g) {
  std::string out = "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" style=\"border-collapse: "
                    "collapse; border-color: " + std::string(kRule) + "\">\n<thead><tr>";
  for (const auto& c : sec.columns) {
    const std::string head = "bgcolor=\"" + std::string(kHeadFill) + "\" style=\"border: 1px solid " + kRule +
                             "; padding: 3px; background-color: " + kHeadFill + "\"";
    if (!c.barOf.empty()) {
      // The percent column takes its 8 out of the bar column's own share, so the total stays the
      // same: a width of 30 becomes 22 and 8.
      const int pctWidth = 8;
      out += "<th width=\"" + std::to_string(std::max(1, c.width - pctWidth)) + "%\" align=\"left\" " + head + ">" +
             Escape(c.heading) + "</th><th width=\"" + std::to_string(pctWidth) + "%\" align=\"right\" " + head +
             ">%</th>";
    } else {
      out += "<th width=\"" + std::to_string(c.width) + "%\" align=\"" + (c.right ? "right" : "left") + "\" " + head +
             ">" + Escape(c.heading) + "</th>";
    }
  }
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& row : g.rows) out += Cells(sec, row);
  // The space after a table is a paragraph of its own: a table margin that
  // falls onto the next page carries the repeated head there, over the
  // text that follows.
  return out + "</tbody></table>\n<p style=\"margin: 0; font-size: 4pt\">&nbsp;</p>\n";
}

// ---- files ----

// The file is made beside its final name and moved there when whole, so a
// failure leaves nothing, and an existing file is never replaced unless
// asked (a file that appears meanwhile included).
class TempFile {
 public:
  // The temporary file lies in the folder of the final name, because neither a rename nor a hard
  // link can cross file systems. A bare file name has no parent path, hence the ".".
  explicit TempFile(const std::string& path) : final_(path) {
    const fs::path p(path);
    name_ = (p.parent_path().empty() ? fs::path(".") : p.parent_path()) / ("." + p.filename().string() + ".XXXXXX");
    std::string buf = name_.string();
    // mkstemp writes the name it chose into the buffer, which is therefore copied back to name_
    // for the later rename or unlink.
    fd_ = mkstemp(buf.data());
    if (fd_ < 0) RaiseReportError(kReportCannotCreate, path, std::strerror(errno));
    name_ = buf;
    // Only the owner's, as every file the program writes: a report may hold
    // server names and refused rows. Whoever hands it on chooses to.
    fchmod(fd_, 0600);
  }
  // Runs also when Write or Commit raises, which is how a failed report leaves no temporary file
  // behind.
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!done_) unlink(name_.c_str());
  }
  void Write(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      // write may take fewer bytes than it was given, so the loop goes on from where it stopped; a
      // call interrupted by a signal before writing anything is simply repeated.
      const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseReportError(kReportCannotCreate, final_, std::strerror(errno));
      }
      at += static_cast<size_t>(n);
    }
  }
  void Commit(bool overwrite) {
    // The bytes are flushed to disk before the file gets its final name, so that name does not
    // appear for contents that could still be lost in a crash.
    if (fsync(fd_) != 0 || close(fd_) != 0) {
      fd_ = -1;
      RaiseReportError(kReportCannotCreate, final_, std::strerror(errno));
    }
    fd_ = -1;
    if (overwrite) {
      if (std::rename(name_.c_str(), final_.c_str()) != 0)
        RaiseReportError(kReportCannotCreate, final_, std::strerror(errno));
    } else if (renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) RaiseReportError(kReportFileExists, final_);
      // File systems without the no-replace rename: a hard link refuses an
      // existing name just as well.
      if (errno != EINVAL && errno != ENOSYS) RaiseReportError(kReportCannotCreate, final_, std::strerror(errno));
      // link adds a second name to the same file, so unlike after a rename the temporary name is
      // still there and is removed below.
      if (link(name_.c_str(), final_.c_str()) != 0) {
        if (errno == EEXIST) RaiseReportError(kReportFileExists, final_);
        RaiseReportError(kReportCannotCreate, final_, std::strerror(errno));
      }
      unlink(name_.c_str());
    }
    // Set only once the final name is in place: after an error above, the destructor still removes
    // the temporary file.
    done_ = true;
  }

 private:
  std::string final_;
  fs::path name_;
  int fd_ = -1;
  bool done_ = false;
};

// A name cut in two reads badly: a column whose longest word does not fit
// takes room from the others, as far as their own words leave them some.
void FitLongestWords(const Section& sec, std::vector<size_t>& widths) {
  // Moves one place at a time from a donor column to the one in need, so the sum of the widths,
  // and with it the line length, never changes.
  const size_t n = widths.size();
  std::vector<size_t> longestWord(n, 0), longestLine(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (!sec.columns[i].barOf.empty()) {
      // A bar has no words to fit. With its own width as its longest word it neither asks for room
      // nor gives up any.
      longestWord[i] = longestLine[i] = widths[i];
      continue;
    }
    auto measure = [&](const std::string& text) {
      std::istringstream lines(text);
      std::string l;
      while (std::getline(lines, l)) {
        longestLine[i] = std::max(longestLine[i], CodePoints(l));
        std::istringstream words(l);
        std::string w;
        while (words >> w) longestWord[i] = std::max(longestWord[i], CodePoints(w));
      }
    };
    measure(sec.columns[i].heading);
    for (const auto& g : sec.groups)
      for (const auto& row : g.rows) measure(row.cells[i].text);
  }
  for (size_t i = 0; i < n; ++i) {
    while (widths[i] < longestWord[i]) {
      // Room that only makes a cell wrap sooner first, then room a word
      // of another column does not need.
      size_t donor = n, spare = 0;
      for (size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const size_t keep = std::max<size_t>(longestWord[j], 4);
        if (widths[j] <= keep) continue;
        const size_t s = widths[j] > longestLine[j] ? 1000 + widths[j] - longestLine[j] : widths[j] - keep;
        if (s > spare) {
          spare = s;
          donor = j;
        }
      }
      // No column can spare more, so the word stays too long and Wrap will cut it.
      if (donor == n) break;
      --widths[donor];
      ++widths[i];
    }
  }
}

// A heading left at the foot of a page with its rows on the next reads
// badly. The first heading (h2, h3) whose room under it would not hold a
// few lines, by its place among the headings; -1 for none.
int FirstStrandedHeading(QTextDocument& doc, qreal line) {
  const qreal page = doc.pageSize().height();
  if (page <= 0) return -1;
  QAbstractTextDocumentLayout* layout = doc.documentLayout();
  int ordinal = -1;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const int level = b.blockFormat().headingLevel();
    if (level < 2 || level > 3) continue;
    ++ordinal;
    // A heading that already starts a page is counted, since BreakBeforeHeading counts it too, but
    // not reported again; otherwise the caller would keep breaking the same one.
    if (b.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) continue;
    const QRectF r = layout->blockBoundingRect(b);
    // The layout is one long strip, so the remainder is the place on the page. With a page of
    // 1000, lines of 20 and a heading 25 high at 870, 105 remain below it: too little for an h2,
    // which wants 120, but enough for an h3, which wants 80.
    const qreal top = std::fmod(r.top(), page);
    if (top < line) continue;  // already heads a page
    // A section's heading has its group's heading and a table after it.
    if (page - top - r.height() < line * (level == 2 ? 6 : 4)) return ordinal;
  }
  return -1;
}

// The HTML with heading number `ordinal` (h2 or h3, in order) starting a page.
std::string BreakBeforeHeading(std::string html, int ordinal) {
  // Text from the report is escaped, so a "<h2" found here is a tag written by RenderHtml and not
  // part of a name or note.
  for (size_t at = 0; (at = html.find("<h", at)) != std::string::npos; ++at) {
    // "<h2>", or "<h2 style=...>" once broken before.
    if (at + 3 >= html.size() || (html[at + 2] != '2' && html[at + 2] != '3') ||
        (html[at + 3] != '>' && html[at + 3] != ' '))
      continue;
    if (ordinal-- == 0) {
      html.insert(at + 3, " style=\"page-break-before: always\"");
      break;
    }
  }
  return html;
}

// The title with the session, when the report is of one.
std::string FullTitle(const Report& r) { return r.session.empty() ? r.title : r.title + " - " + r.session; }

}  // namespace

std::string RenderText(const Report& r) {
  std::string out;
  out += r.title + "\n" + Underline(r.title, '=') + "\n";
  size_t label = 0;
  for (const auto& f : r.facts) label = std::max(label, CodePoints(f.first));
  auto fact = [&](const std::string& name, const std::string& value) {
    // Two blanks stand between label and value. Further lines of a long value get an empty label
    // of the same width, so they line up under the first.
    const auto lines = Wrap(value, kTextWidth - label - 2);
    for (size_t i = 0; i < lines.size(); ++i)
      out += Pad(i == 0 ? name : "", label, false) + "  " + lines[i] + "\n";
  };
  for (const auto& f : r.facts) fact(f.first, f.second);
  fact("Produced", r.produced);

  for (const auto& sec : r.sections) {
    out += "\n" + sec.heading + "\n" + Underline(sec.heading, '-') + "\n";
    auto note = [&] {
      if (sec.note.empty()) return;
      out += "\n";
      for (const auto& l : Wrap(sec.note, kTextWidth)) out += l + "\n";
    };
    if (sec.RowCount() == 0) {
      out += (sec.empty.empty() ? std::string("None.") : sec.empty) + "\n";
      note();
      continue;
    }
    // Widths from the definition's shares of the line, two blanks between.
    const size_t gaps = 2 * (sec.columns.size() - 1);
    // The gaps are taken off before the shares are applied: with a line of 100 and three columns,
    // 96 places are shared out, and a share of 50 gets 48. No column starts below 4.
    std::vector<size_t> widths;
    for (const auto& c : sec.columns)
      widths.push_back(std::max<size_t>(4, static_cast<size_t>(c.width) * (kTextWidth - gaps) / 100));
    FitLongestWords(sec, widths);
    // Prints one table row over as many lines as its tallest cell needs. Shorter cells are filled
    // with blanks to keep the later columns in place, and blanks at the line's end are dropped.
    auto line = [&](const std::vector<std::vector<std::string>>& cells) {
      size_t height = 0;
      for (const auto& c : cells) height = std::max(height, c.size());
      for (size_t l = 0; l < height; ++l) {
        std::string text;
        for (size_t i = 0; i < cells.size(); ++i) {
          const std::string part = l < cells[i].size() ? cells[i][l] : "";
          text += (i ? "  " : "") + Pad(part, widths[i], sec.columns[i].right);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
      }
    };
    for (const auto& g : sec.groups) {
      if (!g.name.empty() || sec.groups.size() > 1) out += "\n[" + (g.name.empty() ? "(none)" : g.name) + "]\n";
      // An empty note still prints one blank line, as Wrap never returns nothing; it sets the
      // column headings off from what stands above.
      for (const auto& l : Wrap(g.note, kTextWidth)) out += l + "\n";
      std::vector<std::vector<std::string>> heads, rules;
      for (size_t i = 0; i < sec.columns.size(); ++i) {
        heads.push_back(Wrap(sec.columns[i].heading, widths[i]));
        rules.push_back({std::string(widths[i], '-')});
      }
      line(heads);
      line(rules);
      for (const auto& row : g.rows) {
        std::vector<std::vector<std::string>> cells;
        for (size_t i = 0; i < sec.columns.size(); ++i) {
          const Cell& cell = row.cells[i];
          if (cell.fraction >= 0)
            cells.push_back({TextBar(cell, widths[i])});
          else
            cells.push_back(Wrap(cell.text, widths[i]));
        }
        line(cells);
        if (!row.detail.empty()) {
          if (!sec.detailHeading.empty()) out += "    " + sec.detailHeading + ":\n";
          for (const auto& l : Wrap(row.detail, kTextWidth - 6)) out += "      " + l + "\n";
        }
      }
    }
    note();
  }
  return out;
}

// PaintPages reads this HTML as well. It matches the h2 and h3 tags here with the headings of the
// laid-out document by their order, so a change to how these tags are written has to be carried
// into BreakBeforeHeading.
std::string RenderHtml(const Report& r) {
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>" + Escape(FullTitle(r)) +
                    "</title>\n<style>\nbody { font-family: 'DejaVu Sans', sans-serif; "
                    "font-size: 9pt; }\nh1 { font-size: 16pt; margin-bottom: 4px; }\nh2 { font-size: 12pt; "
                    "margin-top: 14px; margin-bottom: 4px; }\nh3 { font-size: 10pt; margin-top: 8px; "
                    "margin-bottom: 3px; }\n</style></head>\n<body>\n";
  out += "<h1>" + Escape(r.title) + "</h1>\n<table cellspacing=\"0\" cellpadding=\"2\">\n";
  auto fact = [&](const std::string& name, const std::string& value) {
    out += "<tr><td valign=\"top\"><b>" + Escape(name) + "</b></td><td>" + Escape(value) + "</td></tr>\n";
  };
  for (const auto& f : r.facts) fact(f.first, f.second);
  fact("Produced", r.produced);
  out += "</table>\n";
  for (const auto& sec : r.sections) {
    out += "<h2>" + Escape(sec.heading) + "</h2>\n";
    const std::string note = sec.note.empty() ? std::string() : "<p>" + HtmlText(sec.note, false) + "</p>\n";
    if (sec.RowCount() == 0) {
      out += "<p>" + Escape(sec.empty.empty() ? std::string("None.") : sec.empty) + "</p>\n" + note;
      continue;
    }
    for (const auto& g : sec.groups) {
      if (!g.name.empty() || sec.groups.size() > 1)
        out += "<h3>" + Escape(g.name.empty() ? std::string("(none)") : g.name) + "</h3>\n";
      if (!g.note.empty()) out += "<p>" + HtmlText(g.note, false) + "</p>\n";
      out += Table(sec, g);
    }
    out += note;
  }
  return out + "</body></html>\n";
}

int PaintPages(const Report& r, QPagedPaintDevice& device, const std::string& deviceName) {
  // Set before the painter begins, so that the first page already has this layout and the width
  // and height read below are those inside the margins.
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                   r.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                   QMarginsF(16, 12, 16, 12), QPageLayout::Millimeter));
  QPainter painter;
  if (!painter.begin(&device)) RaiseReportError(kReportCannotCreate, deviceName);
  const QRectF page(QPointF(0, 0), QSizeF(device.width(), device.height()));

  // Latin text needs no shaping, and without it there are no ligatures:
  // "fi" stays two letters a reader can search for and copy out of the PDF.
  auto font = [](qreal points) {
    QFont f("DejaVu Sans");
    f.setPointSizeF(points);
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
  };
  QFont headFont = font(8);
  QFont titleFont = headFont;
  titleFont.setBold(true);
  // Measured for the device, so the heights are in its own units at its resolution and fit the
  // page rectangle.
  const QFontMetricsF metrics(headFont, &device);
  const qreal line = metrics.height();
  const qreal headHeight = line * 2.2;
  const qreal footHeight = line * 1.8;

  QTextDocument doc;
  doc.setDefaultFont(font(8.5));
  QTextOption option = doc.defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc.setDefaultTextOption(option);
  doc.setDocumentMargin(0);
  const QSizeF bodySize(page.width(), page.height() - headHeight - footHeight);
  // Run again whenever the HTML changes: setHtml replaces the whole content, so the format without
  // shaping has to be merged into the new text.
  auto load = [&](const std::string& html) {
    doc.setHtml(QString::fromStdString(html));
    // The HTML's own fonts too.
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    QTextCharFormat plain;
    plain.setFontStyleStrategy(QFont::PreferNoShaping);
    all.mergeCharFormat(plain);
    doc.documentLayout()->setPaintDevice(&device);
    doc.setPageSize(bodySize);
  };
  std::string html = RenderHtml(r);
  load(html);
  // Each heading stranded at a page's foot starts the next page instead;
  // one at a time, as each moves the ones after it.
  const qreal bodyLine = QFontMetricsF(doc.defaultFont(), &device).height();
  // A one-page report is shrunk below instead. The limit of 200 ends the loop even if breaks keep
  // stranding further headings.
  for (int tries = 0, stranded; !r.onePage && tries < 200 && (stranded = FirstStrandedHeading(doc, bodyLine)) >= 0;
       ++tries) {
    html = BreakBeforeHeading(html, stranded);
    load(html);
  }
  int pages = doc.pageCount();
  // A one-page report a little too long is drawn smaller, not cut in two.
  qreal scale = 1;
  // Dividing the page size by the scale gives the document more room, which is then drawn smaller.
  // Nine steps give about 0.63, still above the limit, so a tenth to about 0.60 is the last; a
  // report still too long then takes several pages.
  while (r.onePage && pages > 1 && scale > 0.62) {
    scale *= 0.95;
    doc.setPageSize(bodySize / scale);
    pages = doc.pageCount();
  }
  const QSizeF docPage = bodySize / scale;

  const QString title = QString::fromStdString(r.title);
  const QString right = QString::fromStdString((r.session.empty() ? "" : "Session " + r.session + "  \u00b7  ") + r.produced);
  for (int i = 0; i < pages; ++i) {
    // The painter's begin has already opened the first page, so only the later ones are requested.
    if (i > 0 && !device.newPage()) RaiseReportError(kReportCannotCreate, deviceName);
    painter.setPen(Qt::black);
    painter.setFont(titleFont);
    painter.drawText(QRectF(0, 0, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.setFont(headFont);
    painter.drawText(QRectF(0, 0, page.width(), line), Qt::AlignRight | Qt::AlignVCenter, right);
    painter.setPen(QPen(QColor(0x88, 0x88, 0x88), 0));
    painter.drawLine(QPointF(0, line * 1.4), QPointF(page.width(), line * 1.4));
    painter.drawLine(QPointF(0, page.height() - footHeight + line * 0.5),
                     QPointF(page.width(), page.height() - footHeight + line * 0.5));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, page.height() - line, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(FullTitle(r)));
    painter.drawText(QRectF(0, page.height() - line, page.width(), line), Qt::AlignRight | Qt::AlignVCenter,
                     QString("Page %1 of %2").arg(i + 1).arg(pages));

    // Saved and restored around the body, so that the shift, scale and clip do not carry over to
    // the head and foot of the next page.
    painter.save();
    // Page i shows its own strip of the document: with a page height of 1000, page index 2 shows
    // 2000 to 3000.
    const QRectF clip(0, i * docPage.height(), docPage.width(), docPage.height());
    // The order of the three steps matters. The head's height is in device units and so comes
    // before the scaling, the strip's top in document units and so after it: a point at y lands at
    // headHeight + scale * (y - top).
    painter.translate(0, headHeight);
    painter.scale(scale, scale);
    painter.translate(0, -clip.top());
    painter.setClipRect(clip);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    doc.documentLayout()->draw(&painter, context);
    painter.restore();
  }
  painter.end();
  return pages;
}

std::string RenderPdf(const Report& r) {
  QByteArray bytes;
  {
    // The block ends the writer before the buffer it writes to, and both before the bytes are
    // read.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    // Set before PaintPages, which takes its page size and font heights from the device.
    pdf.setResolution(300);
    pdf.setTitle(QString::fromStdString(FullTitle(r)));
    pdf.setCreator("dbshift");
    PaintPages(r, pdf, "PDF");
  }
  return bytes.toStdString();
}

void WriteReport(const Report& r, const std::string& path, OutputFormat format, bool overwrite) {
  std::error_code ec;
  // A NUL inside the name would end it early in the system calls, and the report would land under
  // a shorter name.
  if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos ||
      fs::path(path).filename() == "." || fs::path(path).filename() == "..")
    RaiseReportError(kReportInvalidName, path);
  if (fs::is_directory(path, ec)) RaiseReportError(kReportInvalidName, path);
  // symlink_status looks at the link itself, so one that points nowhere counts as existing too.
  // This check saves the rendering; Commit tests again for a file that appeared meanwhile.
  if (!overwrite && fs::exists(fs::symlink_status(path, ec))) RaiseReportError(kReportFileExists, path);
  std::string bytes;
  switch (format) {
    case OutputFormat::Text: bytes = RenderText(r); break;
    case OutputFormat::Html: bytes = RenderHtml(r); break;
    case OutputFormat::Pdf: bytes = RenderPdf(r); break;
  }
  TempFile file(path);
  file.Write(bytes);
  file.Commit(overwrite);
}

OffscreenGui::OffscreenGui() {
  // A process can have only one application object. Where one exists this object does nothing, and
  // app_ stays empty so that the destructor leaves the other alone.
  if (QCoreApplication::instance()) return;
  // Qt keeps the arguments and takes out those it reads: each object gets
  // its own, living as long as it does.
  args_ = {"dbshift", "-platform", "offscreen"};
  // The pointers lead into the strings of args_, which must not be changed from here on. The
  // closing null is not counted in argc_.
  for (auto& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  argc_ = 3;
  // Qt's remarks on its own surroundings (no runtime folder, no session
  // bus) are nothing a user of the command line can act on.
  previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "dbshift: %s\n", qPrintable(text));
  });
  app_ = std::make_unique<QGuiApplication>(argc_, argv_.data());
}

OffscreenGui::~OffscreenGui() {
  if (!app_) return;
  // The application goes first, so messages from its shutdown still pass through the filter before
  // the previous handler is put back.
  app_.reset();
  qInstallMessageHandler(previous_);
}

}  // namespace dbshift::reports
