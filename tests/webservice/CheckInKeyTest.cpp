#include "webservice/CheckInKey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace zenta;

namespace {

// Fixed-point number: Limbs[0] is the integer part, then base-2^32 fraction
// limbs, most significant first.
using TFixed = std::vector<uint32_t>;

TFixed DivSmall(TFixed a, uint32_t d) {
  uint64_t rem = 0;
  for (uint32_t& limb : a) {
    const uint64_t cur = rem << 32 | limb;
    limb = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  return a;
}

void AddTo(TFixed& a, const TFixed& b, bool subtract) {
  int64_t carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    int64_t v = int64_t(a[i]) + (subtract ? -int64_t(b[i]) : int64_t(b[i])) + carry;
    carry = v < 0 ? -1 : v >> 32;
    a[i] = static_cast<uint32_t>(v);
  }
}

bool IsZero(const TFixed& a) {
  for (uint32_t limb : a)
    if (limb) return false;
  return true;
}

// arctan(1/x) = sum (-1)^k / ((2k+1) x^(2k+1)).
TFixed ArctanInv(uint32_t x, size_t limbs) {
  TFixed one(limbs, 0);
  one[0] = 1;
  TFixed power = DivSmall(one, x), sum = power;
  bool subtract = true;
  for (uint32_t n = 3; !IsZero(power); n += 2, subtract = !subtract) {
    power = DivSmall(DivSmall(power, x), x);
    AddTo(sum, DivSmall(power, n), subtract);
  }
  return sum;
}

std::string Hex(const TCheckInKey& key) {
  std::string s;
  char buf[3];
  for (uint8_t b : key) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

}  // namespace

TEST(CheckInKeyTest, InitialStateIsTheFractionOfPi) {
  // pi = 16 arctan(1/5) - 4 arctan(1/239) (Machin), with 4 guard limbs.
  const size_t limbs = 1 + 64 + 4;
  TFixed pi(limbs, 0);
  TFixed a = ArctanInv(5, limbs), b = ArctanInv(239, limbs);
  for (int i = 0; i < 16; ++i) AddTo(pi, a, false);
  for (int i = 0; i < 4; ++i) AddTo(pi, b, true);
  ASSERT_EQ(pi[0], 3u);
  for (size_t i = 0; i < 256; ++i)
    ASSERT_EQ(CheckInDigestInitialState[i], uint8_t(pi[1 + i / 4] >> (24 - 8 * (i % 4))))
        << "byte " << i;
}

// Values computed apart from this code by tests/webservice/checkin_reference.py.
TEST(CheckInKeyTest, KnownDigests) {
  EXPECT_EQ(Hex(CheckInKeyDigest({})), "0bd132aa831c56ac1f92e61084a342d2");
  EXPECT_EQ(Hex(CheckInKeyOf("Zk7#qP2!mW9$rT4&vX1@")), "a47dd0f2793b02a0c65a4cfb46c48762");
}

TEST(CheckInKeyTest, EveryInputByteCounts) {
  // Past the 256-byte state and past the 8-byte mixing window, a change still reaches the key.
  std::vector<uint8_t> data(300, 0x41);
  const TCheckInKey base = CheckInKeyDigest(data);
  for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{255}, size_t{256}, size_t{299}}) {
    std::vector<uint8_t> changed = data;
    changed[at] ^= 1;
    EXPECT_NE(CheckInKeyDigest(changed), base) << "byte " << at;
  }
  // An input that looks like the start of the padding still differs from the empty input.
  EXPECT_NE(CheckInKeyDigest(std::vector<uint8_t>{0x01}), CheckInKeyDigest({}));
}
