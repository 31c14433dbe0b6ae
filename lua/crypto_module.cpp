#include "lua/crypto_module.h"

#include <cryptopp/aes.h>
#include <cryptopp/drbg.h>
#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/integer.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/serpent.h>
#include <cryptopp/sha.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <lua.hpp>
#include <mutex>
#include <new>
#include <string>

namespace {

using CryptoPP::Integer;

// ---- failure codes seen by scripts -------------------------------------------
constexpr int kTooFewArguments = -1;
constexpr int kTooManyArguments = -2;
constexpr int kWrongArgument = -3;
constexpr int kDataNotWholeBlocks = 1;
constexpr int kKeyGenerationFailed = 3;
constexpr int kNoMemory = 4;
constexpr int kSignatureInvalid = 5;
constexpr int kSigningFailed = 6;
constexpr int kKeyNotDecodable = 7;

constexpr unsigned kMaxHexBits = 2048;      // text forms keep the lowest 512 digits
constexpr unsigned kDsaModulusBits = 1024;  // stored keys and signatures rely on it

void ReportException(const char* function, const std::exception& e) {
    std::fprintf(stderr, "Exception in crypto.%s: %s\n", function, e.what());
}

void ReportUnknownException(const char* function) {
    std::fprintf(stderr, "Unknown exception in crypto.%s.\n", function);
}

// Runs a binding body; a Crypto++ (or any) exception leaving it is printed with
// the binding's name and the binding answers with its failure result instead.
// Bodies compute their results before pushing any of them.
template <typename Body, typename Failure>
int Guarded(const char* function, Body body, Failure failure) {
    try {
        return body();
    } catch (const std::exception& e) {
        ReportException(function, e);
    } catch (...) {
        ReportUnknownException(function);
    }
    return failure();
}

int NoValue() { return 0; }

int PushNilAndCode(lua_State* L, int code) {
    lua_pushnil(L);
    lua_pushinteger(L, code);
    return 2;
}

int PushFalseAndCode(lua_State* L, int code) {
    lua_pushboolean(L, 0);
    lua_pushinteger(L, code);
    return 2;
}

// A text argument is a string or a number (taken as its text).
const char* TextArg(lua_State* L, int index, size_t* length) {
    if (!lua_isstring(L, index)) return nullptr;
    return lua_tolstring(L, index, length);
}

// Same, but an empty text counts as missing.
const char* NonEmptyTextArg(lua_State* L, int index, size_t* length = nullptr) {
    size_t n = 0;
    const char* s = TextArg(L, index, &n);
    if (s == nullptr || n == 0) return nullptr;
    if (length != nullptr) *length = n;
    return s;
}

void PushString(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }

// ---- big integers as hexadecimal text ----------------------------------------

// Crypto++ reads the text with an h radix suffix: digits of either case, an
// optional minus sign and 0x prefix, anything else skipped. The text ends at its
// first zero byte, so an embedded zero cannot cut off the radix suffix.
Integer HexToInteger(const char* text) {
    if (text == nullptr || *text == '\0') return Integer::Zero();
    std::string withRadix(text, std::strlen(text));
    withRadix.push_back('h');
    return Integer(withRadix.c_str());
}

// Upper-case digits without leading zeros, at most the lowest 512 digits. A
// negative value is written as a minus sign and its magnitude, so that it reads
// back as the same value.
std::string IntegerToHex(const Integer& value) {
    Integer magnitude = value.AbsoluteValue();
    if (magnitude.BitCount() > kMaxHexBits) magnitude %= Integer::Power2(kMaxHexBits);
    constexpr unsigned kUpperCase = 1u << 31;
    std::string text = CryptoPP::IntToString(magnitude, kUpperCase | 16);
    if (value.IsNegative() && !magnitude.IsZero()) text.insert(0, 1, '-');
    return text;
}

// Integer part of a finite number reduced modulo 2^32; false for inf and NaN.
bool ToWord32(lua_Number n, uint32_t* word) {
    if (!std::isfinite(n)) return false;
    constexpr double kTwo32 = 4294967296.0;
    double r = std::fmod(std::trunc(n), kTwo32);
    if (r < 0) r += kTwo32;
    *word = static_cast<uint32_t>(r);
    return true;
}

std::string Sha1Hex(const CryptoPP::byte* data, size_t size) {
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(digest, data, size);
    std::string hex;
    CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), true);
    encoder.Put(digest, sizeof digest);
    encoder.MessageEnd();
    return hex;
}

