// The checksum members and DecompressZLibQTX give exactly what zlib's own crc32,
// adler32 and uncompress give, for every input: the plug-in computes them with
// another library, and nothing a program sees may differ from zlib. Each case is
// run through the host and compared with a direct zlib call on the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "zlib_reference.h"

#if ZQTX_HAVE_CHECKSUM_ROUTES
// The plug-in's zlib answers its adler32 and crc32 with libdeflate's code: the same
// routes, built under zlib's prefixed names beside the plain zlib these tests use.
extern "C" {
uLong z_adler32(uLong adler, const Bytef *buf, uInt len);
uLong z_adler32_z(uLong adler, const Bytef *buf, z_size_t len);
uLong z_crc32(uLong crc, const Bytef *buf, uInt len);
uLong z_crc32_z(uLong crc, const Bytef *buf, z_size_t len);
}
#endif

namespace {

using host::Value;

std::uint32_t ZlibCrc(std::uint32_t start, const std::string &bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(start, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
}

std::uint32_t ZlibAdler(std::uint32_t start, const std::string &bytes) {
  return static_cast<std::uint32_t>(
      adler32_z(start, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

// Start values: ordinary ones, and Adler-32 starts whose halves are 65,521 or more,
// which no checksum produces but zlib takes and reduces in its own way.
const std::vector<std::uint32_t> kStarts = {
    0,          1,          0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x12345678,
    0xCBF43926, 0xFFF0FFF0, 0xFFF1FFF1, 0xFFF10000, 0x0000FFF1, 0xFFF00001,
    0xFFFEFFF0, 0xFFFF0000, 0x0000FFFF, 0xFFF2FFFF, 0xFFFFFFF1,
};

// Lengths around the sizes where checksum code changes strategy (one byte, short
// tails, vector widths, zlib's 5,552-byte reduction blocks).
const std::vector<std::size_t> kLengths = {0,    1,    2,    3,    7,    15,    16,    17,    31,
                                           32,   33,   63,   64,   65,   127,   128,   255,   256,
                                           1000, 4096, 5551, 5552, 5553, 11104, 65536, 100003};

class ChecksumEquivalenceTest : public support::HostTest {
 protected:
  std::uint32_t Global(const std::string &member, std::uint32_t start, const std::string &bytes) {
    return static_cast<std::uint32_t>(
        host().call(member, {Value(static_cast<std::int32_t>(start)), Str(bytes)}).integer);
  }
  std::uint32_t Memory(const std::string &member, std::uint32_t start, host::MemoryBlock block,
                       std::int32_t offset, std::int32_t length) {
    return static_cast<std::uint32_t>(
        host()
            .call(member, {Value(static_cast<std::int32_t>(start)), Value::Of(block), Value(offset),
                           Value(length)})
            .integer);
  }
  std::uint32_t Shared(const host::Instance &i, const std::string &member, std::uint32_t start,
                       const Value &data) {
    return static_cast<std::uint32_t>(
        host().callInt(i, member, {Value(static_cast<std::int32_t>(start)), data}));
  }
};

// Every member, every start value, every length: zlib's value exactly.
TEST_F(ChecksumEquivalenceTest, EveryMemberMatchesZlibForEveryStartAndLength) {
  const std::string data = support::MixedBytes(kLengths.back() + 8, 7);
  host::Instance instance = host().create("ZLibCompressQTX");
  for (std::size_t length : kLengths) {
    const std::string bytes = data.substr(0, length);
    for (std::uint32_t start : kStarts) {
      SCOPED_TRACE("length " + std::to_string(length) + ", start " + Hex(start));
      const std::uint32_t crc = ZlibCrc(start, bytes);
      const std::uint32_t adler = ZlibAdler(start, bytes);
      EXPECT_EQ(Global("CRC32StringQTX", start, bytes), crc);
      EXPECT_EQ(Global("Adler32StringQTX", start, bytes), adler);
      EXPECT_EQ(Shared(instance, "CRC32", start, Str(bytes)), crc);
      EXPECT_EQ(Shared(instance, "Adler32", start, Str(bytes)), adler);
    }
  }
  host().destroy(instance);
}

// The memory forms at every alignment of the first byte, so vector code meets
// every head and tail it can.
TEST_F(ChecksumEquivalenceTest, MemoryFormsMatchZlibAtEveryOffset) {
  const std::string data = support::RandomBytes(70000, 3);
  host::MemoryBlock block = host().makeMemoryBlock(data);
  for (std::int32_t offset = 0; offset < 17; ++offset) {
    for (std::size_t length : kLengths) {
      if (offset + length > data.size()) continue;
      for (std::uint32_t start : {0u, 1u, 0xFFFFFFFFu, 0xFFF1FFF1u, 0x89ABCDEFu}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(length) +
                     ", start " + Hex(start));
        const std::string bytes = data.substr(offset, length);
        const auto n = static_cast<std::int32_t>(length);
        EXPECT_EQ(Memory("CRC32MemoryQTX", start, block, offset, n), ZlibCrc(start, bytes));
        EXPECT_EQ(Memory("Adler32MemoryQTX", start, block, offset, n), ZlibAdler(start, bytes));
      }
    }
  }
}

// One byte is the length where zlib leaves an Adler-32 half unreduced: every byte
// value against every start near the 65,521 boundary.
TEST_F(ChecksumEquivalenceTest, OneByteAdlerMatchesZlibAroundTheModulus) {
  std::vector<std::uint32_t> halves;
  for (std::uint32_t h = 65500; h <= 65535; ++h) halves.push_back(h);
  for (std::uint32_t h : {0u, 1u, 14u, 255u, 256u, 30000u}) halves.push_back(h);
  for (int byte : {0, 1, 13, 14, 15, 127, 254, 255}) {
    const std::string bytes(1, static_cast<char>(byte));
    for (std::uint32_t high : halves) {
      for (std::uint32_t low : halves) {
        const std::uint32_t start = (high << 16) | low;
        ASSERT_EQ(Global("Adler32StringQTX", start, bytes), ZlibAdler(start, bytes))
            << "byte " << byte << ", start " << Hex(start);
      }
    }
  }
}

// Random starts and lengths, including inputs of many megabytes.
TEST_F(ChecksumEquivalenceTest, RandomStartsAndLengthsMatchZlib) {
  const std::string data = support::RandomBytes(3 * 1024 * 1024 + 77, 11);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed;
  };
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t start = next() ^ (next() << 16);
    const std::size_t length = i < 10 ? data.size() - i : next() % 9000;
    const std::size_t offset = next() % (data.size() - length + 1);
    const std::string bytes = data.substr(offset, length);
    SCOPED_TRACE("length " + std::to_string(length) + ", start " + Hex(start));
    EXPECT_EQ(Global("CRC32StringQTX", start, bytes), ZlibCrc(start, bytes));
    EXPECT_EQ(Global("Adler32StringQTX", start, bytes), ZlibAdler(start, bytes));
  }
}

// Nil and empty inputs keep their values: the initial value for the global
// methods' nil, the start as zlib reduces it for the class members' nil and for
// every empty string.
TEST_F(ChecksumEquivalenceTest, NilAndEmptyInputsMatchZlib) {
  host::Instance instance = host().create("GZipFileQTX");
  for (std::uint32_t start : kStarts) {
    SCOPED_TRACE("start " + Hex(start));
    const std::int32_t s = static_cast<std::int32_t>(start);
    EXPECT_EQ(host().call("CRC32StringQTX", {Value(s), Value::Nil()}).integer, 0);
    EXPECT_EQ(host().call("Adler32StringQTX", {Value(s), Value::Nil()}).integer, 1);
    EXPECT_EQ(Shared(instance, "CRC32", start, Value::Nil()), ZlibCrc(start, ""));
    EXPECT_EQ(Shared(instance, "Adler32", start, Value::Nil()), ZlibAdler(start, ""));
    EXPECT_EQ(Global("CRC32StringQTX", start, ""), ZlibCrc(start, ""));
    EXPECT_EQ(Global("Adler32StringQTX", start, ""), ZlibAdler(start, ""));
  }
  host().destroy(instance);
}

#if ZQTX_HAVE_CHECKSUM_ROUTES
// zlib's inflate, deflate and gzip code check every stream through these names, so
// they must give plain zlib's value for every start, length and alignment, a null
// buffer and starts with halves of 65,521 or more included, on both sides of each
// cut-over to libdeflate.
TEST(ZlibChecksumRoutesTest, MatchPlainZlibForEveryStartLengthAndAlignment) {
  const std::string data = support::RandomBytes(kLengths.back() + 64, 13);
  const auto *base = reinterpret_cast<const Bytef *>(data.data());
  for (std::size_t offset : {0, 1, 3, 8, 15}) {
    for (std::size_t length : kLengths) {
      for (std::uint32_t start : kStarts) {
        SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(length) +
                     ", start " + Hex(start));
        const Bytef *p = base + offset;
        const auto n = static_cast<uInt>(length);
        EXPECT_EQ(z_adler32_z(start, p, length), adler32_z(start, p, length));
        EXPECT_EQ(z_adler32(start, p, n), adler32(start, p, n));
        EXPECT_EQ(z_crc32_z(start, p, length), crc32_z(start, p, length));
        EXPECT_EQ(z_crc32(start, p, n), crc32(start, p, n));
        if (length != 1) {  // zlib reads a lone byte before it looks at the pointer
          EXPECT_EQ(z_adler32_z(start, nullptr, length), adler32_z(start, nullptr, length));
        }
        EXPECT_EQ(z_crc32_z(start, nullptr, length), crc32_z(start, nullptr, length));
      }
    }
  }
}

// Every length up to well past the cut-overs, every start near the Adler modulus.
TEST(ZlibChecksumRoutesTest, MatchPlainZlibAtEveryShortLengthAroundTheModulus) {
  const std::string data = support::MixedBytes(600, 5);
  const auto *p = reinterpret_cast<const Bytef *>(data.data());
  for (std::uint32_t half : {0u, 1u, 65520u, 65521u, 65522u, 65534u, 65535u}) {
    for (std::uint32_t other : {0u, 65521u, 65535u}) {
      for (const std::uint32_t start : {(half << 16) | other, (other << 16) | half}) {
        for (std::size_t length = 0; length <= data.size(); ++length) {
          ASSERT_EQ(z_adler32_z(start, p, length), adler32_z(start, p, length))
              << "length " << length << ", start " << Hex(start);
          ASSERT_EQ(z_crc32_z(start, p, length), crc32_z(start, p, length))
              << "length " << length << ", start " << Hex(start);
        }
      }
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// DecompressZLibQTX

// Deflate streams built bit by bit, for the malformed shapes that a lenient
// decompressor accepts and zlib refuses.
class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // A Huffman codeword, sent most significant bit first.
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  void AlignToByte() {
    while (used_ != 0) Bit(0);
  }
  void Byte(unsigned char b) { Bits(b, 8); }
  std::string Finish() {
    AlignToByte();
    return out_;
  }

 private:
  void Bit(std::uint32_t bit) {
    if (used_ == 0) out_.push_back('\0');
    out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string out_;
  int used_ = 0;
};

// The canonical codewords of a code given by its lengths.
std::vector<std::uint32_t> Canonical(const std::vector<int> &lengths) {
  int count[16] = {};
  for (int l : lengths) count[l]++;
  count[0] = 0;
  std::uint32_t next[16] = {};
  std::uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// One item of a Huffman block: a literal, end of block, or a match given by its
// symbols and extra bits (length symbol 257-287, distance symbol 0-31).
struct Item {
  int symbol;
  std::uint32_t lengthExtra = 0;
  int lengthExtraBits = 0;
  int distance = -1;  // distance symbol, -1 for none
  std::uint32_t distanceExtra = 0;
  int distanceExtraBits = 0;
};

Item Lit(char c) { return {static_cast<unsigned char>(c)}; }
Item EndOfBlock() { return {256}; }
Item Match(int lengthSymbol, int distanceSymbol, std::uint32_t distanceExtra = 0,
           int distanceExtraBits = 0) {
  return {lengthSymbol, 0, 0, distanceSymbol, distanceExtra, distanceExtraBits};
}

void WriteItems(BitWriter &w, const std::vector<Item> &items, const std::vector<int> &litLengths,
                const std::vector<int> &distLengths, bool oneBitForUnusedCode = false) {
  const std::vector<std::uint32_t> lit = Canonical(litLengths);
  const std::vector<std::uint32_t> dist = Canonical(distLengths);
  for (const Item &item : items) {
    if (oneBitForUnusedCode && litLengths[item.symbol] == 0) {
      w.Code(1, 1);  // the codeword a one-codeword code leaves unused
    } else {
      w.Code(lit[item.symbol], litLengths[item.symbol]);
    }
    w.Bits(item.lengthExtra, item.lengthExtraBits);
    if (item.distance >= 0) {
      if (distLengths[item.distance] == 0) {
        w.Code(1, 1);
      } else {
        w.Code(dist[item.distance], distLengths[item.distance]);
      }
      w.Bits(item.distanceExtra, item.distanceExtraBits);
    }
  }
}

std::vector<int> FixedLiteralLengths() {
  std::vector<int> l(288);
  for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return l;
}

void FixedBlock(BitWriter &w, bool final, const std::vector<Item> &items) {
  w.Bits(final ? 1 : 0, 1);
  w.Bits(1, 2);
  WriteItems(w, items, FixedLiteralLengths(), std::vector<int>(32, 5));
}

void StoredBlock(BitWriter &w, bool final, const std::string &bytes) {
  w.Bits(final ? 1 : 0, 1);
  w.Bits(0, 2);
  w.AlignToByte();
  const auto n = static_cast<std::uint32_t>(bytes.size());
  w.Bits(n, 16);
  w.Bits(~n & 0xFFFF, 16);
  for (char c : bytes) w.Byte(static_cast<unsigned char>(c));
}

// A dynamic block. The code lengths are sent one by one through a complete
// precode (symbols 0-12 four bits, 13-18 five), then `extraPrecode` items; HLIT
// and HDIST come from the sizes of the two length lists.
struct PrecodeItem {
  int symbol;
  std::uint32_t extra;
  int extraBits;
};

void DynamicBlock(BitWriter &w, bool final, const std::vector<int> &litLengths,
                  const std::vector<int> &distLengths, const std::vector<Item> &items,
                  const std::vector<PrecodeItem> &extraPrecode = {},
                  bool oneBitForUnusedCode = false) {
  w.Bits(final ? 1 : 0, 1);
  w.Bits(2, 2);
  w.Bits(static_cast<std::uint32_t>(litLengths.size() - 257), 5);
  w.Bits(static_cast<std::uint32_t>(distLengths.size() - 1), 5);
  w.Bits(19 - 4, 4);
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::vector<int> pre(19);
  for (int s = 0; s < 19; ++s) pre[s] = s <= 12 ? 4 : 5;
  for (int s : kOrder) w.Bits(static_cast<std::uint32_t>(pre[s]), 3);
  const std::vector<std::uint32_t> preCodes = Canonical(pre);
  auto send = [&](int symbol) { w.Code(preCodes[symbol], pre[symbol]); };
  for (int l : litLengths) send(l);
  for (int l : distLengths) send(l);
  for (const PrecodeItem &p : extraPrecode) {
    send(p.symbol);
    w.Bits(p.extra, p.extraBits);
  }
  WriteItems(w, items, litLengths, distLengths, oneBitForUnusedCode);
}

std::uint32_t Adler(const std::string &bytes) { return ZlibAdler(1, bytes); }

// A zlib stream around deflate data, with the Adler-32 of `content`: the content
// a lenient decompressor makes of the data, so only the structure can fail.
std::string Zlib(const std::string &deflate, const std::string &content) {
  std::string s = "\x78\x01" + deflate;
  const std::uint32_t a = Adler(content);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((a >> shift) & 0xFF));
  return s;
}

// A literal/length code over `count` symbols (257-288) that is complete: the
// literals 'a' to 'c', end of block and length symbol 257 at three bits, the rest
// padding so that the lengths fill the code space exactly.
std::vector<int> LiteralLengths(int count) {
  std::vector<int> l(count, 0);
  l['a'] = l['b'] = l['c'] = 3;
  l[256] = 3;
  l[257] = 3;
  l['d'] = l['e'] = 3;
  l['f'] = 3;  // eight codewords of three bits: complete
  return l;
}

// Two distance codewords of one bit: symbols 0 (distance 1) and 1 (distance 2).
std::vector<int> DistanceLengths(int count) {
  std::vector<int> l(count, 0);
  l[0] = l[1] = 1;
  return l;
}

struct StreamCase {
  std::string name;
  std::string stream;
  std::string content;  // what a lenient decompressor makes of it
  bool zlibAccepts;     // the expectation about zlib, checked too
};

std::vector<StreamCase> MalformedShapes() {
  std::vector<StreamCase> cases;
  const std::vector<Item> abc = {Lit('a'), Lit('b'), Lit('c'), EndOfBlock()};
  auto add = [&](const std::string &name, BitWriter &w, const std::string &content, bool ok) {
    cases.push_back({name, Zlib(w.Finish(), content), content, ok});
  };
  {
    BitWriter w;
    DynamicBlock(w, true, LiteralLengths(286), DistanceLengths(30), abc);
    add("dynamic block within zlib's symbol counts", w, "abc", true);
  }
  {
    BitWriter w;
    DynamicBlock(w, true, LiteralLengths(287), DistanceLengths(30), abc);
    add("287 literal/length symbols", w, "abc", false);
  }
  {
    BitWriter w;
    DynamicBlock(w, true, LiteralLengths(288), DistanceLengths(30), abc);
    add("288 literal/length symbols", w, "abc", false);
  }
  {
    BitWriter w;
    DynamicBlock(w, true, LiteralLengths(286), DistanceLengths(31), abc);
    add("31 distance symbols", w, "abc", false);
  }
  {
    BitWriter w;
    DynamicBlock(w, true, LiteralLengths(286), DistanceLengths(32), abc);
    add("32 distance symbols", w, "abc", false);
  }
  {
    // Zero lengths past the last one: the repeat runs beyond HLIT + HDIST.
    std::vector<int> dist = DistanceLengths(30);
    dist.resize(29);  // the last distance length comes from the repeat
    BitWriter w;
    std::vector<int> lit = LiteralLengths(286);
    // Send 286 + 29 lengths, then "zero 11 times": ten past the end.
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(286 - 257, 5);
    w.Bits(30 - 1, 5);
    w.Bits(19 - 4, 4);
    static const int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::vector<int> pre(19);
    for (int s = 0; s < 19; ++s) pre[s] = s <= 12 ? 4 : 5;
    for (int s : kOrder) w.Bits(static_cast<std::uint32_t>(pre[s]), 3);
    const std::vector<std::uint32_t> preCodes = Canonical(pre);
    for (int l : lit) w.Code(preCodes[l], pre[l]);
    for (int l : dist) w.Code(preCodes[l], pre[l]);
    w.Code(preCodes[18], pre[18]);
    w.Bits(0, 7);  // 11 zeros
    dist.resize(30);
    WriteItems(w, abc, lit, dist);
    add("length repeat past the last length", w, "abc", false);
  }
  {
    // A precode that leaves part of its code space unused: every length five bits.
    const std::vector<int> lit = LiteralLengths(286);
    const std::vector<int> dist = DistanceLengths(30);
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(286 - 257, 5);
    w.Bits(30 - 1, 5);
    w.Bits(19 - 4, 4);
    const std::vector<int> pre(19, 5);
    for (int s = 0; s < 19; ++s) w.Bits(5, 3);
    const std::vector<std::uint32_t> preCodes = Canonical(pre);
    for (int l : lit) w.Code(preCodes[l], pre[l]);
    for (int l : dist) w.Code(preCodes[l], pre[l]);
    WriteItems(w, abc, lit, dist);
    add("incomplete precode", w, "abc", false);
  }
  {
    // A precode of one codeword, '0' for length eight; '1' is no codeword, here sent
    // for the zero lengths. Taken as zero, they would make a complete code.
    std::vector<int> lit(257, 8);
    lit[255] = 0;
    const std::vector<int> dist(1, 0);
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(0, 5);
    w.Bits(0, 5);
    w.Bits(5 - 4, 4);  // precode lengths of 16, 17, 18, 0 and 8
    w.Bits(0, 12);
    w.Bits(1, 3);
    for (int l : lit) w.Code(l == 8 ? 0 : 1, 1);
    for (int l : dist) w.Code(l == 8 ? 0 : 1, 1);
    WriteItems(w, {Lit('a'), EndOfBlock()}, lit, dist);
    add("one-codeword precode, codeword 1", w, "a", false);
  }
  {
    std::vector<int> lit = LiteralLengths(286);
    lit[256] = 0;
    lit['g'] = 3;  // still complete, but no end-of-block code
    BitWriter w;
    DynamicBlock(w, true, lit, DistanceLengths(30), {Lit('a'), Lit('b'), Lit('c')});
    add("no end-of-block code", w, "abc", false);
  }
  {
    // A distance code with no codeword is fine while no match needs one.
    BitWriter w;
    DynamicBlock(w, true, LiteralLengths(286), std::vector<int>(1, 0), abc);
    add("empty distance code, unused", w, "abc", true);
  }
  {
    BitWriter w;
    DynamicBlock(w, true, LiteralLengths(286), std::vector<int>(1, 0),
                 {Lit('a'), Match(257, 0), EndOfBlock()});
    add("empty distance code, used", w, "aaaa", false);
  }
  {
    // One distance codeword: '0' is it, '1' is no codeword.
    std::vector<int> dist(30, 0);
    dist[1] = 1;
    BitWriter w;
    DynamicBlock(w, true, LiteralLengths(286), dist,
                 {Lit('a'), Lit('b'), Match(257, 1), EndOfBlock()});
    add("one-codeword distance code, codeword 0", w, "ababa", true);
  }
  {
    // As above, with the distance sent as the unused codeword '1'.
    std::vector<int> dist(30, 0);
    dist[1] = 1;
    const std::vector<int> lit = LiteralLengths(286);
    BitWriter w;
    DynamicBlock(w, true, lit, dist, {Lit('a'), Lit('b')});
    const std::vector<std::uint32_t> codes = Canonical(lit);
    w.Code(codes[257], lit[257]);
    w.Code(1, 1);
    w.Code(codes[256], lit[256]);
    add("one-codeword distance code, codeword 1", w, "ababa", false);
  }
  {
    // A literal/length code of end-of-block alone, after a stored block.
    std::vector<int> lit(257, 0);
    lit[256] = 1;
    BitWriter w;
    StoredBlock(w, false, "abc");
    DynamicBlock(w, true, lit, DistanceLengths(2), {EndOfBlock()});
    add("one-codeword literal code, codeword 0", w, "abc", true);
  }
  {
    std::vector<int> lit(257, 0);
    lit[256] = 1;
    BitWriter w;
    StoredBlock(w, false, "abc");
    DynamicBlock(w, true, lit, DistanceLengths(2), {});
    w.Code(1, 1);
    add("one-codeword literal code, codeword 1", w, "abc", false);
  }
  {
    // Fixed-code symbols that exist in the code but not in the format.
    BitWriter w;
    FixedBlock(w, true, {Lit('a'), Match(285, 0), EndOfBlock()});
    add("fixed code, length symbol 285", w, std::string(259, 'a'), true);
  }
  for (int symbol : {286, 287}) {
    BitWriter w;
    FixedBlock(w, true, {Lit('a'), Match(symbol, 0), EndOfBlock()});
    add("fixed code, length symbol " + std::to_string(symbol), w, std::string(259, 'a'), false);
  }
  {
    // Distance symbols 30 and 31 after enough output for their distances.
    std::string prefix = support::RandomBytes(40000, 5);
    for (int symbol : {29, 30, 31}) {
      BitWriter w;
      StoredBlock(w, false, prefix.substr(0, 32768));
      StoredBlock(w, false, prefix.substr(32768));
      FixedBlock(w, true, {Match(257, symbol, 0, 13), EndOfBlock()});
      std::string content = prefix;
      for (int i = 0; i < 3; ++i) content.push_back(content[content.size() - 24577]);
      add("fixed code, distance symbol " + std::to_string(symbol), w, content, symbol == 29);
    }
  }
  {
    BitWriter w;
    FixedBlock(w, true, {Lit('a'), Match(257, 1), EndOfBlock()});
    add("distance past the start of the output", w, "aaaa", false);
  }
  {
    // Several blocks of every kind, ending in an empty fixed block.
    BitWriter w;
    StoredBlock(w, false, "abc");
    DynamicBlock(w, false, LiteralLengths(286), DistanceLengths(30),
                 {Lit('a'), Match(257, 1), EndOfBlock()});
    StoredBlock(w, false, "");
    FixedBlock(w, true, {EndOfBlock()});
    add("mixed blocks", w, "abcacac", true);
  }
  return cases;
}

std::string Repeat(const std::string &unit, std::size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

class DecompressEquivalenceTest : public support::HostTest {
 protected:
  std::optional<std::string> Plugin(const std::string &stream, std::int32_t size) {
    return Text(host().call("DecompressZLibQTX", {Str(stream), Value(size)}));
  }
  // The plug-in and zlib agree on the stream with this size.
  void ExpectSame(const std::string &stream, std::int32_t size, const std::string &what) {
    const std::optional<std::string> want = support::zlib::UncompressSized(stream, size);
    const std::optional<std::string> got = Plugin(stream, size);
    ASSERT_EQ(got.has_value(), want.has_value())
        << what << ", size " << size << ": zlib gives " << (want ? "content" : "nil");
    if (want) {
      ASSERT_TRUE(*got == *want) << what << ", size " << size << ": content differs";
    }
  }
};

TEST_F(DecompressEquivalenceTest, MalformedShapesGetZlibsVerdict) {
  for (const StreamCase &c : MalformedShapes()) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> want = support::zlib::UncompressSized(c.stream, 1 << 20);
    EXPECT_EQ(want.has_value(), c.zlibAccepts) << "the case is not the shape it claims";
    if (want) {
      EXPECT_EQ(*want, c.content);
    }
    ExpectSame(c.stream, 1 << 20, c.name);
    // Every truncation of the small ones, too.
    if (c.stream.size() < 200) {
      for (std::size_t n = 0; n < c.stream.size(); ++n) {
        ExpectSame(c.stream.substr(0, n), 1 << 20, c.name + " cut to " + std::to_string(n));
      }
    }
  }
}

// Capacities around the content's length, for stored, fixed and dynamic streams.
TEST_F(DecompressEquivalenceTest, SizesAroundTheContentLength) {
  struct Input {
    std::string name;
    std::string content;
  };
  const std::vector<Input> inputs = {
      {"one byte", "x"},
      {"short text", "hello, hello, hello"},
      {"1 KiB", support::MixedBytes(1024, 2)},
      {"random 3000", support::RandomBytes(3000, 4)},
      {"text 70000", support::MixedBytes(70000, 9)},
      // Long overlapping matches in the last bytes of the stream.
      {"zeros 5000", std::string(5000, '\0')},
      {"repeated sentence", Repeat("The quick brown fox jumps over the lazy dog. ", 20000)},
      {"repeated pair", Repeat("ab", 3000)},
  };
  for (const Input &in : inputs) {
    for (int level : {0, 1, 6, 9}) {
      const std::string stream = support::zlib::Compress(in.content, level);
      const auto n = static_cast<std::int32_t>(in.content.size());
      for (std::int32_t size : {-1025, -1024, -1023, -1000, -1, 0, 1, n - 1026, n - 1025, n - 1024,
                                n - 1023, n - 1, n, n + 1, n + 5000}) {
        ExpectSame(stream, size, in.name + " at level " + std::to_string(level));
      }
    }
  }
}

// Every zlib header pair in front of a valid deflate body: the check bits, method,
// window size and preset-dictionary flag decide exactly as in zlib.
TEST_F(DecompressEquivalenceTest, EveryHeaderPair) {
  const std::string content = "header test header test";
  const std::string stream = support::zlib::Compress(content, 6);
  std::string s = stream;
  for (int cmf = 0; cmf < 256; ++cmf) {
    for (int flg = 0; flg < 256; ++flg) {
      s[0] = static_cast<char>(cmf);
      s[1] = static_cast<char>(flg);
      ExpectSame(s, 100, "header " + std::to_string(cmf) + "," + std::to_string(flg));
      if (HasFatalFailure()) return;
    }
  }
}

// Corpus streams cut short, with damaged bytes, with bytes after the end, and with
// a wrong Adler-32.
TEST_F(DecompressEquivalenceTest, CorpusStreamsCutDamagedAndExtended) {
  for (const std::string &name : support::CorpusFiles()) {
    SCOPED_TRACE(name);
    std::string content = support::ReadCorpus(name);
    if (content.size() > 600000) content.resize(600000);
    const auto n = static_cast<std::int32_t>(content.size());
    for (int level : {1, 9}) {
      const std::string stream = support::zlib::Compress(content, level);
      ExpectSame(stream, n, "whole");
      ExpectSame(stream, n - 1025, "one byte too small");
      ExpectSame(stream + "trailing bytes", n, "trailing bytes");
      ExpectSame(stream + stream, n, "two streams");
      for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{5},
                              stream.size() / 2, stream.size() / 3}) {
        ExpectSame(stream.substr(0, stream.size() - cut), n, "cut " + std::to_string(cut));
      }
      std::string damaged = stream;
      damaged[damaged.size() - 1] ^= 1;
      ExpectSame(damaged, n, "wrong Adler-32");
      std::uint32_t seed = 99;
      for (int i = 0; i < 40; ++i) {
        seed = seed * 1103515245u + 12345u;
        std::string d = stream;
        const std::size_t at = 2 + (seed >> 8) % (d.size() - 2);
        d[at] = static_cast<char>(d[at] ^ (1 << (seed % 8)));
        ExpectSame(d, n, "bit flipped at " + std::to_string(at));
      }
    }
  }
}

// Small streams cut at every length and damaged in every bit.
TEST_F(DecompressEquivalenceTest, EveryCutAndEveryBitOfSmallStreams) {
  for (const std::string &content :
       {std::string("a"), std::string("abcabcabcabcabc"), support::MixedBytes(300, 6)}) {
    for (int level : {0, 6}) {
      const std::string stream = support::zlib::Compress(content, level);
      for (std::size_t len = 0; len <= stream.size(); ++len) {
        ExpectSame(stream.substr(0, len), 400, "cut to " + std::to_string(len));
      }
      for (std::size_t bit = 0; bit < stream.size() * 8; ++bit) {
        std::string d = stream;
        d[bit / 8] = static_cast<char>(d[bit / 8] ^ (1 << (bit % 8)));
        ExpectSame(d, 400, "bit " + std::to_string(bit) + " flipped");
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Many calls in a row, small and large, through the one kept decompressor: each
// result is independent of the calls before it.
TEST_F(DecompressEquivalenceTest, CallsInARowAreIndependent) {
  const std::string big = support::MixedBytes(200000, 8);
  const std::string bigStream = support::zlib::Compress(big, 6);
  const std::string small = support::zlib::Compress("tiny", 9);
  std::string bad = bigStream;
  bad[bad.size() / 2] ^= 0x55;
  for (int i = 0; i < 20; ++i) {
    ExpectSame(bigStream, static_cast<std::int32_t>(big.size()), "big");
    ExpectSame(bad, static_cast<std::int32_t>(big.size()), "damaged");
    ExpectSame(small, 0, "small");
    ExpectSame(bigStream, 100, "big, too small");
  }
}

}  // namespace
