// Loading and registration as the host sees them: the look-up order, the records,
// the old-host method tables, the class-data offset and the result strings.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support.h"
#include "zlib_reference.h"

namespace {

using host::Value;
using host::Word;

class FrameTest : public support::HostTest {};

TEST_F(FrameTest, RegistersVersionThenClassesThenGlobalMethods) {
  EXPECT_EQ(host().registeredVersion(), 9);
  const auto classes = support::registered::Classes();
  // The loop below indexes both lists, so a difference in size has to end the test here.
  ASSERT_EQ(host().classes().size(), classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) {
    EXPECT_EQ(host().classes()[i].name, classes[i]->name);
  }
  std::vector<std::string> globals;
  for (const auto &m : host().globalMethods()) globals.push_back(m.declarationText);
  // Compared as whole vectors: a missing, extra or reordered declaration fails, not only a changed
  // one.
  EXPECT_EQ(globals, support::registered::GlobalMethods());
  for (const auto &m : host().globalMethods()) {
    EXPECT_NE(m.function, 0u) << m.declarationText;
    EXPECT_EQ(m.setter, 0u) << m.declarationText;
    EXPECT_EQ(m.flags, 4u) << m.declarationText;
  }
}

TEST_F(FrameTest, LooksUpOnlyTheFourLoadFunctionsInOrder) {
  // Each name appears once although PluginRegisterClass and REALGetRBVersion are called once per
  // class below: a function that was found is kept and not looked up again. The order also shows
  // that the first class is registered before the global methods.
  EXPECT_EQ(host().lookups(),
            (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterClass",
                                      "REALGetRBVersion", "PluginRegisterMethod"}));
  const int classes = static_cast<int>(support::registered::Classes().size());
  EXPECT_EQ(host().callCount("RegisterPluginVersion"), 1);
  EXPECT_EQ(host().callCount("PluginRegisterClass"), classes);
  // The version is asked for again with each class, even though the function itself was looked up
  // once.
  EXPECT_EQ(host().callCount("REALGetRBVersion"), classes);
  EXPECT_EQ(host().callCount("PluginRegisterMethod"),
            static_cast<int>(support::registered::GlobalMethods().size()));
}

TEST_F(FrameTest, OtherHostFunctionsAreLookedUpOnFirstUseAndKept) {
  // Loading has already looked up its four functions; clearing the list leaves only what the calls
  // below cause.
  host().clearLookups();
  // Three calls but one look-up of each name: the first call fetches both functions and the other
  // two reuse them.
  for (int i = 0; i < 3; ++i) host().call("CompressZLibQTX", {Str("abc"), 6});
  EXPECT_EQ(host().lookups(),
            (std::vector<std::string>{"REALBuildString", "REALSetStringEncoding"}));
}

TEST_F(FrameTest, ClassRecordsReadBackAsDeclared) {
  namespace abi = host::abi;
  // The size of the streaming classes' data is only pinned to a number where words are four bytes;
  // on other hosts just the equality between the two classes is checked.
  const bool word32 = sizeof(Word) == 4;
  const auto expected = support::registered::Classes();
  ASSERT_EQ(host().classes().size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const host::ClassRecord &c = host().classes()[k];
    support::ExpectRegisteredAs(c, *expected[k]);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.words[abi::kClassVersion], 9u);
    EXPECT_EQ(c.words[abi::kClassSuperName], 0u);  // no superclass
    EXPECT_EQ(c.flags, 4u);
    // Covers the words from kClassReserved1 up to, but not including, kClassFlags, which has its
    // own check above.
    for (std::size_t w = abi::kClassReserved1; w < abi::kClassFlags; ++w) {
      EXPECT_EQ(c.words[w], 0u) << "word " << w;
    }
    for (std::size_t w = abi::kClassReserved2; w < abi::kClassWords; ++w) {
      EXPECT_EQ(c.words[w], 0u) << "word " << w;
    }
    EXPECT_NE(c.constructor, 0u);
    // An assertion rather than an expectation, because the methods registered as Close are
    // compared with this address below. Two zeros would match and prove nothing.
    ASSERT_NE(c.destructor, 0u);
    EXPECT_FALSE(c.oldHostMethods);
    // The destructor is the method registered as Close.
    for (const host::MethodRecord &m : c.methods) {
      if (m.declaration.name == "Close") {
        EXPECT_EQ(m.function, c.destructor);
      }
    }
  }
  // The shared members are one function each, in every class.
  const auto &classes = host().classes();
  // The shared members are the last two of each class's method table, so they are found by
  // counting from the end. This needs at least two methods per class: size() - 2 is unsigned and
  // would wrap.
  for (const auto &c : classes) {
    EXPECT_EQ(c.methods[c.methods.size() - 2].function,
              classes[0].methods[classes[0].methods.size() - 2].function);
    EXPECT_EQ(c.methods.back().function, classes[0].methods.back().function);
  }
  // Classes 0 and 2 are the streaming ones, so their data sizes must agree. Class 1 keeps the same
  // eight bytes whatever the word size.
  EXPECT_EQ(classes[1].dataSize, 8u);
  EXPECT_EQ(classes[0].dataSize, classes[2].dataSize);
  if (word32) {
    EXPECT_EQ(classes[0].dataSize, 68u);
  }
  // The streaming classes share their constructor and Close.
  EXPECT_EQ(classes[0].constructor, classes[2].constructor);
  EXPECT_EQ(classes[0].destructor, classes[2].destructor);
}