// ---- random numbers ------------------------------------------------------------

// The process-wide generator behind `random`, `generatePrime` and
// `generateDSAKeys`: a pool seeded from the operating system's entropy source.
// Scripts of several Lua states call it from their own threads, so every draw
// is taken under one lock; the lock is held per draw, not per key or prime.
class SharedRandom final : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        static CryptoPP::AutoSeededRandomPool pool;
        pool.GenerateBlock(output, size);
    }
    std::string AlgorithmName() const override { return "crypto shared random"; }

private:
    static std::mutex mutex_;
};

std::mutex SharedRandom::mutex_;

// Per-signature random number source of `dsaSignMessage`. Its output is a
// hash-based DRBG instantiated from the private key, the script's seed and a
// digest of the message: the same key, message and seed give the same
// signature, while two messages signed with one seed never share a nonce, which
// would give the private key away. Without a seed the nonce input comes from
// the operating system, so each signature differs.
class SigningRandom {
public:
    SigningRandom(const std::string& privateKeyDer, const std::string& message, uint32_t seed)
        : inputs_(message, seed),
          drbg_(reinterpret_cast<const CryptoPP::byte*>(privateKeyDer.data()), privateKeyDer.size(),
                inputs_.nonce.data(), inputs_.nonce.size(), inputs_.messageDigest, sizeof inputs_.messageDigest) {}

    CryptoPP::RandomNumberGenerator& Generator() { return drbg_; }

private:
    struct Inputs {
        Inputs(const std::string& message, uint32_t seed) {
            CryptoPP::SHA256().CalculateDigest(messageDigest, reinterpret_cast<const CryptoPP::byte*>(message.data()),
                                               message.size());
            if (seed != 0) {
                nonce.New(4);
                CryptoPP::PutWord(false, CryptoPP::BIG_ENDIAN_ORDER, nonce.data(), static_cast<CryptoPP::word32>(seed));
            } else {
                nonce.New(32);
                SharedRandom().GenerateBlock(nonce.data(), nonce.size());
            }
        }
        CryptoPP::byte messageDigest[CryptoPP::SHA256::DIGESTSIZE];
        CryptoPP::SecByteBlock nonce;
    };

    Inputs inputs_;
    CryptoPP::Hash_DRBG<CryptoPP::SHA256, 128 / 8, 440 / 8> drbg_;
};

// ---- bindings ------------------------------------------------------------------

int Sha(lua_State* L) {
    return Guarded(
        "sha",
        [L] {
            size_t n = 0;
            const char* text = lua_gettop(L) == 1 ? NonEmptyTextArg(L, 1, &n) : nullptr;
            if (text == nullptr) return 0;
            PushString(L, Sha1Hex(reinterpret_cast<const CryptoPP::byte*>(text), n));
            return 1;
        },
        NoValue);
}

// The number's lowest length/2 bytes, most significant first, are hashed: for
// an even-length plain hex text, exactly the bytes it spells.
int HexSha(lua_State* L) {
    return Guarded(
        "hexSHA",
        [L] {
            size_t n = 0;
            const char* text = lua_gettop(L) == 1 ? NonEmptyTextArg(L, 1, &n) : nullptr;
            if (text == nullptr) return 0;
            CryptoPP::SecByteBlock bytes(n / 2);
            HexToInteger(text).Encode(bytes.data(), bytes.size());
            PushString(L, Sha1Hex(bytes.data(), bytes.size()));
            return 1;
        },
        NoValue);
}

// A negative exponent or a modulus that is not positive has no answer here:
// Crypto++ would silently ignore the exponent's sign or divide by zero.
int ExpMod(lua_State* L) {
    return Guarded(
        "expMod",
        [L] {
            if (lua_gettop(L) != 3) return 0;
            const char* b = NonEmptyTextArg(L, 1);
            const char* e = NonEmptyTextArg(L, 2);
            const char* m = NonEmptyTextArg(L, 3);
            if (b == nullptr || e == nullptr || m == nullptr) return 0;
            const Integer base = HexToInteger(b), exponent = HexToInteger(e), modulus = HexToInteger(m);
            if (!(base < modulus) || exponent.IsNegative() || !modulus.IsPositive()) return 0;
            PushString(L, IntegerToHex(a_exp_b_mod_c(base, exponent, modulus)));
            return 1;
        },
        NoValue);
}

