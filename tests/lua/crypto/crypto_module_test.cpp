/*
 * Drives the Lua crypto module from the script side: Lua source runs in a state made for the test,
 * and what it returns is turned into strings and compared with literals. Eval runs and converts,
 * ExpectReturns feeds it a table of calls, and SetGlobalBytes hands binary data to scripts as
 * globals, so globals persist between the Eval calls of one test but not between tests. The number
 * of results matters: no result, a nil with a code and an empty string are three different
 * outcomes. The signature tests share one key pair, made in a separate state and copied into each
 * test's own state.
 */
#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "lua/crypto_module.h"

namespace {

using Values = std::vector<std::string>;

// One call and the results it must return.
struct Case {
    // An expression without `return`, which ExpectReturns puts in front. It may wrap the call in a
    // comparison, a length or type().
    const char* call;
    // An empty list means no results at all, which is not the same as {"nil"} or {""}.
    Values expected;
};

// A bare state with the standard libraries and the module as global `crypto`.
class CryptoModule : public ::testing::Test {
protected:
    // Has to leave the stack empty, because Eval takes everything from index 1 to the top as
    // results. The opener pushes the module table and lua_setglobal pops it again; the last
    // assertion proves that nothing else was left behind.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_EQ(qvn_open_crypto(L), 1);
        ASSERT_TRUE(lua_istable(L, -1));
        lua_setglobal(L, "crypto");
        ASSERT_EQ(lua_gettop(L), 0);
    }
    // Runs even when an assertion in SetUp failed, so the state is closed in that case too.
    void TearDown() override { lua_close(L); }

    // Runs a chunk and returns its results as text: nil, true/false, numbers
    // through tostring, strings byte for byte.
    Values Eval(const std::string& chunk) {
        // A Lua error yields an empty list, which equals the expectation "no results". ADD_FAILURE
        // is what still makes such a test fail.
        Values out;
        // luaL_loadstring stops at the first zero byte, so a chunk has to spell one as the Lua
        // escape \0 or fetch the data from a global. Both a syntax error and a runtime error leave
        // their message on top of the stack.
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            ADD_FAILURE() << "Lua error in [" << chunk << "]: " << lua_tostring(L, -1);
            lua_settop(L, 0);
            return out;
        }
        // The top is read again on each pass, so every branch must leave the stack height as it
        // found it.
        for (int i = 1; i <= lua_gettop(L); ++i) {
            if (lua_isnil(L, i)) {
                out.push_back("nil");
            } else if (lua_isboolean(L, i)) {
                out.push_back(lua_toboolean(L, i) ? "true" : "false");
            } else if (lua_type(L, i) == LUA_TSTRING) {
                // The branch tests lua_type because lua_isstring also accepts numbers. The
                // explicit length keeps zero bytes inside digests, ciphertexts and keys.
                size_t n = 0;
                const char* s = lua_tolstring(L, i, &n);
                out.emplace_back(s, n);
            } else {
                // lua_call replaces the function and its argument with one result, and the pop
                // removes that, so index i + 1 is still the next result.
                lua_getglobal(L, "tostring");
                lua_pushvalue(L, i);
                lua_call(L, 1, 1);
                out.push_back(lua_tostring(L, -1));
                lua_pop(L, 1);
            }
        }
        // Clears the results so that the next chunk's results start at index 1 again.
        lua_settop(L, 0);
        return out;
    }

    // The rows run in order in one state and a mismatch does not stop the later ones; the call
    // text labels the failing row.
    void ExpectReturns(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(Eval(std::string("return ") + c.call), c.expected) << c.call;
    }

    // Pushes by length, so bytes that could not be written into chunk text, such as DER keys with
    // zeros in them, reach the script unchanged.
    void SetGlobalBytes(const char* name, const std::string& bytes) {
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }

    lua_State* L = nullptr;
};

