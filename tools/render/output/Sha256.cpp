// SHA-256 through libcrypto's digest interface.
#include "Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

namespace render {

// Computes SHA-256 digests of memory, of single files and of sets of files. The Sha256 class owns
// one libcrypto context: update may be called repeatedly, then hex once to finish. sha256File
// streams a file through it, and sha256Files hashes a listing of such digests, for which
// filesUnder can supply the paths.
Sha256::Sha256() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context);
}

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(context, data, size);
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string sha256Hex(const std::string& bytes) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.hex();
}

bool sha256File(const std::string& path, std::string& hex, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    Sha256 sha;
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal before any data arrived is tried again, not reported as a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": cannot read: " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        sha.update(buffer.data(), std::size_t(n));
    }
    close(fd);
    hex = sha.hex();
    return true;
}

// The list is taken by value so that sorting leaves the caller's order alone. hex is set only when
// every file could be read; an empty list gives the digest of no bytes.
bool sha256Files(std::vector<std::string> paths, std::string& hex, std::string& error) {
    std::sort(paths.begin(), paths.end());
    std::size_t common = 0;  // the length of the shared folder, with its last '/'
    if (!paths.empty()) {
        const std::string& first = paths.front();
        common = first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1;
        // Shortens the prefix to what all paths share, then back to a whole folder. For /a/x/one
        // and /a/xy/two it starts at 5 ("/a/x/"), drops to 4 on the second path and backs up to 3,
        // giving the names x/one and xy/two.
        for (const std::string& p : paths) {
            std::size_t n = 0;
            while (n < common && n < p.size() && p[n] == first[n]) ++n;
            common = std::min(common, n);
        }
        while (common > 0 && first[common - 1] != '/') --common;
    }
    Sha256 all;
    for (const std::string& p : paths) {
        std::string one;
        if (!sha256File(p, one, error)) return false;
        const std::string line = one + "  " + p.substr(common) + "\n";
        all.update(line.data(), line.size());
    }
    hex = all.hex();
    return true;
}

bool filesUnder(const std::string& folder, std::vector<std::string>& files, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    files.clear();
    // The error code overloads keep the iterator from throwing. An error on opening the folder or
    // moving on ends the loop, and files then holds what was found so far.
    for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code))
        if (it->is_regular_file(code)) files.push_back(it->path().string());
    if (code) {
        error = folder + ": " + code.message();
        return false;
    }
    // Directory iteration has no defined order.
    std::sort(files.begin(), files.end());
    return true;
}

}  // namespace render
