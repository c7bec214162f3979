// OpenAccessDatabase: the checks Jet makes before a file is read (path,
// permission, sharing, format, database password), the trial read in a
// child process, then the definitions over libmdb.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/dao/JetErrors.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/Internal.h"
#include "platform/dao/access/MdbReader.h"

namespace dbshift::dao::access {

using detail::RaiseJet;

namespace {

// ---- The file header ------------------------------------------------------

constexpr size_t kHeaderBytes = 0x300;
constexpr size_t kMaskedFrom = 0x18;
constexpr size_t kPasswordAt = 0x42;
constexpr size_t kKeyAt = 0x3e;
constexpr size_t kCreatedAt = 0x72;
constexpr size_t kAceCryptAt = 0x298;

struct Header {
  int version = -1;            // 0 Jet 3, 1 Jet 4, 2 and above ACE
  bool aceEncrypted = false;
  std::vector<uint8_t> password;  // as stored, unmasked; all zero when none
};

void Rc4(const uint8_t* key, size_t keyLen, uint8_t* data, size_t n) {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % keyLen]) & 0xff;
    std::swap(s[i], s[j]);
  }
  for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    std::swap(s[i], s[j]);
    data[k] ^= s[(s[i] + s[j]) & 0xff];
  }
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads and unmasks the header; nullopt-like version -1 when it is not an
// Access file.
Header ReadHeader(int fd, off_t size) {
  Header h;
  if (size < static_cast<off_t>(2 * 2048)) return h;
  std::array<uint8_t, kHeaderBytes> b{};
  if (::pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) return h;
  static const char kJet[] = "Standard Jet DB";
  static const char kAce[] = "Standard ACE DB";
  if (b[0] != 0 || (std::memcmp(&b[4], kJet, sizeof kJet) != 0 &&
                    std::memcmp(&b[4], kAce, sizeof kAce) != 0)) {
    return h;
  }
  const int version = b[0x14];
  if (version > MDB_VER_ACCDB_2019) return h;
  const size_t pageSize = version == MDB_VER_JET3 ? 2048 : 4096;
  if (size < static_cast<off_t>(2 * pageSize)) return h;
  static const uint8_t kHeaderKey[] = {0xc7, 0xda, 0x39, 0x6b};
  Rc4(kHeaderKey, sizeof kHeaderKey, &b[kMaskedFrom], version == MDB_VER_JET3 ? 126 : 128);
  h.version = version;
  if (version >= MDB_VER_ACCDB_2007) {
    bool flags = false;
    for (size_t i = kAceCryptAt; i < kAceCryptAt + 8; ++i) flags |= b[i] != 0;
    h.aceEncrypted = flags || Le32(&b[kKeyAt]) != 0;
    return h;
  }
  if (version == MDB_VER_JET3) {
    h.password.assign(&b[kPasswordAt], &b[kPasswordAt + 20]);
  } else {
    h.password.assign(&b[kPasswordAt], &b[kPasswordAt + 40]);
    double created;
    std::memcpy(&created, &b[kCreatedAt], sizeof created);
    const int32_t whole = static_cast<int32_t>(created);
    uint8_t mask[4];
    std::memcpy(mask, &whole, 4);
    for (size_t i = 0; i < h.password.size(); ++i) h.password[i] ^= mask[i % 4];
  }
  return h;
}

bool HasPassword(const Header& h) {
  for (uint8_t c : h.password) {
    if (c != 0) return true;
  }
  return false;
}