TEST_F(FrameTest, HostWritesTheClassDataOffsetIntoEachRecord) {
  for (const auto &c : host().classes()) {
    // FrameTest chooses no offsets of its own, so every class gets 40.
    // MembersFindTheirDataAtTheOffsetTheHostChose reads the same word with offsets it sets.
    EXPECT_EQ(c.address[host::abi::kClassDataOffset], 40u) << c.name;
  }
}

// Versions a host may report and whether it is given 12-byte method tables.
struct VersionCase {
  // Empty means that the host has no version function at all, which is not the same as one that
  // answers 0.
  std::optional<double> version;
  bool oldTables;
};

// GoogleTest finds this by argument-dependent look-up when it prints a parameter, so it has to
// stay in the namespace of VersionCase.
void PrintTo(const VersionCase &c, std::ostream *os) {
  *os << "version ";
  if (c.version) {
    *os << *c.version;
  } else {
    *os << "none";
  }
}

class HostVersionTest : public support::HostTest,
                        public ::testing::WithParamInterface<VersionCase> {
 protected:
  // Only the version differs between the runs; every other option keeps its default, so a
  // difference in the tables comes from the version alone.
  host::Options HostOptions() const override {
    host::Options o;
    o.version = GetParam().version;
    return o;
  }
};

TEST_P(HostVersionTest, OldHostsGetTwelveByteCopiesWithUnchangedCounts) {
  const auto expected = support::registered::Classes();
  ASSERT_EQ(host().classes().size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const host::ClassRecord &c = host().classes()[k];
    // The declarations are then compared with the same expected list for both table forms, so the
    // shorter copies must lose no method and change no order.
    EXPECT_EQ(c.oldHostMethods, GetParam().oldTables);
    support::ExpectRegisteredAs(c, *expected[k]);
  }
  // Global methods always keep their 16-byte records.
  ASSERT_EQ(host().globalMethods().size(), support::registered::GlobalMethods().size());
  for (const auto &m : host().globalMethods()) EXPECT_EQ(m.flags, 4u);
  // Members work through the table the host read.
  host::Instance c = host().create("ZLibCompressQTX");
  host().call(c, "InitZip", {6});
  EXPECT_EQ(host().getInt(c, "Error"), 0);
  // 0xCBF43926 is the standard CRC-32 check value for "123456789". Its top bit is set and the
  // host's integer is signed, so the cast makes it -873187034.
  EXPECT_EQ(host().callInt(c, "CRC32", {0, Str("123456789")}), static_cast<int32_t>(0xCBF43926));
  host().destroy(c);
}

// The limit is 5.9: that version gets full tables and 5.8999999 gets the old ones. NaN counts as
// new, so the plug-in's decision has to behave like version < 5.9, which is false for NaN; testing
// for version >= 5.9 and otherwise taking the old form would turn that case round. A missing
// version function counts as old.
INSTANTIATE_TEST_SUITE_P(
    Versions, HostVersionTest,
    ::testing::Values(VersionCase{2023.0, false}, VersionCase{5.9, false},
                      VersionCase{std::numeric_limits<double>::quiet_NaN(), false},
                      VersionCase{std::numeric_limits<double>::infinity(), false},
                      VersionCase{5.8, true}, VersionCase{5.8999999, true}, VersionCase{0.0, true},
                      VersionCase{-1.0, true}, VersionCase{std::nullopt, true}));