// Key text, key length in bytes, data, optional strip flag. Electronic codebook
// over whole 16-byte blocks without padding: stored data relies on this form.
template <typename Mode>
int RunBlockCipher(lua_State* L, const char* function) {
    const int argc = lua_gettop(L);
    if (argc < 3) return PushNilAndCode(L, kTooFewArguments);
    if (argc > 4) return PushNilAndCode(L, kTooManyArguments);
    return Guarded(
        function,
        [L, argc] {
            const char* keyText = NonEmptyTextArg(L, 1);
            size_t dataSize = 0;
            const char* data = NonEmptyTextArg(L, 3, &dataSize);
            const lua_Number keyLengthNumber = lua_tonumber(L, 2);
            const bool strip = argc >= 4 && lua_toboolean(L, 4);
            if (keyText == nullptr || data == nullptr || !(keyLengthNumber >= 1 && keyLengthNumber <= 64))
                return PushNilAndCode(L, kWrongArgument);
            // A length the cipher does not take is a wrong argument like a zero one.
            const size_t keyLength = static_cast<size_t>(keyLengthNumber);
            Mode mode;
            if (!mode.IsValidKeyLength(keyLength)) return PushNilAndCode(L, kWrongArgument);
            if (dataSize % 16 != 0) return PushNilAndCode(L, kDataNotWholeBlocks);

            CryptoPP::SecByteBlock key(keyLength);
            HexToInteger(keyText).Encode(key.data(), key.size());
            mode.SetKey(key.data(), key.size());
            std::string buffer(data, dataSize);
            auto* bytes = reinterpret_cast<CryptoPP::byte*>(buffer.data());
            mode.ProcessData(bytes, bytes, buffer.size());
            if (strip) buffer.erase(buffer.find_last_not_of('\0') + 1);  // npos + 1 == 0
            PushString(L, buffer);
            return 1;
        },
        [L] { return PushNilAndCode(L, kWrongArgument); });
}

int SerpentEncrypt(lua_State* L) {
    return RunBlockCipher<CryptoPP::ECB_Mode<CryptoPP::Serpent>::Encryption>(L, "serpentEncrypt");
}
int SerpentDecrypt(lua_State* L) {
    return RunBlockCipher<CryptoPP::ECB_Mode<CryptoPP::Serpent>::Decryption>(L, "serpentDecrypt");
}
int AesEncrypt(lua_State* L) { return RunBlockCipher<CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption>(L, "aesEncrypt"); }
int AesDecrypt(lua_State* L) { return RunBlockCipher<CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption>(L, "aesDecrypt"); }

int IntToHex(lua_State* L) {
    if (lua_gettop(L) != 1 || !lua_isnumber(L, 1)) return 0;
    uint32_t word = 0;
    if (!ToWord32(lua_tonumber(L, 1), &word)) return 0;
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(word));
    lua_pushstring(L, text);
    return 1;
}

int Random(lua_State* L) {
    return Guarded(
        "random",
        [L] {
            unsigned bits = kMaxHexBits;
            if (lua_gettop(L) == 1 && lua_isnumber(L, 1)) {
                const lua_Number n = lua_tonumber(L, 1);
                if (n >= 0 && n <= kMaxHexBits) bits = static_cast<unsigned>(n);
            }
            SharedRandom rng;
            PushString(L, IntegerToHex(Integer(rng, bits)));
            return 1;
        },
        NoValue);
}

// A safe prime p = 2q + delta of the asked bit length and a generator of the
// subgroup of order q. Crypto++ needs at least 6 bits.
int GeneratePrime(lua_State* L) {
    return Guarded(
        "generatePrime",
        [L] {
            unsigned bits = kMaxHexBits;
            if (lua_isnumber(L, 1)) {
                const lua_Number n = lua_tonumber(L, 1);
                if (n < 7)
                    bits = 6;
                else if (n < kMaxHexBits)
                    bits = static_cast<unsigned>(n);
            }
            const int delta = lua_isnumber(L, 2) && lua_tonumber(L, 2) < 0 ? -1 : 1;
            SharedRandom rng;
            const CryptoPP::PrimeAndGenerator pg(delta, rng, bits, bits - 1);
            const std::string prime = IntegerToHex(pg.Prime()), generator = IntegerToHex(pg.Generator());
            PushString(L, prime);
            PushString(L, generator);
            return 2;
        },
        NoValue);
}

