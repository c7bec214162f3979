#include "platform/secret/Secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/errors/Error.h"
#include "platform/settings/Settings.h"

namespace dbshift::secret {

namespace {

constexpr const char* kSource = "Secret";
// Marks the protected form so a clear text is never mistaken for one.
constexpr const char* kPrefix = "sb1:";

[[noreturn]] void Fail(int32_t number, const std::string& why) { throw Error(number, kSource, why); }

void Init() {
  if (sodium_init() < 0) Fail(kFaultInternal, "the encryption library cannot start");
}

// `create`: make a key when there is none. Only protecting may: a new key
// can never open what an old one protected.
std::vector<unsigned char> LoadKey(bool create) {
  std::string path = KeyFilePath();
  std::vector<unsigned char> key(crypto_secretbox_KEYBYTES);
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 && errno == ENOENT && !create) Fail(kFaultFileNotFound, "the key file " + path + " is missing");
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    randombytes_buf(key.data(), key.size());
    // Written whole under a name of this process's, then linked into place:
    // a process racing this one sees no key file or a complete one, and the
    // loser of the link reads the winner's key.
    const std::string mine = path + ".new." + std::to_string(::getpid());
    int out = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) Fail(FaultFromErrno(errno), "cannot write the key file " + path);
    bool ok = ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    const int linked = ok ? ::link(mine.c_str(), path.c_str()) : -1;
    const int linkErrno = errno;
    ::unlink(mine.c_str());
    if (!ok || (linked != 0 && linkErrno != EEXIST)) Fail(kFaultDeviceIO, "cannot write the key file " + path);
    if (linked == 0) return key;
    fd = ::open(path.c_str(), O_RDONLY);
  }
  if (fd < 0) Fail(FaultFromErrno(errno), "cannot read the key file " + path);
  struct stat st {};
  ::fstat(fd, &st);
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    Fail(kFaultPermissionDenied, "the key file " + path + " may be read by others; it must be mode 0600");
  }
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size())) Fail(kFaultPastEnd, "the key file " + path + " is damaged");
  return key;
}

}  // namespace

std::string KeyFilePath() {
  return std::filesystem::path(settings::SettingsFilePath()).parent_path().string() + "/dbshift.key";
}

std::string Protect(const std::string& clear) {
  Init();
  auto key = LoadKey(/*create=*/true);
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce, key.data());
  sodium_memzero(key.data(), key.size());
  std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return kPrefix + text;
}

std::string Unprotect(const std::string& protectedText) {
  Init();
  std::string prefix = kPrefix;
  if (protectedText.compare(0, prefix.size(), prefix) != 0) Fail(kFaultInvalidCall, "not a protected text");
  std::string b64 = protectedText.substr(prefix.size());
  std::vector<unsigned char> box(b64.size());
  size_t len = 0;
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    Fail(kFaultInvalidCall, "not a protected text");
  auto key = LoadKey(/*create=*/false);
  std::string clear(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                      box.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                      box.data(), key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) Fail(kFaultInvalidCall, "the protected text was altered or made with another key");
  return clear;
}

}  // namespace dbshift::secret