TEST_F(CryptoModule, RegistersEveryFunctionAsGlobalAndLoadedModule) {
    const char* names[] = {"sha",
                           "hexSHA",
                           "expMod",
                           "serpentEncrypt",
                           "serpentDecrypt",
                           "aesEncrypt",
                           "aesDecrypt",
                           "intToHex",
                           "random",
                           "generatePrime",
                           "plus",
                           "minus",
                           "inverseMod",
                           "times",
                           "dividedBy",
                           "modulo",
                           "generateDSAKeys",
                           "dsaSignMessage",
                           "dsaCheckSignature"};
    for (const char* name : names)
        EXPECT_EQ(Eval(std::string("return type(crypto.") + name + ")"), Values{"function"}) << name;
    // Scripts that use require look in package.loaded, so it must hold the very same table as the
    // global.
    EXPECT_EQ(Eval("return package.loaded.crypto == crypto"), Values{"true"});

    // The opener sets the global itself; registering again reuses the table and
    // restores functions a script overwrote.
    EXPECT_EQ(Eval("saved = crypto; crypto = nil; saved.sha = nil; return true"), Values{"true"});
    // Unlike SetUp, this does not assign the global afterwards, so the next check proves that the
    // opener did it. The table it pushes has to be popped, or Eval would count it as a first
    // result.
    ASSERT_EQ(qvn_open_crypto(L), 1);
    lua_pop(L, 1);
    EXPECT_EQ(Eval("return crypto == saved, type(crypto.sha), package.loaded.crypto == crypto"),
              (Values{"true", "function", "true"}));
}