// The given password in the stored form: UTF-16LE for Jet 4, single bytes
// for Jet 3, zero-padded. False when it cannot be stored in that form.
bool StoredForm(const std::string& utf8, int version, size_t size, std::vector<uint8_t>& out) {
  out.assign(size, 0);
  size_t at = 0;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) cp = c, extra = 0;
    else if ((c & 0xe0) == 0xc0) cp = c & 0x1f, extra = 1;
    else if ((c & 0xf0) == 0xe0) cp = c & 0x0f, extra = 2;
    else return false;
    if (i + static_cast<size_t>(extra) >= utf8.size()) return false;
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    i += static_cast<size_t>(extra) + 1;
    if (version == MDB_VER_JET3) {
      if (cp > 0xff || at + 1 > size) return false;
      out[at++] = static_cast<uint8_t>(cp);
    } else {
      if (at + 2 > size) return false;
      out[at++] = static_cast<uint8_t>(cp & 0xff);
      out[at++] = static_cast<uint8_t>(cp >> 8);
    }
  }
  return true;
}

// Compares without stopping at the first difference.
bool SamePassword(const Header& h, const std::string& given) {
  std::vector<uint8_t> form;
  const bool fits = StoredForm(given, h.version, h.password.size(), form);
  uint8_t diff = fits ? 0 : 1;
  for (size_t i = 0; i < h.password.size(); ++i) diff |= static_cast<uint8_t>(form[i] ^ h.password[i]);
  return diff == 0;
}

// ---- Path checks ----------------------------------------------------------

bool LooksLikeWindowsPath(const std::string& path) {
  return path.find('\\') != std::string::npos ||
         (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
}

[[noreturn]] void RaiseMissing(const std::string& path) {
  if (LooksLikeWindowsPath(path)) RaiseJet(kJetInvalidPath, path);
  const auto cut = path.find_last_of('/');
  const std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RaiseJet(kJetFileNotFound, path);
  RaiseJet(kJetInvalidPath, path);
}

// ---- The trial read -------------------------------------------------------

constexpr size_t kMaxTrialLog = 1 << 20;

using FileKey = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t>;
std::mutex g_probeMutex;
std::map<FileKey, bool> g_probed;

// libmdb says so on stderr, and goes on, when a page lies beyond the end
// of the file or cannot be read: a truncated or damaged file.
bool ReportsUnreadablePages(const std::string& log) {
  for (const char* sign : {"beyond EOF", "Unable to read page", "reading page"}) {
    if (log.find(sign) != std::string::npos) return true;
  }
  return false;
}

// Reads the whole file in a child process; false when the child fails,
// crashes, reports unreadable pages or does not finish in time. Its stderr
// is drained as it comes (libmdb can loop printing warnings on a damaged
// file) and only the start is kept.
bool TrialRead(const std::string& path, off_t size) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return true;  // no pipe to spare: read in-process as before
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return true;
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::dup2(out[1], 2);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // A damaged file can make libmdb grow without end: cap the child at what
    // this process maps now plus 2 GiB.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      unsigned long pages = 0;
      if (std::fscanf(statm, "%lu", &pages) == 1) {
        const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                           (rlim_t{2} << 30);
        const rlimit as{cap, cap};
        ::setrlimit(RLIMIT_AS, &as);
      }
      std::fclose(statm);
    }
    int status = 0;
    try {
      MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
      if (!mdb) ::_exit(3);
      detail::ReadEverything(mdb, path);
      mdb_close(mdb);
    } catch (...) {
      status = 4;
    }
    ::_exit(status);
  }
  ::close(out[1]);
  // Generous: a fixed allowance plus 1 s per 2 MB.
  const int64_t limitMs = 10000 + static_cast<int64_t>(size) / 2000;
  timespec begun{};
  ::clock_gettime(CLOCK_MONOTONIC, &begun);
  std::string log;
  size_t logged = 0;
  bool open = true, exited = false, late = false;
  int status = 0;
  while (!exited) {
    if (open) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0 && log.size() < 65536) log.append(buf, static_cast<size_t>(n));
        if (n > 0) logged += static_cast<size_t>(n);
        if (n == 0) open = false;
      }
    } else {
      const timespec ts{0, 20 * 1000000L};
      ::nanosleep(&ts, nullptr);
    }
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      break;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = (now.tv_sec - begun.tv_sec) * 1000 + (now.tv_nsec - begun.tv_nsec) / 1000000;
    // A damaged property list sends libmdb round a loop of warnings.
    if ((r < 0 && errno != EINTR) || ms > limitMs || logged > kMaxTrialLog) {
      late = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  // What the child wrote last.
  char buf[4096];
  ssize_t n;
  while (!late && open && (n = ::read(out[0], buf, sizeof buf)) > 0) {
    if (log.size() < 65536) log.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  return !late && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !ReportsUnreadablePages(log);
}

bool ReadableFile(const std::string& path, const struct stat& st) {
  const FileKey key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    auto it = g_probed.find(key);
    if (it != g_probed.end()) return it->second;
  }
  const bool ok = TrialRead(path, st.st_size);
  std::lock_guard<std::mutex> lock(g_probeMutex);
  g_probed[key] = ok;
  return ok;
}

