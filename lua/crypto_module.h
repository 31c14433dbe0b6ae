#pragma once
// The `crypto` module of libqvn: SHA-1 digests, arithmetic on big integers
// written as hexadecimal text, the Serpent and AES block ciphers, random
// numbers, safe primes and DSA key pairs and signatures, all done by Crypto++.
//
// None of its functions raises a Lua error: bad arguments give no value, or
// nil/false and a negative code; a Crypto++ exception is caught in the function
// that called into Crypto++ and printed on stderr with that function's name.

struct lua_State;

// Opener in the luaopen convention: registers the module table as the global
// `crypto` and as package.loaded.crypto (overwriting the functions of an earlier
// registration), leaves the table on the stack and returns 1.
extern "C++" int qvn_open_crypto(lua_State* L);
