#pragma once
// Release manifest signatures: RSASSA-PKCS1-v1_5 with SHA-256 (RFC 8017,
// sections 8.2 and 9.2). The encoding, verification, signing, prime search and
// key generation are ours; OpenSSL supplies the big-integer arithmetic, the
// SHA-256 digest and the secure random source beneath them.
//
// The running program only verifies. Signing and key generation serve the
// release tooling (tools/).
#include <openssl/bn.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo::signing {

using Bytes = std::vector<unsigned char>;

// An owned arbitrary-precision non-negative integer (OpenSSL BIGNUM).
class BigNum {
public:
    BigNum();
    explicit BigNum(unsigned long value);
    BigNum(const BigNum& other);
    BigNum& operator=(const BigNum& other);
    BigNum(BigNum&&) noexcept = default;
    BigNum& operator=(BigNum&&) noexcept = default;

    // Hexadecimal digits (either case); throws std::invalid_argument on anything else.
    static BigNum from_hex(std::string_view hex);
    // Unsigned big-endian bytes.
    static BigNum from_bytes(const Bytes& bytes);

    std::string to_hex() const;           // lower case, "0" for zero
    Bytes to_bytes(std::size_t k) const;  // exactly k big-endian bytes; throws when it does not fit
    int bits() const;                     // bit length, 0 for zero

    const BIGNUM* get() const { return bn_.get(); }
    BIGNUM* get() { return bn_.get(); }

    friend bool operator==(const BigNum& a, const BigNum& b);
    friend bool operator<(const BigNum& a, const BigNum& b);

private:
    struct Free {
        void operator()(BIGNUM* b) const { BN_clear_free(b); }
    };
    std::unique_ptr<BIGNUM, Free> bn_;
};

// The public exponent of every key.
inline constexpr unsigned long E = 65537;
// DER header of a SHA-256 DigestInfo (RFC 8017, section 9.2, note 1).
extern const std::array<unsigned char, 19> _SHA256_PREFIX;

struct KeyPair {
    BigNum n;  // public modulus
    BigNum d;  // private exponent
    BigNum p;  // the two primes, kept for checks; the tooling stores n and d only
    BigNum q;
};

// Byte length of a modulus: (bits + 7) / 8.
std::size_t byte_length(const BigNum& n);

// EMSA-PKCS1-v1_5 encoding of SHA-256(data) in exactly k bytes.
// Throws std::invalid_argument when k is too short for the encoding (k < 62).
Bytes _encoded(const Bytes& data, std::size_t k);

// True when `signature` is a valid signature of `data` under the modulus n.
// Length and range are checked before any arithmetic; the final comparison is
// constant-time.
bool verify(const Bytes& data, const Bytes& signature, const BigNum& n);

// The k-byte signature of `data` with the private key (n, d).
Bytes sign(const Bytes& data, const BigNum& n, const BigNum& d);

// Trial division by the primes up to 37, then `rounds` Miller-Rabin rounds.
bool _is_probable_prime(const BigNum& n, int rounds = 64);

// A probable prime of exactly `bits` bits (bits >= 2) whose two top bits are
// set and for which E does not divide (prime - 1).
BigNum _prime(int bits);

// A new key pair with a modulus of exactly `bits` bits. The size must be even
// and at least 512 (std::invalid_argument otherwise).
KeyPair generate(int bits = 3072);

// SHA-256 of the data as 64 lower-case hexadecimal digits.
std::string sha256_hex(const Bytes& data);
std::string sha256_hex(std::string_view data);

Bytes to_bytes(std::string_view text);

}  // namespace zentavo::signing
