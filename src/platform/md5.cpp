/*
 * Computes MD5 digests of memory blocks and of files read as text, and turns a digest into hex. A
 * digest is made by one Md5 object, which owns an OpenSSL context, takes data through update() and
 * ends with a single finish(). The file path hashes block by block and folds CR LF before hashing,
 * so a CR may have to be carried from one block to the next.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <new>

#include "platform/file_handle.h"

namespace korvane {

namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Incremental MD5 through OpenSSL's EVP interface. A failure of the library is an allocation
// failure in practice; it is reported as std::bad_alloc like any other.
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) throw std::bad_alloc();
  }
  void update(const void* data, size_t size) {
    if (size != 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw std::bad_alloc();
  }
  Md5Digest finish() {
    Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size())
      throw std::bad_alloc();
    return digest;
  }

 private:
  MdCtx ctx_;
};

}  // namespace

Md5Digest md5_bytes(const void* data, size_t size) {
  Md5 md5;
  md5.update(data, size);
  return md5.finish();
}

Md5Digest md5_text_file(const std::string& path, bool* opened) {
  Md5 md5;
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (opened) *opened = file != nullptr;
  if (!file) return md5.finish();

  unsigned char in[4096];
  // One byte more than the input: a CR carried over can come out ahead of 4096 ordinary bytes.
  unsigned char out[sizeof in + 1];
  bool pending_cr = false;  // a CR at the end of the previous block
  for (;;) {
    size_t n = std::fread(in, 1, sizeof in, file.get());
    if (n == 0) break;
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = in[i];
      if (pending_cr) {
        pending_cr = false;
        // The held CR is dropped only before an LF: CR CR LF hashes as CR LF, because the second
        // CR is held in its turn.
        if (c != '\n') out[m++] = '\r';
      }
      if (c == '\r') {
        pending_cr = true;
      } else {
        out[m++] = c;
      }
    }
    md5.update(out, m);
  }
  // A CR that ends the file is still held here and has to be hashed as itself.
  if (pending_cr) md5.update("\r", 1);
  return md5.finish();
}

std::string md5_hex(const Md5Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (uint8_t b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

}  // namespace korvane