TEST(FrameLoadTest, AHostWithoutVersionFunctionIsAskedAgainForEachClass) {
  host::Options o;
  o.version = std::nullopt;
  auto h = support::MakeHost(o);
  std::vector<std::string> expected = {"RegisterPluginVersion", "PluginRegisterClass"};
  // A look-up that finds nothing is not remembered, so the name appears once for each class here.
  // With the function present, LooksUpOnlyTheFourLoadFunctionsInOrder sees it once.
  expected.insert(expected.end(), support::registered::Classes().size(), "REALGetRBVersion");
  expected.push_back("PluginRegisterMethod");
  EXPECT_EQ(h->lookups(), expected);
}

TEST(FrameLoadTest, WithoutRegisterPluginVersionEverythingIsStillRegistered) {
  host::Options o;
  o.hidden = {"RegisterPluginVersion"};
  auto h = support::MakeHost(o);
  // The host reports -1 when no version was registered. The classes and methods below must arrive
  // all the same, since their registration doesn't depend on that call.
  EXPECT_EQ(h->registeredVersion(), -1);
  EXPECT_EQ(h->classes().size(), support::registered::Classes().size());
  EXPECT_EQ(h->globalMethods().size(), support::registered::GlobalMethods().size());
}

TEST(FrameLoadTest, WithoutClassRegistrationOnlyGlobalMethodsArrive) {
  host::Options o;
  o.hidden = {"PluginRegisterClass"};
  auto h = support::MakeHost(o);
  EXPECT_TRUE(h->classes().empty());
  EXPECT_EQ(h->globalMethods().size(), support::registered::GlobalMethods().size());
  // The slot stays empty, so each class asks again.
  int asked = 0;
  // Adds one for each matching name, as the comparison converts to 0 or 1.
  for (const auto &name : h->lookups()) asked += name == "PluginRegisterClass";
  EXPECT_EQ(asked, static_cast<int>(support::registered::Classes().size()));
}

TEST(FrameLoadTest, WithoutMethodRegistrationTheClassesStillArrive) {
  host::Options o;
  o.hidden = {"PluginRegisterMethod"};
  auto h = support::MakeHost(o);
  EXPECT_EQ(h->classes().size(), support::registered::Classes().size());
  // Only the global methods are lost, as classes go through a function of their own.
  EXPECT_TRUE(h->globalMethods().empty());
}

// Offsets of the host's choosing, different per class (the streaming classes share
// members, so they share an offset too).
TEST(FrameLoadTest, MembersFindTheirDataAtTheOffsetTheHostChose) {
  // Zero puts the data at the very start of the host's choice, and 200 lies well past the default
  // of 40. GZipFileQTX gets 16 more each time (16, 24 and 216), so code that used one offset for
  // every class would miss its data.
  for (Word offset : {Word{0}, Word{8}, Word{200}}) {
    SCOPED_TRACE(offset);
    host::Options o;
    o.classDataOffsets = {
        {"ZLibCompressQTX", offset}, {"ZLibDecompressQTX", offset}, {"GZipFileQTX", offset + 16}};
    auto h = support::MakeHost(o);
    EXPECT_EQ(h->classRecord("GZipFileQTX").address[host::abi::kClassDataOffset], offset + 16);
    // Longer than one piece of input: 300000 bytes go in as four pieces of 65536 and a last one of
    // 37856, so the data must keep its state between calls.
    const std::string text = support::MixedBytes(300000, 7);
    host::Instance c = h->create("ZLibCompressQTX");
    h->call(c, "InitZip", {6});
    std::string packed;
    for (std::size_t at = 0; at < text.size(); at += 65536) {
      ASSERT_TRUE(
          h->call(c, "SetInput", {Value::Of(h->makeString(text.substr(at, 65536)))}).boolean);
      // ProcessZip runs at least once per piece, and output is taken after each run to make room
      // for more. The check of Error ends the loop on a failure, where the remaining input might
      // otherwise never reach 0.
      do {
        h->call(c, "ProcessZip");
        packed += h->callString(c, "GetOutput");
      } while (h->callInt(c, "InputAvail") > 0 && h->getInt(c, "Error") == 0);
    }
    packed += h->callString(c, "GetOutput");
    h->call(c, "EndZip");
    // EndZip can produce the last bytes of the stream, so the output has to be collected once more
    // after it; without them Uncompress would see a truncated stream.
    packed += h->callString(c, "GetOutput");
    EXPECT_EQ(h->getInt(c, "Error"), 0);
    EXPECT_EQ(h->getInt(c, "TotalInput"), static_cast<int32_t>(text.size()));
    std::string out;
    ASSERT_EQ(support::zlib::Uncompress(packed, text.size(), &out), Z_OK);
    EXPECT_TRUE(out == text);
    host::Instance g = h->create("GZipFileQTX");
    h->set(g, "Handle", Value(77));
    EXPECT_EQ(h->getInt(g, "Handle"), 77);
    // Reads the value without going through the plug-in: Handle is the first four bytes of the
    // class data. Getting 77 back through the property alone would not show that it lies where the
    // host put the data. memcpy makes no demand on alignment.
    std::int32_t raw;
    std::memcpy(&raw, h->classData(g), sizeof raw);
    EXPECT_EQ(raw, 77);
    // Puts Handle back to 0 before the instance goes, so that the made-up 77 is not taken for a
    // real handle.
    h->set(g, "Handle", Value(0));
    h->destroy(g);
    h->destroy(c);
  }
}

