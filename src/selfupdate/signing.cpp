/*
 * Implements RSA signatures with PKCS #1 v1.5 encoding and SHA-256 on top of OpenSSL's BIGNUM.
 * BigNum owns one BIGNUM and converts it to and from hex and big-endian bytes. _encoded builds the
 * padded message, verify raises a signature to the public exponent E and compares the result with
 * that encoding, and sign uses the private exponent. Key generation draws random primes tested by
 * trial division and Miller-Rabin, rejects those where E divides p - 1, and multiplies two of them
 * into a modulus of the requested size.
 */
#include "selfupdate/signing.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cctype>
#include <new>
#include <stdexcept>

namespace zentavo::signing {

namespace {

struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

struct MontFree {
    void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using Mont = std::unique_ptr<BN_MONT_CTX, MontFree>;

Ctx new_ctx() {
    Ctx ctx(BN_CTX_new());
    if (!ctx) throw std::bad_alloc();
    return ctx;
}

// Turns OpenSSL's zero return into an exception that names the failed operation.
void check(int ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("big integer operation failed: ") + what);
}

// The small primes tried before Miller-Rabin, in this order.
constexpr unsigned long SMALL_PRIMES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};

// Length of the DigestInfo: the header and the 32-byte digest.
constexpr std::size_t T_LEN = 19 + SHA256_DIGEST_LENGTH;
// Shortest encoded message: 0x00 0x01, eight 0xFF, 0x00, T (RFC 8017, 9.2 step 3).
constexpr std::size_t MIN_K = T_LEN + 11;

}  // namespace

const std::array<unsigned char, 19> _SHA256_PREFIX = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                      0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                      0x01, 0x05, 0x00, 0x04, 0x20};

// ---- BigNum -----------------------------------------------------------------

BigNum::BigNum() : bn_(BN_new()) {
    if (!bn_) throw std::bad_alloc();
}

BigNum::BigNum(unsigned long value) : BigNum() { check(BN_set_word(get(), value), "set"); }

BigNum::BigNum(const BigNum& other) : bn_(BN_dup(other.get())) {
    if (!bn_) throw std::bad_alloc();
}

// Copies the value into this object's own BIGNUM rather than replacing it; self-assignment is
// skipped.
BigNum& BigNum::operator=(const BigNum& other) {
    if (this != &other) check(BN_copy(get(), other.get()) != nullptr, "copy");
    return *this;
}

BigNum BigNum::from_hex(std::string_view hex) {
    // Rejects empty input and any non-hex character, a sign included, before parsing; the count
    // BN_hex2bn consumed must also equal the full length.
    if (hex.empty()) throw std::invalid_argument("empty hexadecimal number");
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not a hexadecimal number");
    BigNum out;
    std::string text(hex);
    BIGNUM* raw = out.get();
    if (BN_hex2bn(&raw, text.c_str()) != static_cast<int>(text.size()))
        throw std::invalid_argument("not a hexadecimal number");
    return out;
}

BigNum BigNum::from_bytes(const Bytes& bytes) {
    BigNum out;
    // The bytes are read as an unsigned big-endian number; empty input gives zero.
    check(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), out.get()) != nullptr, "bin2bn");
    return out;
}

std::string BigNum::to_hex() const {
    char* raw = BN_bn2hex(get());
    if (!raw) throw std::bad_alloc();
    std::string out(raw);
    OPENSSL_free(raw);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // OpenSSL pads to whole bytes; drop the leading zero digit it may add.
    std::size_t first = out.find_first_not_of('0');
    // Examples: 255 gives "FF", then "ff"; 1 gives "01", then "1"; zero gives "0".
    return first == std::string::npos ? "0" : out.substr(first);
}

Bytes BigNum::to_bytes(std::size_t k) const {
    Bytes out(k);
    // Left-pads with zeros to exactly k bytes, and a value needing more than k bytes throws.
    // Example: 0x0102 with k = 4 gives 00 00 01 02.
    if (BN_bn2binpad(get(), out.data(), static_cast<int>(k)) < 0)
        throw std::invalid_argument("integer does not fit in the given length");
    return out;
}