template <typename Operation>
int Arithmetic(lua_State* L, const char* function, Operation operation) {
    return Guarded(
        function,
        [L, operation] {
            if (lua_gettop(L) != 2) return 0;
            const char* a = NonEmptyTextArg(L, 1);
            const char* b = NonEmptyTextArg(L, 2);
            if (a == nullptr || b == nullptr) return 0;
            PushString(L, IntegerToHex(operation(HexToInteger(a), HexToInteger(b))));
            return 1;
        },
        NoValue);
}

int Plus(lua_State* L) {
    return Arithmetic(L, "plus", [](const Integer& a, const Integer& b) { return a + b; });
}
int Minus(lua_State* L) {
    return Arithmetic(L, "minus", [](const Integer& a, const Integer& b) { return a - b; });
}
int InverseMod(lua_State* L) {
    return Arithmetic(L, "inverseMod", [](const Integer& a, const Integer& b) { return a.InverseMod(b); });
}
int Times(lua_State* L) {
    return Arithmetic(L, "times", [](const Integer& a, const Integer& b) { return a * b; });
}
int DividedBy(lua_State* L) {
    return Arithmetic(L, "dividedBy", [](const Integer& a, const Integer& b) { return a / b; });
}
int Modulo(lua_State* L) {
    return Arithmetic(L, "modulo", [](const Integer& a, const Integer& b) { return a % b; });
}

int GenerateDsaKeys(lua_State* L) {
    std::string privateDer, publicDer;
    int code = 0;
    try {
        SharedRandom rng;
        CryptoPP::DSA::PrivateKey privateKey;
        privateKey.GenerateRandomWithKeySize(rng, kDsaModulusBits);
        CryptoPP::DSA::PublicKey publicKey;
        privateKey.MakePublicKey(publicKey);
        // Level 3 covers the group parameters, the private exponent and the
        // public element.
        if (!privateKey.Validate(rng, 3) || !publicKey.Validate(rng, 3)) {
            std::fprintf(stderr, "ERROR crypto.generateDSAKeys: the new key pair does not validate\n");
            code = kKeyGenerationFailed;
        } else {
            CryptoPP::StringSink publicSink(publicDer), privateSink(privateDer);
            publicKey.Save(publicSink);
            privateKey.Save(privateSink);
            if (publicDer.empty() || privateDer.empty()) code = kKeyGenerationFailed;
        }
    } catch (const std::bad_alloc& e) {
        ReportException("generateDSAKeys", e);
        code = kNoMemory;
    } catch (const std::exception& e) {
        ReportException("generateDSAKeys", e);
        code = kKeyGenerationFailed;
    } catch (...) {
        ReportUnknownException("generateDSAKeys");
        code = kKeyGenerationFailed;
    }
    if (code != 0) return PushNilAndCode(L, code);
    PushString(L, privateDer);
    PushString(L, publicDer);
    return 2;
}

// Keys come from script data, so a decoded key is also checked for sane group
// parameters before Crypto++ computes with them; level 1 needs no primality
// tests and is cheap next to a signature.
template <typename Key>
bool LoadKey(const std::string& der, Key* key, const char* function) {
    try {
        CryptoPP::StringSource source(der, true);
        key->Load(source);
        SharedRandom rng;
        return key->Validate(rng, 1);
    } catch (const CryptoPP::BERDecodeErr&) {
        return false;  // not a key: reported through the code alone
    } catch (const std::exception& e) {
        ReportException(function, e);
    } catch (...) {
        ReportUnknownException(function);
    }
    return false;
}

std::string ArgBytes(lua_State* L, int index) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return std::string(s, n);
}

