#pragma once
// The publisher's key files.
//   private key: a JSON object {"n": "<hex>", "d": "<hex>"}, readable by its owner only;
//   public key:  the modulus as lower-case hexadecimal digits and a newline
//                (the file the build reads through ZENTAVO_UPDATE_KEY_FILE).
#include <string>

#include "selfupdate/signing.hpp"

namespace zentavo::tools {

struct PrivateKey {
    signing::BigNum n;
    signing::BigNum d;
};

PrivateKey read_private_key(const std::string& path);
// Creates the file with owner-only permissions; refuses to replace an existing one.
void write_private_key(const std::string& path, const PrivateKey& key);
void write_public_key(const std::string& path, const signing::BigNum& n);

std::string read_file(const std::string& path);
// Writes through a temporary file and a rename.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace zentavo::tools