// ---- The database ---------------------------------------------------------

class MdbDatabase : public AccessDatabase {
 public:
  MdbDatabase(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~MdbDatabase() override {
    if (mdb_) mdb_close(mdb_);
    ::close(fd_);  // releases the lock
  }

  void Load() {
    mdb_ = mdb_open(path_.c_str(), MDB_NOFLAGS);
    if (!mdb_) RaiseJet(kJetUnrecognizedFormat, path_);
    try {
      cat_ = detail::ReadCatalogue(mdb_, path_);
    } catch (const Error& e) {
      if (e.number() == kJetUnrecognizedFormat) RaiseJet(kJetUnrecognizedFormat, path_);
      throw;
    }
  }

  const std::string& Name() const override { return path_; }
  const std::vector<TableDef>& TableDefs() const override { return cat_.tables; }
  const std::vector<Relation>& Relations() const override { return cat_.relations; }

  std::unique_ptr<RowCursor> OpenRows(const std::string& table) override {
    for (const auto& t : cat_.tables) {
      if (detail::SameName(t.Name, table) && !(t.Attributes & (dbAttachedTable | dbAttachedODBC))) {
        return detail::OpenMdbRows(mdb_, t.Name);
      }
    }
    RaiseJet(kJetNoSuchTable, table);
  }

 private:
  std::string path_;
  int fd_;
  MdbHandle* mdb_ = nullptr;
  detail::Catalogue cat_;
};

}  // namespace

namespace detail {
void ClearProbeCache() {
  std::lock_guard<std::mutex> lock(g_probeMutex);
  g_probed.clear();
}
}  // namespace detail

std::unique_ptr<AccessDatabase> OpenAccessDatabase(const std::string& path, bool exclusive,
                                                   bool /*readOnly*/, const std::string& /*user*/,
                                                   const std::string& password) {
  if (path.empty()) RaiseJet(kJetInvalidPath, path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) RaiseJet(kJetCannotOpen, path);
    RaiseMissing(path);
  }
  if (S_ISDIR(st.st_mode)) RaiseJet(kJetInvalidPath, path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) RaiseJet(kJetCannotOpen, path);
    if (errno == ENOENT) RaiseMissing(path);
    RaiseJet(kJetCannotOpen, path);
  }
  auto db = std::make_unique<MdbDatabase>(path, fd);  // owns fd from here
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    RaiseJet(errno == EWOULDBLOCK ? kJetFileInUse : kJetCannotOpen, path);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) RaiseJet(kJetUnrecognizedFormat, path);

  const Header h = ReadHeader(fd, st.st_size);
  if (h.version < 0) RaiseJet(kJetUnrecognizedFormat, path);
  if (h.aceEncrypted) RaiseJet(kJetSecured, path);
  if (HasPassword(h)) {
    if (password.empty()) RaiseJet(kJetSecured, path);
    if (!SamePassword(h, password)) RaiseJet(kJetInvalidPassword, path);
  }
  if (!ReadableFile(path, st)) RaiseJet(kJetUnrecognizedFormat, path);
  db->Load();
  return db;
}

}  // namespace dbshift::dao::access