int DsaSignMessage(lua_State* L) {
    const int argc = lua_gettop(L);
    if (argc < 2) return PushNilAndCode(L, kTooFewArguments);
    if (argc > 3) return PushNilAndCode(L, kTooManyArguments);
    if (!lua_isstring(L, 1) || !lua_isstring(L, 2)) return PushNilAndCode(L, kWrongArgument);

    std::string signature;
    int code = 0;
    try {
        const std::string message = ArgBytes(L, 1), keyDer = ArgBytes(L, 2);
        uint32_t seed = 0;
        if (argc >= 3 && lua_isnumber(L, 3) && !ToWord32(lua_tonumber(L, 3), &seed)) seed = 0;

        CryptoPP::DSA::PrivateKey privateKey;
        if (!LoadKey(keyDer, &privateKey, "dsaSignMessage")) {
            code = kKeyNotDecodable;
        } else {
            SigningRandom random(keyDer, message, seed);
            CryptoPP::DSA::Signer signer(privateKey);
            CryptoPP::StringSource(
                message, true,
                new CryptoPP::SignerFilter(random.Generator(), signer, new CryptoPP::StringSink(signature)));
        }
    } catch (const std::bad_alloc& e) {
        ReportException("dsaSignMessage", e);
        code = kNoMemory;
    } catch (const std::exception& e) {
        ReportException("dsaSignMessage", e);
        code = kSigningFailed;
    } catch (...) {
        ReportUnknownException("dsaSignMessage");
        code = kSigningFailed;
    }
    if (code != 0) return PushNilAndCode(L, code);
    PushString(L, signature);
    return 1;
}

int DsaCheckSignature(lua_State* L) {
    const int argc = lua_gettop(L);
    if (argc < 3) return PushFalseAndCode(L, kTooFewArguments);
    if (argc > 3) return PushFalseAndCode(L, kTooManyArguments);
    if (!lua_isstring(L, 1) || !lua_isstring(L, 2) || !lua_isstring(L, 3)) return PushFalseAndCode(L, kWrongArgument);

    int code = 0;
    try {
        const std::string message = ArgBytes(L, 1), signature = ArgBytes(L, 2), keyDer = ArgBytes(L, 3);
        CryptoPP::DSA::PublicKey publicKey;
        if (!LoadKey(keyDer, &publicKey, "dsaCheckSignature")) {
            code = kKeyNotDecodable;
        } else {
            CryptoPP::DSA::Verifier verifier(publicKey);
            CryptoPP::SignatureVerificationFilter filter(verifier, nullptr,
                                                         CryptoPP::SignatureVerificationFilter::SIGNATURE_AT_END |
                                                             CryptoPP::SignatureVerificationFilter::THROW_EXCEPTION);
            filter.Put(reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
            filter.Put(reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size());
            filter.MessageEnd();
        }
    } catch (const CryptoPP::SignatureVerificationFilter::SignatureVerificationFailed&) {
        code = kSignatureInvalid;  // an ordinary answer, not worth a message
    } catch (const std::exception& e) {
        ReportException("dsaCheckSignature", e);
        code = kSignatureInvalid;
    } catch (...) {
        ReportUnknownException("dsaCheckSignature");
        code = kSignatureInvalid;
    }
    if (code != 0) return PushFalseAndCode(L, code);
    lua_pushboolean(L, 1);
    return 1;
}

const luaL_Reg kCryptoFunctions[] = {
    {"sha", Sha},
    {"hexSHA", HexSha},
    {"expMod", ExpMod},
    {"serpentEncrypt", SerpentEncrypt},
    {"serpentDecrypt", SerpentDecrypt},
    {"aesEncrypt", AesEncrypt},
    {"aesDecrypt", AesDecrypt},
    {"intToHex", IntToHex},
    {"random", Random},
    {"generatePrime", GeneratePrime},
    {"plus", Plus},
    {"minus", Minus},
    {"inverseMod", InverseMod},
    {"times", Times},
    {"dividedBy", DividedBy},
    {"modulo", Modulo},
    {"generateDSAKeys", GenerateDsaKeys},
    {"dsaSignMessage", DsaSignMessage},
    {"dsaCheckSignature", DsaCheckSignature},
    {nullptr, nullptr},
};

}  // namespace

int qvn_open_crypto(lua_State* L) {
    luaL_register(L, "crypto", kCryptoFunctions);
    // luaL_register leaves the global alone when package.loaded already holds
    // the table, as on a second registration in the same state.
    lua_pushvalue(L, -1);
    lua_setglobal(L, "crypto");
    return 1;
}