TEST_F(FrameTest, EmptyResultsAreNilWithoutAskingTheHost) {
  // An empty stream decompresses to no bytes: nil, and no string is built.
  const Value empty = host().call("CompressZLibQTX", {Str(""), 6});
  // Counted after the compression, which builds a string of its own; from here on the number must
  // not change.
  const int built = host().callCount("REALBuildString");
  EXPECT_FALSE(Text(host().call("DecompressZLibQTX", {empty, 0})).has_value());
  EXPECT_EQ(host().callCount("REALBuildString"), built);
}

TEST(FrameLoadTest, WithoutBuildStringEveryResultIsNilAndTheHostIsAskedAgain) {
  host::Options o;
  o.hidden = {"REALBuildString"};
  auto h = support::MakeHost(o);
  h->clearLookups();
  // Three calls here and the Version property below make four results, and each one asks for the
  // function again: that is the 4 expected from the look-ups.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(
        h->asString(h->call("CompressZLibQTX", {Value::Of(h->makeString("abc")), 6})).nil());
  }
  host::Instance c = h->create("ZLibDecompressQTX");
  EXPECT_TRUE(h->asString(h->get(c, "Version")).nil());
  h->destroy(c);
  int asked = 0;
  for (const auto &name : h->lookups()) asked += name == "REALBuildString";
  EXPECT_EQ(asked, 4);
  // With no string built there is nothing to tag, so the encoding function must not be reached.
  EXPECT_EQ(h->callCount("REALSetStringEncoding"), 0);
  // Once the host has it, results come back.
  h->unhide("REALBuildString");
  // The same plug-in, still loaded, now succeeds: its earlier failures left nothing behind that
  // stops a later look-up from being used.
  EXPECT_FALSE(h->asString(h->call("CompressZLibQTX", {Value::Of(h->makeString("abc")), 6})).nil());
}

TEST(FrameLoadTest, WithoutSetStringEncodingResultsStayUntagged) {
  host::Options o;
  o.hidden = {"REALSetStringEncoding"};
  auto h = support::MakeHost(o);
  const host::String s =
      h->asString(h->call("CompressZLibQTX", {Value::Of(h->makeString("abc")), 6}));
  // The string itself must still come back; a missing encoding function costs only the tag.
  ASSERT_FALSE(s.nil());
  EXPECT_FALSE(h->tagged(s));
}

TEST(FrameLoadTest, TheHostRefusesCallsThatDoNotMatchTheDeclarations) {
  auto h = support::MakeHost();
  // One argument where two are declared, then two of the right types in the wrong order, then a
  // name nobody registered. Each is stopped by the host with a HostError.
  EXPECT_THROW(h->call("CompressZLibQTX", {Value(6)}), host::HostError);
  EXPECT_THROW(h->call("CompressZLibQTX", {Value(6), Value::Of(h->makeString("a"))}),
               host::HostError);
  EXPECT_THROW(h->call("NoSuchMethodQTX"), host::HostError);
  host::Instance g = h->create("GZipFileQTX");
  EXPECT_THROW(h->call(g, "Open", {Value::Of(h->makeString("x"))}), host::HostError);
  // Version can be read but not set, so a value of the right type is refused too.
  EXPECT_THROW(h->set(g, "Version", Value::Of(h->makeString("x"))), host::HostError);
  h->destroy(g);
}