// 'abc' is the bytes 61 62 63, which is why the text, the hexadecimal text and the number share
// one digest. The digest expected for '7' is SHA-1 of empty input, whereas empty text gives no
// value. For 'zz!' only the result type is fixed, not the digest.
TEST_F(CryptoModule, Digests) {
    const std::string abc = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    ExpectReturns({
        {"crypto.sha('abc')", {abc}},
        {"crypto.hexSHA('616263')", {abc}},
        {"crypto.hexSHA(616263)", {abc}},  // a number is taken as its text
        {"crypto.sha('a\\0b')", {"4A3DEC2D1F8245280855C42DB0EE4239F917FDB8"}},
        // Narrower number: zero bytes in front; one digit hashes no bytes.
        {"crypto.hexSHA('0x6162')", {"3035052221020B96969503071BC9FEEF66CD45DE"}},
        {"crypto.hexSHA('7')", {"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}},
        // No value for empty text, wrong counts and non-texts.
        {"crypto.sha('')", {}},
        {"crypto.sha('abc', 'abc')", {}},
        {"crypto.sha()", {}},
        {"crypto.sha({})", {}},
        {"crypto.hexSHA('')", {}},
        {"crypto.hexSHA(nil)", {}},
        // Malformed hexadecimal text is read leniently, never crashes.
        {"type(crypto.hexSHA('zz!'))", {"string"}},
    });
}

// Fractions are cut toward zero before the reduction: -1.9 becomes -1 and so FFFFFFFF, where
// rounding down would give FFFFFFFE. -4294967296 * 3 - 2 leaves -2, hence FFFFFFFE. A double as
// large as 1e300 is a multiple of 2^32, so it gives 0, while infinity and NaN have no remainder
// and give no value.
TEST_F(CryptoModule, IntToHexReducesModuloTwoToThe32) {
    ExpectReturns({
        {"crypto.intToHex(255)", {"FF"}},
        {"crypto.intToHex(-1)", {"FFFFFFFF"}},
        {"crypto.intToHex('16')", {"10"}},
        {"crypto.intToHex(0)", {"0"}},
        {"crypto.intToHex(4294967296 + 10)", {"A"}},
        {"crypto.intToHex(-4294967296 * 3 - 2)", {"FFFFFFFE"}},
        {"crypto.intToHex(1.9)", {"1"}},
        {"crypto.intToHex(-1.9)", {"FFFFFFFF"}},
        {"crypto.intToHex(1e300)", {"0"}},
        {"crypto.intToHex('abc')", {}},
        {"crypto.intToHex(math.huge)", {}},
        {"crypto.intToHex(0/0)", {}},
        {"crypto.intToHex(1, 2)", {}},
        {"crypto.intToHex()", {}},
    });
}

// Operands and results are hexadecimal: '64' is 100, and 100 / 7 is 14 (E) with remainder 2.
// expMod('2', 'A', '3E8') is 2^10 mod 1000 = 24, written 18. A negative base is reduced to a
// non-negative result: (-2)^3 = -8, which is 6 modulo 7. inverseMod('3', '7') is 5 because 3 * 5 =
// 15 = 2 * 7 + 1.
TEST_F(CryptoModule, BigIntegerArithmetic) {
    // 512 F digits are 2^2048 - 1, the largest value that fits in 2048 bits.
    const std::string allF(512, 'F');
    SetGlobalBytes("allF", allF);
    ExpectReturns({
        {"crypto.plus('FF', '1')", {"100"}},
        {"crypto.plus('ff', '0x1')", {"100"}},
        {"crypto.plus(255, 1)", {"256"}},  // numbers read as hexadecimal text
        {"crypto.minus('10', '1')", {"F"}},
        {"crypto.minus('1', '10')", {"-F"}},
        {"crypto.plus(crypto.minus('1', '10'), '10')", {"1"}},  // negative text reads back
        {"crypto.times('123456789ABCDEF', '10')", {"123456789ABCDEF0"}},
        {"crypto.dividedBy('64', '7')", {"E"}},
        {"crypto.modulo('64', '7')", {"2"}},
        {"crypto.inverseMod('3', '7')", {"5"}},
        // (2^2048 - 1)^2 keeps its lowest 2048 bits, which are 1.
        {"crypto.times(allF, allF)", {"1"}},
        {"#crypto.plus(allF, '0')", {"512"}},
        {"crypto.expMod('2', 'A', '3E8')", {"18"}},
        {"crypto.expMod('5', '2', '5')", {}},  // base not below modulus
        {"crypto.expMod('-2', '3', '7')", {"6"}},
        // Malformed digits are skipped; the text ends at a zero byte.
        {"crypto.plus('zz', '1')", {"1"}},
        {"crypto.plus('1\\0FF', '1')", {"2"}},
        {"crypto.plus('-', '0x')", {"0"}},
        // No value for wrong counts and empty or non-text arguments.
        {"crypto.plus('1')", {}},
        {"crypto.plus('1', '2', '3')", {}},
        {"crypto.times('', '2')", {}},
        {"crypto.minus('2', {})", {}},
        {"crypto.expMod('2', '3')", {}},
    });
}

TEST_F(CryptoModule, DegenerateArithmeticGivesNoValue) {
    ::testing::internal::CaptureStderr();
    // The script sees only a missing value, so the captured stderr is what shows that an exception
    // was caught and reported. The expMod rows are checked for the missing value alone.
    ExpectReturns({
        {"crypto.dividedBy('1', '0')", {}},
        {"crypto.modulo('1', '0')", {}},
        {"crypto.inverseMod('3', '0')", {}},
        {"crypto.expMod('-2', '3', '0')", {}},
        {"crypto.expMod('2', '-1', '7')", {}},  // Crypto++ would drop the sign
    });
    // Ends the capture, so it must come after the last call whose output counts.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception in crypto.dividedBy: "), std::string::npos) << err;
    EXPECT_NE(err.find("Exception in crypto.modulo: "), std::string::npos) << err;
    EXPECT_NE(err.find("Exception in crypto.inverseMod: "), std::string::npos) << err;
}

// The key text has 34 digits, 17 bytes, so the leading AB has to be dropped for the remaining 00
// to 0F to form the key of the vector.
TEST_F(CryptoModule, AesMatchesTheStandardTestVector) {
    // FIPS-197 appendix C.1; the key is a number whose lowest 16 bytes count.
    Eval("plain = string.char(0x00,0x11,0x22,0x33,0x44,0x55,0x66,0x77,0x88,0x99,0xAA,0xBB,0xCC,0xDD,0xEE,0xFF)");
    // gsub returns the new string and a replacement count. The parentheses around it keep only the
    // string; otherwise Eval would report a second result, 16.
    const Values hex = Eval(
        "local c = crypto.aesEncrypt('AB000102030405060708090A0B0C0D0E0F', 16, plain)\n"
        "return (c:gsub('.', function(ch) return string.format('%02X', ch:byte()) end))");
    EXPECT_EQ(hex, Values{"69C4E0D86A7B0430D8CDB78070B4C55A"});
}

// Fixes the block handling that stored data depends on: no padding, no chaining, and equal
// plaintext blocks giving equal ciphertext blocks. The key check builds the full-width form by
// hand: for n = 16, 2 * 16 - 6 = 26 zeros plus the six digits of C0FFEE make 32 digits, 16 bytes.
TEST_F(CryptoModule, CiphersRoundTripBlockByBlock) {
    for (const char* cipher : {"aes", "serpent"}) {
        for (int keyLength : {16, 24, 32}) {
            // enc, dec and n are globals on purpose, since the chunks below run as separate Eval
            // calls.
            const std::string setup = std::string("enc, dec = crypto.") + cipher + "Encrypt, crypto." + cipher +
                                      "Decrypt; n = " + std::to_string(keyLength);
            Eval(setup);
            const std::string label = std::string(cipher) + " " + std::to_string(keyLength);
            // Three identical blocks of 16 bytes must come back as 48 bytes, so nothing is added,
            // and the first two ciphertext blocks must match.
            EXPECT_EQ(Eval("local p = string.rep('0123456789abcdef', 3)\n"
                           "local c = enc('C0FFEE', n, p)\n"
                           "return #c, c ~= p, c:sub(1, 16) == c:sub(17, 32), dec('C0FFEE', n, c) == p"),
                      (Values{"48", "true", "true", "true"}))
                << label;
            // A key that is shorter than its length has zero bytes in front.
            EXPECT_EQ(Eval("local p = string.rep('x', 16)\n"
                           "return enc('C0FFEE', n, p) == enc(string.rep('0', 2 * n - 6) .. 'C0FFEE', n, p),\n"
                           "       enc('C0FFEE', n, p) ~= enc('C0FFEF', n, p)"),
                      (Values{"true", "true"}))
                << label;
        }
    }
}

// With the flag set, plaintext that itself ends in zero bytes loses them, so a caller who needs
// the exact length must leave it off.
TEST_F(CryptoModule, CipherStripFlagDropsTrailingZeros) {
    EXPECT_EQ(Eval("local p = 'hello' .. string.rep('\\0', 11)\n"
                   "local c = crypto.serpentEncrypt('1234', 16, p)\n"
                   "return crypto.serpentDecrypt('1234', 16, c, true), #crypto.serpentDecrypt('1234', 16, c, false)"),
              (Values{"hello", "16"}));
    // A plaintext of zeros only strips down to an empty string, which is still one result and not
    // a missing one. The flag is 1 here, so any Lua value that counts as true has to work, not
    // just a boolean.
    EXPECT_EQ(Eval("local c = crypto.aesEncrypt('1234', 16, string.rep('\\0', 32))\n"
                   "return crypto.aesDecrypt('1234', 16, c, 1)"),
              Values{""});
    // Stripping is about trailing zeros only.
    EXPECT_EQ(Eval("local p = string.rep('\\0', 8) .. 'abcdefgh'\n"
                   "return crypto.aesDecrypt('9', 32, crypto.aesEncrypt('9', 32, p), true) == p"),
              Values{"true"});
}

// Every failure is nil plus a code: -1 for too few arguments, -2 for too many, -3 for a wrong type
// or value, 1 for data that is not a whole number of 16-byte blocks. Empty data gives -3 rather
// than 1. The key lengths 1e12 and 0/0 do not fit an int, so they test the number conversion as
// well as the list of accepted lengths.
TEST_F(CryptoModule, CipherArgumentErrors) {
    const std::vector<Case> cases = {
        {"crypto.aesEncrypt('1', 16, string.rep('a', 15))", {"nil", "1"}},
        {"crypto.serpentDecrypt('1', 16, string.rep('a', 17))", {"nil", "1"}},
        {"crypto.aesEncrypt('1', 0, string.rep('a', 16))", {"nil", "-3"}},
        {"crypto.aesEncrypt('1', 16)", {"nil", "-1"}},
        {"crypto.aesDecrypt()", {"nil", "-1"}},
        {"crypto.serpentEncrypt('1', 16, string.rep('a', 16), true, 5)", {"nil", "-2"}},
        {"crypto.aesEncrypt('', 16, string.rep('a', 16))", {"nil", "-3"}},
        {"crypto.aesEncrypt({}, 16, string.rep('a', 16))", {"nil", "-3"}},
        {"crypto.aesEncrypt('1', 16, '')", {"nil", "-3"}},
        {"crypto.aesEncrypt('1', 16, {})", {"nil", "-3"}},
        {"crypto.aesEncrypt('1', 'x', string.rep('a', 16))", {"nil", "-3"}},
        // Lengths the ciphers do not take are wrong arguments as well.
        {"crypto.aesEncrypt('1', 17, string.rep('a', 16))", {"nil", "-3"}},
        {"crypto.serpentEncrypt('1', -16, string.rep('a', 16))", {"nil", "-3"}},
        {"crypto.aesEncrypt('1', 1e12, string.rep('a', 16))", {"nil", "-3"}},
        {"crypto.aesEncrypt('1', 0/0, string.rep('a', 16))", {"nil", "-3"}},
    };
    ExpectReturns(cases);
}

// 200 even draws from 256 values hit about 139 different ones, so the limit of 50 leaves wide room
// for chance yet catches a stuck generator.
TEST_F(CryptoModule, RandomStaysWithinItsBitCount) {
    EXPECT_EQ(Eval("local seen = {}\n"
                   "for i = 1, 200 do\n"
                   "  local v = tonumber(crypto.random(8), 16)\n"
                   "  if not v or v < 0 or v > 255 then return 'out of range' end\n"
                   "  seen[v] = true\n"
                   "end\n"
                   "local distinct = 0; for _ in pairs(seen) do distinct = distinct + 1 end\n"
                   "return distinct > 50"),
              Values{"true"});
    // 512 hexadecimal digits are 2048 bits, the upper limit for counts that are too large,
    // negative or absent. A full 2048-bit draw has 500 digits or fewer only if its top 48 bits are
    // zero, a chance of 2^-48.
    ExpectReturns({
        {"crypto.random(0)", {"0"}},
        {"#crypto.random(5000) <= 512", {"true"}},
        {"#crypto.random(-3) <= 512", {"true"}},
        {"#crypto.random() <= 512", {"true"}},
        {"crypto.random() ~= crypto.random()", {"true"}},
        // 2048 bits carry a leading digit in nearly every draw.
        {"#crypto.random(1, 2) > 500", {"true"}},
    });
}

// p must equal 2q + delta with both prime. For p = 47 and delta +1, q is 23, and g = 2 passes
// because 2^23 mod 47 is 1. With a negative delta q is (p + 1) / 2, as in 37 and 19; the order
// check is then skipped, '-' stands in for it, and g is only tested for its range.
TEST_F(CryptoModule, GeneratePrimeGivesSafePrimeAndGenerator) {
    // Trial division suffices for these sizes. With delta +1, g generates the
    // subgroup of order q of the integers modulo p.
    Eval(
        "function isPrime(n) if n < 2 then return false end\n"
        "  for d = 2, math.floor(math.sqrt(n)) do if n % d == 0 then return false end end return true end\n"
        "function check(bits, delta)\n"
        "  local ph, gh = crypto.generatePrime(bits, delta)\n"
        "  local p, g = tonumber(ph, 16), tonumber(gh, 16)\n"
        "  local d = (delta and delta < 0) and -1 or 1\n"
        "  local q = (p - d) / 2\n"
        "  local order = d > 0 and crypto.expMod(gh, string.format('%X', q), ph) or '-'\n"
        "  return p, isPrime(p) and isPrime(q), order, g > 1 and g < p\n"
        "end");
    // The bounds are inclusive and require the top bit to be set: 6 bits means 32 to 63, 20 bits
    // means 524288 to 1048575. `order` is the expected g^q mod p, or "-" where it is not computed.
    struct PrimeCase {
        const char* call;
        double low, high;
        const char* order;
    };
    const PrimeCase cases[] = {
        {"check(3)", 32, 63, "1"},  // below 7 bits means 6
        {"check(-4)", 32, 63, "1"},          {"check(6, -1)", 32, 63, "-"},
        {"check(20)", 524288, 1048575, "1"}, {"check(20, -5)", 524288, 1048575, "-"},
    };
    for (const PrimeCase& c : cases) {
        // One Eval per row, so that all four results describe the same generated prime.
        const Values r = Eval(std::string("return ") + c.call);
        // Must stop the test, because a Lua error gives an empty list and the lines below index
        // it.
        ASSERT_EQ(r.size(), 4u) << c.call;
        const double p = std::stod(r[0]);
        EXPECT_TRUE(p >= c.low && p <= c.high) << c.call << " p=" << r[0];
        EXPECT_EQ(r[1], "true") << c.call << " p=" << r[0];
        EXPECT_EQ(r[2], c.order) << c.call;
        EXPECT_EQ(r[3], "true") << c.call;
    }
}

// One key pair for all signature tests: generating it is the slow part.
class DsaSignatures : public CryptoModule {
protected:
    // Runs before any fixture object exists, so it cannot use L and opens its own state. The keys
    // are copied into std::string because Lua frees its strings when that state is closed.
    static void SetUpTestSuite() {
        lua_State* state = luaL_newstate();
        luaL_openlibs(state);
        qvn_open_crypto(state);
        lua_getfield(state, -1, "generateDSAKeys");
        // Asking for exactly two results makes Lua fill missing ones with nil, so indexes -2
        // (private) and -1 (public) exist even if generation failed.
        lua_call(state, 0, 2);
        size_t n = 0;
        // On failure the keys simply stay empty, and SetUp reports that in each test.
        if (lua_type(state, -2) == LUA_TSTRING) {
            const char* s = lua_tolstring(state, -2, &n);
            privateKey_.assign(s, n);
            s = lua_tolstring(state, -1, &n);
            publicKey_.assign(s, n);
        }
        lua_close(state);
    }

    // The base class has to run first, since it creates the state that receives the two globals.
    void SetUp() override {
        CryptoModule::SetUp();
        ASSERT_FALSE(privateKey_.empty()) << "generateDSAKeys failed";
        SetGlobalBytes("priv", privateKey_);
        SetGlobalBytes("pub", publicKey_);
    }

    // Written once by SetUpTestSuite and only read afterwards, so the tests do not depend on their
    // order.
    static std::string privateKey_, publicKey_;
};

std::string DsaSignatures::privateKey_;
std::string DsaSignatures::publicKey_;

TEST_F(DsaSignatures, KeysUseTheStandardDerEncodingsOf1024BitDsa) {
    CryptoPP::DSA::PrivateKey privateKey;
    // `true` pumps the whole string at once, so Load can read the bytes straight from the source.
    CryptoPP::StringSource privateSource(privateKey_, true);
    ASSERT_NO_THROW(privateKey.Load(privateSource));  // PKCS #8 PrivateKeyInfo
    CryptoPP::DSA::PublicKey publicKey;
    CryptoPP::StringSource publicSource(publicKey_, true);
    ASSERT_NO_THROW(publicKey.Load(publicSource));  // X.509 SubjectPublicKeyInfo
    EXPECT_EQ(privateKey.GetGroupParameters().GetModulus().BitCount(), 1024u);
    EXPECT_EQ(privateKey.GetGroupParameters().GetSubgroupOrder().BitCount(), 160u);
    CryptoPP::DSA::PublicKey derived;
    // Recomputes the public element from the private key, which shows that the two returned keys
    // belong together and come in the order private, public.
    privateKey.MakePublicKey(derived);
    EXPECT_EQ(derived.GetPublicElement(), publicKey.GetPublicElement());
}

// A signature that does not match gives false with code 5, whether the message changed, the
// signature is one byte short or it is empty. An empty message is valid input, unlike in
// crypto.sha.
TEST_F(DsaSignatures, SignThenVerify) {
    ExpectReturns({
        {"crypto.dsaCheckSignature('hello', crypto.dsaSignMessage('hello', priv), pub)", {"true"}},
        {"crypto.dsaCheckSignature('hello', crypto.dsaSignMessage('hello', priv, 42), pub)", {"true"}},
        {"crypto.dsaCheckSignature('', crypto.dsaSignMessage('', priv, 7), pub)", {"true"}},
        {"#crypto.dsaSignMessage('hello', priv, 42)", {"40"}},  // r and s, 20 bytes each
        {"crypto.dsaCheckSignature('hellp', crypto.dsaSignMessage('hello', priv, 42), pub)", {"false", "5"}},
        {"crypto.dsaCheckSignature('hello', crypto.dsaSignMessage('hello', priv, 42):sub(1, 39), pub)", {"false", "5"}},
        {"crypto.dsaCheckSignature('hello', '', pub)", {"false", "5"}},
    });
}

// The nonce must depend on the message as well as the seed. With s = (h + x * r) / k mod q, two
// messages sharing k reveal k = (h1 - h2) / (s1 - s2), and then x. Seed 0 counts as no seed, so it
// does not give repeatable signatures.
TEST_F(DsaSignatures, SeedMakesSignaturesRepeatableWithoutReusingNonces) {
    ExpectReturns({
        {"crypto.dsaSignMessage('m', priv, 1234) == crypto.dsaSignMessage('m', priv, 1234)", {"true"}},
        // The seed is taken modulo 2^32.
        {"crypto.dsaSignMessage('m', priv, 5) == crypto.dsaSignMessage('m', priv, 4294967296 + 5)", {"true"}},
        {"crypto.dsaSignMessage('m', priv, 1234) ~= crypto.dsaSignMessage('m', priv, 1235)", {"true"}},
        // r (the first half) depends only on the nonce: one seed over two
        // messages must not repeat it, or the private key could be solved for.
        {"crypto.dsaSignMessage('m1', priv, 1234):sub(1, 20) ~= "
         "crypto.dsaSignMessage('m2', priv, 1234):sub(1, 20)",
         {"true"}},
        // Without a seed every signature is fresh.
        {"crypto.dsaSignMessage('m', priv) ~= crypto.dsaSignMessage('m', priv)", {"true"}},
        {"crypto.dsaSignMessage('m', priv, 0) ~= crypto.dsaSignMessage('m', priv, 0)", {"true"}},
    });
}

// Codes -1, -2 and -3 mean the same as for the ciphers, but checking reports false where signing
// reports nil. Code 7 is a key that cannot be used: garbage, empty, cut short by one byte, or the
// other half of the pair. The 40-byte dummy signatures have the right length, so the key alone
// decides those rows.
TEST_F(DsaSignatures, ArgumentAndKeyErrors) {
    ExpectReturns({
        {"crypto.dsaSignMessage('m')", {"nil", "-1"}},
        {"crypto.dsaSignMessage('m', priv, 1, 2)", {"nil", "-2"}},
        {"crypto.dsaSignMessage({}, priv)", {"nil", "-3"}},
        {"crypto.dsaSignMessage('m', nil)", {"nil", "-3"}},
        {"crypto.dsaSignMessage('m', 'not a key')", {"nil", "7"}},
        {"crypto.dsaSignMessage('m', '')", {"nil", "7"}},
        {"crypto.dsaSignMessage('m', pub)", {"nil", "7"}},
        {"crypto.dsaSignMessage('m', priv:sub(1, #priv - 1))", {"nil", "7"}},
        {"crypto.dsaCheckSignature('m', 'sig')", {"false", "-1"}},
        {"crypto.dsaCheckSignature('m', 'sig', pub, 1)", {"false", "-2"}},
        {"crypto.dsaCheckSignature('m', true, pub)", {"false", "-3"}},
        {"crypto.dsaCheckSignature('m', 'sig', {})", {"false", "-3"}},
        {"crypto.dsaCheckSignature('m', string.rep('s', 40), 'not a key')", {"false", "7"}},
        {"crypto.dsaCheckSignature('m', string.rep('s', 40), priv)", {"false", "7"}},
    });
}

// Keys that decode but carry nonsense parameters are refused before Crypto++
// computes with them.
TEST_F(DsaSignatures, DegenerateKeysAreRefused) {
    // q does not divide p - 1, and none of the numbers has DSA's sizes.
    const CryptoPP::Integer p("0x17h"), q("0x5h"), g("0x2h"), x("0x1h");
    // The numbers are p = 23, q = 5, g = 2 and x = 1; p - 1 = 22 leaves remainder 2 when divided
    // by 5.
    CryptoPP::DSA::PrivateKey privateKey;
    privateKey.Initialize(p, q, g, x);
    std::string privateDer;
    // The sink appends to the string it refers to, so the string must be declared first, and it
    // holds the full encoding once Save returns.
    CryptoPP::StringSink privateSink(privateDer);
    privateKey.Save(privateSink);
    CryptoPP::DSA::PublicKey publicKey;
    // The public element 4 does not even match the private key, for which g^x is 2.
    publicKey.Initialize(p, q, g, CryptoPP::Integer("0x4h"));
    std::string publicDer;
    CryptoPP::StringSink publicSink(publicDer);
    publicKey.Save(publicSink);
    SetGlobalBytes("badPriv", privateDer);
    SetGlobalBytes("badPub", publicDer);
    // With q = 5, r and s take one byte each, so the 2-byte signature has the right length and
    // code 7 has to come from the key.
    ExpectReturns({
        {"crypto.dsaSignMessage('m', badPriv, 1)", {"nil", "7"}},
        {"crypto.dsaCheckSignature('m', string.rep('s', 2), badPub)", {"false", "7"}},
    });
}

}  // namespace
