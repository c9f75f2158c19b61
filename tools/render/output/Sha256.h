// SHA-256 of byte streams and files, as lower-case hex text, through OpenSSL's libcrypto (which
// uses the processor's SHA instructions where it has them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace render {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    // The digest as 64 hex digits; the object is spent afterwards.
    std::string hex();

  private:
    EVP_MD_CTX* context;
};

std::string sha256Hex(const std::string& bytes);
// False with error set when the file cannot be read.
bool sha256File(const std::string& path, std::string& hex, std::string& error);
// A set of files (an LV2 bundle) as one digest: of the lines "DIGEST  NAME\n" of every file in
// name order, each named relative to the folder the files share, so that the same files give
// the same digest wherever they are.
bool sha256Files(std::vector<std::string> paths, std::string& hex, std::string& error);
// Every regular file under a folder, at any depth, sorted; false with error when it cannot be
// read.
bool filesUnder(const std::string& folder, std::vector<std::string>& files, std::string& error);

}  // namespace render