int BigNum::bits() const { return BN_num_bits(get()); }

bool operator==(const BigNum& a, const BigNum& b) { return BN_cmp(a.get(), b.get()) == 0; }
bool operator<(const BigNum& a, const BigNum& b) { return BN_cmp(a.get(), b.get()) < 0; }

// ---- the scheme -------------------------------------------------------------

std::size_t byte_length(const BigNum& n) { return (static_cast<std::size_t>(n.bits()) + 7) / 8; }

std::string sha256_hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char b : digest) {
        // High nibble first, then low, two lowercase digits per byte.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string sha256_hex(const Bytes& data) {
    return sha256_hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Layout for k bytes: 00 01, then FF bytes, a 00 at index k - T_LEN - 1, then the 19-byte prefix
// and the 32-byte SHA-256 of data. Example: k = 256 gives 00 01, 202 FF bytes, 00 and 51 bytes of
// T; at MIN_K = 62 only 8 FF bytes remain.
Bytes _encoded(const Bytes& data, std::size_t k) {
    if (k < MIN_K) throw std::invalid_argument("intended encoded message length too short");
    Bytes out(k, 0xFF);
    out[0] = 0x00;
    out[1] = 0x01;
    out[k - T_LEN - 1] = 0x00;
    unsigned char* t = out.data() + (k - T_LEN);
    std::copy(_SHA256_PREFIX.begin(), _SHA256_PREFIX.end(), t);
    SHA256(data.data(), data.size(), t + _SHA256_PREFIX.size());
    return out;
}

bool verify(const Bytes& data, const Bytes& signature, const BigNum& n) {
    const std::size_t k = byte_length(n);
    if (k < MIN_K) return false;  // too short to hold the encoding: no key of ours
    // The signature must be exactly k bytes (256 for a 2048-bit modulus) and, read as an integer,
    // below n.
    if (signature.size() != k) return false;
    BigNum s = BigNum::from_bytes(signature);
    if (!(s < n)) return false;

    Ctx ctx = new_ctx();
    BigNum m;
    const BigNum e(E);
    // m = s^E mod n, written back to k bytes with leading zeros so it can be compared byte for
    // byte with the expected encoding.
    check(BN_mod_exp(m.get(), s.get(), e.get(), n.get(), ctx.get()), "mod_exp");
    const Bytes em = m.to_bytes(k);
    const Bytes expected = _encoded(data, k);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(em.data(), expected.data(), k) == 0;
}

Bytes sign(const Bytes& data, const BigNum& n, const BigNum& d) {
    const std::size_t k = byte_length(n);
    const BigNum m = BigNum::from_bytes(_encoded(data, k));
    // An encoding that is not below n could not be recovered modulo n, so signing throws instead.
    if (!(m < n)) throw std::invalid_argument("modulus too small for the encoding");
    Ctx ctx = new_ctx();
    BigNum s;
    // The constant-time exponentiation is used for the private exponent d.
    check(BN_mod_exp_mont_consttime(s.get(), m.get(), d.get(), n.get(), ctx.get(), nullptr), "mod_exp");
    return s.to_bytes(k);
}

bool _is_probable_prime(const BigNum& n, int rounds) {
    // Values below 2 are not prime. When a small prime divides n, n is prime only if it equals
    // that prime, so 2 to 37 return true and their other multiples return false.
    if (n < BigNum(2)) return false;
    for (unsigned long p : SMALL_PRIMES) {
        const BN_ULONG rem = BN_mod_word(n.get(), p);
        if (rem == static_cast<BN_ULONG>(-1)) throw std::runtime_error("big integer operation failed: mod_word");
        if (rem == 0) return BN_is_word(n.get(), p) != 0;
    }

    // n - 1 = 2^r * s with s odd. Here n > 37 and odd.
    Ctx ctx = new_ctx();
    BigNum n_minus_1(n);
    check(BN_sub_word(n_minus_1.get(), 1), "sub");
    int r = 0;
    while (!BN_is_bit_set(n_minus_1.get(), r)) ++r;
    BigNum s;
    check(BN_rshift(s.get(), n_minus_1.get(), r), "rshift");

    BigNum below(n);  // witnesses a = random below (n - 3), plus 2: 2 .. n - 2
    check(BN_sub_word(below.get(), 3), "sub");

    // The Montgomery context for n is built once and reused for every round's exponentiation.
    Mont mont(BN_MONT_CTX_new());
    if (!mont) throw std::bad_alloc();
    check(BN_MONT_CTX_set(mont.get(), n.get(), ctx.get()), "mont");

    BigNum a, x;
    for (int round = 0; round < rounds; ++round) {
        check(BN_priv_rand_range(a.get(), below.get()), "rand_range");
        check(BN_add_word(a.get(), 2), "add");
        check(BN_mod_exp_mont(x.get(), a.get(), s.get(), n.get(), ctx.get(), mont.get()), "mod_exp");
        // x = a^s mod n equal to 1 or to n - 1 passes this round.
        if (BN_is_one(x.get()) || x == n_minus_1) continue;
        bool passed = false;
        // Up to r - 1 squarings; reaching n - 1 passes the round, otherwise a proves n composite.
        for (int i = 0; i < r - 1; ++i) {
            check(BN_mod_sqr(x.get(), x.get(), n.get(), ctx.get()), "mod_sqr");
            if (x == n_minus_1) {
                passed = true;
                break;
            }
        }
        if (!passed) return false;
    }
    return true;
}

BigNum _prime(int bits) {
    if (bits < 2) throw std::invalid_argument("a prime needs at least 2 bits");
    BigNum candidate;
    for (;;) {
        check(BN_priv_rand(candidate.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "rand");
        // Setting the top bit fixes the size. Setting the next bit makes each prime at least 0.75
        // * 2^bits, so a product of two is at least 0.5625 * 2^(2 * bits) and keeps the full
        // length. Setting bit 0 makes the candidate odd.
        check(BN_set_bit(candidate.get(), bits - 1), "set_bit");
        check(BN_set_bit(candidate.get(), bits - 2), "set_bit");
        check(BN_set_bit(candidate.get(), 0), "set_bit");
        if (!_is_probable_prime(candidate, 64)) continue;
        BigNum minus_1(candidate);
        check(BN_sub_word(minus_1.get(), 1), "sub");
        // A candidate where E divides p - 1 is rejected, and another is drawn.
        const BN_ULONG rem = BN_mod_word(minus_1.get(), E);
        if (rem == static_cast<BN_ULONG>(-1)) throw std::runtime_error("big integer operation failed: mod_word");
        if (rem != 0) return candidate;
    }
}

KeyPair generate(int bits) {
    // Two primes of half the size never make a product of an odd size, and
    // below 512 bits the modulus cannot hold the encoded message.
    if (bits % 2 != 0 || bits < 512) throw std::invalid_argument("key size must be even and at least 512 bits");
    Ctx ctx = new_ctx();
    for (;;) {
        // Example: bits = 2048 draws two 1024-bit primes.
        BigNum p = _prime(bits / 2);
        BigNum q = _prime(bits / 2);
        // Equal primes would give a square, so both are drawn again.
        if (p == q) continue;
        BigNum n;
        check(BN_mul(n.get(), p.get(), q.get(), ctx.get()), "mul");
        if (n.bits() != bits) continue;
        BigNum p1(p), q1(q), phi;
        check(BN_sub_word(p1.get(), 1), "sub");
        check(BN_sub_word(q1.get(), 1), "sub");
        check(BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()), "mul");
        BigNum d;
        const BigNum e(E);
        // d = E^-1 mod (p - 1)(q - 1); check throws if no inverse exists.
        check(BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) != nullptr, "mod_inverse");
        return KeyPair{std::move(n), std::move(d), std::move(p), std::move(q)};
    }
}

}  // namespace zentavo::signing
