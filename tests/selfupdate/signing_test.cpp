// Release signatures: encoding layout, verification edge cases, key generation,
// and agreement with OpenSSL's own RSA PKCS #1 v1.5 implementation.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include "release_server.hpp"
#include "selfupdate/signing.hpp"

namespace zentavo::signing {
namespace {

// The same pair the release server signs manifests with, so these tests exercise that pair.
const testing::TestKey& fixture_key() { return testing::test_key(); }

// A fresh 3072-bit pair, made once for the whole program.
const KeyPair& fresh_pair() {
    // Built on first use and shared by every test that calls `fresh_pair`; the key-generation test
    // checks that the default size is 3072 bits.
    static const KeyPair pair = generate();
    return pair;
}

// ---- OpenSSL's RSA, used only to cross-check ------------------------------

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// With `d` the result is a full key pair for signing; without it, a public key for verifying. Both
// use the same exponent `E` as the code under test.
PKey openssl_key(const BigNum& n, const BigNum* d) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    const BigNum e(E);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
    if (d) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d->get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return PKey(key, EVP_PKEY_free);
}

// The EVP defaults for an RSA key are PKCS #1 v1.5 padding, which these signatures use, so this
// checks our output against the reference.
bool openssl_verify(const Bytes& data, const Bytes& sig, const BigNum& n) {
    PKey key = openssl_key(n, nullptr);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestVerify(md, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// First call with a null buffer reports the maximum length, second writes the signature; the
// resize keeps only the bytes written.
Bytes openssl_sign(const Bytes& data, const BigNum& n, const BigNum& d) {
    PKey key = openssl_key(n, &d);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key.get());
    EVP_DigestSign(md, nullptr, &len, data.data(), data.size());
    Bytes sig(len);
    EVP_DigestSign(md, sig.data(), &len, data.data(), data.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return sig;
}

// ---------------------------------------------------------------------------

TEST(Encoding, LayoutForA3072BitKey) {
    const Bytes data = to_bytes("latest.json");
    // 384 bytes is a 3072-bit modulus. The layout traced below: 2 header bytes, 330 bytes of 0xFF,
    // a zero at 332, the prefix at 333..351 (19 bytes), the digest at 352..383; 2 + 330 + 1 + 19 +
    // 32 = 384.
    const Bytes em = _encoded(data, 384);
    ASSERT_EQ(em.size(), 384u);
    EXPECT_EQ(em[0], 0x00);
    EXPECT_EQ(em[1], 0x01);
    for (std::size_t i = 2; i < 2 + 330; ++i) ASSERT_EQ(em[i], 0xFF) << "byte " << i;
    EXPECT_EQ(em[332], 0x00);
    EXPECT_TRUE(std::equal(_SHA256_PREFIX.begin(), _SHA256_PREFIX.end(), em.begin() + 333));
    unsigned char digest[32];
    SHA256(data.data(), data.size(), digest);
    EXPECT_TRUE(std::equal(digest, digest + 32, em.begin() + 352));
}

TEST(Encoding, RefusesLengthsTooShortForTheDigestInfo) {
    // The minimum is 2 + 8 + 1 + 19 + 32 = 62, since the padding needs at least eight 0xFF bytes;
    // 61 leaves only seven.
    EXPECT_THROW(_encoded({}, 61), std::invalid_argument);
    EXPECT_EQ(_encoded({}, 62).size(), 62u);
}

TEST(Signature, AgreesWithOpenSslInBothDirections) {
    const auto& key = fixture_key();
    // An empty message, a short JSON one and a 100000-byte one, so hashing of empty and long
    // inputs is covered too.
    for (const std::string& text : std::vector<std::string>{"", "{\"version\": \"2026.10.06.24\"}", std::string(100000, 'x')}) {
        const Bytes data = to_bytes(text);
        const Bytes ours = sign(data, key.n, key.d);
        EXPECT_EQ(ours.size(), 384u);
        EXPECT_TRUE(openssl_verify(data, ours, key.n)) << text.size();
        EXPECT_EQ(openssl_sign(data, key.n, key.d), ours) << "PKCS #1 v1.5 signatures are deterministic";
        EXPECT_TRUE(verify(data, ours, key.n));
    }
}

TEST(Signature, RejectsWrongLengthsAndOutOfRangeValues) {
    const auto& key = fixture_key();
    const Bytes data = to_bytes("manifest");
    const Bytes good = sign(data, key.n, key.d);
    ASSERT_TRUE(verify(data, good, key.n));

    Bytes shorter(good.begin() + 1, good.end());
    Bytes longer = good;
    // A longer signature is refused even though its value is unchanged, so the check is on byte
    // length, not only value.
    longer.insert(longer.begin(), 0x00);  // same integer value, one byte too long
    // A valid signature value must be below n; n itself and 384 bytes of 0xFF lie at or above it.
    const Bytes equal_to_n = key.n.to_bytes(384);
    const Bytes all_ones(384, 0xFF);
    struct Case {
        const char* name;
        Bytes sig;
    } cases[] = {
        {"one byte shorter", shorter}, {"one byte longer", longer}, {"empty", {}},
        {"value n", equal_to_n},       {"all ones", all_ones},
    };
    for (const auto& c : cases) EXPECT_FALSE(verify(data, c.sig, key.n)) << c.name;
}

TEST(Signature, RejectsAValueCongruentToAValidOneButNotBelowN) {
    // s + n is congruent to s modulo n; find a message whose s + n still fits in k bytes.
    const auto& key = fixture_key();
    // The largest value that fits in 384 bytes; an `s + n` above it cannot be written at the key's
    // length.
    const BigNum limit = BigNum::from_bytes(Bytes(384, 0xFF));
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        const Bytes data = to_bytes("message " + std::to_string(i));
        const Bytes good = sign(data, key.n, key.d);
        BigNum shifted = BigNum::from_bytes(good);
        BN_add(shifted.get(), shifted.get(), key.n.get());
        // Most signatures are too large for `s + n` to fit, so up to 200 messages are tried to
        // find one that does.
        if (limit < shifted) continue;
        found = true;
        EXPECT_TRUE(verify(data, good, key.n));
        EXPECT_FALSE(verify(data, shifted.to_bytes(384), key.n));
    }
    ASSERT_TRUE(found);
}

TEST(Signature, AnyChangedByteOfDataOrSignatureFails) {
    const auto& key = fixture_key();
    const Bytes data = to_bytes("{\"version\": \"2026.10.07.1\", \"sha256\": \"ab\"}");
    const Bytes sig = sign(data, key.n, key.d);
    for (std::size_t i = 0; i < data.size(); ++i) {
        Bytes changed = data;
        // Every data byte gets its low bit flipped and every signature byte its high bit, one at a
        // time, so no position escapes the check.
        changed[i] ^= 0x01;
        ASSERT_FALSE(verify(changed, sig, key.n)) << "data byte " << i;
    }
    for (std::size_t i = 0; i < sig.size(); ++i) {
        Bytes changed = sig;
        changed[i] ^= 0x80;
        ASSERT_FALSE(verify(data, changed, key.n)) << "signature byte " << i;
    }
    Bytes extended = data;
    extended.push_back('\n');
    EXPECT_FALSE(verify(extended, sig, key.n));
}

TEST(Signature, AnotherKeyPairIsRejected) {
    const auto& key = fixture_key();
    const auto& other = fresh_pair();
    const Bytes data = to_bytes("manifest");
    // Checked in both directions: the other pair's signature against our key, and ours against
    // theirs.
    EXPECT_FALSE(verify(data, sign(data, other.n, other.d), key.n));
    EXPECT_FALSE(verify(data, sign(data, key.n, key.d), other.n));
}

TEST(Signature, UnusableModuliNeverVerify) {
    const Bytes data = to_bytes("x");
    // Moduli 0 and 1 leave no room for any encoding, so even an empty or zero signature must fail
    // rather than throw.
    EXPECT_FALSE(verify(data, {}, BigNum(0)));
    EXPECT_FALSE(verify(data, Bytes(1, 0), BigNum(1)));
    EXPECT_FALSE(verify(data, Bytes(8, 0), BigNum::from_hex("ffffffffffffffc5")));  // too short for the encoding
}

TEST(Signature, KeepsLeadingZeroBytesOfSmallValues) {
    // A 512-bit key signs fast enough to find signatures whose value is small.
    const KeyPair small = generate(512);
    // The test needs two signatures that begin with a zero byte; 4000 messages are tried.
    int with_leading_zero = 0;
    for (int i = 0; i < 4000 && with_leading_zero < 2; ++i) {
        const Bytes data = to_bytes(std::to_string(i));
        const Bytes sig = sign(data, small.n, small.d);
        ASSERT_EQ(sig.size(), 64u);
        // Only values below 2^504 begin with a zero byte; such signatures must still be 64 bytes
        // long and verify.
        if (sig[0] != 0) continue;
        ++with_leading_zero;
        EXPECT_TRUE(verify(data, sig, small.n));
    }
    EXPECT_EQ(with_leading_zero, 2);
}

TEST(KeyGeneration, FreshPairHasTheRequestedSizeAndAMatchingExponent) {
    const auto& pair = fresh_pair();
    EXPECT_EQ(pair.n.bits(), 3072);
    EXPECT_EQ(byte_length(pair.n), 384u);
    // Equal primes would make n a square; this and the products below check n = p·q and e·d ≡ 1
    // modulo (p−1)(q−1).
    EXPECT_FALSE(pair.p == pair.q);

    BN_CTX* ctx = BN_CTX_new();
    BigNum product, p1(pair.p), q1(pair.q), phi, ed, rem;
    BN_mul(product.get(), pair.p.get(), pair.q.get(), ctx);
    EXPECT_TRUE(product == pair.n);
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    BN_mul(phi.get(), p1.get(), q1.get(), ctx);
    const BigNum e(E);
    BN_mul(ed.get(), e.get(), pair.d.get(), ctx);
    BN_mod(rem.get(), ed.get(), phi.get(), ctx);
    EXPECT_TRUE(BN_is_one(rem.get()));
    BN_CTX_free(ctx);

    for (const std::string text : {"", "a", "2026.10.06.24"}) {
        const Bytes data = to_bytes(text);
        const Bytes sig = sign(data, pair.n, pair.d);
        EXPECT_EQ(sig.size(), 384u);
        EXPECT_TRUE(verify(data, sig, pair.n));
        EXPECT_TRUE(openssl_verify(data, sig, pair.n));
    }
}

TEST(KeyGeneration, RefusesOddAndTooSmallSizes) {
    // 3071 is odd and 256 is below the smallest allowed size; both throw before any prime search.
    EXPECT_THROW(generate(3071), std::invalid_argument);
    EXPECT_THROW(generate(256), std::invalid_argument);
}

TEST(Primes, SmallNumbersAndCarmichaelNumbers) {
    struct Case {
        const char* hex_or_dec;
        bool prime;
    } cases[] = {
        {"0", false},      {"1", false},      {"2", true},       {"3", true},      {"4", false},
        {"37", true},      {"39", false},     {"41", true},      {"561", false},   {"1105", false},
        {"41041", false},  {"825265", false}, {"65537", true},   {"1369", false},  // 37 squared
        {"1681", false},   // 41 squared: no small factor, must fail Miller-Rabin
    };
    for (const auto& c : cases) {
        BigNum n;
        BIGNUM* raw = n.get();
        // Parsed as decimal despite the field name; passing the existing BIGNUM makes `BN_dec2bn`
        // write into `n`.
        BN_dec2bn(&raw, c.hex_or_dec);
        EXPECT_EQ(_is_probable_prime(n), c.prime) << c.hex_or_dec;
    }
    // 2^127 - 1 is prime; its product with 2^89 - 1 is not.
    const BigNum m127 = BigNum::from_hex("7fffffffffffffffffffffffffffffff");
    const BigNum m89 = BigNum::from_hex("1ffffffffffffffffffffff");
    EXPECT_TRUE(_is_probable_prime(m127));
    EXPECT_TRUE(_is_probable_prime(m89));
    BigNum product;
    BN_CTX* ctx = BN_CTX_new();
    BN_mul(product.get(), m127.get(), m89.get(), ctx);
    BN_CTX_free(ctx);
    EXPECT_FALSE(_is_probable_prime(product));
}

TEST(Primes, GeneratedPrimesHaveExactlyTheRequestedBits) {
    for (int bits : {2, 3, 16, 64, 512}) {
        const BigNum p = _prime(bits);
        EXPECT_EQ(p.bits(), bits);
        // With the top two bits set, the product of two such primes always has exactly twice as
        // many bits: for 512-bit primes, n has 1024 bits.
        EXPECT_TRUE(BN_is_bit_set(p.get(), bits - 2)) << bits;
        EXPECT_TRUE(BN_is_odd(p.get())) << bits;
        EXPECT_TRUE(_is_probable_prime(p)) << bits;
        EXPECT_NE(BN_mod_word(p.get(), E), 1u) << "E divides p - 1";
    }
    // One bit cannot hold a prime, so `_prime(1)` throws instead of searching.
    EXPECT_THROW(_prime(1), std::invalid_argument);
}

TEST(BigNumText, HexRoundTripAndRejectsNonHex) {
    // Leading zeros are dropped and digits come out lower-case; zero prints as "0", not "".
    EXPECT_EQ(BigNum::from_hex("00Ab").to_hex(), "ab");
    EXPECT_EQ(BigNum(0).to_hex(), "0");
    for (const char* bad : {"", "0x12", "12 ", "-1", "g"}) EXPECT_THROW(BigNum::from_hex(bad), std::invalid_argument) << bad;
    // 256 needs two bytes, so asking for one throws instead of truncating.
    EXPECT_THROW(BigNum(256).to_bytes(1), std::invalid_argument);
}

}  // namespace
}  // namespace zentavo::signing
