/*
 * Reads and writes the publisher's key files and ordinary files. Ordinary writes go to the path
 * plus ".tmp" and are then renamed over the target. The private key is instead created in place
 * with O_EXCL and mode 0600, so it never replaces an existing file. Every failure surfaces as a
 * runtime_error that carries strerror(errno).
 */
#include "key_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/json.hpp"

namespace zentavo::tools {

namespace {

// This must be called right after the failing call, before anything else changes errno.
std::runtime_error file_error(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw file_error("cannot read", path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    // For "key.pub" the temporary file is "key.pub.tmp"; a leftover file of that name is
    // truncated.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw file_error("cannot write", tmp);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Checking the stream after close catches write errors that surface only when the buffered
        // data is flushed.
        if (!out) throw file_error("cannot write", tmp);
    }
    std::filesystem::rename(tmp, path);
}

PrivateKey read_private_key(const std::string& path) {
    const Json key = parse_json(read_file(path));
    // Both fields must be strings before from_hex is given them.
    if (!key.is_object() || !key.contains("n") || !key.contains("d") || !key["n"].is_string() ||
        !key["d"].is_string())
        throw std::runtime_error(path + " is not a private key file");
    return PrivateKey{signing::BigNum::from_hex(key["n"].get<std::string>()),
                      signing::BigNum::from_hex(key["d"].get<std::string>())};
}

void write_private_key(const std::string& path, const PrivateKey& key) {
    const std::string text = dump_json(Json{{"n", key.n.to_hex()}, {"d", key.d.to_hex()}}) + "\n";
    // O_EXCL makes the open fail when the path already exists.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw file_error("cannot create", path);
    std::size_t done = 0;
    // write may accept only part of the text, so the loop continues from done until every byte is
    // written.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error is built before close so that close cannot overwrite the write's errno.
            const auto err = file_error("cannot write", path);
            ::close(fd);
            throw err;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw file_error("cannot write", path);
}

void write_public_key(const std::string& path, const signing::BigNum& n) { write_file(path, n.to_hex() + "\n"); }

}  // namespace zentavo::tools
