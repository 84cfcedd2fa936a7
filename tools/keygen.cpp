// zentavo-keygen: creates the publisher's key pair for release signatures.
//
//   zentavo-keygen PRIVATE_KEY_FILE PUBLIC_KEY_FILE [BITS]
//
// The private key file (owner-only) is what zentavo-sign needs; keep it off the
// build machine's shared places. The public key file is what the build reads
// through ZENTAVO_UPDATE_KEY_FILE. Neither file may exist yet.
#include <filesystem>
#include <iostream>
#include <string>

#include "key_file.hpp"

int main(int argc, char** argv) {
    using namespace zentavo;
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: zentavo-keygen PRIVATE_KEY_FILE PUBLIC_KEY_FILE [BITS]\n";
        return 2;
    }
    const std::string private_path = argv[1];
    const std::string public_path = argv[2];
    try {
        int bits = 3072;
        if (argc == 4) {
            std::size_t used = 0;
            bits = std::stoi(argv[3], &used);
            if (used != std::string(argv[3]).size()) throw std::invalid_argument("bits");
        }
        for (const auto& path : {private_path, public_path})
            if (std::filesystem::exists(path)) {
                std::cerr << "zentavo-keygen: " << path << " already exists; not replacing a key\n";
                return 1;
            }
        signing::KeyPair pair = signing::generate(bits);
        tools::write_private_key(private_path, tools::PrivateKey{pair.n, pair.d});
        tools::write_public_key(public_path, pair.n);
        std::cout << "key pair of " << pair.n.bits() << " bits written: " << private_path << " (private), "
                  << public_path << " (public)\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zentavo-keygen: " << e.what() << "\n";
        return 1;
    }
}
