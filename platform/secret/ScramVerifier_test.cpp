#include "platform/secret/ScramVerifier.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <string>
#include <vector>

namespace dbshift::secret {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Hmac(const Bytes& key, const Bytes& message) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, message.data(), message.size());
  Bytes out(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_final(&st, out.data());
  return out;
}

Bytes Sha256(const Bytes& message) {
  Bytes out(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(out.data(), message.data(), message.size());
  return out;
}

// PBKDF2-HMAC-SHA-256 with one block of output, written from RFC 8018.
Bytes Pbkdf2(const Bytes& password, Bytes salt, int iterations) {
  salt.insert(salt.end(), {0, 0, 0, 1});
  Bytes u = Hmac(password, salt);
  Bytes t = u;
  for (int i = 1; i < iterations; ++i) {
    u = Hmac(password, u);
    for (size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
  }
  return t;
}

Bytes FromBase64(const std::string& text) {
  Bytes out(text.size());
  size_t n = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.c_str(), text.size(), nullptr, &n, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0)
      << text;
  out.resize(n);
  return out;
}

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The verifier checked the way RFC 5802 and 7677 define its keys, by code
// that shares nothing with the one that made it.
TEST(ScramVerifier, KeysFollowFromThePasswordAndTheSalt) {
  ASSERT_GE(sodium_init(), 0);
  for (const std::string password : {"Kelp7", "it's a \"long\" one; with $ and :", "x"}) {
    const std::string v = ScramSha256Verifier(password);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(v, m, std::regex(R"(SCRAM-SHA-256\$(\d+):([A-Za-z0-9+/=]+)\$([A-Za-z0-9+/=]+):([A-Za-z0-9+/=]+))")))
        << v;
    if (password.size() > 3) {  // a short one may turn up in the base64 by chance
      EXPECT_EQ(v.find(password), std::string::npos);
    }
    const int iterations = std::stoi(m[1]);
    EXPECT_GE(iterations, 4096);
    const Bytes salted = Pbkdf2(Of(password), FromBase64(m[2]), iterations);
    EXPECT_EQ(FromBase64(m[3]), Sha256(Hmac(salted, Of("Client Key")))) << password;
    EXPECT_EQ(FromBase64(m[4]), Hmac(salted, Of("Server Key"))) << password;
    // A fresh salt every time: equal passwords give different texts.
    EXPECT_NE(ScramSha256Verifier(password), v);
  }
}

}  // namespace
}  // namespace dbshift::secret
