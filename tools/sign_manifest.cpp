// zentavo-sign: signs a release manifest.
//
//   zentavo-sign PRIVATE_KEY_FILE MANIFEST [SIGNATURE_FILE]
//
// Writes the signature of the manifest's exact bytes as raw bytes to
// SIGNATURE_FILE (default: MANIFEST followed by ".sig"). The manifest must be a
// JSON object with a text "version"; when it names a "file" it must also carry
// its "sha256" as 64 lower-case hexadecimal digits. The signature is checked
// against the public modulus before it is written.
#include <iostream>
#include <regex>
#include <string>

#include "key_file.hpp"
#include "util/json.hpp"

namespace {

void check_manifest(const std::string& text) {
    const zentavo::Json m = zentavo::parse_json(text);
    if (!m.is_object()) throw std::runtime_error("the manifest is not a JSON object");
    if (!m.contains("version") || !m["version"].is_string() ||
        !std::regex_match(m["version"].get<std::string>(), std::regex("[0-9]+(\\.[0-9]+)*")))
        throw std::runtime_error("the manifest needs a \"version\" of dotted decimal integers");
    if (m.contains("file")) {
        if (!m["file"].is_string() || m["file"].get<std::string>().empty())
            throw std::runtime_error("\"file\" must be a non-empty text");
        if (!m.contains("sha256") || !m["sha256"].is_string() ||
            !std::regex_match(m["sha256"].get<std::string>(), std::regex("[0-9a-f]{64}")))
            throw std::runtime_error("\"sha256\" must be 64 lower-case hexadecimal digits");
    }
    if (m.contains("notes") && !m["notes"].is_string()) throw std::runtime_error("\"notes\" must be a text");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zentavo;
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: zentavo-sign PRIVATE_KEY_FILE MANIFEST [SIGNATURE_FILE]\n";
        return 2;
    }
    const std::string manifest_path = argv[2];
    const std::string signature_path = argc == 4 ? argv[3] : manifest_path + ".sig";
    try {
        const tools::PrivateKey key = tools::read_private_key(argv[1]);
        const std::string manifest = tools::read_file(manifest_path);
        check_manifest(manifest);
        const signing::Bytes data = signing::to_bytes(manifest);
        const signing::Bytes signature = signing::sign(data, key.n, key.d);
        if (!signing::verify(data, signature, key.n))
            throw std::runtime_error("the private key file does not hold a matching key pair");
        tools::write_file(signature_path, std::string(signature.begin(), signature.end()));
        std::cout << "signed " << manifest_path << " (" << manifest.size() << " bytes) -> " << signature_path
                  << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zentavo-sign: " << e.what() << "\n";
        return 1;
    }
}