// Two builds side by side in one process (the benchmark): the host functions answer
// for the host that called, so each host's results are strings it made; a host made
// without `alongside` is still refused while another exists.
TEST(FrameLoadTest, HostsMadeAlongsideEachGetTheirOwnResults) {
  auto first = support::MakeHost();
  // Refused because first is still alive and the options don't ask for alongside.
  EXPECT_THROW(support::MakeHost(), host::HostError);
  host::Options o;
  o.alongside = true;
  auto second = support::MakeHost(o);
  const std::string data(1000, 'x');
  // The assertion returns from this lambda only, which is why it has no result; the calling test
  // goes on.
  auto roundTrip = [&data](host::Host &h) {
    host::ScopedString packed(h, h.call("CompressZLibQTX", {Value::Of(h.makeString(data)), 6}));
    ASSERT_FALSE(packed.nil());
    EXPECT_EQ(host::ScopedString(h, h.call("DecompressZLibQTX", {packed.value(), 1000})).text(),
              data);
  };
  // Going back to the first host after the second shows that the answer follows the host that
  // calls, and not the one that was made or used last.
  for (host::Host *h : {first.get(), second.get(), first.get()}) roundTrip(*h);
  host::Instance z = second->create("ZLibCompressQTX");
  // The instance was made while both hosts existed. Destroying the first must leave the second,
  // and the instance it already has, working.
  first.reset();
  roundTrip(*second);
  EXPECT_EQ(second->callInt(z, "CRC32", {0, Value::Of(second->makeString("abc"))}),
            static_cast<std::int32_t>(0x352441C2));
}

// The host refuses a declaration while the plug-in's REALPluginMain is still on the
// stack: the load fails with the host's message once the plug-in has returned, and
// the next host loads as usual.
TEST(FrameLoadTest, ARefusedDeclarationFailsTheLoadWithTheHostsMessage) {
  // Stays empty if the load doesn't throw, and then both searches below fail, so no separate check
  // for the exception is needed.
  std::string message;
  try {
    host::Host refused(ZQTX_REFUSED_PLUGIN);
  } catch (const host::HostError &e) {
    message = e.what();
  }
  EXPECT_NE(message.find("PluginRegisterMethod"), std::string::npos) << message;
  // The declaration lacks its closing parenthesis. The message has to quote it as well as name the
  // function that refused it, so that a plug-in's author can find the line.
  EXPECT_NE(message.find("'Refused(data as nothing'"), std::string::npos) << message;
  auto h = support::MakeHost();
  EXPECT_EQ(h->globalMethods().size(), support::registered::GlobalMethods().size());
}

TEST(DeclarationTest, ParsesTheHostLanguageForms) {
  const host::Declaration open =
      host::ParseDeclaration("Open(file as folderitem, mode as string) as boolean");
  EXPECT_EQ(open.name, "Open");
  EXPECT_EQ(open.parameterNames, (std::vector<std::string>{"file", "mode"}));
  EXPECT_EQ(open.parameterTypes, (std::vector<std::string>{"folderitem", "string"}));
  EXPECT_EQ(open.resultType, "boolean");
  // Without parameters the parentheses may be left out, and the result type still follows.
  const host::Declaration readByte = host::ParseDeclaration("ReadByte as integer");
  EXPECT_EQ(readByte.name, "ReadByte");
  EXPECT_TRUE(readByte.parameterTypes.empty());
  EXPECT_EQ(readByte.resultType, "integer");
  const host::Declaration close = host::ParseDeclaration("Close");
  EXPECT_EQ(close.name, "Close");
  // A method without a result gives an empty type, not an error.
  EXPECT_EQ(close.resultType, "");
  // In turn: no name, an unclosed list, a parameter without "as", an unknown parameter type, text
  // after the list without "as", a name that starts with a digit, and an unknown result type.
  for (const char *bad : {"", "Open(", "Open(file folderitem)", "Open(file as thing)",
                          "Read(data as integer) string", "1Read", "Read as widget"}) {
    EXPECT_THROW(host::ParseDeclaration(bad), host::HostError) << bad;
  }
}

}  // namespace
